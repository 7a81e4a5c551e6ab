#pragma once
// The package download: fetch the offered package into the private update
// folder, check its size and SHA-256 digest, and only then give it its name.
//
// The body is streamed into an unnamed-looking temporary file of the folder
// (".download-<uuid>", 0600) and hashed from there in one pass; the file is
// renamed to the package name once both checks have passed, and removed on
// every failure, so no package file appears unverified and an older file of
// the same name stays as it was. The whole download lies within the
// context's request time limit.
//
// Thread: any (a worker of the runtime, or the self-test's wait).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/updater/update_context.hpp"
#include "util/result.hpp"

namespace vantrel::updater {

inline constexpr std::string_view kDefaultPackageName = "vantrel-update.bin";
// Bodies past this size are not stored when the offer gives no size.
inline constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;

// The text after the URL's last "/" (a query or fragment stays part of it);
// kDefaultPackageName when that is empty, ".", "..", holds a "\", a ":" or a
// control character, or is one of the updater's own file names.
std::string package_file_name(std::string_view url);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The full path of the verified package. Errors, in the order tested:
// texts::kUpdateNoUrl (blank URL; nothing created or sent), the folder's
// error, kUpdateDownloadFailed (before the answer's head), kUpdateDownloadHttp,
// kUpdateDownloadInterrupted (while reading the body), kUpdateSizeMismatch
// (when `size` is not 0), kUpdateDigestMismatch (also for a blank `sha256`),
// or the system's text when the file cannot be written.
Result<std::filesystem::path> download_update(const UpdateContext& context, std::string_view url,
                                              std::string_view sha256, std::uint64_t size);

}  // namespace vantrel::updater
