// One contract for every clipboard backend. The GTK backend runs when a
// display is reachable (e.g. under `xvfb-run -a`) and is skipped otherwise.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "import/qr/image_decoder.hpp"
#include "platform/clipboard/gtk_clipboard.hpp"
#include "platform/clipboard/memory_clipboard.hpp"
#include "unit/import_qr/test_images.hpp"

namespace vantrel {
namespace {

using test::Bytes;

// 2x2, four distinct opaque colours: row and channel order both show.
const RgbaImage kPicture{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 99, 199, 255}};

// Sets the fields of the in-memory clipboard directly. Both backends share the same member names,
// because the typed tests below are compiled once against each.
struct MemoryBackend {
  static bool available() { return true; }
  MemoryClipboard clipboard;
  Clipboard& get() { return clipboard; }
  void put_text(const std::string& text) { clipboard.text = text; }
  void put_png(const Bytes& png) { clipboard.png = png; }
  void put_picture(const RgbaImage& picture) {
    // This clipboard holds a picture as DIB bytes, so the pixels are encoded before they are
    // stored.
    clipboard.bitmap = test::encode_dib(picture, test::DibKind::Bitfields32TopDown);
  }
  // Replaces the whole object, so no field can survive from an earlier step.
  void clear() { clipboard = MemoryClipboard{}; }
};

// Puts content on the real desktop clipboard through GTK calls, while the tests read it back
// through GtkDesktopClipboard.
struct GtkBackend {
  // Unlike gtk_init(), gtk_init_check() returns false when no display can be opened, instead of
  // ending the process.
  static bool available() { return gtk_init_check(nullptr, nullptr); }
  GtkDesktopClipboard clipboard;
  Bytes png_bytes;
  Clipboard& get() { return clipboard; }
  static ::GtkClipboard* desktop() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
  void put_text(const std::string& text) {
    // GTK takes the length in bytes, not in characters.
    gtk_clipboard_set_text(desktop(), text.c_str(), static_cast<gint>(text.size()));
  }
  void put_png(const Bytes& png) { put_file("image/png", png); }
  // Offers `bytes` under the one target `mime_type`.
  void put_file(const char* mime_type, const Bytes& bytes) {
    // GTK asks for the data later, through the callback below, so the bytes need a home that
    // outlives this call. The callback gets `this`, so the backend must stay in place while the
    // offer stands.
    png_bytes = bytes;
    const GtkTargetEntry targets[] = {{const_cast<gchar*>(mime_type), 0, 0}};
    gtk_clipboard_set_with_data(
        desktop(), targets, 1,
        [](::GtkClipboard*, GtkSelectionData* data, guint, gpointer self) {
          const Bytes& offered = static_cast<GtkBackend*>(self)->png_bytes;
          // The 8 is the size of one unit in bits: plain bytes, with no byte-order handling.
          gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, offered.data(),
                                 static_cast<gint>(offered.size()));
        },
        nullptr, this);
  }
  void put_picture(const RgbaImage& picture) {
    // The pixbuf borrows the pixels, with no copy and no destroy function, so `picture` must
    // outlive its use; kPicture lives as long as the program. A row is width * 4 bytes, 8 for the
    // 2x2 picture.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        picture.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(picture.width),
        static_cast<int>(picture.height), static_cast<int>(picture.width * 4), nullptr, nullptr);
    gtk_clipboard_set_image(desktop(), pixbuf);
    // The clipboard keeps its own reference, so only the one from the creation is dropped here.
    g_object_unref(pixbuf);
  }
  void clear() { gtk_clipboard_clear(desktop()); }
};

template <typename Backend>
class ClipboardContract : public ::testing::Test {
 protected:
  // The skip returns before backend_ is created, so the pointer stays null. Clearing first matters
  // for GTK, whose clipboard is shared with the rest of the desktop session.
  void SetUp() override {
    if (!Backend::available()) GTEST_SKIP() << "no display for this backend";
    backend_ = std::make_unique<Backend>();
    backend_->clear();
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there is no backend.
    if (backend_) backend_->clear();
  }
  std::unique_ptr<Backend> backend_;
};

using Backends = ::testing::Types<MemoryBackend, GtkBackend>;
// Instantiates each TYPED_TEST below once per backend.
TYPED_TEST_SUITE(ClipboardContract, Backends);

// png() and bitmap() answer in two layers: the outer one says whether reading worked, the inner
// one whether anything was offered. An empty clipboard is a successful read of nothing.
TYPED_TEST(ClipboardContract, EmptyClipboardOffersNothing) {
  auto session = this->backend_->get().try_open();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->text(), std::nullopt);
  auto png = session->png();
  ASSERT_TRUE(png);
  EXPECT_FALSE(png->has_value());
  auto bitmap = session->bitmap();
  ASSERT_TRUE(bitmap);
  EXPECT_FALSE(bitmap->has_value());
}

TYPED_TEST(ClipboardContract, TextComesBackAsUtf8) {
  // The fragment ends in two three-byte UTF-8 characters, so a detour through another encoding
  // would show.
  const std::string text = "vless://id@h:1#\xE8\x8A\x82\xE7\x82\xB9";
  this->backend_->put_text(text);
  auto session = this->backend_->get().try_open();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->text(), text);
  auto png = session->png();
  ASSERT_TRUE(png);
  EXPECT_FALSE(png->has_value());
}

TYPED_TEST(ClipboardContract, PngBytesComeBackUnchanged) {
  const Bytes png = test::encode_png(kPicture);
  this->backend_->put_png(png);
  auto session = this->backend_->get().try_open();
  ASSERT_TRUE(session);
  auto offered = session->png();
  ASSERT_TRUE(offered);
  ASSERT_TRUE(offered->has_value());
  // Compares the encoded bytes, not the pixels, so decoding and encoding again would fail here.
  EXPECT_EQ(**offered, png);
  EXPECT_EQ(session->text(), std::nullopt);
}

TYPED_TEST(ClipboardContract, PictureReadsAsABitmapWithoutFileHeader) {
  this->backend_->put_picture(kPicture);
  auto session = this->backend_->get().try_open();
  ASSERT_TRUE(session);
  auto bitmap = session->bitmap();
  ASSERT_TRUE(bitmap);
  ASSERT_TRUE(bitmap->has_value());
  // decode_dib() starts at the info header, so a leading BMP file header would make it misread the
  // data. Pixels are compared because each backend may choose its own DIB layout.
  auto image = decode_dib(**bitmap);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pixels, kPicture.pixels);
}

// The bitmap of a picture offered only in another file format comes from
// gdk-pixbuf, which must not be asked to decode a picture of any size.
TEST(GtkClipboard, PictureInAnotherFormatIsDecodedWithinTheLimits) {
  if (!GtkBackend::available()) GTEST_SKIP() << "no display";
  Bytes huge = test::encode_bmp(kPicture, test::DibKind::Rgb24BottomUp);
  for (int at : {18, 22}) {  // width and height of the info header: 40000 each
    // The fields are little-endian: 0x9C40 is 156 * 256 + 64 = 40000. Their upper two bytes are
    // already zero, as the file started out as 2x2. Only the header grows; the pixel data stays
    // tiny.
    huge[static_cast<std::size_t>(at)] = 0x40;
    huge[static_cast<std::size_t>(at) + 1] = 0x9C;
  }
  struct Case {
    std::string_view name;
    Bytes bmp;
    bool decodes;
  };
  const Case cases[] = {
      {.name = "small bmp",
       .bmp = test::encode_bmp(kPicture, test::DibKind::Rgb24BottomUp),
       .decodes = true},
      {.name = "header naming 40000x40000", .bmp = huge, .decodes = false},
  };
  GtkBackend backend;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.put_file("image/bmp", c.bmp);
    auto session = backend.get().try_open();
    ASSERT_TRUE(session);
    auto bitmap = session->bitmap();
    // An oversized picture is an error with its own message, not an empty result that would read
    // as "no picture".
    if (!c.decodes) {
      ASSERT_FALSE(bitmap);
      EXPECT_EQ(bitmap.error().message, "the clipboard image is too large");
      continue;
    }
    ASSERT_TRUE(bitmap) << bitmap.error().message;
    ASSERT_TRUE(bitmap->has_value());
    auto image = decode_dib(**bitmap);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->pixels, kPicture.pixels);
  }
  // No fixture clears up here, and the offer still points at the local `backend`, so it is
  // withdrawn before that goes out of scope.
  backend.clear();
}

TEST(MemoryClipboard, BusyOpensFailAndOneSessionAtATime) {
  MemoryClipboard clipboard;
  // Two opens are refused as busy, the third succeeds, and the fourth fails because the session is
  // still held: four attempts in all.
  clipboard.busy_opens = 2;
  EXPECT_FALSE(clipboard.try_open());
  EXPECT_FALSE(clipboard.try_open());
  auto session = clipboard.try_open();
  ASSERT_TRUE(session);
  EXPECT_TRUE(clipboard.is_open());
  EXPECT_FALSE(clipboard.try_open());
  // Destroying the session is what closes the clipboard.
  session.reset();
  EXPECT_FALSE(clipboard.is_open());
  EXPECT_EQ(clipboard.open_attempts(), 4);
  clipboard.png = Bytes{1};
  clipboard.png_unreadable = true;
  // The bytes are present but marked unreadable, so png() must report a failure rather than the
  // data or nothing.
  EXPECT_FALSE(clipboard.try_open()->png());
}

}  // namespace
}  // namespace vantrel
