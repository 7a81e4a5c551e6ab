#include "core/updater/download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "core/updater/handover.hpp"
#include "core/updater/selftest.hpp"
#include "core/updater/update_folder.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/os_error.hpp"
#include "util/private_file.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace vantrel::updater {
namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

// Two lower-case digits a byte, high half first: 0x0f becomes "0f" and 0xa3 becomes "a3".
std::string hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xf]);
  }
  return out;
}

// The digest of the whole file behind `fd`, read from its start.
Result<std::string> sha256_of_file(int fd) {
  Digest digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 is not available");
  }
  std::array<char, 64 * 1024> buffer{};
  off_t offset = 0;
  for (;;) {
    // pread takes its own offset, so it does not matter where earlier writes left the file
    // position. With full reads, a file of 150,000 bytes arrives as 65,536, 65,536 and 18,928
    // bytes, then 0 ends the loop.
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      // An interrupted read moved nothing, so it is repeated at the same offset.
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (got == 0) break;
    EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(digest.get(), out, &length);
  return hex(out, length);
}

// Ignores letter case, as published digests may be in capitals. An empty expected digest never
// matches, so a package without one is refused.
bool same_digest(std::string_view actual, std::string_view expected) {
  if (expected.empty() || actual.size() != expected.size()) return false;
  return ascii_lower(actual) == ascii_lower(expected);
}

}  // namespace

std::string package_file_name(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  // Besides the directory names, this rejects names the update folder uses itself, so a package
  // cannot overwrite the script, the report or a running download.
  bool usable = !name.empty() && name != "." && name != ".." && name != kUpdateScriptName &&
                name != kSelftestReportName && !name.starts_with(".download-");
  for (const char c : name) {
    // Plain char may be signed; without the cast, the bytes of a UTF-8 name would be negative and
    // be taken for control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f) usable = false;
  }
  return usable ? std::string(name) : std::string(kDefaultPackageName);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha256(), nullptr);
  return hex(out, length);
}

Result<std::filesystem::path> download_update(const UpdateContext& context, std::string_view url,
                                              std::string_view sha256, std::uint64_t size) {
  if (trim_unicode(url).empty()) return fail(std::string(texts::kUpdateNoUrl));
  const std::string name = package_file_name(url);
  auto folder = open_update_folder(context);
  if (!folder) return std::unexpected(folder.error());

  // The package is written under a name of its own and named only once it
  // passed both checks; a refused one is removed.
  auto file = PrivateFileDraft::create(folder->dir.get(), ".download-" + new_uuid_v4());
  if (!file) return std::unexpected(file.error());

  FetchOptions options = update_fetch_options(context);
  options.body_fd = file->fd();
  options.max_body_bytes = size != 0 ? size : kMaxPackageBytes;
  bool head_arrived = false;
  options.on_head = [&head_arrived](long) { head_arrived = true; };
  // libcurl ignores white space around the URL only in some builds; the
  // request goes to the URL as the manifest gave it, trimmed.
  auto response = http_get(trim_unicode(url), options);
  if (!response) {
    return fail(
        format_text(head_arrived ? texts::kUpdateDownloadInterrupted : texts::kUpdateDownloadFailed,
                    response.error().message));
  }
  if (response->status < 200 || response->status > 299) {
    return fail(format_text(texts::kUpdateDownloadHttp, response->status));
  }
  if (size != 0 && response->body_bytes != size) {
    return fail(format_text(texts::kUpdateSizeMismatch, size, response->body_bytes));
  }
  if (size == 0 && response->body_bytes > kMaxPackageBytes) {
    return fail(format_text(texts::kUpdateDownloadInterrupted,
                            format_text(texts::kSubBodyTooLarge, kMaxPackageBytes >> 20)));
  }
  auto digest = sha256_of_file(file->fd());
  if (!digest) return std::unexpected(digest.error());
  if (!same_digest(*digest, trim_unicode(sha256))) {
    return fail(std::string(texts::kUpdateDigestMismatch));
  }
  if (auto renamed = file->commit(name); !renamed) return std::unexpected(renamed.error());
  return folder->path / name;
}

}  // namespace vantrel::updater
