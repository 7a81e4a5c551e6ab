#include "shell/web/web_view.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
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

constexpr const char* kStateKey = "vantrel-web-view-state";

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// ---- Bridge --------------------------------------------------------------
//
// The page's calls arrive as POSTs to the bridge path of our own scheme and
// are answered on the same request. No script value is made on our side: a
// script message handler would decode every call, and hold every answer, in
// a JavaScriptCore context of the program whose garbage (a little every
// poll) is never collected, so the program grew for as long as a window was
// open.

// The request's whole body; false when it cannot be read. The body of a
// page's fetch is handed over in memory, so reading it here does not block.
bool read_body(WebKitURISchemeRequest* request, std::string* out) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return false;
  bool ok = true;
  char chunk[16384];
  for (;;) {
    const gssize got = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
    if (got < 0) ok = false;
    if (got <= 0) break;
    out->append(chunk, static_cast<std::size_t>(got));
  }
  g_object_unref(body);
  return ok;
}

std::string envelope_of(const commands::Answer& answer) {
  if (answer.ok) return "{\"ok\":true,\"value\":" + answer.body + "}";
  return "{\"ok\":false,\"error\":" +
         json::Value(answer.body).dump(-1, ' ', false, json::Value::error_handler_t::replace) +
         "}";
}

// Finishes `request` with status 200 and `bytes` as the body.
void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// One call waiting for its answer. The answer may come from a runtime
// worker, and the last owner may let go on any thread, so the request is
// only ever touched or released on the main thread, through the port (after
// the main loop ended, what another thread lets go is not released).
class PendingCall {
 public:
  PendingCall(MainThreadPort& port, WebKitURISchemeRequest* request)
      : port_(port), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    if (WebKitURISchemeRequest* request = request_.exchange(nullptr)) {
      port_.post([request] { g_object_unref(request); });
    }
  }

  MainThreadPort& port() const { return port_; }

  // Main loop only. Lets go of the page's side of the call without
  // answering: for a view that is gone. A request still held keeps the
  // view's page, with its connection to the web process and that
  // connection's thread, for as long as the command runs (a lookup of many
  // addresses runs for hours).
  void drop() {
    if (WebKitURISchemeRequest* request = request_.exchange(nullptr)) g_object_unref(request);
  }

  // Any thread. False once answered or dropped: nobody waits any more.
  bool waiting() const { return request_.load() != nullptr; }

  // Main loop only. Answers the page; nothing once dropped.
  void deliver(const commands::Answer& answer) {
    WebKitURISchemeRequest* request = request_.exchange(nullptr);
    if (request == nullptr) return;
    // The envelope goes to the page as JSON text, which the page parses.
    const std::string envelope = envelope_of(answer);
    GBytes* bytes = g_bytes_new(envelope.data(), envelope.size());
    finish_with_bytes(request, bytes, "application/json");
    g_bytes_unref(bytes);
    g_object_unref(request);
  }

 private:
  MainThreadPort& port_;
  std::atomic<WebKitURISchemeRequest*> request_;
};

// Delivers at once on the main thread, else queues the delivery on the main
// loop; after the loop ended it never runs (the page never gets the answer).
// (Not g_main_context_invoke: once no thread runs the main loop, that would
// run the delivery, WebKit calls and all, right here on the worker.)
void post_answer(std::shared_ptr<PendingCall> pending, commands::Answer answer) {
  MainThreadPort& port = pending->port();
  port.post([pending = std::move(pending), answer = std::move(answer)] {
    pending->deliver(answer);
  });
}

// Everything a view keeps for its bridge; freed when the view is finalised.
struct ViewState {
  ViewState(Bridge bridge_in, MainThreadPort& port_in)
      : bridge(std::move(bridge_in)), port(port_in) {}
  ~ViewState() {
    for (const auto& call : pending) {
      if (auto held = call.lock()) held->drop();
    }
  }
  ViewState(const ViewState&) = delete;
  ViewState& operator=(const ViewState&) = delete;

  Bridge bridge;
  MainThreadPort& port;
  // The calls that may still be waiting for their answers.
  std::vector<std::weak_ptr<PendingCall>> pending;
};

void on_bridge_request(WebKitURISchemeRequest* request, WebKitWebView* view) {
  auto* state = static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), kStateKey));
  if (state == nullptr) return finish_not_found(request);
  auto pending = std::make_shared<PendingCall>(state->port, request);
  std::erase_if(state->pending, [](const auto& call) { return call.expired(); });
  state->pending.push_back(pending);
  const char* page = webkit_web_view_get_uri(view);
  if (page == nullptr || !is_own_origin_url(page)) {
    post_answer(pending, {.ok = false, .body = format_text(texts::kBridgeForeignPage, kWebOrigin)});
    return;
  }
  std::string body;
  const std::optional<BridgeCall> call =
      read_body(request, &body) ? read_bridge_call(body) : std::nullopt;
  if (!call) {
    post_answer(pending, {.ok = false, .body = std::string(texts::kBridgeBadMessage)});
    return;
  }
  state->bridge.call(call->command, call->payload_json,
                     commands::AnswerSink(
                         [pending](commands::Answer answer) {
                           post_answer(pending, std::move(answer));
                         },
                         [pending] { return pending->waiting(); }));
}

// ---- Serving the front-end ---------------------------------------------

// Answers every request of our scheme: a POST to the bridge path is a call
// of the page's, anything else is served from the asset table with nothing
// added to the response (no headers: the entry page carries its own policy).
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* table = static_cast<const AssetTable*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_origin_url(uri)) return finish_not_found(request);
  if (std::string_view(webkit_uri_scheme_request_get_path(request)) == kBridgePath) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (view == nullptr || std::string_view(webkit_uri_scheme_request_get_http_method(request)) !=
                               "POST") {
      return finish_not_found(request);
    }
    return on_bridge_request(request, view);
  }
  const Asset* asset = resolve_asset(*table, request_path_of(uri));
  if (asset == nullptr) return finish_not_found(request);
  // Served straight from the executable's read-only data.
  GBytes* bytes = g_bytes_new_static(asset->bytes.data(), asset->bytes.size());
  const std::string type(content_type_of(*asset));
  finish_with_bytes(request, bytes, type.c_str());
  g_bytes_unref(bytes);
}

// ---- Navigation lock -----------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // TRUE tells WebKit that the decision has been made here, while FALSE leaves it to WebKit's
  // default handling.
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
    // New windows are refused whatever their address, including pages of our own origin.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default: return FALSE;
  }
}

WebKitWebContext* new_web_context(const WebViewSetup& setup, const AssetTable* assets) {
  WebKitWebsiteDataManager* data = nullptr;
  // Without a data folder the website data stays in memory; otherwise data and cache go to
  // separate subfolders of it.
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
  // The cast only satisfies the untyped parameter: on_scheme_request reads the table as const
  // again. No destroy function is given, so WebKit never frees it.
  webkit_web_context_register_uri_scheme(context, kWebScheme.data(), on_scheme_request,
                                         const_cast<AssetTable*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Custom schemes have neither property by default. The first lets the pages count as a secure
  // origin, and the second admits the scheme to CORS requests, the mode in which module scripts
  // are fetched.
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
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                              nullptr));
  // The view holds the only references from here on, so destroying it frees
  // the context and ends its processes.
  g_object_unref(settings);
  g_object_unref(context);
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);

  auto* state =
      new ViewState(Bridge(std::move(invoke), setup.window_label, setup.opener), *setup.port);
  g_object_set_data_full(G_OBJECT(view), kStateKey, state,
                         [](gpointer data) { delete static_cast<ViewState*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  const GdkRGBA background{setup.background.red / 255.0, setup.background.green / 255.0,
                           setup.background.blue / 255.0, setup.background.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);
  webkit_web_view_load_uri(view, page_url(setup.page, setup.query).c_str());
  return widget;
}

}  // namespace vantrel::shell
