#include "import/qr/detail/format_readers.hpp"

// libjpeg reports errors by longjmp: every setjmp lives in a small stage
// function that holds no object with a destructor.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace vantrel::image_detail {
namespace {

// libjpeg may keep whole-image buffers (progressive files); beyond this plus
// one byte a pixel it refuses the file instead of growing.
constexpr long kJpegMemoryBase = 32L * 1024 * 1024;

struct JpegRead {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf jump{};
  bool created = false;
  char message[JMSG_LENGTH_MAX] = {};

  ~JpegRead() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

JpegRead& jpeg_read_of(j_common_ptr info) { return *static_cast<JpegRead*>(info->client_data); }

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

bool jpeg_stage_header(JpegRead& read, std::span<const std::uint8_t> data) {
  if (setjmp(read.jump)) return false;
  jpeg_create_decompress(&read.info);
  read.created = true;
  jpeg_mem_src(&read.info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&read.info, TRUE);
  return true;
}

bool jpeg_stage_start(JpegRead& read, J_COLOR_SPACE out, long memory_limit) {
  if (setjmp(read.jump)) return false;
  read.info.out_color_space = out;
  read.info.mem->max_memory_to_use = memory_limit;
  jpeg_start_decompress(&read.info);
  return true;
}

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
      const auto mul = [k = p[3]](std::uint8_t c) {
        return static_cast<std::uint8_t>((c * k + 127) / 255);
      };
      canvas.put(out + std::size_t{x} * canvas.channels(), mul(p[0]), mul(p[1]), mul(p[2]), 255);
    }
  }
  return true;
}

}  // namespace

Result<Canvas> decode_jpeg_canvas(std::span<const std::uint8_t> data, Layout layout,
                                  const ImageLimits& limits) {
  if (data.size() > std::numeric_limits<unsigned long>::max())
    return fail("The image data is too large");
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
  const bool cmyk =
      read.info.jpeg_color_space == JCS_CMYK || read.info.jpeg_color_space == JCS_YCCK;
  const J_COLOR_SPACE out = cmyk ? JCS_CMYK : layout == Layout::Grey ? JCS_GRAYSCALE : JCS_EXT_RGBA;
  const long memory_limit =
      kJpegMemoryBase + static_cast<long>(std::size_t{canvas.width} * canvas.height);
  if (!jpeg_stage_start(read, out, memory_limit)) return fail(std::string(read.message));
  if (read.info.output_width != canvas.width || read.info.output_height != canvas.height) {
    return fail("The JPEG size changed while decoding");
  }
  std::vector<std::uint8_t> cmyk_row(cmyk ? std::size_t{canvas.width} * 4 : 0);
  if (!jpeg_stage_rows(read, canvas, cmyk ? cmyk_row.data() : nullptr)) {
    return fail(std::string(read.message[0] != '\0' ? read.message : "The JPEG data is invalid"));
  }
  return canvas;
}

}  // namespace vantrel::image_detail
