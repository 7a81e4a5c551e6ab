#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

// A random version-4 UUID in lower-case hyphenated form, from the kernel's
// cryptographic random source.
std::string new_uuid_v4();

// The same ids for code that makes many of them in one go (an import): the
// random bytes of several ids are drawn with one getrandom call, the batch
// growing from one id to kMaxIdsPerDraw, so a generator used once costs what
// new_uuid_v4() does. The caller creates one per task and passes it down; it
// is not shared between threads and cannot be copied (a copy would hand out
// the same ids twice).
class UuidGenerator {
 public:
  UuidGenerator() = default;
  UuidGenerator(const UuidGenerator&) = delete;
  UuidGenerator& operator=(const UuidGenerator&) = delete;

  std::string next();

 private:
  static constexpr std::size_t kIdBytes = 16;
  static constexpr std::size_t kMaxIdsPerDraw = 64;

  std::array<std::uint8_t, kIdBytes * kMaxIdsPerDraw> pool_{};
  std::size_t next_byte_ = 0;
  std::size_t drawn_bytes_ = 0;
  std::size_t ids_per_draw_ = 1;
};

}  // namespace vantrel
