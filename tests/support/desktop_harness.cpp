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

TrayHost::TrayHost() {
  auto spawned = spawn_process(SpawnRequest{
      .program = "/usr/bin/dbus-run-session",
      .args = {"--", "/usr/bin/python3", VANTREL_FAKE_WATCHER},
  });
  if (!spawned) return;
  session_ = std::move(*spawned);
  while (auto event = session_.events->next_for(std::chrono::seconds(60))) {
    if (event->kind == ProcessEvent::Kind::Terminated) return;
    if (event->kind != ProcessEvent::Kind::Stdout || event->text.rfind("READY ", 0) != 0) continue;
    std::istringstream words(event->text.substr(6));
    words >> watcher_pid_ >> address_;
    break;
  }
  if (address_.empty()) return;
  GError* error = nullptr;
  bus_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
}

TrayHost::~TrayHost() {
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  // Ending the watcher ends its session and the bus with it.
  if (watcher_pid_ > 0) ::kill(watcher_pid_, SIGTERM);
  if (session_.child && !session_.child->wait_for(std::chrono::seconds(10))) {
    (void)session_.child->kill();
  }
}

std::optional<std::pair<std::string, std::string>> TrayHost::wait_for_item(
    std::chrono::seconds limit) {
  if (!session_.events) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = session_.events->next_for(std::chrono::milliseconds(200));
    if (!event) continue;
    if (event->kind == ProcessEvent::Kind::Terminated) return std::nullopt;
    if (event->kind != ProcessEvent::Kind::Stdout || event->text.rfind("ITEM ", 0) != 0) continue;
    std::istringstream words(event->text.substr(5));
    std::string name, path;
    words >> name >> path;
    return std::make_pair(name, path);
  }
  return std::nullopt;
}

namespace {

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

std::optional<std::string> TrayItem::text_property(const char* property) const {
  GVariant* reply = call(bus_, name_, path_, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), "(v)");
  if (reply == nullptr) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  std::optional<std::string> text;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(inner, nullptr);
  }
  g_variant_unref(inner);
  g_variant_unref(reply);
  return text;
}

std::optional<std::string> TrayItem::menu_path() const { return text_property("Menu"); }

std::vector<MenuItem> TrayItem::menu() const {
  std::vector<MenuItem> items;
  const auto path = menu_path();
  if (!path) return items;
  const char* none[] = {nullptr};
  GVariant* reply = call(bus_, name_, *path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))");
  if (reply == nullptr) return items;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuItem item;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &item.id, &properties, nullptr);
    const char* label = nullptr;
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
  XSetErrorHandler(ignore_x_error);
  // The X server of a test run resets when its last client leaves and
  // refuses connections meanwhile; retry for a while.
  eventually([&] { return (display_ = XOpenDisplay(nullptr)) != nullptr; },
             std::chrono::seconds(10));
}
TestDisplay::~TestDisplay() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

int TestDisplay::width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int TestDisplay::height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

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
        owner = *reinterpret_cast<long*>(pid_data);
      }
      if (pid_data != nullptr) XFree(pid_data);
      if (owner != pid) continue;
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, children[i], &attributes) == 0) continue;
    if (attributes.map_state != IsViewable) continue;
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

void TestDisplay::click(int x, int y) const {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XFlush(display_);
}

void TestDisplay::request_close(const XWindow& window) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.id;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window.id, False, NoEventMask, &event);
  XFlush(display_);
}

bool TestDisplay::screenshot(const std::filesystem::path& file, int x, int y, int width,
                             int height) const {
  // Only what lies on the screen.
  x = std::max(0, x);
  y = std::max(0, y);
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

bool TestDisplay::painted(int x, int y, int width, int height) const {
  if (width <= 0 || height <= 0) return false;
  XImage* image =
      XGetImage(display_, DefaultRootWindow(display_), std::max(0, x), std::max(0, y),
                static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool varied = false;
  for (int row = 0; row < height && !varied; row += 2) {
    for (int column = 0; column < width && !varied; column += 2) {
      varied = XGetPixel(image, column, row) != first;
    }
  }
  XDestroyImage(image);
  return varied;
}

std::optional<unsigned> TestDisplay::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return std::nullopt;
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long value = XGetPixel(image, 0, 0);
  const auto colour = static_cast<unsigned>(((value & image->red_mask) >> 16) << 16 |
                                            ((value & image->green_mask) >> 8) << 8 |
                                            (value & image->blue_mask));
  XDestroyImage(image);
  return colour;
}

std::vector<pid_t> processes_with_argument(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    if (cmdline.find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

std::optional<std::string> keyfile_value(const std::filesystem::path& keyfile,
                                         const std::string& group, const std::string& key) {
  GKeyFile* file = g_key_file_new();
  std::optional<std::string> value;
  if (g_key_file_load_from_file(file, keyfile.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* raw = g_key_file_get_value(file, group.c_str(), key.c_str(), nullptr)) {
      std::string text = raw;
      g_free(raw);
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
