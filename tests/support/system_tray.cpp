/*
 * Plays the tray side of the X11 system tray protocol inside the test process. The constructor
 * takes the tray selection of the default screen and announces it to the root window. Dock
 * requests then arrive as client messages at an invisible window, where a GDK filter puts each
 * icon into a socket on a panel. Tests look an icon up by its X window id and send it button
 * events. Requests are handled only while the GDK event loop runs.
 */
#include "support/system_tray.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

#include <string>

namespace vantrel::test {

namespace {

constexpr long kRequestDock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
constexpr int kIconSide = 32;

}  // namespace

SystemTray::SystemTray() {
  GdkDisplay* display = gdk_display_get_default();
  // Without an X11 display nothing is created, and the destructor copes with the null widgets.
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);

  // The panel the icons dock into.
  panel_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(panel_), "system tray");
  box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(panel_), box_);
  gtk_window_set_default_size(GTK_WINDOW(panel_), 4 * kIconSide, kIconSide);
  gtk_widget_show_all(panel_);

  manager_ = gtk_invisible_new();
  // Realizing creates the X window whose id becomes the selection owner.
  gtk_widget_realize(manager_);
  GdkWindow* window = gtk_widget_get_window(manager_);
  const Window xid = GDK_WINDOW_XID(window);
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(xdisplay, name.c_str(), False);
  opcode_ = XInternAtom(xdisplay, "_NET_SYSTEM_TRAY_OPCODE", False);
  // A real server timestamp, as the selection conventions ask for instead of CurrentTime; the
  // announcement below carries the same value.
  const Time now = gdk_x11_get_server_time(window);
  XSetSelectionOwner(xdisplay, selection, xid, now);
  // XSetSelectionOwner reports no refusal, so ownership is read back; on a mismatch ready_ is not
  // set.
  if (XGetSelectionOwner(xdisplay, selection) != xid) return;
  gdk_window_add_filter(window, &SystemTray::on_event, this);

  // Tell waiting icons that a tray is there.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = DefaultRootWindow(xdisplay);
  event.xclient.message_type = XInternAtom(xdisplay, "MANAGER", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(now);
  event.xclient.data.l[1] = static_cast<long>(selection);
  event.xclient.data.l[2] = static_cast<long>(xid);
  XSendEvent(xdisplay, DefaultRootWindow(xdisplay), False, StructureNotifyMask, &event);
  XFlush(xdisplay);
  ready_ = true;
}

SystemTray::~SystemTray() {
  if (manager_ != nullptr) {
    if (GdkWindow* window = gtk_widget_get_window(manager_)) {
      // The filter holds a raw pointer to this object, so it must go before the object does.
      gdk_window_remove_filter(window, &SystemTray::on_event, this);
    }
    gtk_widget_destroy(manager_);
  }
  if (panel_ != nullptr) gtk_widget_destroy(panel_);
}

GdkFilterReturn SystemTray::on_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* tray = static_cast<SystemTray*>(data);
  const auto* event = static_cast<XEvent*>(xevent);
  // Other events pass on to GDK untouched. In a dock request l[1] is the opcode and l[2] the
  // icon's window.
  if (event->type != ClientMessage || event->xclient.message_type != tray->opcode_ ||
      event->xclient.data.l[1] != kRequestDock) {
    return GDK_FILTER_CONTINUE;
  }
  GtkWidget* socket = gtk_socket_new();
  // A square place of a panel's height, as trays give their icons.
  gtk_widget_set_size_request(socket, kIconSide, kIconSide);
  gtk_box_pack_start(GTK_BOX(tray->box_), socket, FALSE, FALSE, 0);
  gtk_widget_show(socket);
  const auto window = static_cast<Window>(event->xclient.data.l[2]);
  // GTK requires the socket to sit inside a toplevel before a window id is added, hence the
  // packing first.
  gtk_socket_add_id(GTK_SOCKET(socket), window);
  tray->sockets_.emplace_back(socket, window);
  return GDK_FILTER_REMOVE;
}

// Null for a window that never asked to dock, and also while its socket has no plug window yet.
GdkWindow* SystemTray::icon(unsigned long window) const {
  for (const auto& [socket, embedded] : sockets_) {
    if (embedded == window) return gtk_socket_get_plug_window(GTK_SOCKET(socket));
  }
  return nullptr;
}

void SystemTray::button(GdkWindow* icon, unsigned button, bool pressed) const {
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  GdkEvent* event = gdk_event_new(pressed ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE);
  // gdk_event_free drops a reference to the window, so the event needs one of its own.
  event->button.window = GDK_WINDOW(g_object_ref(icon));
  event->button.button = button;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = event->button.y = 4;
  gdk_event_set_device(event, pointer);
  // Hands the event straight to GTK in this process, bypassing the X server, so the handlers have
  // run on return.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void SystemTray::click(GdkWindow* icon, unsigned button) const {
  this->button(icon, button, true);
  this->button(icon, button, false);
}

}  // namespace vantrel::test
