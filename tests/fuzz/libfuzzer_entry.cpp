// libFuzzer's entry point, linked into every target: each input goes to the
// target's own function unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz/target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vantrel_fuzz_one(data, size);
}
