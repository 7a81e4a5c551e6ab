// The desktop shell's windows, tip and tray switch under a real X display,
// with a plain label standing in for each window's page.
#include "shell/desktop_shell.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/updater/handover.hpp"
#include "runtime/clock.hpp"
#include "support/desktop_harness.hpp"
#include "support/engine_harness.hpp"
#include "texts.hpp"

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;

using test::spin_a_while;
using test::spin_until;

class DesktopShellTest : public ::testing::Test {
 protected:
  // A tray host on a bus of the suite's own, so the tray takes its
  // StatusNotifierItem way (the fallback icon has a suite of its own).
  static void SetUpTestSuite() {
    host_ = new test::TrayHost;
    ASSERT_TRUE(host_->ready()) << "the fake tray host did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", host_->address().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  static inline test::TrayHost* host_ = nullptr;

  void SetUp() override { make_shell(); }

  // The stand-in page never reports: its main window is shown at the bound.
  void make_shell(unsigned main_show_after_ms = 2000) {
    shell_.reset();
    shell_ = std::make_unique<DesktopShell>(ShellConfig{
        .windows = {WindowSpec{.title = "Vantrel", .width = 400, .height = 300}},
        .content = [this](const ContentRequest& request) -> Result<GtkWidget*> {
          ++built_[std::string(request.window_label) + ":" + std::string(request.page)];
          if (fail_content_) return fail("no page");
          return gtk_label_new("page");
        },
        .tip_close_after_ms = 400,
        .main_show_after_ms = main_show_after_ms,
    });
  }

  void TearDown() override {
    shell_.reset();
    spin_a_while(20ms);
  }

  std::map<std::string, int> built_;
  bool fail_content_ = false;
  std::unique_ptr<DesktopShell> shell_;
};

TEST_F(DesktopShellTest, CloseDestroysTheMainWindowAndShowsTheTipForItsTime) {
  shell_->create_configured_windows();
  ASSERT_NE(shell_->main_window(), nullptr);
  ASSERT_TRUE(shell_->build_tray().has_value());
  shell_->install_main_window_hooks();
  EXPECT_EQ(shell_->tray()->tooltip(), texts::kTrayTooltip);

  GtkWidget* main = GTK_WIDGET(shell_->main_window());
  g_object_add_weak_pointer(G_OBJECT(main), reinterpret_cast<gpointer*>(&main));
  // The window manager's close button.
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(main)));
  gtk_main_do_event(close);
  gdk_event_free(close);

  EXPECT_EQ(main, nullptr) << "the main window is destroyed, not hidden";
  EXPECT_EQ(shell_->main_window(), nullptr);
  EXPECT_EQ(shell_->tray()->tooltip(), texts::kTrayBackgroundTooltip);
  GtkWindow* tip = shell_->tip_window();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ((built_["tip:index.html?tip=1"]), 1);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(tip))) << "built hidden";
  EXPECT_FALSE(gtk_window_get_decorated(tip));
  EXPECT_FALSE(gtk_window_get_resizable(tip));
  EXPECT_FALSE(gtk_window_get_accept_focus(tip));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(tip));
  EXPECT_STREQ(gtk_window_get_title(tip), std::string(texts::kTipTitle).c_str());

  // Its page reports painted: shown, and closed after its time.
  shell_->tip_ready();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(tip)));
  EXPECT_TRUE(spin_until([&] { return shell_->tip_window() == nullptr; }));

  // The tooltip stays the background notice after the window is back.
  shell_->show_main_window();
  EXPECT_EQ(shell_->tray()->tooltip(), texts::kTrayBackgroundTooltip);
}

TEST_F(DesktopShellTest, TheTipIsNeverShownBeforeItsPageHasPainted) {
  shell_->create_configured_windows();
  shell_->close_main_window();
  GtkWidget* tip = GTK_WIDGET(shell_->tip_window());
  ASSERT_NE(tip, nullptr);
  g_object_add_weak_pointer(G_OBJECT(tip), reinterpret_cast<gpointer*>(&tip));
  bool seen = false;
  EXPECT_TRUE(spin_until([&] {
    seen = seen || (tip != nullptr && gtk_widget_get_visible(tip));
    return tip == nullptr;
  })) << "a tip whose page never reports is closed all the same";
  EXPECT_FALSE(seen) << "a blank tip was shown";
}

TEST_F(DesktopShellTest, TheTipStaysItsWholeTimeAfterAPageThatReportsLate) {
  shell_->create_configured_windows();
  shell_->close_main_window();
  GtkWidget* tip = GTK_WIDGET(shell_->tip_window());
  ASSERT_NE(tip, nullptr);
  g_object_add_weak_pointer(G_OBJECT(tip), reinterpret_cast<gpointer*>(&tip));
  spin_a_while(200ms);  // half its time, before its page reports
  if (tip == nullptr) GTEST_SKIP() << "the machine stalled past the tip's whole time";
  shell_->tip_ready();
  const auto shown = std::chrono::steady_clock::now();
  EXPECT_TRUE(gtk_widget_get_visible(tip));
  EXPECT_TRUE(spin_until([&] { return tip == nullptr; }));
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 400ms) << "its time counts from the showing";
}

// Built hidden at its size, the main window is shown when its page reports,
// at start-up and each time it is rebuilt; showing it meanwhile (a second
// start, the tray) leaves it to its page.
TEST_F(DesktopShellTest, TheMainWindowWaitsHiddenForItsPageEachTimeItIsBuilt) {
  make_shell(3'600'000);  // no bound within the test
  shell_->create_configured_windows();
  for (const char* when : {"at start-up", "rebuilt from the tray"}) {
    SCOPED_TRACE(when);
    if (shell_->main_window() != nullptr && gtk_widget_get_mapped(GTK_WIDGET(shell_->main_window()))) {
      shell_->close_main_window();
      shell_->show_main_window();
    }
    GtkWidget* main = GTK_WIDGET(shell_->main_window());
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(gtk_widget_get_realized(main));
    EXPECT_TRUE(gtk_widget_get_visible(gtk_bin_get_child(GTK_BIN(main)))) << "its page is built";
    spin_a_while(100ms);
    shell_->show_main_window();
    spin_a_while(100ms);
    EXPECT_FALSE(gtk_widget_get_mapped(main)) << "shown before its page reported";
    EXPECT_EQ(shell_->main_window(), GTK_WINDOW(main)) << "not rebuilt while it waits";

    shell_->main_ready();
    EXPECT_TRUE(gtk_widget_get_visible(main));
    EXPECT_TRUE(gtk_widget_get_mapped(main));
    shell_->main_ready();  // a second report changes nothing
    EXPECT_EQ(shell_->main_window(), GTK_WINDOW(main));
  }
  EXPECT_EQ(built_["main:index.html"], 2);
}

TEST_F(DesktopShellTest, AMainWindowWhosePageNeverReportsIsShownAtTheBound) {
  make_shell(300);
  shell_->create_configured_windows();
  for (const char* when : {"at start-up", "rebuilt from the tray"}) {
    SCOPED_TRACE(when);
    GtkWidget* main = GTK_WIDGET(shell_->main_window());
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(main); }));
    shell_->close_main_window();
    shell_->show_main_window();
  }
  // A window closed while it waited takes its bound with it.
  shell_->close_main_window();
  spin_a_while(500ms);
  EXPECT_EQ(shell_->main_window(), nullptr);
}

TEST_F(DesktopShellTest, ShowingRebuildsAClosedMainWindowOnceAndFrontsAnOpenOne) {
  shell_->create_configured_windows();
  shell_->install_main_window_hooks();
  GtkWindow* first = shell_->main_window();
  shell_->show_main_window();
  EXPECT_EQ(shell_->main_window(), first) << "an open window is brought forward, not rebuilt";
  EXPECT_EQ(built_["main:index.html"], 1);

  shell_->close_main_window();
  shell_->show_main_window();
  ASSERT_NE(shell_->main_window(), nullptr);
  EXPECT_EQ(built_["main:index.html"], 2);
  EXPECT_NE(gtk_window_get_icon(shell_->main_window()), nullptr) << "the icon comes again";

  // The rebuilt window has the close rule again.
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  close->any.window =
      GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(shell_->main_window()))));
  gtk_main_do_event(close);
  gdk_event_free(close);
  EXPECT_EQ(shell_->main_window(), nullptr);
}

TEST_F(DesktopShellTest, ASecondCloseReplacesTheOpenTipAndClickingTheTipOpensTheMain) {
  shell_->create_configured_windows();
  shell_->close_main_window();
  GtkWidget* old_tip = GTK_WIDGET(shell_->tip_window());
  g_object_add_weak_pointer(G_OBJECT(old_tip), reinterpret_cast<gpointer*>(&old_tip));
  shell_->show_main_window();
  shell_->close_main_window();
  EXPECT_EQ(old_tip, nullptr) << "the earlier tip closed at once";
  ASSERT_NE(shell_->tip_window(), nullptr);

  shell_->tip_ready();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell_->tip_window())));
  shell_->tray_tip_open_main();
  EXPECT_NE(shell_->tip_window(), nullptr) << "not inside the tip page's own call";
  EXPECT_TRUE(spin_until([&] { return shell_->tip_window() == nullptr; }));
  EXPECT_NE(shell_->main_window(), nullptr);
  // The closed tip's timers went with it: nothing fires on a freed tip.
  spin_a_while(600ms);
  EXPECT_NE(shell_->main_window(), nullptr);
}

TEST_F(DesktopShellTest, FailuresToBuildAreReportedAndTheProgramGoesOn) {
  shell_->create_configured_windows();
  fail_content_ = true;
  testing::internal::CaptureStderr();
  shell_->close_main_window();
  shell_->show_main_window();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(shell_->tip_window(), nullptr);
  EXPECT_EQ(shell_->main_window(), nullptr);
  EXPECT_NE(errors.find("创建托盘提示层失败: no page\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("重建主窗口失败: no page\n"), std::string::npos) << errors;
}

TEST_F(DesktopShellTest, TheTraySwitchWaitsForTheMainThreadAndFailsOnceTheLoopEnded) {
  EXPECT_EQ(shell_->update_tray_icon(true).error().message, texts::kTrayNotReady);
  ASSERT_TRUE(shell_->build_tray().has_value());
  EXPECT_EQ(shell_->tray()->picture(), IconKind::TrayDisconnected);

  // From a worker: the change happens on the main thread, the caller waits.
  auto switched = std::async(std::launch::async, [&] { return shell_->update_tray_icon(true); });
  ASSERT_TRUE(spin_until([&] { return switched.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(switched.get().has_value());
  EXPECT_EQ(shell_->tray()->picture(), IconKind::TrayConnected);
  EXPECT_TRUE(shell_->update_tray_icon(true).has_value()) << "the same picture twice is fine";
  EXPECT_EQ(shell_->tray()->path(), TrayPath::Item);

  // A worker waiting when the loop ends is let go, and later calls fail at once.
  auto waiting = std::async(std::launch::async, [&] { return shell_->update_tray_icon(false); });
  std::this_thread::sleep_for(50ms);
  shell_->port().close();
  const auto let_go = waiting.get();
  ASSERT_FALSE(let_go.has_value());
  EXPECT_EQ(let_go.error().message, texts::kTrayNotReady);
  EXPECT_EQ(shell_->tray()->picture(), IconKind::TrayConnected)
      << "nothing ran off the main thread";
  auto later = std::async(std::launch::async, [&] { return shell_->update_tray_icon(false); });
  ASSERT_EQ(later.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(later.get().has_value());
}

TEST_F(DesktopShellTest, ExitRequestsPassOnlyAfterQuit) {
  EXPECT_FALSE(shell_->request_loop_exit());
  // An exit request without the flag is refused, from any thread.
  std::thread([&] { shell_->request_exit(); }).join();
  spin_a_while(100ms);
  EXPECT_FALSE(shell_->gate().quitting());

  // The update hand-over sets the one flag the loop reads, then asks.
  SystemClock clock;
  std::thread handover([&] {
    updater::delayed_exit(shell_->quit_flag(), clock, [&] { shell_->request_exit(); });
  });
  EXPECT_EQ(shell_->run_loop(), 0);  // ends only through that request
  handover.join();
  EXPECT_TRUE(shell_->gate().quitting());
}

}  // namespace
}  // namespace vantrel::shell
