/*
 * Fetches the manifest, compares versions and chooses a package, and keeps the last offer for the
 * installation. check_update fills two views of one choice: UpdateInfo to be shown and UpdateOffer
 * to be installed. It does not store the offer itself; the caller passes the result to
 * LastOffer::record, and install_update later reads it back with get. That stored offer is the
 * only state shared between threads here, and its mutex guards it.
 */
#include "core/updater/update_check.hpp"

#include <system_error>

#include "core/updater/manifest.hpp"
#include "core/updater/version_compare.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace vantrel::updater {

std::string update_base(const UpdateContext& context) {
  const std::optional<std::string> value = context.env("VANTREL_UPDATE_BASE");
  if (value && is_valid_utf8(*value)) {
    // White space goes first, then the slashes: " a/b// " becomes "a/b", while "///" becomes empty
    // and falls back to the default.
    std::string_view base = trim_unicode(*value);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (!base.empty()) return std::string(base);
  }
  return std::string(kDefaultUpdateBase);
}

std::string manifest_url(const UpdateContext& context) {
  // The time makes the URL differ from one second to the next, so a cache keyed by the full URL
  // does not answer with an older manifest.
  return format_text("{}/latest.json?t={}", update_base(context), now_unix_seconds(context));
}

bool is_portable_install(const UpdateContext& context) {
  auto exe = executable_path(context);
  if (!exe) return false;
  std::error_code error;
  // The link itself is examined, not its target, so a dangling symlink of this name counts as
  // well. The entry's content plays no part.
  const auto status = std::filesystem::symlink_status(exe->parent_path() / "portable.flag", error);
  return !error && std::filesystem::exists(status);
}

std::string url_without_userinfo(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority = scheme_end + 3;
  std::size_t authority_end = url.find_first_of("/?#", authority);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  // The last "@" ends the user information, so a password that holds an "@" is removed whole. The
  // position counts from the authority's start, hence the sum below.
  const std::size_t at = url.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority));
  out.append(url.substr(authority + at + 1));
  return out;
}

Result<UpdateCheck> check_update(const UpdateContext& context, std::string_view current) {
  const std::string url = manifest_url(context);
  FetchOptions options = update_fetch_options(context);
  // Tells a failure before the answer's head, reported as a failed connection, from one while the
  // body was being read, whose text is passed on unchanged.
  bool head_arrived = false;
  options.on_head = [&head_arrived](long) { head_arrived = true; };
  auto response = http_get(url, options);
  if (!response) {
    if (head_arrived) return std::unexpected(response.error());
    return fail(format_text(texts::kUpdateConnectFailed, response.error().message));
  }
  if (response->status < 200 || response->status > 299) {
    return fail(format_text(texts::kUpdateHttpStatus, response->status));
  }
  auto manifest = read_manifest(manifest_text_from_body(response->body));
  if (!manifest) return fail(format_text(texts::kUpdateManifestInvalid, manifest.error().message));

  UpdateCheck check;
  UpdateInfo& info = check.info;
  info.current = std::string(current);
  info.latest = manifest->version;
  info.has_update = is_newer_version(info.latest, info.current);
  info.notes = manifest->notes;
  info.published = manifest->published;
  info.portable = is_portable_install(context);

  // Filled in even when no newer version was found, so has_update has to be tested before the
  // package is used.
  UpdateOffer& package = check.package;
  // A portable copy takes the portable package if there is one, else the installer; an installed
  // copy does the reverse. With both URLs empty the result is a portable package with an empty
  // URL, which the download refuses.
  const bool take_portable =
      (info.portable && !manifest->portable_url.empty()) || manifest->setup_url.empty();
  if (take_portable) {
    package.kind = PackageKind::kPortable;
    package.fetch_url = manifest->portable_url;
    package.sha256 = manifest->portable_sha256;
    package.size = manifest->portable_size;
  } else {
    package.kind = PackageKind::kInstaller;
    package.fetch_url = manifest->setup_url;
    package.sha256 = manifest->setup_sha256;
    package.size = manifest->setup_size;
  }
  package.url = url_without_userinfo(package.fetch_url);
  package.portable = info.portable;
  // Copied from the package, because install_update compares what the front-end sends back with
  // these same values.
  info.url = package.url;
  info.sha256 = package.sha256;
  info.size = package.size;
  return check;
}

std::string update_info_to_json(const UpdateInfo& info) {
  json::Value value = json::Value::object();
  value["current"] = info.current;
  value["latest"] = info.latest;
  value["has_update"] = info.has_update;
  value["notes"] = info.notes;
  value["published"] = info.published;
  value["portable"] = info.portable;
  value["url"] = info.url;
  value["sha256"] = info.sha256;
  value["size"] = info.size;
  return json::dump_compact(value);
}

// A check that finds nothing newer clears an earlier offer, which can then no longer be installed.
// When several checks overlap, the one recorded last counts.
void LastOffer::record(const UpdateCheck& check) {
  std::lock_guard lock(mutex_);
  if (check.info.has_update) {
    offer_ = check.package;
  } else {
    offer_.reset();
  }
}

std::optional<UpdateOffer> LastOffer::get() const {
  std::lock_guard lock(mutex_);
  return offer_;
}

}  // namespace vantrel::updater
