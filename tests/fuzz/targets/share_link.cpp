// One pasted line through the share-link grammar.
#include <string_view>

#include "fuzz/target.hpp"
#include "import/share_link.hpp"
#include "util/uuid.hpp"

extern "C" int vantrel_fuzz_one(const std::uint8_t* data, std::size_t size) {
  vantrel::UuidGenerator ids;
  (void)vantrel::parse_share_link(std::string_view(reinterpret_cast<const char*>(data), size), ids);
  return 0;
}
