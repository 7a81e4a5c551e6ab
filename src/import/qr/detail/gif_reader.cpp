#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "import/qr/detail/format_readers.hpp"

namespace vantrel::image_detail {
namespace {

struct GifInput {
  std::span<const std::uint8_t> data;
  std::size_t position = 0;
};

int gif_on_read(GifFileType* gif, GifByteType* out, int count) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  const std::size_t take = std::min(static_cast<std::size_t>(count < 0 ? 0 : count),
                                    input->data.size() - input->position);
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

}  // namespace

// The first frame on the logical screen; what the frame does not cover, and
// its transparent pixels, stay zero (transparent black).
Result<Canvas> decode_gif_canvas(std::span<const std::uint8_t> data, Layout layout,
                                 const ImageLimits& limits) {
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
  int transparent = -1;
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
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        transparent = (block[1] & 0x01) != 0 ? block[4] : -1;
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          return std::unexpected(gif_fail(gif.get()).error());
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
      return std::unexpected(gif_fail(gif.get()).error());
    const GifImageDesc& frame = gif->Image;
    if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 ||
        std::uint64_t(frame.Left) + std::uint64_t(frame.Width) > canvas.width ||
        std::uint64_t(frame.Top) + std::uint64_t(frame.Height) > canvas.height) {
      return fail("The GIF frame lies outside the picture");
    }
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr)
      return fail("The GIF has no colour table");
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // Interlaced frames send every 8th row from 0, every 8th from 4, every
    // 4th from 2, then every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1};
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
          if (index == transparent || index >= colours->ColorCount) continue;
          const GifColorType& c = colours->Colors[index];
          canvas.put(out, c.Red, c.Green, c.Blue, 255);
        }
      }
    }
    return canvas;
  }
}

}  // namespace vantrel::image_detail
