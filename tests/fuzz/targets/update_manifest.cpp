// The update manifest as the check reads a body: lossy UTF-8, leading marks
// dropped, then the manifest reader; an accepted manifest's texts go into
// the check's JSON answer, which must not throw.
#include <cstdlib>
#include <string_view>

#include "core/updater/manifest.hpp"
#include "core/updater/update_check.hpp"
#include "fuzz/target.hpp"

extern "C" int vantrel_fuzz_one(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel::updater;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto manifest = read_manifest(manifest_text_from_body(body));
  if (!manifest) return 0;
  UpdateInfo info;
  info.latest = manifest->version;
  info.notes = manifest->notes;
  info.published = manifest->published;
  info.url = url_without_userinfo(manifest->setup_url);
  info.sha256 = manifest->setup_sha256;
  info.size = manifest->setup_size;
  if (update_info_to_json(info).empty()) std::abort();
  return 0;
}
