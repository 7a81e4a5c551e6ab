/*
 * Decodes PNG, JPEG, GIF, WebP and bitmap data held in memory into RGBA or 8-bit grey pixels. The
 * public functions pick a Layout, detect_image_format picks a decoder by the leading bytes, and
 * the decoder fills a Canvas that as_rgba or as_grey moves into the result. The decoders read the
 * size from the header and pass it through Canvas::start, which applies the caller's limits before
 * the pixels are allocated. Bitmaps without a file header enter through decode_dib and share the
 * row code with bitmap files. Failures come back as a Result with a message.
 */
#include "import/qr/image_decoder.hpp"

// The libraries for the compressed formats are the distribution's, fuzzed
// upstream: libpng, libjpeg-turbo, giflib and libwebp. The bitmap reader is
// ours. libpng and libjpeg report errors by longjmp: every setjmp lives in a
// small stage function that holds no object with a destructor.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "util/format.hpp"

namespace vantrel {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCompressionRgb = 0;
constexpr std::uint32_t kCompressionBitfields = 3;
// libjpeg may keep whole-image buffers (progressive files); beyond this plus
// one byte a pixel it refuses the file instead of growing.
constexpr long kJpegMemoryBase = 32L * 1024 * 1024;
// libwebp's own buffer for a lossless picture plus our grey or RGBA copy.
constexpr std::uint64_t kLosslessWebpBytesPerPixel = 5;

// Little-endian read without a bounds check: the caller must know that at + 1, or at + 3 in
// read_u32, lies inside the data.
std::uint16_t read_u16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
         (static_cast<std::uint32_t>(data[at + 2]) << 16) |
         (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

bool starts_with(std::span<const std::uint8_t> data, std::string_view prefix, std::size_t at = 0) {
  if (data.size() < at + prefix.size()) return false;
  return std::memcmp(data.data() + at, prefix.data(), prefix.size()) == 0;
}

// The sizes are 64-bit so that the product of two 32-bit header values cannot wrap: 65536 x 65536
// gives 4294967296, which 32 bits would turn into 0. Code after this check can count on at least
// one pixel.
Result<void> check_limits(std::uint64_t width, std::uint64_t height, const ImageLimits& limits) {
  if (width == 0 || height == 0) return fail("The image has no pixels");
  if (width > limits.max_side || height > limits.max_side || width * height > limits.max_pixels) {
    return fail(format_text("The image is too large: {}x{} (at most {} per side and {} pixels)",
                            width, height, limits.max_side, limits.max_pixels));
  }
  return {};
}

// The weights add up to 256, so the shift by 8 divides them out and the result fits a byte: white
// gives 255 * 256 >> 8 = 255.
std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
}

// ---- The output --------------------------------------------------------------

enum class Layout { Rgba, Grey };

// The decoded picture in the layout asked for: four bytes a pixel or one.
// Allocated once the header has passed the limits.
struct Canvas {
  Layout layout = Layout::Grey;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  static Canvas of(Layout layout) {
    Canvas canvas;
    canvas.layout = layout;
    return canvas;
  }

  std::size_t channels() const { return layout == Layout::Rgba ? 4 : 1; }
  std::size_t stride() const { return std::size_t{width} * channels(); }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + std::size_t{y} * stride(); }

  // Must run before row() is used, since it sets the size that stride() multiplies by and
  // allocates the rows. The zero fill is what stays visible where a GIF frame draws nothing.
  Result<void> start(std::uint64_t w, std::uint64_t h, const ImageLimits& limits) {
    if (auto ok = check_limits(w, h, limits); !ok) return ok;
    width = static_cast<std::uint32_t>(w);
    height = static_cast<std::uint32_t>(h);
    pixels.assign(std::size_t{width} * height * channels(), 0);
    return {};
  }

  void put(std::uint8_t* at, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const {
    if (layout == Layout::Grey) {
      *at = luma(r, g, b);
    } else {
      at[0] = r;
      at[1] = g;
      at[2] = b;
      at[3] = a;
    }
  }
};

// The caller must pass a canvas decoded with Layout::Rgba: the pixels are moved over as they are,
// four bytes each. as_grey needs Layout::Grey in the same way.
Result<RgbaImage> as_rgba(Result<Canvas> canvas) {
  if (!canvas) return std::unexpected(canvas.error());
  return RgbaImage{canvas->width, canvas->height, std::move(canvas->pixels)};
}

Result<GreyImage> as_grey(Result<Canvas> canvas) {
  if (!canvas) return std::unexpected(canvas.error());
  return GreyImage{canvas->width, canvas->height, std::move(canvas->pixels)};
}

// ---- PNG (libpng) --------------------------------------------------------------

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::span<const std::uint8_t> data;
  std::size_t position = 0;
  char message[256] = {};

  ~PngRead() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// libpng requires that its error handler does not return. The text is copied into PngRead, cut to
// the buffer size, and the jump lands in the setjmp of the stage function that is running.
void png_on_error(png_structp png, png_const_charp message) {
  auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(read->message, sizeof read->message, "%s", message);
  png_longjmp(png, 1);
}

void png_on_warning(png_structp /*png*/, png_const_charp /*message*/) {}

// position never passes data.size(), so the subtraction cannot wrap. A request for more than is
// left ends in png_error, which does not return, so the copy is not reached.
void png_on_read(png_structp png, png_bytep out, png_size_t count) {
  auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
  if (read->data.size() - read->position < count) png_error(png, "The PNG data is truncated");
  std::memcpy(out, read->data.data() + read->position, count);
  read->position += count;
}

// Each stage sets the jump target anew, because the one from an earlier stage belongs to a
// function that has returned. On false, read.message holds the reason.
bool png_stage_header(PngRead& read) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  png_set_read_fn(read.png, &read, png_on_read);
  png_read_info(read.png, read.info);
  return true;
}

// Settles what a row will hold: one grey byte or four RGBA bytes a pixel, whatever the file
// stores. The transforms have to be requested after the header is read and before
// png_read_update_info, which works them into the row size reported below.
bool png_stage_transforms(PngRead& read, Layout layout, int& passes, std::size_t& row_bytes) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  png_set_expand(read.png);  // palette to RGB, low grey depths to 8 bits, tRNS to alpha
  png_set_strip_16(read.png);
  if (layout == Layout::Grey) {
    // The 1 asks for silent conversion of coloured pixels. The weights are in units of 1/100000:
    // red counts 0.299, green 0.587 and blue the remaining 0.114.
    png_set_rgb_to_gray_fixed(read.png, 1, 29900, 58700);
    png_set_strip_alpha(read.png);
  } else {
    png_set_gray_to_rgb(read.png);
    // Adds an opaque alpha byte only where the picture has none; alpha from the file or from tRNS
    // is kept.
    png_set_add_alpha(read.png, 0xFF, PNG_FILLER_AFTER);
  }
  passes = png_set_interlace_handling(read.png);
  png_read_update_info(read.png, read.info);
  row_bytes = png_get_rowbytes(read.png, read.info);
  return true;
}

// An interlaced file sends the picture in seven passes, each adding pixels to rows that earlier
// ones have partly filled, so the same canvas rows must be handed in again. Other files take one
// pass.
bool png_stage_rows(PngRead& read, Canvas& canvas, int passes) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < canvas.height; ++y) png_read_row(read.png, canvas.row(y), nullptr);
  }
  return true;
}

Result<Canvas> decode_png_canvas(std::span<const std::uint8_t> data, Layout layout,
                                 const ImageLimits& limits) {
  PngRead read;
  read.data = data;
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, png_on_error, png_on_warning);
  if (read.png == nullptr) return fail("The PNG reader could not be set up");
  read.info = png_create_info_struct(read.png);
  if (read.info == nullptr) return fail("The PNG reader could not be set up");
  if (!png_stage_header(read)) return fail(std::string(read.message));
  Canvas canvas = Canvas::of(layout);
  if (auto ok = canvas.start(png_get_image_width(read.png, read.info),
                             png_get_image_height(read.png, read.info), limits);
      !ok) {
    return std::unexpected(ok.error());
  }
  int passes = 1;
  std::size_t row_bytes = 0;
  if (!png_stage_transforms(read, layout, passes, row_bytes)) return fail(std::string(read.message));
  // png_read_row writes row_bytes into a canvas row without knowing its size, so the two must
  // agree: a picture 100 pixels wide needs 400 bytes for RGBA or 100 for grey.
  if (row_bytes != canvas.stride()) return fail("The PNG pixel layout is not supported");
  if (!png_stage_rows(read, canvas, passes)) return fail(std::string(read.message));
  return canvas;
}

// ---- JPEG (libjpeg-turbo) ------------------------------------------------------

struct JpegRead {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf jump{};
  // Set only once jpeg_create_decompress has returned; if that call itself fails, the destructor
  // must leave the struct alone.
  bool created = false;
  char message[JMSG_LENGTH_MAX] = {};

  ~JpegRead() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

JpegRead& jpeg_read_of(j_common_ptr info) {
  return *static_cast<JpegRead*>(info->client_data);
}

// libjpeg requires that this handler does not return. The backing-store error arises when buffers
// would have to spill beyond max_memory_to_use and the library has no temporary storage, so it
// gets a message that speaks of memory.
[[noreturn]] void jpeg_on_error(j_common_ptr info) {
  JpegRead& read = jpeg_read_of(info);
  if (info->err->msg_code == JERR_NO_BACKING_STORE) {
    std::snprintf(read.message, sizeof read.message, "%s",
                  "The JPEG needs more working memory than a picture of its size may use");
  } else {
    (*info->err->format_message)(info, read.message);
  }
  std::longjmp(read.jump, 1);
}

// Warnings are ignored, except the end of the data before the last row: a
// tiny file claiming a huge picture ends here instead of being filled in.
void jpeg_on_message(j_common_ptr info, int level) {
  if (level >= 0 || info->err->msg_code != JWRN_JPEG_EOF) return;
  JpegRead& read = jpeg_read_of(info);
  std::snprintf(read.message, sizeof read.message, "%s", "The JPEG data is truncated");
  std::longjmp(read.jump, 1);
}

// jpeg_create_decompress clears the struct but keeps err and client_data, which is why the caller
// can set those two beforehand. The source reads directly from data, which must outlive the
// decoding.
bool jpeg_stage_header(JpegRead& read, std::span<const std::uint8_t> data) {
  if (setjmp(read.jump)) return false;
  jpeg_create_decompress(&read.info);
  read.created = true;
  jpeg_mem_src(&read.info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&read.info, TRUE);
  return true;
}

// The limit can only be set once the create call has made the memory manager, and must be in place
// before jpeg_start_decompress allocates the large buffers.
bool jpeg_stage_start(JpegRead& read, J_COLOR_SPACE out, long memory_limit) {
  if (setjmp(read.jump)) return false;
  read.info.out_color_space = out;
  read.info.mem->max_memory_to_use = memory_limit;
  jpeg_start_decompress(&read.info);
  return true;
}

// cmyk_row is null when libjpeg can write straight into the canvas; otherwise it is a scratch row
// of four bytes a pixel that is converted here. It belongs to the caller, since a longjmp would
// skip the destructor of a vector in this function.
bool jpeg_stage_rows(JpegRead& read, Canvas& canvas, std::uint8_t* cmyk_row) {
  if (setjmp(read.jump)) return false;
  while (read.info.output_scanline < read.info.output_height) {
    const std::uint32_t y = read.info.output_scanline;
    JSAMPROW target = cmyk_row != nullptr ? cmyk_row : canvas.row(y);
    if (jpeg_read_scanlines(&read.info, &target, 1) != 1) return false;
    if (cmyk_row == nullptr) continue;
    // Inverted CMYK as Adobe writes it: each channel times black.
    std::uint8_t* out = canvas.row(y);
    for (std::uint32_t x = 0; x < canvas.width; ++x) {
      const std::uint8_t* p = cmyk_row + std::size_t{x} * 4;
      // Adding 127 rounds to the nearest value: a channel of 200 with black at 128 gives (25600 +
      // 127) / 255 = 100. With black at 255 the channel passes unchanged.
      const auto mul = [k = p[3]](std::uint8_t c) {
        return static_cast<std::uint8_t>((c * k + 127) / 255);
      };
      canvas.put(out + std::size_t{x} * canvas.channels(), mul(p[0]), mul(p[1]), mul(p[2]), 255);
    }
  }
  return true;
}

Result<Canvas> decode_jpeg_canvas(std::span<const std::uint8_t> data, Layout layout,
                                  const ImageLimits& limits) {
  if (data.size() > std::numeric_limits<unsigned long>::max()) return fail("The image data is too large");
  JpegRead read;
  read.info.err = jpeg_std_error(&read.errors);
  read.errors.error_exit = jpeg_on_error;
  read.errors.emit_message = jpeg_on_message;
  read.info.client_data = &read;
  if (!jpeg_stage_header(read, data)) return fail(std::string(read.message));
  Canvas canvas = Canvas::of(layout);
  if (auto ok = canvas.start(read.info.image_width, read.info.image_height, limits); !ok) {
    return std::unexpected(ok.error());
  }
  // libjpeg does not convert CMYK or YCCK to RGB or grey, but it can bring both to CMYK, so these
  // take the detour over cmyk_row for either layout.
  const bool cmyk = read.info.jpeg_color_space == JCS_CMYK || read.info.jpeg_color_space == JCS_YCCK;
  const J_COLOR_SPACE out = cmyk                      ? JCS_CMYK
                            : layout == Layout::Grey ? JCS_GRAYSCALE
                                                      : JCS_EXT_RGBA;
  const long memory_limit =
      kJpegMemoryBase + static_cast<long>(std::size_t{canvas.width} * canvas.height);
  if (!jpeg_stage_start(read, out, memory_limit)) return fail(std::string(read.message));
  // The canvas was sized from the header while the row loop runs to output_height, so a differing
  // output size would write outside the canvas.
  if (read.info.output_width != canvas.width || read.info.output_height != canvas.height) {
    return fail("The JPEG size changed while decoding");
  }
  std::vector<std::uint8_t> cmyk_row(cmyk ? std::size_t{canvas.width} * 4 : 0);
  if (!jpeg_stage_rows(read, canvas, cmyk ? cmyk_row.data() : nullptr)) {
    // A scanline call that returns no row leaves message empty, hence the text of its own for that
    // case.
    return fail(std::string(read.message[0] != '\0' ? read.message : "The JPEG data is invalid"));
  }
  return canvas;
}

// ---- GIF (giflib), first frame ------------------------------------------------

struct GifInput {
  std::span<const std::uint8_t> data;
  std::size_t position = 0;
};

// Returns fewer bytes than asked for at the end of the data, which giflib takes as a read error.
// position stays at or below data.size(), so the subtraction cannot wrap.
int gif_on_read(GifFileType* gif, GifByteType* out, int count) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  const std::size_t take =
      std::min(static_cast<std::size_t>(count < 0 ? 0 : count), input->data.size() - input->position);
  std::memcpy(out, input->data.data() + input->position, take);
  input->position += take;
  return static_cast<int>(take);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

Result<void> gif_fail(const GifFileType* gif) {
  const char* text = GifErrorString(gif->Error);
  return fail(text != nullptr ? std::string(text) : std::string("The GIF data is invalid"));
}

// The first frame on the logical screen; what the frame does not cover, and
// its transparent pixels, stay zero (transparent black).
Result<Canvas> decode_gif_canvas(std::span<const std::uint8_t> data, Layout layout,
                                 const ImageLimits& limits) {
  // Declared before gif so that it outlives the handle, which keeps a pointer to it.
  GifInput input{data, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&input, gif_on_read, &error));
  if (!gif) {
    const char* text = GifErrorString(error);
    return fail(text != nullptr ? std::string(text) : std::string("The GIF data is invalid"));
  }
  Canvas canvas = Canvas::of(layout);
  if (gif->SWidth < 0 || gif->SHeight < 0) return fail("The GIF screen size is invalid");
  if (auto ok = canvas.start(static_cast<std::uint64_t>(gif->SWidth),
                             static_cast<std::uint64_t>(gif->SHeight), limits);
      !ok) {
    return std::unexpected(ok.error());
  }
  // -1 matches no palette index, so no pixel counts as transparent unless a graphics control block
  // names a colour.
  int transparent = -1;
  // Walks the records up to the first image and returns from inside the loop. Extensions in front
  // of it are read because one may set the transparent colour.
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
      return std::unexpected(gif_fail(gif.get()).error());
    }
    if (record == TERMINATE_RECORD_TYPE) return fail("The GIF holds no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
        return std::unexpected(gif_fail(gif.get()).error());
      }
      // block[0] is the length of the block, block[1] its flags with the transparency bit lowest,
      // and block[4] the transparent index. A later control block without the bit sets the index
      // back to -1.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        transparent = (block[1] & 0x01) != 0 ? block[4] : -1;
      }
      // The remaining sub-blocks have to be drained, or the next record would be read from the
      // middle of this extension; giflib hands back null after the last.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          return std::unexpected(gif_fail(gif.get()).error());
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(gif_fail(gif.get()).error());
    const GifImageDesc& frame = gif->Image;
    // Keeps the row writes below inside the canvas: on a screen 100 pixels wide, Left 60 with
    // Width 41 ends at 101 and is refused.
    if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 ||
        std::uint64_t(frame.Left) + std::uint64_t(frame.Width) > canvas.width ||
        std::uint64_t(frame.Top) + std::uint64_t(frame.Height) > canvas.height) {
      return fail("The GIF frame lies outside the picture");
    }
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr) return fail("The GIF has no colour table");
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // Interlaced frames send every 8th row from 0, every 8th from 4, every
    // 4th from 2, then every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1};
    // With 10 rows the passes bring 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9, so each
    // row comes once.
    static constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = frame.Interlace ? kStart[pass] : 0;
      const int step = frame.Interlace ? kStep[pass] : 1;
      for (int y = start; y < frame.Height; y += step) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
          return std::unexpected(gif_fail(gif.get()).error());
        }
        std::uint8_t* out = canvas.row(static_cast<std::uint32_t>(frame.Top + y)) +
                            std::size_t(frame.Left) * canvas.channels();
        for (int x = 0; x < frame.Width; ++x, out += canvas.channels()) {
          const int index = line[static_cast<std::size_t>(x)];
          // An index beyond the colour table would read past its end; such a pixel is left at zero
          // like a transparent one.
          if (index == transparent || index >= colours->ColorCount) continue;
          const GifColorType& c = colours->Colors[index];
          canvas.put(out, c.Red, c.Green, c.Blue, 255);
        }
      }
    }
    return canvas;
  }
}

// ---- WebP (libwebp) --------------------------------------------------------------

Result<Canvas> decode_webp_canvas(std::span<const std::uint8_t> data, Layout layout,
                                  const ImageLimits& limits) {
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) == 0) return fail("The WebP reader could not be set up");
  if (WebPGetFeatures(data.data(), data.size(), &config.input) != VP8_STATUS_OK) {
    return fail("The WebP data is invalid");
  }
  // Lossless WebP decodes through a whole-picture ARGB buffer of its own (four
  // bytes a pixel): such pictures may have fewer pixels, so that their cost
  // stays about that of the largest picture of another format.
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(config.input.width) * static_cast<std::uint64_t>(config.input.height);
  // Format 2 is lossless. Two fifths of max_pixels remain: with 10000000 allowed, 4000000 pass,
  // and at five bytes each these take 20000000 bytes.
  if (config.input.format == 2 && pixels > limits.max_pixels * 2 / kLosslessWebpBytesPerPixel) {
    return fail(format_text("The image is too large: {}x{} (lossless WebP: at most {} pixels)",
                            config.input.width, config.input.height,
                            limits.max_pixels * 2 / kLosslessWebpBytesPerPixel));
  }
  Canvas canvas = Canvas::of(layout);
  if (auto ok = canvas.start(static_cast<std::uint64_t>(config.input.width),
                             static_cast<std::uint64_t>(config.input.height), limits);
      !ok) {
    return std::unexpected(ok.error());
  }
  // Grey is the luma plane of a YUV decode, written straight into the canvas.
  const std::size_t chroma_width = (canvas.width + 1) / 2;
  // Rounded up, as is the width, because an odd last row or column still has a chroma sample: 5
  // gives 3.
  const std::size_t chroma_height = (canvas.height + 1) / 2;
  std::vector<std::uint8_t> u;
  std::vector<std::uint8_t> v;
  // libwebp writes into the buffers named below and does not own them, so WebPFreeDecBuffer leaves
  // them alone; canvas, u and v have to live until the decode is over.
  config.output.is_external_memory = 1;
  if (layout == Layout::Grey) {
    u.resize(chroma_width * chroma_height);
    v.resize(chroma_width * chroma_height);
    config.output.colorspace = MODE_YUV;
    WebPYUVABuffer& yuv = config.output.u.YUVA;
    yuv.y = canvas.pixels.data();
    yuv.y_stride = static_cast<int>(canvas.width);
    yuv.y_size = canvas.pixels.size();
    yuv.u = u.data();
    yuv.v = v.data();
    yuv.u_stride = yuv.v_stride = static_cast<int>(chroma_width);
    yuv.u_size = yuv.v_size = u.size();
  } else {
    config.output.colorspace = MODE_RGBA;
    config.output.u.RGBA.rgba = canvas.pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(canvas.stride());
    config.output.u.RGBA.size = canvas.pixels.size();
  }
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return fail("The WebP data could not be decoded");
  return canvas;
}

// ---- Bitmaps (ours) ----------------------------------------------------------------

// What the bitmap's info header says, checked against the bytes that follow it.
struct DibLayout {
  std::uint32_t header_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // absolute value; the sign only orders the rows
  bool top_down = false;
  std::uint16_t bits_per_pixel = 0;
  std::uint32_t compression = kCompressionRgb;
  std::size_t masks_size = 0;    // masks stored after a 40-byte header
  std::size_t palette_size = 0;  // bytes of the colour table
  std::uint64_t row_bytes = 0;
  std::uint64_t bits_size = 0;   // bytes of the pixel rows
};

// Checks the header and derives the sizes of what follows it; whether those bytes are really there
// is for decode_dib_bits to check. dib starts at the info header, with any file header already
// taken off.
Result<DibLayout> read_dib_layout(std::span<const std::uint8_t> dib, const ImageLimits& limits) {
  if (dib.size() < 12) return fail("The bitmap header is truncated");
  DibLayout layout;
  layout.header_size = read_u32(dib, 0);
  const std::uint32_t hsz = layout.header_size;
  if (hsz != 12 && hsz != 40 && hsz != 56 && hsz != 108 && hsz != 124) {
    return fail(format_text("The bitmap header size {} is not supported", hsz));
  }
  if (dib.size() < hsz) return fail("The bitmap header is truncated");

  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint16_t planes = 0;
  std::uint32_t colours_used = 0;
  // The 12-byte header has unsigned 16-bit sizes and no compression or colour count, so these keep
  // their defaults. The longer headers share one field order up to byte 40.
  if (hsz == 12) {
    width = read_u16(dib, 4);
    height = read_u16(dib, 6);
    planes = read_u16(dib, 8);
    layout.bits_per_pixel = read_u16(dib, 10);
  } else {
    width = static_cast<std::int32_t>(read_u32(dib, 4));
    height = static_cast<std::int32_t>(read_u32(dib, 8));
    planes = read_u16(dib, 12);
    layout.bits_per_pixel = read_u16(dib, 14);
    layout.compression = read_u32(dib, 16);
    colours_used = read_u32(dib, 32);
  }
  if (planes != 1) return fail("The bitmap header is invalid");
  const std::uint16_t bpp = layout.bits_per_pixel;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return fail(format_text("The bitmap depth {} is not supported", bpp));
  }
  const std::uint32_t compression = layout.compression;
  if (compression != kCompressionRgb &&
      !(compression == kCompressionBitfields && (bpp == 16 || bpp == 32))) {
    return fail(format_text("The bitmap compression {} is not supported", compression));
  }
  if (width <= 0 || height == 0) return fail("The image has no pixels");
  // Negated in 64 bits, where even -2147483648 has a positive counterpart.
  const std::uint64_t abs_height = static_cast<std::uint64_t>(height < 0 ? -height : height);
  if (auto ok = check_limits(static_cast<std::uint64_t>(width), abs_height, limits); !ok) {
    return std::unexpected(ok.error());
  }
  layout.width = static_cast<std::uint32_t>(width);
  layout.height = static_cast<std::uint32_t>(abs_height);
  layout.top_down = height < 0;

  // The longer headers hold the masks inside themselves, so there nothing extra lies between
  // header and colour table.
  if (hsz == 40 && compression == kCompressionBitfields) layout.masks_size = 12;
  if (bpp <= 8) {
    const std::uint64_t max_entries = 1ull << bpp;
    // Zero stands for a full table: 16 entries at 4 bits, or 64 bytes at four bytes an entry. A
    // smaller count is allowed, and decode_dib_bits then has to handle indexes beyond it.
    const std::uint64_t entries = colours_used == 0 ? max_entries : colours_used;
    if (entries > max_entries) return fail("The bitmap colour table is invalid");
    layout.palette_size = static_cast<std::size_t>(entries) * (hsz == 12 ? 3 : 4);
  } else if (hsz != 12 && colours_used > 0) {
    // An optional table that the deep pixels never index.
    if (colours_used > 256) return fail("The bitmap colour table is invalid");
    layout.palette_size = static_cast<std::size_t>(colours_used) * 4;
  }
  // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 =
  // 3 words, so 12 bytes.
  layout.row_bytes = (static_cast<std::uint64_t>(layout.width) * bpp + 31) / 32 * 4;
  layout.bits_size = layout.row_bytes * layout.height;
  return layout;
}

// One channel mask: where it starts and how many bits it has.
struct Mask {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  // A zero mask returns early, since the search for its lowest set bit would not end. 0x07E0 gives
  // shift 5 and max 63.
  static Mask of(std::uint32_t mask) {
    Mask m{mask, 0, 0};
    if (mask == 0) return m;
    while (((mask >> m.shift) & 1u) == 0) ++m.shift;
    m.max = mask >> m.shift;
    return m;
  }

  // Scales the channel to 0..255 with rounding: 16 in a 5-bit channel gives (16 * 255 + 15) / 31 =
  // 132. The product is formed in 64 bits because a wide mask can leave a value whose product
  // overflows 32.
  std::uint8_t channel(std::uint32_t pixel) const {
    if (max == 0) return 0;
    const std::uint64_t value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
  }
};

// bits_offset counts from the info header. The reads below rely on the checks at the top: header,
// masks and table end at table_end, and the rows fit between bits_offset and the end of the data.
Result<Canvas> decode_dib_bits(std::span<const std::uint8_t> dib, std::size_t bits_offset,
                               const DibLayout& layout, Layout out, const ImageLimits& limits) {
  const std::size_t table_start = layout.header_size + layout.masks_size;
  const std::size_t table_end = table_start + layout.palette_size;
  if (dib.size() < table_end) return fail("The bitmap colour table is truncated");
  // bits_offset is compared with the size before it is subtracted, which keeps the unsigned
  // difference from wrapping.
  if (bits_offset < table_end || bits_offset > dib.size() ||
      dib.size() - bits_offset < layout.bits_size) {
    return fail("The bitmap data is shorter than its header says");
  }
  const std::uint16_t bpp = layout.bits_per_pixel;
  const std::size_t entry_size = layout.header_size == 12 ? 3 : 4;
  const std::size_t entries = bpp <= 8 ? layout.palette_size / entry_size : 0;

  Mask red;
  Mask green;
  Mask blue;
  Mask alpha;
  if (layout.compression == kCompressionBitfields) {
    constexpr std::size_t at = 40;  // after a 40-byte header, or inside a longer one
    red = Mask::of(read_u32(dib, at));
    green = Mask::of(read_u32(dib, at + 4));
    blue = Mask::of(read_u32(dib, at + 8));
    if (layout.header_size >= 56) alpha = Mask::of(read_u32(dib, at + 12));
  } else if (bpp == 16) {
    // 16-bit pixels without stored masks have five bits a channel and an unused top bit: 0x7C00
    // covers bits 10 to 14.
    red = Mask::of(0x7C00);
    green = Mask::of(0x03E0);
    blue = Mask::of(0x001F);
  }

  Canvas canvas = Canvas::of(out);
  if (auto ok = canvas.start(layout.width, layout.height, limits); !ok) {
    return std::unexpected(ok.error());
  }
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    // A positive height means the bottom row is stored first: with 10 rows, canvas row 0 is then
    // read from stored row 9.
    const std::uint32_t stored = layout.top_down ? y : layout.height - 1 - y;
    const std::uint8_t* src = dib.data() + bits_offset + layout.row_bytes * stored;
    std::uint8_t* dst = canvas.row(y);
    for (std::uint32_t x = 0; x < layout.width; ++x, dst += canvas.channels()) {
      if (bpp <= 8) {
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12: byte 1,
        // shifted by 8 - 4 - 4 = 0, which leaves its low half.
        const std::uint32_t bit = x * bpp;
        const std::uint32_t index =
            (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // With a table of 10 entries, the 4-bit index 12 has no colour; it becomes opaque black
        // instead of a read beyond the table.
        if (index >= entries) {
          canvas.put(dst, 0, 0, 0, 255);
          continue;
        }
        const std::uint8_t* e = dib.data() + table_start + index * entry_size;
        // Colours are stored blue first, hence the reversed order here and in the two direct cases
        // below.
        canvas.put(dst, e[2], e[1], e[0], 255);
      } else if (bpp == 24) {
        const std::uint8_t* p = src + std::size_t{x} * 3;
        canvas.put(dst, p[2], p[1], p[0], 255);
      } else if (bpp == 32 && layout.compression == kCompressionRgb) {
        const std::uint8_t* p = src + std::size_t{x} * 4;
        canvas.put(dst, p[2], p[1], p[0], p[3]);
        any_alpha = any_alpha || p[3] != 0;
      } else {
        const std::uint8_t* p = src + std::size_t{x} * (bpp / 8);
        const std::uint32_t pixel = bpp == 16 ? read_u16({p, 2}, 0) : read_u32({p, 4}, 0);
        const std::uint8_t a = alpha.max != 0 ? alpha.channel(pixel) : 255;
        any_alpha = any_alpha || a != 0;
        canvas.put(dst, red.channel(pixel), green.channel(pixel), blue.channel(pixel), a);
      }
    }
  }
  // A 32-bit bitmap whose alpha bytes are all zero means no alpha at all.
  const bool alpha_read = bpp == 32 && (layout.compression == kCompressionRgb || alpha.max != 0);
  // Without this, such a picture would come out fully transparent. Grey output has no alpha byte
  // to set.
  if (out == Layout::Rgba && alpha_read && !any_alpha) {
    for (std::size_t i = 3; i < canvas.pixels.size(); i += 4) canvas.pixels[i] = 255;
  }
  return canvas;
}

Result<Canvas> decode_bmp_canvas(std::span<const std::uint8_t> data, Layout out,
                                 const ImageLimits& limits) {
  if (data.size() < kFileHeaderSize) return fail("The bitmap file header is truncated");
  const std::size_t bits_offset = read_u32(data, 10);
  const auto dib = data.subspan(kFileHeaderSize);
  auto layout = read_dib_layout(dib, limits);
  if (!layout) return std::unexpected(layout.error());
  // Guards the subtraction below, which would wrap around for an offset inside the file header.
  if (bits_offset < kFileHeaderSize) return fail("The bitmap file header is invalid");
  return decode_dib_bits(dib, bits_offset - kFileHeaderSize, *layout, out, limits);
}

Result<Canvas> decode_dib_canvas(std::span<const std::uint8_t> data, Layout out,
                                 const ImageLimits& limits) {
  auto layout = read_dib_layout(data, limits);
  if (!layout) return std::unexpected(layout.error());
  // This data stores no pixel offset, so the rows are taken to follow the tables at once: a
  // 40-byte header with 12 bytes of masks and no colour table puts them at 52.
  const std::size_t bits_offset = layout->header_size + layout->masks_size + layout->palette_size;
  return decode_dib_bits(data, bits_offset, *layout, out, limits);
}

// ---- Dispatch -----------------------------------------------------------------------

Result<Canvas> decode_any_canvas(std::span<const std::uint8_t> data, Layout layout,
                                 const ImageLimits& limits) {
  const auto format = detect_image_format(data);
  if (!format) return fail("The image format could not be determined");
  switch (*format) {
    case ImageFormat::Png: return decode_png_canvas(data, layout, limits);
    case ImageFormat::Jpeg: return decode_jpeg_canvas(data, layout, limits);
    case ImageFormat::Gif: return decode_gif_canvas(data, layout, limits);
    case ImageFormat::Webp: return decode_webp_canvas(data, layout, limits);
    case ImageFormat::Bmp: return decode_bmp_canvas(data, layout, limits);
  }
  return fail("The image format could not be determined");
}

Result<Canvas> decode_png_only(std::span<const std::uint8_t> data, Layout layout,
                               const ImageLimits& limits) {
  // An unknown format is an empty optional, which compares unequal to Png and is refused too.
  if (detect_image_format(data) != ImageFormat::Png) return fail("The data is not a PNG image");
  return decode_png_canvas(data, layout, limits);
}

}  // namespace

// Looks at the leading bytes only, so a match does not mean that the rest will decode. In a RIFF
// file, bytes 4 to 7 are a length and are not compared.
std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> data) {
  if (starts_with(data, "\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
  if (starts_with(data, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts_with(data, "GIF87a") || starts_with(data, "GIF89a")) return ImageFormat::Gif;
  if (starts_with(data, "RIFF") && starts_with(data, "WEBP", 8)) return ImageFormat::Webp;
  if (starts_with(data, "BM")) return ImageFormat::Bmp;
  return std::nullopt;
}

Result<RgbaImage> decode_image(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  return as_rgba(decode_any_canvas(data, Layout::Rgba, limits));
}

Result<GreyImage> decode_image_grey(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  return as_grey(decode_any_canvas(data, Layout::Grey, limits));
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  return as_rgba(decode_png_only(data, Layout::Rgba, limits));
}

Result<GreyImage> decode_png_grey(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  return as_grey(decode_png_only(data, Layout::Grey, limits));
}

// Takes a bitmap that starts at its info header. No format detection runs, since such data has no
// leading signature.
Result<RgbaImage> decode_dib(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  return as_rgba(decode_dib_canvas(data, Layout::Rgba, limits));
}

Result<GreyImage> decode_dib_grey(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  return as_grey(decode_dib_canvas(data, Layout::Grey, limits));
}

// Uses the same weights as grey decoding of GIF and bitmaps, and ignores alpha. Dividing the
// vector size by 4, instead of multiplying count, keeps the comparison from overflowing; extra
// bytes at the end are ignored.
GreyImage to_greyscale(const RgbaImage& image) {
  GreyImage grey;
  const std::size_t count = std::size_t{image.width} * image.height;
  if (image.pixels.size() / 4 < count) return grey;  // inconsistent input: no pixels
  grey.width = image.width;
  grey.height = image.height;
  grey.pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &image.pixels[i * 4];
    grey.pixels[i] = luma(p[0], p[1], p[2]);
  }
  return grey;
}

}  // namespace vantrel
