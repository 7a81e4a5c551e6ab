#pragma once
// The update check: fetch the manifest, compare the versions, choose the
// package that suits this installation; and the last update offer, the only
// package the hand-over installs.
//
// Thread: any (a worker of the runtime); a check holds no lock while it
// waits on the network, and several may run at once.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/updater/update_context.hpp"
#include "util/result.hpp"

namespace vantrel::updater {

// Used when VANTREL_UPDATE_BASE is unset or blank.
inline constexpr std::string_view kDefaultUpdateBase = "https://update.quorv.com/vantrel";

enum class PackageKind {
  kInstaller,  // the manifest's setup_* package: installed per user
  kPortable,   // the manifest's portable_* package: replaces a portable copy
};

// The answer of `update_check`. `url` never holds user information (a user
// name or password in the manifest's URL is removed before it is shown).
struct UpdateInfo {
  std::string current;
  std::string latest;
  bool has_update = false;
  std::string notes;
  std::string published;
  bool portable = false;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// The chosen package as the hand-over needs it.
struct UpdateOffer {
  // The four values the front-end sends back to `update_install`.
  std::string url;  // as shown (no user information)
  std::string sha256;
  std::uint64_t size = 0;
  bool portable = false;
  // Which of the manifest's packages it is, and its URL as the manifest gave
  // it (the one to fetch).
  PackageKind kind = PackageKind::kInstaller;
  std::string fetch_url;

  friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

struct UpdateCheck {
  UpdateInfo info;
  UpdateOffer package;
};

// VANTREL_UPDATE_BASE trimmed, trailing slashes removed; the default when it
// is unset, not valid UTF-8 or empty after that.
std::string update_base(const UpdateContext& context);
// "<base>/latest.json?t=<unix seconds>".
std::string manifest_url(const UpdateContext& context);

// True when an entry named portable.flag lies beside the executable; false
// also when the executable's path is unknown.
bool is_portable_install(const UpdateContext& context);

// `url` with any "user:password@" of its authority removed; other URLs are
// returned unchanged, byte for byte.
std::string url_without_userinfo(std::string_view url);

// Errors: the client's text (no prefix) for a body that could not be read;
// texts::kUpdateConnectFailed, kUpdateHttpStatus, kUpdateManifestInvalid.
Result<UpdateCheck> check_update(const UpdateContext& context, std::string_view current);

// The answer body: the nine keys in order, compact.
std::string update_info_to_json(const UpdateInfo& info);

// The last offer of a successful check that found a newer version. Process
// wide in the program (owned by the update services), guarded by its own lock.
class LastOffer {
 public:
  // After a successful check: its package when it offers a newer version,
  // else none.
  void record(const UpdateCheck& check);
  std::optional<UpdateOffer> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<UpdateOffer> offer_;
};

}  // namespace vantrel::updater
