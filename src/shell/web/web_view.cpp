#include "shell/web/web_view.hpp"

#include <gio/gio.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "shell/child_environment.hpp"
#include "shell/web/assets.hpp"
#include "shell/web/bridge.hpp"
#include "shell/web/web_view_internal.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::shell {
namespace {

constexpr std::string_view kHandlerName = "vantrel";
constexpr const char* kStateKey = "vantrel-web-view-state";

// ---- Serving the front-end ---------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers every request of our scheme from the asset table; nothing else is
// added to the response (no headers: the entry page carries its own policy).
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* table = static_cast<const AssetTable*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_origin_url(uri)) return finish_not_found(request);
  const Asset* asset = resolve_asset(*table, request_path_of(uri));
  if (asset == nullptr) return finish_not_found(request);
  const auto size = static_cast<gssize>(asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(), size, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string type(content_type_of(*asset));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- Navigation lock -----------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_own_origin_url(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default: return FALSE;
  }
}

// ---- Bridge --------------------------------------------------------------

// One call waiting for its answer. The answer may come from a runtime
// worker, and the last owner may let go on any thread, so the WebKit objects
// are only ever touched or released on the main thread, through the port
// (after the main loop ended, what another thread lets go is not released).
class PendingReply {
 public:
  PendingReply(MainThreadPort& port, WebKitWebView* view, WebKitScriptMessageReply* reply,
               JSCContext* js)
      : port_(port),
        reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))) {
    g_weak_ref_init(&view_, view);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    release_on_main(port_, reply_.exchange(nullptr), js_.exchange(nullptr));
    g_weak_ref_clear(&view_);
  }

  MainThreadPort& port() const { return port_; }

  // Main loop only. Lets go of the page's side of the call without answering:
  // for a view that is gone. A reply still held keeps the view's connection
  // to its web process, and that connection's thread, for as long as the
  // command runs (a lookup of many addresses runs for hours).
  void drop() { release(reply_.exchange(nullptr), js_.exchange(nullptr)); }

  // Any thread. False once answered or dropped: nobody waits any more.
  bool waiting() const { return reply_.load() != nullptr; }

  // Main loop only. Answers the page, or drops the answer when the view is
  // gone.
  void deliver(const commands::Answer& answer) {
    WebKitScriptMessageReply* reply = reply_.exchange(nullptr);
    JSCContext* js = js_.exchange(nullptr);
    if (reply == nullptr) return;
    if (auto* view = static_cast<GObject*>(g_weak_ref_get(&view_))) {
      send(reply, js, answer);
      g_object_unref(view);
    }
    release(reply, js);
  }

 private:
  static void release(WebKitScriptMessageReply* reply, JSCContext* js) {
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
    if (js != nullptr) g_object_unref(js);
  }

  static void release_on_main(MainThreadPort& port, WebKitScriptMessageReply* reply,
                              JSCContext* js) {
    if (reply == nullptr && js == nullptr) return;
    port.post([reply, js] { release(reply, js); });
  }

  static void send(WebKitScriptMessageReply* reply, JSCContext* js,
                   const commands::Answer& answer) {
    std::string envelope;
    if (answer.ok) {
      envelope = "{\"ok\":true,\"value\":" + answer.body + "}";
    } else {
      envelope =
          "{\"ok\":false,\"error\":" +
          json::Value(answer.body).dump(-1, ' ', false, json::Value::error_handler_t::replace) +
          "}";
    }
    // The envelope goes to the page as JSON text, which the page parses: a
    // value built here would be copied into the page property by property,
    // which for a list of a few thousand nodes takes a large part of a
    // second on both sides.
    JSCValue* value = jsc_value_new_string(js, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  MainThreadPort& port_;
  std::atomic<WebKitScriptMessageReply*> reply_;
  std::atomic<JSCContext*> js_;
  GWeakRef view_;
};

// Delivers at once on the main thread, else queues the delivery on the main
// loop; after the loop ended it is dropped. (Not g_main_context_invoke: once
// no thread runs the main loop, that would run the delivery, WebKit calls
// and all, right here on the worker.)
void post_answer(std::shared_ptr<PendingReply> pending, commands::Answer answer) {
  MainThreadPort& port = pending->port();
  port.post([pending = std::move(pending), answer = std::move(answer)] {
    pending->deliver(answer);
  });
}

// Everything a view keeps for its bridge; freed when the view is finalised.
struct ViewState {
  ViewState(Bridge bridge_in, WebKitUserContentManager* manager_in, MainThreadPort& port_in)
      : bridge(std::move(bridge_in)),
        manager(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager_in))),
        port(port_in) {}
  ~ViewState() {
    for (const auto& call : pending) {
      if (auto held = call.lock()) held->drop();
    }
    if (handler != 0) g_signal_handler_disconnect(manager, handler);
    webkit_user_content_manager_unregister_script_message_handler(manager, kHandlerName.data());
    g_object_unref(manager);
  }
  ViewState(const ViewState&) = delete;
  ViewState& operator=(const ViewState&) = delete;

  Bridge bridge;
  WebKitUserContentManager* manager;
  MainThreadPort& port;
  WebKitWebView* view = nullptr;  // not owned: the view owns this state
  gulong handler = 0;
  // The calls that may still be waiting for their answers.
  std::vector<std::weak_ptr<PendingReply>> pending;
};

// The whole string, NUL characters included: a name is matched byte for
// byte, so "node_list\u0000x" must not reach the dispatcher as "node_list".
std::string property_text(JSCValue* object, const char* name, bool* is_text) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  *is_text = jsc_value_is_string(value);
  if (*is_text) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (data != nullptr) out.assign(data, size);
    g_bytes_unref(bytes);
  }
  g_object_unref(value);
  return out;
}

// The arguments as JSON text: an absent or null `args` is "{}". Anything
// else is passed on as it is; the dispatcher refuses a non-object.
bool args_json(JSCValue* message, std::string* out) {
  JSCValue* args = jsc_value_object_get_property(message, "args");
  bool ok = true;
  if (jsc_value_is_undefined(args) || jsc_value_is_null(args)) {
    *out = "{}";
  } else {
    gchar* text = jsc_value_to_json(args, 0);
    ok = text != nullptr;
    if (ok) *out = text;
    g_free(text);
  }
  g_object_unref(args);
  return ok;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  auto pending = std::make_shared<PendingReply>(state->port, state->view, reply,
                                                jsc_value_get_context(message));
  std::erase_if(state->pending, [](const auto& call) { return call.expired(); });
  state->pending.push_back(pending);
  const char* page = webkit_web_view_get_uri(state->view);
  if (page == nullptr || !is_own_origin_url(page)) {
    post_answer(pending, {.ok = false, .body = format_text(texts::kBridgeForeignPage, kWebOrigin)});
    return TRUE;
  }
  bool cmd_is_text = false;
  std::string command;
  std::string payload;
  if (jsc_value_is_object(message)) command = property_text(message, "cmd", &cmd_is_text);
  if (!cmd_is_text || !args_json(message, &payload)) {
    post_answer(pending, {.ok = false, .body = std::string(texts::kBridgeBadMessage)});
    return TRUE;
  }
  state->bridge.call(command, payload,
                     commands::AnswerSink(
                         [pending](commands::Answer answer) {
                           post_answer(pending, std::move(answer));
                         },
                         [pending] { return pending->waiting(); }));
  return TRUE;
}

WebKitWebContext* new_web_context(const WebViewSetup& setup, const AssetTable* assets) {
  WebKitWebsiteDataManager* data = nullptr;
  if (setup.data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string base = (setup.data_dir / "data").string();
    const std::string cache = (setup.data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One page from memory: no page cache or big memory caches are worth it.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kWebScheme.data(), on_scheme_request,
                                         const_cast<AssetTable*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kWebScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kWebScheme.data());
  return context;
}

}  // namespace

Result<void> open_url_with_desktop(const std::string& url) {
  GError* error = nullptr;
  GAppLaunchContext* context = new_user_launch_context();
  const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  g_object_unref(context);
  if (!launched) {
    std::string message = error != nullptr ? error->message : "";
    g_clear_error(&error);
    return fail(format_text(texts::kOpenUrlFailed, url, message));
  }
  return {};
}

GtkWidget* create_web_view(CommandInvoker invoke, const WebViewSetup& setup) {
  if (setup.port == nullptr) return nullptr;
  const AssetTable* assets = setup.assets != nullptr ? setup.assets : &embedded_assets();
  WebKitWebContext* context = new_web_context(setup, assets);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, setup.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The pages are small and static: painted on the CPU they cost a few
  // milliseconds a change. The compositor's GL path costs far more wherever
  // GL is rendered in software (virtual machines, remote and virtual
  // displays), where every repaint and every first use of a shader took
  // hundreds of milliseconds and the window stayed busy for seconds.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              manager, "settings", settings, nullptr));
  // The view holds the only references from here on, so destroying it frees
  // the context and ends its processes.
  g_object_unref(settings);
  g_object_unref(context);
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);

  auto* state = new ViewState(Bridge(std::move(invoke), setup.window_label, setup.opener), manager,
                              *setup.port);
  g_object_unref(manager);
  state->view = view;
  g_object_set_data_full(G_OBJECT(view), kStateKey, state,
                         [](gpointer data) { delete static_cast<ViewState*>(data); });
  webkit_user_content_manager_register_script_message_handler_with_reply(
      state->manager, kHandlerName.data(), nullptr);
  state->handler = g_signal_connect(state->manager, "script-message-with-reply-received::vantrel",
                                    G_CALLBACK(on_script_message), state);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  const GdkRGBA background{setup.background.red / 255.0, setup.background.green / 255.0,
                           setup.background.blue / 255.0, setup.background.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);
  webkit_web_view_load_uri(view, page_url(setup.page, setup.query).c_str());
  return widget;
}

}  // namespace vantrel::shell
