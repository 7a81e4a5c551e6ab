#pragma once
// The end of the desktop session as it reaches the program from below: the
// display connection breaking (at logout the X server or XWayland usually
// goes first) and the session bus closing. Without these hooks GTK ends the
// process inside its own connection-loss handling, and GDBus raises SIGTERM
// for a closed session bus only while its exit-on-close default holds.
//
// Main thread: both are installed once, after the setup hook, and stay for
// the life of the process.

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <functional>

namespace vantrel::shell {

// Runs `lost` when the connection to `display` breaks. On X, from inside
// Xlib's fatal I/O error handling, on whichever thread met the broken
// connection. On Wayland, from the main loop when the compositor hangs up,
// ahead of GDK's own handling; a write that fails first (GDK flushes its
// requests before each poll) still ends the process in GDK, without `lost`.
// `lost` must end the process (there is no display to go back to) and must
// not touch the display.
void on_display_lost(GdkDisplay* display, std::function<void()> lost);

// Runs `closed` on the main thread (from the default main context) once the
// session bus connection `bus` has closed; the connection no longer ends the
// process by itself then.
void on_session_bus_closed(GDBusConnection* bus, std::function<void()> closed);

}  // namespace vantrel::shell
