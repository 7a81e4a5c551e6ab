/*
 * Turns the body of the update manifest into a Manifest. manifest_text_from_body first makes clean
 * UTF-8 text of the raw bytes, and read_manifest then parses it by walking two tables that pair a
 * JSON key with a member. The same tables drive the duplicate test, so a key added to one of them
 * is covered by both steps. A failure returns an error and no partly filled manifest.
 */
#include "core/updater/manifest.hpp"

#include <array>

#include "json/strict_reader.hpp"
#include "json/writer.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace vantrel::updater {
namespace {

struct TextKey {
  std::string_view key;
  std::string Manifest::*member;
};
struct SizeKey {
  std::string_view key;
  std::uint64_t Manifest::*member;
};

constexpr std::array<TextKey, 7> kTextKeys{{
    {"version", &Manifest::version},
    {"notes", &Manifest::notes},
    {"published", &Manifest::published},
    {"setup_url", &Manifest::setup_url},
    {"setup_sha256", &Manifest::setup_sha256},
    {"portable_url", &Manifest::portable_url},
    {"portable_sha256", &Manifest::portable_sha256},
}};
constexpr std::array<SizeKey, 2> kSizeKeys{{
    {"setup_size", &Manifest::setup_size},
    {"portable_size", &Manifest::portable_size},
}};

// Limits the duplicate test to keys that are read; an unknown key may be repeated.
bool is_known_key(std::string_view key) {
  for (const TextKey& t : kTextKeys) {
    if (t.key == key) return true;
  }
  for (const SizeKey& s : kSizeKeys) {
    if (s.key == key) return true;
  }
  return false;
}

// Numbers are shown with their value, other types by name only, so a long text never lands in the
// message. A setup_size of -5 is reported as "found number -5".
std::string describe(const json::Value& value) {
  if (value.is_number()) return format_text("number {}", json::dump_compact(value));
  return std::string(value.type_name());
}

}  // namespace

Result<Manifest> read_manifest(std::string_view json_text) {
  auto doc = json::parse_strict(json_text);
  if (!doc) return std::unexpected(doc.error());
  const json::Value& root = doc->value;
  if (!root.is_object()) {
    return fail(format_text("expected a JSON object, found {}", describe(root)));
  }
  // Tested before any value is read, because a lookup by key yields one value and would hide that
  // there were two.
  for (const std::string& key : doc->duplicated_keys_at({})) {
    if (is_known_key(key)) return fail(format_text("duplicate field `{}`", key));
  }
  Manifest manifest;
  bool has_version = false;
  for (const TextKey& t : kTextKeys) {
    const auto found = root.find(std::string(t.key));
    if (found == root.end()) continue;
    if (!found->is_string()) {
      return fail(format_text("field `{}`: expected a string, found {}", t.key, describe(*found)));
    }
    manifest.*(t.member) = found->get<std::string>();
    // Presence is tracked apart from the content, so a version given as "" passes while a missing
    // one is refused below.
    if (t.key == "version") has_version = true;
  }
  for (const SizeKey& s : kSizeKeys) {
    const auto found = root.find(std::string(s.key));
    if (found == root.end()) continue;
    // Only a plain digit string is unsigned: no sign, fraction or exponent.
    if (!found->is_number_unsigned()) {
      return fail(format_text("field `{}`: expected an unsigned 64-bit integer, found {}", s.key,
                              describe(*found)));
    }
    manifest.*(s.member) = found->get<std::uint64_t>();
  }
  // Tested last: a manifest that lacks the version and also has a bad size reports the size.
  if (!has_version) return fail("missing field `version`");
  return manifest;
}

std::string manifest_text_from_body(std::string_view body) {
  std::string text = decode_utf8_lossy(body);
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Counts bytes: with two marks in front, 3 bytes each, the text starts at 6. A mark further
  // inside stays.
  std::size_t start = 0;
  while (std::string_view(text).substr(start).starts_with(kBom)) start += kBom.size();
  return text.substr(start);
}

}  // namespace vantrel::updater
