/*
 * Lets tests act as the desktop around the program: host its tray item, work its windows, inspect
 * its processes. TrayHost starts a private D-Bus session and reads the child's stdout, first for
 * the bus address, then for the item that registers. The item's bus name and path are what
 * TrayItem's calls and SignalCount's subscription are addressed to, all over D-Bus. TestDisplay is
 * a separate X11 client that finds windows, sends input and reads pixels back. Failures mostly
 * come back as an empty optional, false or a null pointer, so a test decides itself what is fatal.
 */
#include "support/desktop_harness.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vantrel::test {

// Blocks until the child has printed its READY line. There is no error result: when a step fails,
// bus_ stays null, and that is what a caller has to check.
TrayHost::TrayHost(bool watcher) {
  // The "--" ends dbus-run-session's own options; the rest is the command it runs inside the new
  // session.
  std::vector<std::string> args = {"--", "/usr/bin/python3", VANTREL_FAKE_WATCHER};
  if (!watcher) args.emplace_back("--no-watcher");
  auto spawned = spawn_process(SpawnRequest{.program = "/usr/bin/dbus-run-session", .args = args});
  if (!spawned) return;
  session_ = std::move(*spawned);
  // The 60 seconds apply to one wait, not to the whole start: each event that arrives begins a new
  // wait.
  while (auto event = session_.events->next_for(std::chrono::seconds(60))) {
    if (event->kind == ProcessEvent::Kind::Terminated) return;
    // Other output before the READY line is dropped.
    if (event->kind != ProcessEvent::Kind::Stdout || event->text.rfind("READY ", 0) != 0) continue;
    // Six characters are the length of "READY ". A line "READY 4242 ADDRESS" gives watcher_pid_
    // 4242 and address_ "ADDRESS"; reading by words needs an address without spaces.
    std::istringstream words(event->text.substr(6));
    words >> watcher_pid_ >> address_;
    break;
  }
  if (address_.empty()) return;
  GError* error = nullptr;
  // The message-bus flag makes GLib say Hello to the bus daemon and get a unique name; without it
  // the bus would not route our calls.
  bus_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
}

TrayHost::~TrayHost() {
  // Our connection is closed first, while the bus still runs; the signal to the watcher comes
  // after.
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  // Ending the watcher ends its session and the bus with it.
  if (watcher_pid_ > 0) ::kill(watcher_pid_, SIGTERM);
  // The child gets ten seconds to follow the watcher's end by itself and is killed only after
  // that.
  if (session_.child && !session_.child->wait_for(std::chrono::seconds(10))) {
    (void)session_.child->kill();
  }
}

// Gives the bus name and object path from the next ITEM line. Lines read on the way are consumed,
// so a second call waits for a further registration and does not return the same one again.
std::optional<std::pair<std::string, std::string>> TrayHost::wait_for_item(
    std::chrono::seconds limit) {
  if (!session_.events) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Short waits of 200 ms let the loop look at the deadline again; the call can overrun the
    // limit by about one such wait.
    auto event = session_.events->next_for(std::chrono::milliseconds(200));
    if (!event) continue;
    // Once the child has ended no item can come, so the rest of the limit is not waited out.
    if (event->kind == ProcessEvent::Kind::Terminated) return std::nullopt;
    if (event->kind != ProcessEvent::Kind::Stdout || event->text.rfind("ITEM ", 0) != 0) continue;
    std::istringstream words(event->text.substr(5));
    std::string name, path;
    words >> name >> path;
    return std::make_pair(name, path);
  }
  return std::nullopt;
}

// Loads a picture into the layout the tray protocol uses, four bytes per pixel with alpha first,
// so that it can be compared with what TrayItem::pixmaps returns.
std::optional<Pixmap> pixmap_of_png(const std::filesystem::path& file) {
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (loaded == nullptr) return std::nullopt;
  // This makes a new pixbuf even if the file already has alpha, so the loaded one can be released
  // right after. It guarantees the four bytes per pixel that the loop relies on.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  if (rgba == nullptr) return std::nullopt;
  Pixmap pixmap{
      .width = gdk_pixbuf_get_width(rgba), .height = gdk_pixbuf_get_height(rgba), .argb = {}};
  // Rows may be padded, so a row's start is found by the stride and not by width * 4.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  for (int y = 0; y < pixmap.height; ++y) {
    for (int x = 0; x < pixmap.width; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      // RGBA becomes ARGB: the bytes 10, 20, 30, 255 are stored as 255, 10, 20, 30.
      pixmap.argb.insert(pixmap.argb.end(), {p[3], p[0], p[1], p[2]});
    }
  }
  g_object_unref(rgba);
  return pixmap;
}

// The reverse of pixmap_of_png. The byte count must match the size exactly, 16 bytes for 2 x 2,
// because gdk-pixbuf reads by width and height and knows nothing of the vector's length.
bool save_pixmap(const Pixmap& pixmap, const std::filesystem::path& file) {
  if (pixmap.width <= 0 || pixmap.height <= 0 ||
      pixmap.argb.size() != static_cast<std::size_t>(pixmap.width) * pixmap.height * 4) {
    return false;
  }
  std::vector<guchar> rgba(pixmap.argb.size());
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = pixmap.argb[i + 1];
    rgba[i + 1] = pixmap.argb[i + 2];
    rgba[i + 2] = pixmap.argb[i + 3];
    rgba[i + 3] = pixmap.argb[i];
  }
  // The pixbuf borrows the vector's memory and does not copy it, so rgba has to live until the
  // unref below.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, pixmap.width,
                               pixmap.height, pixmap.width * 4, nullptr, nullptr);
  // An error here is not reported by itself; if the folder is really missing, the save fails and
  // gives false.
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  return saved;
}

// Sends SIGUSR1 and returns at once; true means the signal was delivered, not that the watcher has
// acted on it. The pid must be above 0, since kill with 0 would signal our own process group.
bool TrayHost::restart_watcher() const {
  return watcher_pid_ > 0 && ::kill(watcher_pid_, SIGUSR1) == 0;
}

// Subscribes to every signal of the item's interface at this sender and path. The callback holds a
// pointer to this object, so it must stay at its address until the destructor unsubscribes.
SignalCount::SignalCount(GDBusConnection* bus, const std::string& sender, const std::string& path)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), context_(g_main_context_new()) {
  // The callbacks run in a context of our own, taken in by `of`.
  g_main_context_push_thread_default(context_);
  // GLib delivers to the context that is the thread's default at this moment, which is why the
  // subscription stands between push and pop.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, sender.c_str(), "org.kde.StatusNotifierItem", nullptr, path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
          GVariant*, gpointer data) { ++static_cast<SignalCount*>(data)->counts_[signal]; },
      this, nullptr);
  g_main_context_pop_thread_default(context_);
}

// Unsubscribes first, then runs what is still queued while the object and its context exist.
SignalCount::~SignalCount() {
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
  g_object_unref(bus_);
}

// Returns the total since construction, 0 for a signal not seen. Counts move only here, when the
// queued callbacks run; it does not wait, so a test expecting a signal has to ask repeatedly.
int SignalCount::of(const std::string& signal) {
  while (g_main_context_iteration(context_, FALSE)) {
  }
  return counts_[signal];
}

namespace {

// One blocking call with a ten-second timeout. A floating args is consumed even on failure, and
// the caller must unref the result. A reply of another type than the one given counts as an error,
// and every error becomes null; a null reply type accepts anything.
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path,
               const char* interface, const char* method, GVariant* args, const char* reply) {
  GError* error = nullptr;
  GVariant* result =
      g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, args,
                                  reply != nullptr ? G_VARIANT_TYPE(reply) : nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return result;
}

}  // namespace

// Reads through the standard Properties interface and unpacks the variant. The value given back is
// a reference of its own that the caller must release.
std::optional<GVariant*> TrayItem::property(const char* property) const {
  GVariant* reply = call(bus_, name_, path_, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), "(v)");
  if (reply == nullptr) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  g_variant_unref(reply);
  return inner;
}

// A property that is missing or not a boolean gives nothing, which a test can tell from a real
// false.
std::optional<bool> TrayItem::bool_property(const char* name) const {
  auto inner = property(name);
  if (!inner) return std::nullopt;
  std::optional<bool> value;
  if (g_variant_is_of_type(*inner, G_VARIANT_TYPE_BOOLEAN)) {
    value = g_variant_get_boolean(*inner) != FALSE;
  }
  g_variant_unref(*inner);
  return value;
}

std::optional<std::string> TrayItem::tooltip() const {
  auto inner = property("ToolTip");
  if (!inner) return std::nullopt;
  std::optional<std::string> title;
  if (g_variant_is_of_type(*inner, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const char* text = nullptr;
    // The tuple is icon name, pictures, title and text; just the title is taken. It points into
    // the variant, so it is copied before the unref.
    g_variant_get(*inner, "(&s@a(iiay)&s&s)", nullptr, nullptr, &text, nullptr);
    title = text;
  }
  g_variant_unref(*inner);
  return title;
}

// An item that offers the property with no pictures gives an empty list; a failed call or another
// type gives nothing.
std::optional<std::vector<Pixmap>> TrayItem::pixmaps() const {
  auto inner = property("IconPixmap");
  if (!inner) return std::nullopt;
  std::optional<std::vector<Pixmap>> list;
  if (g_variant_is_of_type(*inner, G_VARIANT_TYPE("a(iiay)"))) {
    list.emplace();
    for (gsize i = 0; i < g_variant_n_children(*inner); ++i) {
      GVariant* entry = g_variant_get_child_value(*inner, i);
      Pixmap pixmap;
      GVariant* bytes = nullptr;
      g_variant_get(entry, "(ii@ay)", &pixmap.width, &pixmap.height, &bytes);
      gsize size = 0;
      const auto* data = static_cast<const unsigned char*>(
          g_variant_get_fixed_array(bytes, &size, sizeof(unsigned char)));
      // The bytes are copied as sent, without checking them against width and height; save_pixmap
      // makes that check.
      pixmap.argb.assign(data, data + size);
      g_variant_unref(bytes);
      g_variant_unref(entry);
      list->push_back(std::move(pixmap));
    }
  }
  g_variant_unref(*inner);
  return list;
}

// True only when the item answered with an empty reply, so a method that returns values counts as
// failed here.
bool TrayItem::call_item(const char* method, GVariant* args) const {
  GVariant* reply = call(bus_, name_, path_, "org.kde.StatusNotifierItem", method, args, "()");
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

std::optional<std::string> TrayItem::text_property(const char* name) const {
  auto found = property(name);
  if (!found) return std::nullopt;
  GVariant* inner = *found;
  std::optional<std::string> text;
  // Both types are read by the same GLib call; Menu may be an object path, while Id is a plain
  // string.
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(inner, nullptr);
  }
  g_variant_unref(inner);
  return text;
}

std::optional<std::string> TrayItem::menu_path() const { return text_property("Menu"); }

// Lists the top level of the menu. An empty list also stands for a missing menu or a failed call.
std::vector<MenuItem> TrayItem::menu() const {
  std::vector<MenuItem> items;
  const auto path = menu_path();
  if (!path) return items;
  const char* none[] = {nullptr};
  // Asks from the root, id 0, to any depth (-1); an empty list of names means all properties.
  GVariant* reply = call(bus_, name_, *path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))");
  if (reply == nullptr) return items;
  // The reply is a revision and the root node; the node is id, properties and children, hence
  // index 1 and then 2.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Children travel as variants, so each has to be unboxed before its tuple can be read.
    GVariant* child = g_variant_get_variant(boxed);
    MenuItem item;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &item.id, &properties, nullptr);
    const char* label = nullptr;
    // An entry without a label, such as a separator, stays in the list with its label as
    // constructed.
    if (g_variant_lookup(properties, "label", "&s", &label)) item.label = label;
    items.push_back(item);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return items;
}

// Clicks the first item whose label matches exactly. The menu is fetched anew, so the id sent
// belongs to the current layout. False means no menu, no such label or an unanswered event.
bool TrayItem::click(const std::string& label) const {
  const auto path = menu_path();
  if (!path) return false;
  for (const MenuItem& item : menu()) {
    if (item.label != label) continue;
    GVariant* reply =
        call(bus_, name_, *path, "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    // The menu's server answers the event before it runs the item: it hands
    // the click to a zero-delay timeout of the program's main loop. Our next
    // call is dispatched in that loop after the timeout, at the same
    // priority, so once it is answered the item's action has run, and what
    // the test does next (closing the window the item brought forward, say)
    // cannot overtake it. No answer is as good: the quit item ends the
    // loop, and the program with it, before our call is served.
    (void)text_property("Id");
    return true;
  }
  return false;
}

namespace {

// Windows of other tests on the shared display come and go between our
// requests; an error about one of them is no failure of ours.
int ignore_x_error(::Display*, XErrorEvent*) { return 0; }

}  // namespace

TestDisplay::TestDisplay() {
  // The handler holds for the whole process. Xlib's default one would end the test program at the
  // first error.
  XSetErrorHandler(ignore_x_error);
  // The X server of a test run resets when its last client leaves and
  // refuses connections meanwhile; retry for a while.
  eventually([&] { return (display_ = XOpenDisplay(nullptr)) != nullptr; },
             std::chrono::seconds(10));
}
// The display is still null here if the server refused connections for the full ten seconds.
TestDisplay::~TestDisplay() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

int TestDisplay::width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int TestDisplay::height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

// Finds viewable windows by exact title and, unless pid is 0, by owner. Only direct children of
// the root are looked at, so a window inside a window manager's frame is not found. The results
// come in stacking order, the topmost last.
std::vector<XWindow> TestDisplay::find(const std::string& title, int pid) const {
  std::vector<XWindow> found;
  if (display_ == nullptr) return found;
  XSync(display_, False);
  const Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Window root = DefaultRootWindow(display_), parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return found;
  for (unsigned int i = 0; i < count; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    // The length is counted in 32-bit units, so up to 4096 bytes of title are read. A window that
    // has just gone, or has no such property, ends up with an empty name.
    if (XGetWindowProperty(display_, children[i], net_wm_name, 0, 1024, False, utf8, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
      name.assign(reinterpret_cast<char*>(data), items);
    }
    if (data != nullptr) XFree(data);
    if (name != title) continue;
    if (pid != 0) {
      const Atom wm_pid = XInternAtom(display_, "_NET_WM_PID", False);
      unsigned char* pid_data = nullptr;
      long owner = 0;
      if (XGetWindowProperty(display_, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type,
                             &format, &items, &after, &pid_data) == Success &&
          pid_data != nullptr && items == 1) {
        // Xlib hands out 32-bit properties as an array of long, which is 64 bits wide on most
        // Linux systems; reading an int array would be wrong.
        owner = *reinterpret_cast<long*>(pid_data);
      }
      if (pid_data != nullptr) XFree(pid_data);
      if (owner != pid) continue;
    }
    XWindowAttributes attributes{};
    // The window may have been destroyed since the query; then it is passed over.
    if (XGetWindowAttributes(display_, children[i], &attributes) == 0) continue;
    if (attributes.map_state != IsViewable) continue;
    // The position is relative to the parent, here the root, so x and y are screen coordinates and
    // can be given to click.
    found.push_back(XWindow{.id = children[i],
                            .title = name,
                            .x = attributes.x,
                            .y = attributes.y,
                            .width = attributes.width,
                            .height = attributes.height,
                            .viewable = true});
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Moves the real pointer and leaves it there; the window on top at that point gets the click. The
// time argument is a delay, and CurrentTime is 0, so nothing is held back. Flushing sends the
// events but does not wait for the program to handle them.
void TestDisplay::click(int x, int y) const {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XFlush(display_);
}

// Asks as a window manager's close button does, so the program's own close handling runs and may
// keep the window. Destroying the window from here would bypass that.
void TestDisplay::request_close(const XWindow& window) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.id;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server sends the event to the client that created the window.
  XSendEvent(display_, window.id, False, NoEventMask, &event);
  XFlush(display_);
}

bool TestDisplay::screenshot(const std::filesystem::path& file, int x, int y, int width,
                             int height) const {
  // Only what lies on the screen.
  x = std::max(0, x);
  y = std::max(0, y);
  // Uses the corner already clamped: on a screen 1280 wide, x 1200 and width 200 leave 80 columns.
  width = std::min(width, this->width() - x);
  height = std::min(height, this->height() - y);
  if (width <= 0 || height <= 0) return false;
  XImage* image =
      XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      guchar* out = pixels + row * stride + column * 3;
      // The fixed shifts fit a visual with eight bits per channel and red highest, masks 0xff0000,
      // 0xff00 and 0xff; pixel works them out from the mask.
      out[0] = static_cast<guchar>((pixel & image->red_mask) >> 16);
      out[1] = static_cast<guchar>((pixel & image->green_mask) >> 8);
      out[2] = static_cast<guchar>(pixel & image->blue_mask);
    }
  }
  XDestroyImage(image);
  std::filesystem::create_directories(file.parent_path());
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  return saved;
}

// Tells whether a window has drawn something: true once a sampled pixel differs from the top-left
// one. An area of one flat colour gives false, as does one the server cannot read.
bool TestDisplay::painted(int x, int y, int width, int height) const {
  if (width <= 0 || height <= 0) return false;
  XImage* image =
      XGetImage(display_, DefaultRootWindow(display_), std::max(0, x), std::max(0, y),
                static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool varied = false;
  // Every second row and column is enough and saves time: of 5 x 5 pixels, rows and columns 0, 2
  // and 4 are read. Detail lying only between them is missed.
  for (int row = 0; row < height && !varied; row += 2) {
    for (int column = 0; column < width && !varied; column += 2) {
      varied = XGetPixel(image, column, row) != first;
    }
  }
  XDestroyImage(image);
  return varied;
}

// Gives the colour as 0xRRGGBB, or nothing when the point is off the screen.
std::optional<std::uint32_t> TestDisplay::pixel(int x, int y) const {
  if (x < 0 || y < 0) return std::nullopt;
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long value = XGetPixel(image, 0, 0);
  const auto channel = [&](unsigned long mask) {
    unsigned long shifted = value & mask;
    // Moves mask and value down together until the mask's lowest bit is at bit 0. With mask 0xff00
    // the value 0x123456 is cut to 0x3400 and ends as 0x34. The test for 0 keeps an empty mask
    // from looping forever.
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      shifted >>= 1;
    }
    return static_cast<std::uint32_t>(shifted & 0xff);
  };
  const std::uint32_t rgb = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
                            channel(image->blue_mask);
  XDestroyImage(image);
  return rgb;
}

// Nothing means the limit passed and the process was not seen to end; -1 means it ended without an
// exit code. Stderr read so far is appended to the caller's text in both cases, and other output
// is discarded.
std::optional<int> wait_for_exit(SpawnedProcess& process, std::string& stderr_text,
                                 std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = process.events->next_for(std::chrono::milliseconds(200));
    if (!event) continue;
    if (event->kind == ProcessEvent::Kind::Stderr) stderr_text += event->text + "\n";
    if (event->kind == ProcessEvent::Kind::Terminated) return event->exit_code.value_or(-1);
  }
  return std::nullopt;
}

// Matches the needle anywhere in the command line, so part of an argument is enough, and the
// caller's own process is listed too if it fits. Arguments are separated by zero bytes there, so a
// needle with a space does not match across two of them.
std::vector<pid_t> processes_with_argument(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders have purely numeric names; this also keeps stoi below from throwing on other
    // entries.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while its command line is read makes the read fail
    // with ESRCH, which libstdc++ throws from the stream buffer: it is gone, skip it.
    std::string cmdline;
    try {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      cmdline.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
      continue;
    }
    if (cmdline.find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// Gives nothing when the file, group or key is missing.
std::optional<std::string> keyfile_value(const std::filesystem::path& keyfile,
                                         const std::string& group, const std::string& key) {
  GKeyFile* file = g_key_file_new();
  std::optional<std::string> value;
  if (g_key_file_load_from_file(file, keyfile.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* raw = g_key_file_get_value(file, group.c_str(), key.c_str(), nullptr)) {
      std::string text = raw;
      g_free(raw);
      // String values are stored in single quotes: 'dark' becomes dark, while true stays as it is.
      // The size check keeps a lone quote from counting as both ends, and '' gives an empty text,
      // not nothing. Escapes inside the quotes are left alone.
      if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
        text = text.substr(1, text.size() - 2);
      }
      value = text;
    }
  }
  g_key_file_free(file);
  return value;
}

}  // namespace vantrel::test
