#include "shell/session_manager.hpp"

#include <string_view>

namespace vantrel::shell {
namespace {

constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr const char* kClientPrivate = "org.gnome.SessionManager.ClientPrivate";
// Long enough for a busy session manager; the logout waits for us meanwhile.
constexpr int kResponseTimeoutMs = 5000;

}  // namespace

struct SessionManagerClient::Parts {
  GDBusConnection* bus = nullptr;
  std::function<void()> end;
  GCancellable* cancellable = g_cancellable_new();
  // The client object the session manager gave us; empty until registered.
  std::string client_path;
  guint subscription = 0;
  bool end_session_asked = false;
  bool end_requested = false;

  ~Parts() {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_object_unref(bus);
  }

  void respond_async() const {
    g_dbus_connection_call(bus, kSessionManagerName, client_path.c_str(), kClientPrivate,
                           "EndSessionResponse", g_variant_new("(bs)", TRUE, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kResponseTimeoutMs, nullptr, nullptr,
                           nullptr);
  }

  void request_end() {
    if (end_requested) return;
    end_requested = true;
    end();
  }

  void on_signal(const char* signal) {
    const std::string_view name(signal);
    if (name == "QueryEndSession") {
      respond_async();
    } else if (name == "EndSession") {
      end_session_asked = true;
      request_end();
    } else if (name == "Stop") {
      request_end();
    }
    // CancelEndSession: nothing was held back for it.
  }

  void registered(std::string path) {
    client_path = std::move(path);
    subscription = g_dbus_connection_signal_subscribe(
        bus, kSessionManagerName, kClientPrivate, nullptr, client_path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
            GVariant*, gpointer data) { static_cast<Parts*>(data)->on_signal(signal); },
        this, nullptr);
  }
};

SessionManagerClient::SessionManagerClient(std::unique_ptr<Parts> parts)
    : parts_(std::move(parts)) {}

SessionManagerClient::~SessionManagerClient() = default;

std::unique_ptr<SessionManagerClient> SessionManagerClient::start(GDBusConnection* bus,
                                                                  std::string app_id,
                                                                  std::string startup_id,
                                                                  std::function<void()> end) {
  if (bus == nullptr) return nullptr;
  auto parts = std::make_unique<Parts>();
  parts->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  parts->end = std::move(end);
  // No auto-start: a desktop without a session manager keeps none.
  g_dbus_connection_call(
      bus, kSessionManagerName, kManagerPath, kSessionManagerName, "RegisterClient",
      g_variant_new("(ss)", app_id.c_str(), startup_id.c_str()), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, parts->cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          // No session manager, or we are gone (cancelled): run as before.
          g_error_free(error);
          return;
        }
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        static_cast<Parts*>(data)->registered(path);
        g_variant_unref(reply);
      },
      parts.get());
  return std::unique_ptr<SessionManagerClient>(new SessionManagerClient(std::move(parts)));
}

void SessionManagerClient::confirm_end() {
  if (!parts_->end_session_asked || parts_->client_path.empty()) return;
  GVariant* reply = g_dbus_connection_call_sync(
      parts_->bus, kSessionManagerName, parts_->client_path.c_str(), kClientPrivate,
      "EndSessionResponse", g_variant_new("(bs)", TRUE, ""), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kResponseTimeoutMs, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

}  // namespace vantrel::shell
