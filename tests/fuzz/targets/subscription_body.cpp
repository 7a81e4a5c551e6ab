// A whole subscription body (links, base64 or a YAML list).
#include <string_view>

#include "fuzz/target.hpp"
#include "import/subscription_body.hpp"

extern "C" int vantrel_fuzz_one(const std::uint8_t* data, std::size_t size) {
  (void)vantrel::parse_nodes(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
