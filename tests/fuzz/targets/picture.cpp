// The picture road of the QR import: a file in any format, or (first byte
// odd) a bare clipboard bitmap, decoded to grey, then the QR search for
// small pictures (the search runs in a child; large ones would only slow
// the loop).
#include <span>

#include "fuzz/target.hpp"
#include "import/qr/image_decoder.hpp"
#include "import/qr/qr_decoder.hpp"

extern "C" int vantrel_fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const vantrel::ImageLimits limits{.max_side = 4096, .max_pixels = 4096u * 4096u};
  auto grey = vantrel::decode_image_grey(bytes, limits);
  (void)vantrel::decode_image(bytes, limits);
  if (size > 0 && (data[0] & 1) != 0) (void)vantrel::decode_dib_grey(bytes.subspan(1), limits);
  if (grey && std::size_t{grey->width} * grey->height <= 64u * 64u) (void)vantrel::decode_qr(*grey);
  return 0;
}
