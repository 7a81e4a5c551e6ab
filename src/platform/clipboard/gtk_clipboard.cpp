#include "platform/clipboard/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <optional>
#include <string>

namespace vantrel {
namespace {

constexpr std::uint32_t kV5HeaderSize = 124;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

// A 32-bit top-down BITMAPV5HEADER bitmap with explicit BGRA masks, the form a
// picture takes when it is offered as a bitmap without file header.
Result<std::vector<std::uint8_t>> dib_from_pixbuf(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4) ||
      width <= 0 || height <= 0) {
    return fail("the clipboard image has an unsupported layout");
  }
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const auto row_bytes = static_cast<std::uint32_t>(width) * 4;
  std::vector<std::uint8_t> dib;
  dib.reserve(kV5HeaderSize + std::size_t{row_bytes} * static_cast<std::size_t>(height));
  put_u32(dib, kV5HeaderSize);
  put_u32(dib, static_cast<std::uint32_t>(width));
  put_u32(dib, static_cast<std::uint32_t>(-height));  // negative: rows top to bottom
  put_u16(dib, 1);                                    // planes
  put_u16(dib, 32);                                   // bits per pixel
  put_u32(dib, 3);                                    // BI_BITFIELDS
  put_u32(dib, row_bytes * static_cast<std::uint32_t>(height));
  put_u32(dib, 0);               // x pixels per metre
  put_u32(dib, 0);               // y pixels per metre
  put_u32(dib, 0);               // colours used
  put_u32(dib, 0);               // colours important
  put_u32(dib, 0x00FF0000);      // red mask
  put_u32(dib, 0x0000FF00);      // green mask
  put_u32(dib, 0x000000FF);      // blue mask
  put_u32(dib, 0xFF000000);      // alpha mask
  put_u32(dib, 0x73524742);      // 'sRGB'
  dib.resize(kV5HeaderSize, 0);  // end points, gamma, intent, profile: unused
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      dib.push_back(p[2]);
      dib.push_back(p[1]);
      dib.push_back(p[0]);
      dib.push_back(channels == 4 ? p[3] : 0xFF);
    }
  }
  return dib;
}

struct SizeCheck {
  GtkImageLimits limits;
  bool too_large = false;
};

bool exceeds(const GtkImageLimits& limits, std::uint64_t width, std::uint64_t height) {
  return width > limits.max_side || height > limits.max_side || width * height > limits.max_pixels;
}

// Called by the loader once the header is read, before any pixel buffer
// exists; a zero size makes every gdk-pixbuf loader stop there.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer user) {
  auto* check = static_cast<SizeCheck*>(user);
  if (width <= 0 || height <= 0 ||
      exceeds(check->limits, static_cast<std::uint64_t>(width),
              static_cast<std::uint64_t>(height))) {
    check->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

// Decodes image file bytes with gdk-pixbuf, refusing a picture whose header
// names more pixels than the limits before it is decoded. The caller owns the
// returned pixbuf.
Result<GdkPixbuf*> load_capped(const guchar* bytes, gsize length, const GtkImageLimits& limits) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  SizeCheck check{limits};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);
  const bool written = gdk_pixbuf_loader_write(loader, bytes, length, nullptr) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (check.too_large || (pixbuf != nullptr &&
                          exceeds(limits, static_cast<std::uint64_t>(gdk_pixbuf_get_width(pixbuf)),
                                  static_cast<std::uint64_t>(gdk_pixbuf_get_height(pixbuf))))) {
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    return fail("the clipboard image is too large");
  }
  if (!written || !closed || pixbuf == nullptr) {
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    return fail("the clipboard image could not be decoded");
  }
  return pixbuf;
}

// The first target on offer that gdk-pixbuf can read, or nothing.
std::optional<GdkAtom> offered_image_target(::GtkClipboard* clipboard) {
  GdkAtom* targets = nullptr;
  gint count = 0;
  if (!gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) return std::nullopt;
  std::optional<GdkAtom> found;
  for (gint i = 0; i < count && !found; ++i) {
    if (gtk_targets_include_image(&targets[i], 1, FALSE)) found = targets[i];
  }
  g_free(targets);
  return found;
}

class GtkClipboardSession final : public ClipboardSession {
 public:
  explicit GtkClipboardSession(const GtkImageLimits& limits)
      : clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)), limits_(limits) {}

  std::optional<std::string> text() override {
    gchar* text = gtk_clipboard_wait_for_text(clipboard_);
    if (text == nullptr) return std::nullopt;
    std::string result(text);  // GTK hands over UTF-8; the C string ends at the first NUL
    g_free(text);
    return result;
  }

  ClipboardBytes png() override {
    const GdkAtom target = gdk_atom_intern_static_string("image/png");
    if (!gtk_clipboard_wait_is_target_available(clipboard_, target)) {
      return std::optional<std::vector<std::uint8_t>>{};
    }
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard_, target);
    if (data == nullptr) return fail("the clipboard PNG data could not be fetched");
    const gint length = gtk_selection_data_get_length(data);
    const guchar* bytes = gtk_selection_data_get_data(data);
    if (length < 0 || (length > 0 && bytes == nullptr)) {
      gtk_selection_data_free(data);
      return fail("the clipboard PNG data could not be fetched");
    }
    std::vector<std::uint8_t> result(bytes, bytes + length);
    gtk_selection_data_free(data);
    return std::optional(std::move(result));
  }

  // Not gtk_clipboard_wait_for_image: it decodes whatever size the picture's
  // header names. The bytes are fetched and decoded here under the limits.
  ClipboardBytes bitmap() override {
    const std::optional<GdkAtom> target = offered_image_target(clipboard_);
    if (!target) return std::optional<std::vector<std::uint8_t>>{};
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard_, *target);
    if (data == nullptr) return fail("the clipboard image could not be fetched");
    const gint length = gtk_selection_data_get_length(data);
    const guchar* bytes = gtk_selection_data_get_data(data);
    if (length <= 0 || bytes == nullptr) {
      gtk_selection_data_free(data);
      return fail("the clipboard image could not be fetched");
    }
    auto pixbuf = load_capped(bytes, static_cast<gsize>(length), limits_);
    gtk_selection_data_free(data);
    if (!pixbuf) return std::unexpected(pixbuf.error());
    auto dib = dib_from_pixbuf(*pixbuf);
    g_object_unref(*pixbuf);
    if (!dib) return std::unexpected(dib.error());
    return std::optional(std::move(*dib));
  }

 private:
  ::GtkClipboard* clipboard_;
  GtkImageLimits limits_;
};

}  // namespace

std::unique_ptr<ClipboardSession> GtkDesktopClipboard::try_open() {
  return std::make_unique<GtkClipboardSession>(limits_);
}

}  // namespace vantrel
