#pragma once
// An X11 system tray (the freedesktop system-tray protocol over XEmbed)
// inside the test process, for the tray's GtkStatusIcon fallback: it owns
// the screen's _NET_SYSTEM_TRAY_S<n> selection, announces itself, and
// embeds each icon that asks to dock into a socket of a small panel
// window. Build it after GTK is up; main thread only. Tests that use one
// share a CTest resource lock: the selection is one per display.

#include <gtk/gtk.h>

#include <utility>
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
  // The docked icon of this X window (the window a tray icon asked to dock
  // with), once it is embedded; null until then. Every fallback icon on the
  // display docks here, other programs' too (the program of another test
  // puts one up while its tray host is away), so a test asks for its own.
  GdkWindow* icon(unsigned long window) const;
  // A click of `button` on a docked icon, sent to its window as the X
  // server would (press, then release).
  void click(GdkWindow* icon, unsigned button) const;
  // Only the press (`pressed`) or only the release of `button`.
  void button(GdkWindow* icon, unsigned button, bool pressed) const;

 private:
  static GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent*, gpointer data);
  GtkWidget* manager_ = nullptr;
  GtkWidget* panel_ = nullptr;
  GtkWidget* box_ = nullptr;
  // Each socket with the window it embeds.
  std::vector<std::pair<GtkWidget*, unsigned long>> sockets_;
  unsigned long opcode_ = 0;
  bool ready_ = false;
};

}  // namespace vantrel::test
