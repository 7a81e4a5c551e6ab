// The tray on a desktop without a StatusNotifierWatcher: a session bus with
// no tray host on it, so the shell's tray is the GtkStatusIcon fallback,
// under the real X display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>

#include "shell/desktop_shell.hpp"
#include "support/desktop_harness.hpp"
#include "support/system_tray.hpp"
#include "texts.hpp"

// GtkStatusIcon is deprecated, as in the fallback itself.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;

using test::spin_a_while;
using test::spin_until;

// Returns the item labels in menu order, so comparing the result with a list also checks the order
// of the items.
std::vector<std::string> labels(GtkMenu* menu) {
  std::vector<std::string> found;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    found.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
  }
  // The list was allocated for this call, but the items in it still belong to the menu, so the
  // list alone is freed.
  g_list_free(children);
  return found;
}

// Gives a pointer borrowed from the menu, or nullptr when no label matches. The loop does not stop
// at a match, so of two items with the same label the later one is returned.
GtkMenuItem* item_labelled(GtkMenu* menu, std::string_view label) {
  GtkMenuItem* item = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    // The string_view on the right makes this a comparison of text, not of pointers.
    if (gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)) == label) {
      item = GTK_MENU_ITEM(child->data);
    }
  }
  g_list_free(children);
  return item;
}

// True when the icon holds exactly the pixels that decode_icon gives for `kind`. A picture that
// does not decode, a missing pixbuf or a different size counts as not shown.
bool shows_picture(GtkStatusIcon* icon, IconKind kind) {
  // GTK allows the pixbuf getter below on an icon stored as a pixbuf or empty, not on one set by
  // name or file, so the storage type is asked first.
  if (gtk_status_icon_get_storage_type(icon) != GTK_IMAGE_PIXBUF) return false;
  GdkPixbuf* pixbuf = gtk_status_icon_get_pixbuf(icon);
  const auto expected = decode_icon(kind);
  if (pixbuf == nullptr || !expected) return false;
  const auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  const auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  if (width != expected->width || height != expected->height) return false;
  // Rows of a pixbuf may end in padding, while the decoded picture has none. With a width of 32 a
  // row holds 128 bytes of pixels, and row 2 starts at 2 * stride here but at byte 256 in the
  // decoded picture. That is why the rows are compared one by one and not as a single block.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto row =
        std::vector<std::uint8_t>(pixels + y * stride, pixels + y * stride + width * 4);
    const auto from = expected->pixels.begin() + y * width * 4;
    if (!std::equal(row.begin(), row.end(), from)) return false;
  }
  return true;
}

// The suite shares one private session bus, while each test gets a shell of its own, so windows
// closed or a quit flag set in one test do not carry over to the next.
class TrayFallbackTest : public ::testing::Test {
 protected:
  // The order matters: the bus has to run before its address is known, and the address has to be
  // in the environment before GTK and the shell look for a session bus. Otherwise they could find
  // the desktop's own bus, which may have a tray host.
  static void SetUpTestSuite() {
    host_ = new test::TrayHost(/*watcher=*/false);
    ASSERT_TRUE(host_->ready()) << "the private session bus did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", host_->address().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  static inline test::TrayHost* host_ = nullptr;

  void SetUp() override {
    shell_ = std::make_unique<DesktopShell>(ShellConfig{
        .windows = {WindowSpec{.title = "Vantrel", .width = 400, .height = 300}},
        .content = [](const ContentRequest&) -> Result<GtkWidget*> {
          return gtk_label_new("page");
        },
        .tip_close_after_ms = 400,
    });
    // The windows exist before the tray is built, so the tests begin with an open main window.
    shell_->create_configured_windows();
    shell_->install_main_window_hooks();
    ASSERT_TRUE(shell_->build_tray().has_value());
    // The main loop has to run while the tray settles on its path, so the icon is fetched after
    // this wait.
    ASSERT_TRUE(spin_until([&] { return shell_->tray()->path() == TrayPath::StatusIcon; }))
        << "no fallback icon without a watcher";
    icon_ = shell_->tray()->status_icon();
    ASSERT_NE(icon_, nullptr);
  }

  // The shell goes first, then the loop runs for a moment, so that events left by its windows and
  // icon are handled before the next test builds a new shell.
  void TearDown() override {
    shell_.reset();
    spin_a_while(20ms);
  }

  std::unique_ptr<DesktopShell> shell_;
  // Taken from the shell's tray without adding a reference, so it must not be used once the shell
  // is reset.
  GtkStatusIcon* icon_ = nullptr;
};

TEST_F(TrayFallbackTest, TheIconCarriesThePictureAndTheTooltipAndFollowsTheCloseRule) {
  EXPECT_TRUE(gtk_status_icon_get_visible(icon_));
  EXPECT_TRUE(shows_picture(icon_, IconKind::TrayDisconnected));
  // GTK returns a newly allocated copy of the tooltip, so each read is paired with a g_free.
  gchar* tooltip = gtk_status_icon_get_tooltip_text(icon_);
  EXPECT_STREQ(tooltip, std::string(texts::kTrayTooltip).c_str());
  g_free(tooltip);

  // Closing the window changes the tooltip of the icon fetched in SetUp, so the tray has to update
  // that icon in place. One replaced by a new icon would fail here.
  shell_->close_main_window();
  tooltip = gtk_status_icon_get_tooltip_text(icon_);
  EXPECT_STREQ(tooltip, std::string(texts::kTrayBackgroundTooltip).c_str());
  g_free(tooltip);

  // Goes to connected and back. The icon starts as disconnected, so a single update to false would
  // pass even if updates did nothing.
  ASSERT_TRUE(shell_->update_tray_icon(true).has_value());
  EXPECT_TRUE(shows_picture(icon_, IconKind::TrayConnected));
  ASSERT_TRUE(shell_->update_tray_icon(false).has_value());
  EXPECT_TRUE(shows_picture(icon_, IconKind::TrayDisconnected));
}

TEST_F(TrayFallbackTest, TheLeftClickShowsTheWindowAndTheRightClickOpensTheMenu) {
  // Kept so that the click can be shown to reuse this window and not build a second one.
  GtkWindow* first = shell_->main_window();
  // The signal is emitted on the icon directly, so this test needs no tray to dock in and no
  // pointer.
  g_signal_emit_by_name(icon_, "activate");
  EXPECT_EQ(shell_->main_window(), first) << "an open window is brought forward";

  shell_->close_main_window();
  ASSERT_EQ(shell_->main_window(), nullptr);
  g_signal_emit_by_name(icon_, "activate");
  ASSERT_NE(shell_->main_window(), nullptr) << "the left click brings the window back";

  // The right click: the menu opens with the two items.
  g_signal_emit_by_name(icon_, "popup-menu", 3u, GDK_CURRENT_TIME);
  GtkMenu* menu = shell_->tray()->status_icon_menu();
  ASSERT_NE(menu, nullptr);
  // Mapping the menu takes turns of the main loop, so the state is polled and not read once.
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(menu)); }))
      << "the menu did not open";
  EXPECT_EQ(labels(menu), (std::vector<std::string>{std::string(texts::kTrayShow),
                                                    std::string(texts::kTrayQuit)}));
  // A menu sits in a popup toplevel of its own, whose window gives the place and size on screen.
  // Without such a window just the picture is skipped.
  if (GdkWindow* shown = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(menu)))) {
    int x = 0, y = 0;
    gdk_window_get_origin(shown, &x, &y);
    spin_a_while(200ms);  // painted, for the picture only
    test::TestDisplay display;
    EXPECT_TRUE(display.screenshot(
        std::filesystem::path(VANTREL_BINARY_DIR) / "screens" / "tray-fallback-menu.png", x, y,
        gdk_window_get_width(shown), gdk_window_get_height(shown)));
  }
  gtk_menu_popdown(menu);

  // Closed again, so that the window found below can come from the show item alone. The menu is
  // popped down but still exists, and its items can be activated.
  shell_->close_main_window();
  gtk_menu_item_activate(item_labelled(menu, texts::kTrayShow));
  EXPECT_NE(shell_->main_window(), nullptr) << "the show item brings the window back";
  // Checked between the two items, so a show item that also set the quit flag would be noticed.
  EXPECT_FALSE(shell_->gate().quitting());
  gtk_menu_item_activate(item_labelled(menu, texts::kTrayQuit));
  EXPECT_TRUE(shell_->gate().quitting()) << "the quit item sets the quit flag";
}

TEST_F(TrayFallbackTest, TheIconDocksInAnX11TrayWhereItsClicksWork) {
  // This tray is the X11 kind, found through a selection on the display and not through the
  // session bus, so the bus still has no watcher and the shell stays on its fallback icon.
  test::SystemTray tray;
  ASSERT_TRUE(tray.ready()) << "another system tray holds the display's selection";
  ASSERT_TRUE(spin_until([&] { return gtk_status_icon_is_embedded(icon_); }))
      << "the icon never docked";
  // Ours, among whatever other icons of the shared display docked too.
  const auto ours = gtk_status_icon_get_x11_window_id(icon_);
  GdkWindow* docked = nullptr;
  // The icon's window may be unknown to the tray or not yet viewable at first, so it is looked up
  // anew on each pass.
  ASSERT_TRUE(spin_until([&] {
    docked = tray.icon(ours);
    return docked != nullptr && gdk_window_is_viewable(docked);
  })) << "the docked icon is not on screen";
  int x = 0, y = 0;
  gdk_window_get_origin(docked, &x, &y);
  spin_a_while(200ms);  // painted, for the picture only
  test::TestDisplay display;
  // Takes a margin of 8 pixels on each side: the origin moves by 8 and the size grows by 16, so a
  // 24 pixel icon gives a picture 40 pixels wide.
  EXPECT_TRUE(display.screenshot(
      std::filesystem::path(VANTREL_BINARY_DIR) / "screens" / "tray-fallback-icon.png", x - 8,
      y - 8, gdk_window_get_width(docked) + 16, gdk_window_get_height(docked) + 16));

  // With the window closed, any click that wrongly brings it back shows up as a non-null main
  // window.
  shell_->close_main_window();
  ASSERT_EQ(shell_->main_window(), nullptr);
  tray.click(docked, 3);  // the right button: the menu, not the window
  GtkMenu* menu = shell_->tray()->status_icon_menu();
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(menu)); }))
      << "the right click did not open the menu";
  EXPECT_EQ(shell_->main_window(), nullptr);
  gtk_menu_popdown(menu);
  // The left button: the window comes on its release, not on its press.
  tray.button(docked, 1, /*pressed=*/true);
  // A wrong reaction to the press would need the loop to run before it could show, so the test
  // gives it time.
  spin_a_while(100ms);
  EXPECT_EQ(shell_->main_window(), nullptr) << "the press alone brought the window back";
  tray.button(docked, 1, /*pressed=*/false);
  // Read without another wait, so the release has to be handled by the time button() returns.
  EXPECT_NE(shell_->main_window(), nullptr) << "the release did not bring the window back";
  shell_->close_main_window();
  tray.click(docked, 2);  // the middle button: nothing
  spin_a_while(100ms);
  EXPECT_EQ(shell_->main_window(), nullptr);
  tray.click(docked, 1);
  EXPECT_NE(shell_->main_window(), nullptr) << "the left click did not bring the window back";
}

}  // namespace
}  // namespace vantrel::shell
