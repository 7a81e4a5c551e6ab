/*
 * Produces the picture bytes that the import and decoder tests feed in. QR codes come from running
 * the qrencode program and reading back its PNG, which qr_rgba then decodes to pixels. The
 * encoders turn such an RgbaImage into DIB, BMP, PNG, JPEG, WebP or GIF bytes: the DIB and GIF
 * layouts are written by hand through little-endian helpers, the BMP wraps the DIB, and the rest
 * go through stb and libwebp. Pixels are four bytes each, in the order red, green, blue, alpha,
 * without row padding.
 */
#include "unit/import_qr/test_images.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

extern char** environ;

namespace vantrel::test {
namespace {

// Low byte first, as BMP and GIF store numbers. Bits above the sixteenth are dropped, so values
// must be below 65536.
void put_u16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Low byte first: 40 becomes 28 00 00 00 in hex.
void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

// The weights add up to 256, so the shift by 8 brings the sum back to 0..255 and white stays 255.
// Alpha is ignored, and x and y must lie inside the picture.
std::uint8_t grey_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
  return static_cast<std::uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
}

// stb may hand over its output in several pieces, so each call appends to the Bytes passed as
// context.
void stb_append(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Packs codes least significant bit first, as GIF's LZW stream wants.
class BitWriter {
 public:
  // Fewer than 8 bits are left over between calls, so a code of up to 25 bits fits the
  // accumulator. A code must not have bits beyond its width, or they would spoil the next one.
  // Codes 4, 1, 0 at width 3 give the byte 0x0C and leave one bit waiting.
  void put(std::uint32_t code, int width) {
    accumulator_ |= code << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      bytes_.push_back(static_cast<std::uint8_t>(accumulator_ & 0xFF));
      accumulator_ >>= 8;
      bits_ -= 8;
    }
  }
  // Pads the last partial byte with zero bits. The bytes are moved out, so the writer is done
  // after this call.
  Bytes finish() {
    if (bits_ > 0) bytes_.push_back(static_cast<std::uint8_t>(accumulator_ & 0xFF));
    return std::move(bytes_);
  }

 private:
  Bytes bytes_;
  std::uint32_t accumulator_ = 0;
  int bits_ = 0;
};

}  // namespace

Bytes qrencode_png(std::string_view text) {
  // Process id and random number keep parallel test processes from writing to the same file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("vantrel-qr-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()) + ".png");
  const std::string text_arg(text);
  const std::string path_arg = path.string();
  const char* argv[] = {"qrencode",       "-8",   "-s", "6", "-m", "4", "-o", path_arg.c_str(),
                        text_arg.c_str(), nullptr};
  pid_t pid = 0;
  // Returns an error number directly instead of setting errno. The cast only satisfies the
  // signature, as the strings are not modified.
  if (posix_spawnp(&pid, "qrencode", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    throw std::runtime_error("qrencode could not be started");
  }
  int status = 0;
  // The file is complete only once the child has ended, so this wait has to come before reading
  // it.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("qrencode failed");
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(path);
  return bytes;
}

RgbaImage qr_rgba(std::string_view text) {
  auto image = decode_png(qrencode_png(text));
  if (!image) throw std::runtime_error(image.error().message);
  return std::move(*image);
}

RgbaImage blank_rgba(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, {}};
  // Four bytes of 0xFF per pixel make opaque white. Widening first keeps the product from wrapping
  // at 32 bits.
  image.pixels.assign(std::size_t{width} * height * 4, 0xFF);
  return image;
}

Bytes encode_dib(const RgbaImage& image, DibKind kind) {
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  Bytes out;
  std::uint32_t bpp = 24;
  std::uint32_t header = 40;
  std::uint32_t compression = 0;
  bool top_down = false;
  switch (kind) {
    case DibKind::Rgb24BottomUp: break;
    case DibKind::Bitfields32TopDown:
      bpp = 32, header = 124, compression = 3, top_down = true;
      break;
    case DibKind::Indexed8WithPalette: bpp = 8; break;
    case DibKind::Indexed1WithPalette: bpp = 1; break;
    case DibKind::Bitfields32Header40: bpp = 32, compression = 3; break;
  }
  // Rows are padded to whole groups of 4 bytes: one pixel at 24 bits takes 4 bytes, 33 pixels at 1
  // bit take 8.
  const std::uint32_t row_bytes = (w * bpp + 31) / 32 * 4;
  put_u32(out, header);
  put_u32(out, w);
  // A negative height marks rows stored top to bottom, written here in two's complement.
  put_u32(out, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)) : h);
  put_u16(out, 1);
  put_u16(out, bpp);
  put_u32(out, compression);
  put_u32(out, row_bytes * h);
  put_u32(out, 2835);
  put_u32(out, 2835);
  put_u32(out, 0);
  put_u32(out, 0);
  // The long header holds the red, green, blue and alpha masks itself, and the zero fill brings it
  // to exactly 124 bytes so that the pixels start where its size field says. With the 40-byte
  // header three masks follow it instead.
  if (header == 124) {
    put_u32(out, 0x00FF0000);
    put_u32(out, 0x0000FF00);
    put_u32(out, 0x000000FF);
    put_u32(out, 0xFF000000);
    put_u32(out, 0x73524742);
    out.resize(header, 0);
  } else if (compression == 3) {
    put_u32(out, 0x00FF0000);
    put_u32(out, 0x0000FF00);
    put_u32(out, 0x000000FF);
  }
  if (bpp == 8) {
    // Puts the same value in blue, green and red, so a pixel's index is its grey level.
    for (std::uint32_t i = 0; i < 256; ++i) put_u32(out, i * 0x010101u);
  } else if (bpp == 1) {
    put_u32(out, 0x000000);
    put_u32(out, 0xFFFFFF);
  }
  for (std::uint32_t row = 0; row < h; ++row) {
    // For bottom-up kinds the last picture row is written first: with h = 3 the order is 2, 1, 0.
    const std::uint32_t y = top_down ? row : h - 1 - row;
    Bytes line;
    std::uint8_t bit_byte = 0;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &image.pixels[(std::size_t{y} * w + x) * 4];
      if (bpp == 24 || bpp == 32) {
        line.push_back(p[2]);
        line.push_back(p[1]);
        line.push_back(p[0]);
        if (bpp == 32) line.push_back(p[3]);
      } else if (bpp == 8) {
        line.push_back(grey_at(image, x, y));
      } else {
        // The leftmost pixel takes the highest bit. A set bit picks palette entry 1, white. The
        // byte is written after eight pixels or at the end of the row, so a width such as 10 keeps
        // its last two.
        if (grey_at(image, x, y) >= 128) bit_byte |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        if (x % 8 == 7 || x + 1 == w) {
          line.push_back(bit_byte);
          bit_byte = 0;
        }
      }
    }
    line.resize(row_bytes, 0);
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

Bytes encode_bmp(const RgbaImage& image, DibKind kind) {
  const Bytes dib = encode_dib(image, kind);
  const std::uint32_t header = dib[0] | (dib[1] << 8);
  // Bytes between header and pixels, which must match what encode_dib writes. The 124-byte header
  // has its masks inside and adds none.
  std::uint32_t table = 0;
  if (kind == DibKind::Indexed8WithPalette) table = 256 * 4;
  if (kind == DibKind::Indexed1WithPalette) table = 2 * 4;
  if (kind == DibKind::Bitfields32Header40) table = 12;
  Bytes out = {'B', 'M'};
  put_u32(out, static_cast<std::uint32_t>(14 + dib.size()));
  put_u32(out, 0);
  // Offset of the first pixel from the start of the file: 14 + 40 + 1024 = 1078 for the 8-bit
  // kind, 14 + 40 + 12 = 66 for masks after a short header.
  put_u32(out, 14 + header + table);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

Bytes encode_png(const RgbaImage& image) {
  Bytes out;
  stbi_write_png_to_func(stb_append, &out, static_cast<int>(image.width),
                         static_cast<int>(image.height), 4, image.pixels.data(),
                         static_cast<int>(image.width * 4));
  return out;
}

Bytes encode_jpeg(const RgbaImage& image) {
  Bytes out;
  stbi_write_jpg_to_func(stb_append, &out, static_cast<int>(image.width),
                         static_cast<int>(image.height), 4, image.pixels.data(), 95);
  return out;
}

Bytes encode_webp(const RgbaImage& image) {
  std::uint8_t* data = nullptr;
  // libwebp allocates the buffer, so it is copied into out and then released with WebPFree.
  const std::size_t size = WebPEncodeLosslessRGBA(
      image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
      static_cast<int>(image.width * 4), &data);
  Bytes out(data, data + size);
  WebPFree(data);
  return out;
}

Bytes encode_gif(const RgbaImage& image) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  put_u16(out, image.width);
  put_u16(out, image.height);
  out.push_back(0x81);  // global colour table of 4 entries
  out.push_back(0);
  out.push_back(0);
  // Black, white and two unused black entries. Pixels use only indices 0 and 1.
  for (std::uint8_t v : {0x00, 0xFF, 0x00, 0x00}) out.insert(out.end(), {v, v, v});
  out.push_back(0x2C);
  put_u16(out, 0);
  put_u16(out, 0);
  put_u16(out, image.width);
  put_u16(out, image.height);
  out.push_back(0);
  constexpr int kMinCodeSize = 2;
  // With a minimum code size of 2, codes 0 to 3 are colours, the next two are clear and end, and
  // codes start 3 bits wide. After a clear the second pixel adds only table entry 6, so 3 bits
  // still suffice. Longer runs would fill the table and widen the codes.
  constexpr std::uint32_t kClear = 4;
  constexpr std::uint32_t kEnd = 5;
  out.push_back(kMinCodeSize);
  // A clear code before every second pixel keeps the code width at 3 bits.
  BitWriter bits;
  std::size_t index = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x, ++index) {
      if (index % 2 == 0) bits.put(kClear, 3);
      bits.put(grey_at(image, x, y) >= 128 ? 1 : 0, 3);
    }
  }
  bits.put(kEnd, 3);
  const Bytes stream = bits.finish();
  // GIF data comes in blocks led by a one-byte length, hence at most 255 bytes each: 600 bytes
  // become 255, 255 and 90. The zero length after the loop ends the list.
  for (std::size_t at = 0; at < stream.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, stream.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
               stream.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

std::string to_base64(const Bytes& bytes) {
  constexpr std::string_view symbols =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Three bytes make four symbols. Adding to i rather than subtracting from size() avoids wrapping
  // on empty input, which yields an empty string.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(symbols[(v >> s) & 63]);
  }
  // One byte left gives two symbols and "==", two bytes give three symbols and "=". The five bytes
  // of "hello" become "aGVsbG8=".
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = bytes[i] << 16;
    out.push_back(symbols[(v >> 18) & 63]);
    out.push_back(symbols[(v >> 12) & 63]);
    out.append("==");
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(symbols[(v >> 18) & 63]);
    out.push_back(symbols[(v >> 12) & 63]);
    out.push_back(symbols[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

}  // namespace vantrel::test
