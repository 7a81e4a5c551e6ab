#include "import/qr/detail/format_readers.hpp"

// libpng reports errors by longjmp: every setjmp lives in a small stage
// function that holds no object with a destructor.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

namespace vantrel::image_detail {
namespace {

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

void png_on_error(png_structp png, png_const_charp message) {
  auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(read->message, sizeof read->message, "%s", message);
  png_longjmp(png, 1);
}

void png_on_warning(png_structp /*png*/, png_const_charp /*message*/) {}

void png_on_read(png_structp png, png_bytep out, png_size_t count) {
  auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
  if (read->data.size() - read->position < count) png_error(png, "The PNG data is truncated");
  std::memcpy(out, read->data.data() + read->position, count);
  read->position += count;
}

bool png_stage_header(PngRead& read) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  png_set_read_fn(read.png, &read, png_on_read);
  png_read_info(read.png, read.info);
  return true;
}

bool png_stage_transforms(PngRead& read, Layout layout, int& passes, std::size_t& row_bytes) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  png_set_expand(read.png);  // palette to RGB, low grey depths to 8 bits, tRNS to alpha
  png_set_strip_16(read.png);
  if (layout == Layout::Grey) {
    png_set_rgb_to_gray_fixed(read.png, 1, 29900, 58700);
    png_set_strip_alpha(read.png);
  } else {
    png_set_gray_to_rgb(read.png);
    png_set_add_alpha(read.png, 0xFF, PNG_FILLER_AFTER);
  }
  passes = png_set_interlace_handling(read.png);
  png_read_update_info(read.png, read.info);
  row_bytes = png_get_rowbytes(read.png, read.info);
  return true;
}

bool png_stage_rows(PngRead& read, Canvas& canvas, int passes) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < canvas.height; ++y)
      png_read_row(read.png, canvas.row(y), nullptr);
  }
  return true;
}

}  // namespace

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
  if (!png_stage_transforms(read, layout, passes, row_bytes))
    return fail(std::string(read.message));
  if (row_bytes != canvas.stride()) return fail("The PNG pixel layout is not supported");
  if (!png_stage_rows(read, canvas, passes)) return fail(std::string(read.message));
  return canvas;
}

}  // namespace vantrel::image_detail
