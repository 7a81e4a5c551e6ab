#include "shell/session_end.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

#include <memory>

namespace vantrel::shell {
namespace {

// Xlib calls the process-wide handler first; returning from it leads to the
// display's exit handler, which carries our data. GDK's own handler would
// end the process at once.
int return_to_exit_handler(Display*) { return 0; }

void run_lost(Display*, void* data) {
  (*static_cast<std::function<void()>*>(data))();
  ::_exit(1);  // `lost` returned: there is no display to go on with
}

#ifdef GDK_WINDOWING_WAYLAND
// GDK's Wayland event source ends the process as soon as it fails to read
// from a compositor that went away. The hang-up is seen in the same poll;
// at a higher priority this watch is checked and run first, and GDK's
// source is not checked at all in that round.
void watch_wayland_hangup(GdkDisplay* display, std::function<void()>* lost) {
  const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
  g_unix_fd_add_full(
      G_PRIORITY_HIGH, fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
      +[](gint, GIOCondition, gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        ::_exit(1);
      },
      lost, nullptr);
}
#endif

void post_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  // "closed" is emitted in the context the connection was made in, which
  // may be a worker's (the settings backend's): the handler runs in ours.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer closed) -> gboolean {
        (*static_cast<std::function<void()>*>(closed))();
        return G_SOURCE_REMOVE;
      },
      data, nullptr);
}

}  // namespace

void on_display_lost(GdkDisplay* display, std::function<void()> lost) {
  if (display == nullptr) return;
  if (GDK_IS_X11_DISPLAY(display)) {
    auto* kept = new std::function<void()>(std::move(lost));  // lives until the process ends
    XSetIOErrorHandler(return_to_exit_handler);
    XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), run_lost, kept);
    return;
  }
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    watch_wayland_hangup(display, new std::function<void()>(std::move(lost)));
  }
#endif
}

void on_session_bus_closed(GDBusConnection* bus, std::function<void()> closed) {
  if (bus == nullptr) return;
  auto* kept = new std::function<void()>(std::move(closed));  // lives until the process ends
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_signal_connect(bus, "closed", G_CALLBACK(post_closed), kept);
  // Closed before the handler was connected: "closed" has been emitted.
  if (g_dbus_connection_is_closed(bus)) post_closed(bus, TRUE, nullptr, kept);
}

}  // namespace vantrel::shell
