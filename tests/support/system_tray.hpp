#pragma once
// An X11 system tray (the freedesktop system-tray protocol over XEmbed)
// inside the test process, for the tray's GtkStatusIcon fallback: it owns
// the screen's _NET_SYSTEM_TRAY_S<n> selection, announces itself, and
// embeds each icon that asks to dock into a socket of a small panel
// window. Build it after GTK is up; main thread only. Tests that use one
// share a CTest resource lock: the selection is one per display.

#include <gtk/gtk.h>

#include <vector>

namespace vantrel::test {

class SystemTray {
 public:
  SystemTray();
  ~SystemTray();
  SystemTray(const SystemTray&) = delete;
  SystemTray& operator=(const SystemTray&) = delete;

  // Whether the selection is ours.
  bool ready() const { return ready_; }
  // The windows of the docked icons, in the order they came.
  std::vector<GdkWindow*> icons() const;
  // A click of `button` on a docked icon, sent to its window as the X
  // server would (press, then release).
  void click(GdkWindow* icon, unsigned button) const;

 private:
  static GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent*, gpointer data);
  GtkWidget* manager_ = nullptr;
  GtkWidget* panel_ = nullptr;
  GtkWidget* box_ = nullptr;
  std::vector<GtkWidget*> sockets_;
  unsigned long opcode_ = 0;
  bool ready_ = false;
};

}  // namespace vantrel::test
