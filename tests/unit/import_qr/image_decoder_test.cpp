/*
 * Checks the way from image bytes to the text of a QR code: detecting the format, decoding to RGBA
 * or straight to grey, and searching the picture for a code. Pictures are generated in memory,
 * encoded in each format and read back, while a few prepared files hold inputs that are costly or
 * malformed. The RGBA result serves as the reference for the grey path, which must agree with
 * to_greyscale within a tolerance per format. The remaining tests cover size and time limits,
 * strict base64, and the two different errors of decode_qr.
 */
#include "import/qr/image_decoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "import/qr/image_base64.hpp"
#include "import/qr/qr_decoder.hpp"
#include "texts.hpp"
#include "unit/import_qr/test_images.hpp"

namespace vantrel {
namespace {

using test::Bytes;
using test::DibKind;

constexpr std::string_view kLink =
    "vless://0b2c1f4e-1111-4222-8333-444455556666@example.com:443#qr";

TEST(ImageDecoder, EveryFormatOfAQrPictureDecodesToTheSameCode) {
  const RgbaImage qr = test::qr_rgba(kLink);
  struct Case {
    std::string_view name;
    // A std::function holds both the plain encoders and the lambdas that fix a DibKind for the
    // bitmap encoder.
    std::function<Bytes(const RgbaImage&)> encode;
    std::optional<ImageFormat> format;
  };
  const Case cases[] = {
      {.name = "png", .encode = test::encode_png, .format = ImageFormat::Png},
      {.name = "jpeg", .encode = test::encode_jpeg, .format = ImageFormat::Jpeg},
      {.name = "gif", .encode = test::encode_gif, .format = ImageFormat::Gif},
      {.name = "webp", .encode = test::encode_webp, .format = ImageFormat::Webp},
      {.name = "bmp 24 bottom-up",
       .encode = [](const RgbaImage& i) { return test::encode_bmp(i, DibKind::Rgb24BottomUp); },
       .format = ImageFormat::Bmp},
      {.name = "bmp 32 v5 top-down",
       .encode =
           [](const RgbaImage& i) { return test::encode_bmp(i, DibKind::Bitfields32TopDown); },
       .format = ImageFormat::Bmp},
      {.name = "bmp 8 palette",
       .encode =
           [](const RgbaImage& i) { return test::encode_bmp(i, DibKind::Indexed8WithPalette); },
       .format = ImageFormat::Bmp},
      {.name = "bmp 1 bit",
       .encode =
           [](const RgbaImage& i) { return test::encode_bmp(i, DibKind::Indexed1WithPalette); },
       .format = ImageFormat::Bmp},
      {.name = "bmp 32 masks after 40-byte header",
       .encode =
           [](const RgbaImage& i) { return test::encode_bmp(i, DibKind::Bitfields32Header40); },
       .format = ImageFormat::Bmp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.encode(qr);
    EXPECT_EQ(detect_image_format(bytes), c.format);
    auto image = decode_image(bytes);
    // Stops here on failure, because the lines below read the picture through the result.
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, qr.width);
    EXPECT_EQ(image->height, qr.height);
    // The first factor is widened to size_t so that the whole product is computed in that type,
    // four bytes for each pixel.
    ASSERT_EQ(image->pixels.size(), std::size_t{qr.width} * qr.height * 4);
    auto text = decode_qr(*image);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, kLink);
  }
}

TEST(ImageDecoder, BitmapWithoutFileHeaderKeepsRowOrderAndColours) {
  // A 2x2 picture with four distinct colours tells row order and channel order apart.
  RgbaImage tiny{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}};
  for (DibKind kind :
       {DibKind::Rgb24BottomUp, DibKind::Bitfields32TopDown, DibKind::Bitfields32Header40}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto image = decode_dib(test::encode_dib(tiny, kind));
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->pixels, tiny.pixels);
  }
  // The QR picture also reads as a bare bitmap.
  const RgbaImage qr = test::qr_rgba(kLink);
  auto image = decode_dib(test::encode_dib(qr, DibKind::Bitfields32TopDown));
  ASSERT_TRUE(image);
  EXPECT_EQ(decode_qr(*image).value_or(""), kLink);
}

// Overwrites four bytes in little-endian order, the byte order of bitmap headers. The bytes are
// taken by value, so one good bitmap can serve as the base for many damaged ones. All four
// positions from `at` on must already exist.
Bytes with_u32(Bytes bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// A bare bitmap of `width` x 1 pixels: 40-byte header, optional masks or
// colour table, then one row (padded to four bytes).
Bytes one_row_dib(std::uint32_t width, std::uint16_t bpp, std::uint32_t compression,
                  const Bytes& table, Bytes row) {
  Bytes out;
  // Appends a value with its lowest byte first, so 40 becomes 40, 0, 0, 0.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // The fields follow the fixed order of BITMAPINFOHEADER and must come to exactly the 40 bytes
  // announced here: three values of four bytes, two of two bytes, then six more of four. The
  // height is positive, which means bottom-up, but with a single row the direction makes no
  // difference.
  u32(40);
  u32(width);
  u32(1);
  out.push_back(1);
  out.push_back(0);
  // Only the low byte of the depth is written and the high byte is fixed at zero, which is enough
  // for depths up to 255.
  out.push_back(static_cast<std::uint8_t>(bpp));
  out.push_back(0);
  u32(compression);
  u32(0);
  u32(0);
  u32(0);
  // Number of colours in the table, at four bytes each: a 12-byte table gives 3. For deeper pixels
  // the table holds channel masks rather than colours, so the count stays zero.
  u32(bpp <= 8 ? static_cast<std::uint32_t>(table.size() / 4) : 0);
  u32(0);
  out.insert(out.end(), table.begin(), table.end());
  // Rounds the row up to a multiple of four bytes: a 2-byte row becomes (2 + 3) / 4 * 4 = 4, and a
  // 4-byte row stays as it is.
  row.resize((row.size() + 3) / 4 * 4, 0);
  out.insert(out.end(), row.begin(), row.end());
  return out;
}

TEST(ImageDecoder, BitmapDepthsAndMasksReadAsTheirColours) {
  struct Case {
    std::string_view name;
    Bytes dib;
    Bytes rgba;
  };
  // Channels narrower than eight bits must reach the full range: a 5-bit red of 31 reads as 255,
  // not as 248, which a plain shift would give. In the 4-bit case the high half of each byte is
  // the left pixel, so 0x01 and 0x23 are the indexes 0, 1, 2 and 3. Colour table entries and
  // 32-bit pixels store blue first, which is why 10, 20, 30 comes out as 30, 20, 10.
  const Case cases[] = {
      // 5-5-5 without masks: pure red, pure blue.
      {.name = "16 bits 555",
       .dib = one_row_dib(2, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}),
       .rgba = {255, 0, 0, 255, 0, 0, 255, 255}},
      // 5-6-5 through masks: pure green, white.
      {.name = "16 bits 565 masks",
       .dib = one_row_dib(2, 16, 3, {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0},
                          {0xE0, 0x07, 0xFF, 0xFF}),
       .rgba = {0, 255, 0, 255, 255, 255, 255, 255}},
      // Four bits a pixel, three colours; index 3 lies past the table and reads black.
      {.name = "4 bits",
       .dib = one_row_dib(4, 4, 0, {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0}, {0x01, 0x23}),
       .rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255}},
      // 32 bits without masks and every alpha byte zero: opaque.
      {.name = "32 bits zero alpha",
       .dib = one_row_dib(1, 32, 0, {}, {10, 20, 30, 0}),
       .rgba = {30, 20, 10, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_dib(c.dib);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->pixels, c.rgba);
    auto grey = decode_dib_grey(c.dib);
    ASSERT_TRUE(grey);
    // The direct grey path must treat masks, tables and zero alpha just as the RGBA path does.
    EXPECT_EQ(grey->pixels, to_greyscale(*image).pixels);
  }
}

TEST(ImageDecoder, RefusesBadHeadersAndOversizedPictures) {
  const RgbaImage small = test::blank_rgba(8, 8);
  const Bytes dib = test::encode_dib(small, DibKind::Rgb24BottomUp);
  Bytes truncated = dib;
  // One missing byte is enough for a refusal; the decoder must not fill the gap or return a
  // partial picture.
  truncated.resize(truncated.size() - 1);
  struct Case {
    std::string_view name;
    Bytes data;
    // Chooses the entry point: decode_dib for data that starts at the bitmap header, decode_image
    // for data whose format has to be detected first.
    bool bare_bitmap;
    std::string_view error_part;
  };
  // The patched offsets 0, 4, 8 and 16 are header size, width, height and compression; in the last
  // case, offset 10 of the file header says where the pixels begin. A width of 16385 is one above
  // the largest side allowed by default. The height 0x80000000 is -2147483648 when read as signed,
  // and its positive counterpart does not fit in 32 bits, so it must be caught before the sign is
  // simply dropped.
  const Case cases[] = {
      {.name = "unknown format",
       .data = {'h', 'e', 'l', 'l', 'o'},
       .bare_bitmap = false,
       .error_part = "The image format could not be determined"},
      {.name = "empty",
       .data = {},
       .bare_bitmap = false,
       .error_part = "The image format could not be determined"},
      {.name = "bits shorter than the header says",
       .data = truncated,
       .bare_bitmap = true,
       .error_part = "shorter"},
      {.name = "header only",
       .data = Bytes(dib.begin(), dib.begin() + 40),
       .bare_bitmap = true,
       .error_part = "shorter"},
      {.name = "header cut",
       .data = Bytes(dib.begin(), dib.begin() + 20),
       .bare_bitmap = true,
       .error_part = "truncated"},
      {.name = "unknown header size",
       .data = with_u32(dib, 0, 64),
       .bare_bitmap = true,
       .error_part = "header size 64"},
      {.name = "width above the side limit",
       .data = with_u32(dib, 4, 16385),
       .bare_bitmap = true,
       .error_part = "too large"},
      {.name = "huge height in a tiny file",
       .data = with_u32(dib, 8, 0x7FFFFFFF),
       .bare_bitmap = true,
       .error_part = "too large"},
      {.name = "most negative height",
       .data = with_u32(dib, 8, 0x80000000),
       .bare_bitmap = true,
       .error_part = "too large"},
      {.name = "zero width",
       .data = with_u32(dib, 4, 0),
       .bare_bitmap = true,
       .error_part = "no pixels"},
      {.name = "RLE compression",
       .data = with_u32(dib, 16, 1),
       .bare_bitmap = true,
       .error_part = "compression 1"},
      {.name = "file header pointing past the data",
       .data = with_u32(test::encode_bmp(small, DibKind::Rgb24BottomUp), 10, 4000),
       .bare_bitmap = false,
       .error_part = "shorter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = c.bare_bitmap ? decode_dib(c.data) : decode_image(c.data);
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().message.find(c.error_part), std::string::npos) << image.error().message;
  }
}

TEST(ImageDecoder, AppliesTheLimitsToEveryFormatBeforeDecoding) {
  const RgbaImage picture = test::blank_rgba(40, 30);
  // Each limit set is broken in one way only. The picture is 40 wide and has 1200 pixels, so the
  // first set refuses it for its side alone and the second for its pixel count alone.
  const ImageLimits tight{.max_side = 32, .max_pixels = 10'000};
  const ImageLimits few_pixels{.max_side = 100, .max_pixels = 1'000};
  for (const Bytes& bytes :
       {test::encode_png(picture), test::encode_jpeg(picture), test::encode_gif(picture),
        test::encode_webp(picture), test::encode_bmp(picture, DibKind::Rgb24BottomUp)}) {
    SCOPED_TRACE(static_cast<int>(detect_image_format(bytes).value_or(ImageFormat::Png)));
    // The same bytes decode under the default limits, so the refusals below come from the limits
    // and not from a bad file.
    EXPECT_TRUE(decode_image(bytes));
    for (const ImageLimits& limits : {tight, few_pixels}) {
      auto image = decode_image(bytes, limits);
      ASSERT_FALSE(image);
      // The message has to quote the real size, so the limit check must know the dimensions before
      // it refuses.
      EXPECT_NE(image.error().message.find("too large: 40x30"), std::string::npos)
          << image.error().message;
    }
  }
}

// Reads in binary mode so that no byte is changed on platforms that translate line ends. A file
// that cannot be opened is reported by name and gives empty data, so the calling test then fails
// as well.
Bytes regression_file(std::string_view name) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/fuzz/regressions/" + std::string(name),
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(ImageDecoder, CraftedFilesAreRefusedBeforeTheyCostMuch) {
  struct Case {
    std::string_view file;
    std::string_view error_part;
  };
  // The claimed size matters because of the memory behind it: 16384 x 4096 pixels would take
  // 268435456 bytes as RGBA, for a file of very few bytes. Each expected text names the actual
  // fault, so a refusal for some unrelated reason does not pass.
  const Case cases[] = {
      // Huffman code counts summing past 256, in the header (23 bytes).
      {.file = "jpeg-huffman-counts.jpg", .error_part = "Huffman"},
      // An empty first IDAT and nothing after it (57 bytes).
      {.file = "png-empty-idat.png", .error_part = "image data"},
      // Tiny files claiming the largest pictures the limits allow.
      {.file = "jpeg-claims-8192.jpg", .error_part = "truncated"},
      {.file = "gif-claims-16384x4096.gif", .error_part = "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes data = regression_file(c.file);
    auto grey = decode_image_grey(data);
    ASSERT_FALSE(grey);
    EXPECT_NE(grey.error().message.find(c.error_part), std::string::npos) << grey.error().message;
    auto rgba = decode_image(data);
    ASSERT_FALSE(rgba);
    // Both decoding paths must report the same fault in the same words.
    EXPECT_EQ(rgba.error().message, grey.error().message);
  }
}

// The grey decoder can take brightness straight from the file, so its result is measured against
// converting the decoded colours. The lossy formats are allowed larger differences than the
// others, but the code in the picture must stay readable in all of them.
TEST(ImageDecoder, GreyDecodingMatchesTheStandardConversion) {
  const RgbaImage qr = test::qr_rgba(kLink);
  struct Case {
    std::string_view name;
    Bytes bytes;
    int tolerance;  // lossy formats: the luma plane of the codec itself
  };
  const Case cases[] = {
      {.name = "png", .bytes = test::encode_png(qr), .tolerance = 1},
      {.name = "gif", .bytes = test::encode_gif(qr), .tolerance = 0},
      {.name = "bmp 8", .bytes = test::encode_bmp(qr, DibKind::Indexed8WithPalette), .tolerance = 0},
      {.name = "bmp 32", .bytes = test::encode_bmp(qr, DibKind::Bitfields32TopDown), .tolerance = 0},
      {.name = "jpeg", .bytes = test::encode_jpeg(qr), .tolerance = 8},
      {.name = "webp", .bytes = test::encode_webp(qr), .tolerance = 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rgba = decode_image(c.bytes);
    auto grey = decode_image_grey(c.bytes);
    ASSERT_TRUE(rgba && grey);
    const GreyImage expected = to_greyscale(*rgba);
    ASSERT_EQ(grey->width, expected.width);
    ASSERT_EQ(grey->height, expected.height);
    // Equal sizes are required before the loop, which uses one index for both pictures.
    ASSERT_EQ(grey->pixels.size(), expected.pixels.size());
    int worst = 0;
    for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
      // The bytes are promoted to int before the subtraction, so 10 - 250 gives -240 and a
      // difference of 240 rather than wrapping around.
      worst = std::max(worst, std::abs(grey->pixels[i] - expected.pixels[i]));
    }
    EXPECT_LE(worst, c.tolerance);
    EXPECT_EQ(decode_qr(*grey).value_or(""), kLink);
  }
  // The clipboard's two forms.
  EXPECT_EQ(decode_png_grey(test::encode_png(qr))->pixels, to_greyscale(qr).pixels);
  EXPECT_EQ(decode_dib_grey(test::encode_dib(qr, DibKind::Rgb24BottomUp))->pixels,
            to_greyscale(qr).pixels);
  // A GIF is a valid picture for decode_image_grey, but the PNG entry point must not fall back to
  // detecting the format.
  EXPECT_FALSE(decode_png_grey(test::encode_gif(qr)));
}

TEST(ImageDecoder, PngReaderTakesOnlyPng) {
  const RgbaImage picture = test::blank_rgba(4, 4);
  EXPECT_TRUE(decode_png(test::encode_png(picture)));
  EXPECT_FALSE(decode_png(test::encode_jpeg(picture)));
  Bytes broken = test::encode_png(picture);
  // Half a file still starts with the right signature, so this shows that a cut PNG gives an error
  // and not the rows read so far.
  broken.resize(broken.size() / 2);
  EXPECT_FALSE(decode_png(broken));
}

TEST(Greyscale, WeighsTheColourChannelsAndDropsAlpha) {
  // The pixels are transparent white, opaque black, red and green. The first must still come out
  // as 255, which shows that alpha is ignored rather than blended. In the short-data check below,
  // a 100 x 100 picture would need 40000 bytes and has four.
  const RgbaImage image{4, 1, {255, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255}};
  const GreyImage grey = to_greyscale(image);
  ASSERT_EQ(grey.pixels.size(), 4u);
  EXPECT_EQ(grey.pixels[0], 255);
  EXPECT_EQ(grey.pixels[1], 0);
  EXPECT_LT(grey.pixels[2], grey.pixels[3]);  // green counts more than red
  // Pixel data shorter than the size claims gives no pixels rather than a wild read.
  EXPECT_TRUE(to_greyscale(RgbaImage{100, 100, {1, 2, 3, 4}}).pixels.empty());
}

TEST(ImageBase64, DecodesCanonicalTextAndNamesEveryFault) {
  struct Case {
    std::string_view text;
    // Tells success from failure: a value is the expected output, which may be empty as for the
    // empty text, and no value means that the error text is expected.
    std::optional<std::string_view> decoded = std::nullopt;
    std::string_view error = {};
  };
  // The length in the error leaves out the padding signs, so a=== counts as 1; a remainder of one
  // symbol carries six bits, too few for a byte. The last symbol may not hold unused bits that are
  // set. In aGk= the k stands for 36, whose two lowest bits are zero, while the l in aGl= stands
  // for 37 and is refused. Symbols are reported by byte value, so l appears as 108, with offsets
  // counted from zero.
  const Case cases[] = {
      {.text = "", .decoded = ""},
      {.text = "aGk=", .decoded = "hi"},
      {.text = "aGV5", .decoded = "hey"},
      {.text = "aA==", .decoded = "h"},
      {.text = "+/+/", .decoded = "\xFB\xFF\xBF"},
      {.text = "aGk", .error = "Invalid padding"},
      {.text = "aA", .error = "Invalid padding"},
      {.text = "aGV5=", .error = "Invalid padding"},
      {.text = "aA=", .error = "Invalid padding"},
      {.text = "aGV5aA", .error = "Invalid padding"},
      {.text = "aGV5a", .error = "Invalid input length: 5"},
      {.text = "a===", .error = "Invalid input length: 1"},
      {.text = "aGV5\naA==", .error = "Invalid symbol 10, offset 4."},
      {.text = "aG-5", .error = "Invalid symbol 45, offset 2."},
      {.text = "aG_5", .error = "Invalid symbol 95, offset 2."},
      {.text = "aG=5", .error = "Invalid symbol 61, offset 2."},
      {.text = "aGl=", .error = "Invalid last symbol 108, offset 2."},
      {.text = "aB==", .error = "Invalid last symbol 66, offset 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto bytes = decode_base64_canonical(c.text);
    if (c.decoded) {
      ASSERT_TRUE(bytes) << bytes.error().message;
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.decoded);
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().message, c.error);
    }
  }
}

// The two errors mean different things to the user: no code was seen at all, or a code was seen
// whose content is not valid UTF-8 or is blank once trimmed. A picture without any pixels must
// count as not found instead of failing in some other way.
TEST(DecodeQr, TellsNoCodeFromACodeWithoutUsableText) {
  struct Case {
    std::string_view name;
    RgbaImage image;
    std::string_view error;
  };
  const Case cases[] = {
      {.name = "white picture", .image = test::blank_rgba(200, 200), .error = texts::kQrNotFound},
      {.name = "no pixels", .image = RgbaImage{}, .error = texts::kQrNotFound},
      {.name = "payload not UTF-8",
       .image = test::qr_rgba("ss://\xFF\xFE@h:1"),
       .error = texts::kQrUnreadable},
      {.name = "blank payload", .image = test::qr_rgba(" \t "), .error = texts::kQrUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = decode_qr(c.image);
    // The text is streamed only if the assertion fails, which is exactly when there is a text to
    // show.
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().message, c.error);
  }
}

TEST(DecodeQr, DamagedCodeGivesAnErrorNotAGuess) {
  // Flip every third module between the finder patterns: far more modules are
  // wrong than error correction can repair. The reader in use reports such a
  // symbol as not found; what matters is that no text is made up.
  RgbaImage damaged = test::qr_rgba(kLink);
  constexpr std::uint32_t kModule = 6;  // qrencode -s 6, margin of 4 modules
  // Takes off the four margin modules on both sides. A symbol of 37 modules would be 45 * 6 = 270
  // pixels wide, and 270 / 6 - 8 gives 37 again.
  const std::uint32_t modules = damaged.width / kModule - 8;
  std::uint32_t counter = 0;
  // Starting at 9 and stopping 9 short of the far edge leaves the corner patterns intact, so the
  // symbol can still be located. With 37 modules this covers 9 to 27, or 361 modules, of which 120
  // are flipped. The bound is written as a sum because the unsigned difference would wrap for a
  // very small symbol.
  for (std::uint32_t my = 9; my + 9 < modules; ++my) {
    for (std::uint32_t mx = 9; mx + 9 < modules; ++mx) {
      // The counter runs on across rows instead of restarting with each one.
      if (++counter % 3 != 0) continue;
      // Adds the margin back to get pixels: module 9 covers pixels 78 to 83. The whole square is
      // inverted, so the module stays clean and simply has the wrong colour.
      for (std::uint32_t y = (my + 4) * kModule; y < (my + 5) * kModule; ++y) {
        for (std::uint32_t x = (mx + 4) * kModule; x < (mx + 5) * kModule; ++x) {
          std::uint8_t* p = &damaged.pixels[(std::size_t{y} * damaged.width + x) * 4];
          // The new value is computed from the first channel before any of the three is written,
          // which is enough because the picture is black and white. Alpha is left alone.
          p[0] = p[1] = p[2] = static_cast<std::uint8_t>(255 - p[0]);
        }
      }
    }
  }
  auto text = decode_qr(damaged);
  ASSERT_FALSE(text) << *text;
  // Either error is accepted so that the test does not depend on how far the reader gets before it
  // gives up.
  EXPECT_TRUE(text.error().message == texts::kQrNotFound ||
              text.error().message == texts::kQrUnreadable);
}

TEST(DecodeQr, TheSearchIsBoundedInTimeAndSize) {
  const RgbaImage qr = test::qr_rgba(kLink);
  // A search that is out of time finds nothing (the child is stopped).
  EXPECT_EQ(decode_qr(qr, QrLimits{.time = std::chrono::milliseconds(0)}).error().message,
            texts::kQrNotFound);
  // A picture larger than the work size is shrunk and still read.
  const GreyImage grey = to_greyscale(qr);
  constexpr std::uint32_t kScale = 5;
  GreyImage large{grey.width * kScale, grey.height * kScale, {}};
  large.pixels.resize(std::size_t{large.width} * large.height);
  for (std::uint32_t y = 0; y < large.height; ++y) {
    for (std::uint32_t x = 0; x < large.width; ++x) {
      // Integer division repeats each source pixel in a 5 x 5 block: columns 0 to 4 all read
      // source column 0. The edges stay sharp, so size is the only new difficulty.
      large.pixels[std::size_t{y} * large.width + x] =
          grey.pixels[std::size_t{y / kScale} * grey.width + x / kScale];
    }
  }
  // The work size equals the original width, so the reader has to shrink the picture by the same
  // factor of five to get within it.
  EXPECT_EQ(decode_qr(large, QrLimits{.work_side = grey.width}).value_or(""), kLink);
  // Finder-like tiles, the detector's worst case: an answer, never a hang.
  auto tiles = decode_image_grey(regression_file("png-finder-tiles-512.png"));
  ASSERT_TRUE(tiles) << tiles.error().message;
  EXPECT_EQ(decode_qr(*tiles).error().message, texts::kQrNotFound);
}

// White space is removed at both ends, so the caller gets a link it can parse directly.
TEST(DecodeQr, TrimsThePayload) {
  EXPECT_EQ(decode_qr(test::qr_rgba("  ss://x@h:1  \n")).value_or(""), "ss://x@h:1");
}

}  // namespace
}  // namespace vantrel
