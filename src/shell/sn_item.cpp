#include "shell/sn_item.hpp"

#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include "shell/app_config.hpp"
#include "shell/tray.hpp"
#include "texts.hpp"

namespace vantrel::shell {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GVariant* pixmaps(const std::optional<TrayPixmap>& picture) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (picture) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, picture->argb.data(),
                                                picture->argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", picture->width, picture->height, bytes);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

struct StatusNotifierItem::Parts {
  GDBusConnection* bus = nullptr;
  ItemHandlers handlers;
  std::optional<TrayPixmap> picture;
  std::string tooltip;
  guint object_id = 0;
  guint name_id = 0;
  guint watch_id = 0;
  // Whether the watcher's name has an owner: an answer that comes after the
  // watcher went away does not count.
  bool watcher_present = false;
  // Cancelled with the item: a registration answered later finds nothing.
  GCancellable* cancel = nullptr;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;

  ~Parts() {
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (name_id != 0) g_bus_unown_name(name_id);
    if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
    if (cancel != nullptr) {
      g_cancellable_cancel(cancel);
      g_object_unref(cancel);
    }
    if (menu_server != nullptr) g_object_unref(menu_server);
    if (menu_root != nullptr) {
      // A click the library still holds must not reach the handlers.
      for (GList* child = dbusmenu_menuitem_get_children(menu_root); child != nullptr;
           child = child->next) {
        g_signal_handlers_disconnect_matched(child->data, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                             nullptr, &handlers.show);
        g_signal_handlers_disconnect_matched(child->data, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                             nullptr, &handlers.quit);
      }
      g_object_unref(menu_root);
    }
    if (bus != nullptr) g_object_unref(bus);
  }

  void set_registered(bool now) {
    if (handlers.watcher) handlers.watcher(now);
  }

  void emit(const char* signal) {
    // Fails only on a closed connection, where no host is left to tell.
    (void)g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, nullptr,
                                        nullptr);
  }
};

namespace {

using Parts = StatusNotifierItem::Parts;

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* parts = static_cast<Parts*>(data);
  // Answered first: the window comes up after the host has its reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_strcmp0(method, "Activate") == 0 && parts->handlers.show) parts->handlers.show();
  // ContextMenu, SecondaryActivate and Scroll: nothing.
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* name, GError** error, gpointer data) {
  const auto* parts = static_cast<const Parts*>(data);
  const std::string property(name);
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(std::string(kTrayId).c_str());
  if (property == "Title") {
    return g_variant_new_string(std::string(app_config().product_name).c_str());
  }
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "IconPixmap") return pixmaps(parts->picture);
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") {
    return pixmaps(std::nullopt);
  }
  if (property == "IconName" || property == "OverlayIconName" || property == "AttentionIconName" ||
      property == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (property == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), parts->tooltip.c_str(), "");
  }
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (property == "Menu") return g_variant_new_object_path(kItemMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) return;  // the item is gone
    static_cast<Parts*>(data)->set_registered(false);
    return;
  }
  auto* parts = static_cast<Parts*>(data);
  if (parts->watcher_present) parts->set_registered(true);
}

void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  auto* parts = static_cast<Parts*>(data);
  parts->watcher_present = true;
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", kItemPath), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, parts->cancel, on_registered, parts);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* parts = static_cast<Parts*>(data);
  parts->watcher_present = false;
  parts->set_registered(false);
}

void on_menu_item(DbusmenuMenuitem*, guint, gpointer data) {
  const auto* action = static_cast<const std::function<void()>*>(data);
  if (*action) (*action)();
}

// Adds an item with this label to the root, running `action` when clicked.
bool add_menu_item(DbusmenuMenuitem* root, std::string_view label,
                   const std::function<void()>* action) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  if (item == nullptr) return false;
  const std::string text(label);
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
  g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item),
                   const_cast<std::function<void()>*>(action));
  const bool added = dbusmenu_menuitem_child_append(root, item) != FALSE;
  g_object_unref(item);  // the root holds it
  return added;
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
StatusNotifierItem::~StatusNotifierItem() = default;

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::build(
    GDBusConnection* bus, ItemHandlers handlers, std::optional<TrayPixmap> picture,
    std::string tooltip) {
  auto parts = std::make_unique<Parts>();
  parts->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  parts->handlers = std::move(handlers);
  parts->picture = std::move(picture);
  parts->tooltip = std::move(tooltip);
  parts->cancel = g_cancellable_new();

  // The menu: the show item, then the quit item.
  parts->menu_root = dbusmenu_menuitem_new();
  if (parts->menu_root == nullptr ||
      !add_menu_item(parts->menu_root, texts::kTrayShow, &parts->handlers.show) ||
      !add_menu_item(parts->menu_root, texts::kTrayQuit, &parts->handlers.quit)) {
    return fail("cannot build the tray menu");
  }
  parts->menu_server = dbusmenu_server_new(kItemMenuPath);
  if (parts->menu_server == nullptr) return fail("cannot export the tray menu");
  dbusmenu_server_set_root(parts->menu_server, parts->menu_root);

  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (node == nullptr) {
    std::string detail = error->message;
    g_error_free(error);
    return fail("cannot describe the tray item: " + detail);
  }
  static const GDBusInterfaceVTable vtable{.method_call = on_method,
                                           .get_property = on_get_property,
                                           .set_property = nullptr,
                                           .padding = {}};
  parts->object_id = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable,
                                                       parts.get(), nullptr, &error);
  g_dbus_node_info_unref(node);
  if (parts->object_id == 0) {
    std::string detail = error->message;
    g_error_free(error);
    return fail("cannot export the tray item: " + detail);
  }

  // The name the protocol asks items to own; hosts find us by our
  // connection either way, so not getting it changes nothing.
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  parts->name_id = g_bus_own_name_on_connection(bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                nullptr, nullptr, nullptr, nullptr);
  parts->watch_id = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_watcher_appeared, on_watcher_vanished,
                                                   parts.get(), nullptr);
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(parts)));
}

void StatusNotifierItem::set_picture(TrayPixmap picture) {
  parts_->picture = std::move(picture);
  parts_->emit("NewIcon");
}

void StatusNotifierItem::set_tooltip(std::string tooltip) {
  parts_->tooltip = std::move(tooltip);
  parts_->emit("NewToolTip");
}

}  // namespace vantrel::shell
