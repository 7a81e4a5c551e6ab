// The YAML proxy-list reader on its own.
#include <string_view>

#include "fuzz/target.hpp"
#include "import/yaml_proxies.hpp"

extern "C" int vantrel_fuzz_one(const std::uint8_t* data, std::size_t size) {
  (void)vantrel::parse_yaml_proxies(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
