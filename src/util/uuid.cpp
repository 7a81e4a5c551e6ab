/*
 * Produces version-4 UUID texts from getrandom bytes. The one-off function draws 16 bytes for
 * itself, while the generator serves ids from a pool and refills it once used up, doubling the
 * draw from 1 id up to 64. Both share the filling and formatting helpers.
 */
#include "util/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace vantrel {
namespace {

constexpr std::size_t kUuidBytes = 16;

void fill_random(std::uint8_t* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // getrandom only fails like this on kernels older than 3.17.
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<std::size_t>(got);
  }
}

// Formats 16 random bytes as a version-4 UUID (version and variant bits set).
std::string uuid_text(const std::uint8_t* random) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The string starts as 36 hyphens, so skipping a position before bytes 4, 6, 8 and 10 leaves one
  // standing there.
  std::string out(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < kUuidBytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
    unsigned byte = random[i];
    if (i == 6) byte = (byte & 0x0Fu) | 0x40u;
    // Six random bits remain, and the first digit becomes 8, 9, a or b.
    if (i == 8) byte = (byte & 0x3Fu) | 0x80u;
    out[at++] = kHex[byte >> 4];
    out[at++] = kHex[byte & 0x0Fu];
  }
  return out;
}

}  // namespace

std::string new_uuid_v4() {
  std::array<std::uint8_t, kUuidBytes> bytes{};
  fill_random(bytes.data(), bytes.size());
  return uuid_text(bytes.data());
}

std::string UuidGenerator::next() {
  static_assert(kIdBytes == kUuidBytes);
  // Both counters start at 0, so the first call draws too.
  if (next_byte_ == drawn_bytes_) {
    drawn_bytes_ = ids_per_draw_ * kIdBytes;
    fill_random(pool_.data(), drawn_bytes_);
    next_byte_ = 0;
    if (ids_per_draw_ < kMaxIdsPerDraw) ids_per_draw_ *= 2;
  }
  std::string id = uuid_text(pool_.data() + next_byte_);
  next_byte_ += kIdBytes;
  return id;
}

}  // namespace vantrel
