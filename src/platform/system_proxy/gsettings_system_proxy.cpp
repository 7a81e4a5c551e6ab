#include "platform/system_proxy/gsettings_system_proxy.hpp"

#define G_SETTINGS_ENABLE_BACKEND
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/os_error.hpp"
#include "util/private_file.hpp"

namespace vantrel {

namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";
constexpr const char* kHttpSchema = "org.gnome.system.proxy.http";
constexpr const char* kHttpsSchema = "org.gnome.system.proxy.https";
constexpr std::string_view kLocalToken = "<local>";
// The order matters: split_override writes the three in this order, and join_override folds them
// only when it finds them so.
constexpr std::string_view kLocalHosts[] = {"localhost", "127.0.0.0/8", "::1"};

// Owns one GObject reference.
template <typename T>
struct GObjectRef {
  T* ptr = nullptr;
  // Takes over the caller's reference instead of adding one.
  explicit GObjectRef(T* p) : ptr(p) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (ptr != nullptr) g_object_unref(ptr);
  }
};

// A GVariant is not a GObject and has its own unref call, hence a second wrapper. A null pointer
// is fine and stands for a key the user has not set.
struct VariantRef {
  GVariant* ptr = nullptr;
  explicit VariantRef(GVariant* p) : ptr(p) {}
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
  ~VariantRef() {
    if (ptr != nullptr) g_variant_unref(ptr);
  }
};

// g_settings_new aborts the whole program when its schema is not installed, so the store checks
// here before it creates any settings object.
bool schema_installed(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
  if (schema == nullptr) return false;
  g_settings_schema_unref(schema);
  return true;
}

Error missing_schema_error() {
  return Error{"the GSettings schema org.gnome.system.proxy is not installed (" +
               os_error_text(ENOENT) + ")"};
}

Error refused_error(const char* key) {
  return Error{std::string("the desktop settings refused to change '") + key + "' (" +
               os_error_text(EACCES) + ")"};
}

Error bad_value_error(std::string_view what) {
  return Error{std::string(what) + " (" + os_error_text(EINVAL) + ")"};
}

// The plain getters fall back to the schema default; only the user value tells whether somebody
// set the key.
bool has_user_value(GSettings* settings, const char* key) {
  VariantRef value(g_settings_get_user_value(settings, key));
  return value.ptr != nullptr;
}

std::string get_string(GSettings* settings, const char* key) {
  gchar* text = g_settings_get_string(settings, key);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// Hosts that would not read back from the plain form go in brackets, with
// '\' and ']' escaped by a backslash; an IPv6 host is then "[::1]".
bool needs_brackets(std::string_view host) {
  return host.find_first_of(":;=[]\\") != std::string_view::npos;
}

// Gives "proxy:8080" for a plain host, "[::1]:8080" for "::1" and "[a\]b]:80" for "a]b".
std::string format_server(const std::string& host, int port) {
  std::string out;
  if (needs_brackets(host)) {
    out.push_back('[');
    for (const char c : host) {
      if (c == '\\' || c == ']') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back(']');
  } else {
    out = host;
  }
  return out + ":" + std::to_string(port);
}

struct HostPort {
  std::string host;
  int port = 0;
};

// Reads one "host:port" from the front of `text` (consuming it). The host
// may be empty; a bracketed host may hold anything, a plain one none of the
// characters that need brackets.
Result<HostPort> take_server(std::string_view& text) {
  HostPort server;
  if (!text.empty() && text.front() == '[') {
    std::size_t i = 1;
    bool closed = false;
    for (; i < text.size(); ++i) {
      // The escaped character is taken as it is, so "[a\]b]:80" gives the host "a]b". A backslash
      // at the very end of the text has nothing to escape and leaves the bracket unclosed.
      if (text[i] == '\\' && i + 1 < text.size()) {
        server.host.push_back(text[++i]);
      } else if (text[i] == ']') {
        closed = true;
        break;
      } else {
        server.host.push_back(text[i]);
      }
    }
    if (!closed) return std::unexpected(bad_value_error("ProxyServer has an unclosed '['"));
    text.remove_prefix(i + 1);
  } else {
    const auto end = text.find_first_of(":;=[]\\");
    // When none of these characters occurs, the whole text becomes the host and the check below
    // reports the missing ':'.
    server.host = std::string(text.substr(0, end));
    text.remove_prefix(server.host.size());
  }
  if (text.empty() || text.front() != ':') {
    return std::unexpected(
        bad_value_error("ProxyServer must be host:port (an IPv6 host in brackets)"));
  }
  text.remove_prefix(1);
  // find gives npos when no other server follows, and min turns that into the rest of the text.
  const auto digits = std::min(text.find(';'), text.size());
  const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, server.port);
  // The number must fill the whole stretch: "80x" stops early and is refused, as is an empty port.
  // "70000" fits an int but fails the range check, and from_chars accepts a minus sign, hence the
  // test below 0.
  if (digits == 0 || ec != std::errc{} || end != text.data() + digits || server.port < 0 ||
      server.port > 65535) {
    return std::unexpected(bad_value_error("ProxyServer must end in a port 0-65535"));
  }
  text.remove_prefix(digits);
  return server;
}

constexpr const char* kServerSchemas[2] = {kHttpSchema, kHttpsSchema};
constexpr std::string_view kServerProtocols[2] = {"http", "https"};

// "host:port" for both http and https, or "http=host:port;https=host:port"
// with either part left out (that protocol then has no proxy).
Result<std::array<std::optional<HostPort>, 2>> parse_servers(std::string_view text) {
  std::array<std::optional<HostPort>, 2> servers;
  // A plain host cannot be mistaken for this prefix, since format_server puts any host with '=' in
  // brackets.
  const bool per_protocol = text.starts_with("http=") || text.starts_with("https=");
  if (!per_protocol) {
    auto both = take_server(text);
    if (!both) return std::unexpected(both.error());
    if (!text.empty()) return std::unexpected(bad_value_error("ProxyServer has trailing text"));
    servers = {*both, *both};
    return servers;
  }
  while (true) {
    const auto equals = text.find('=');
    const auto protocol = text.substr(0, equals);
    // 2 stands for no match. It also remains when there is no '=', so the npos in equals never
    // reaches the remove_prefix below. A trailing ';' ends up here with an empty text and is
    // refused.
    std::size_t index = 2;
    for (std::size_t i = 0; i < 2; ++i) {
      if (equals != std::string_view::npos && protocol == kServerProtocols[i]) index = i;
    }
    if (index == 2 || servers[index]) {
      return std::unexpected(bad_value_error("ProxyServer may name http and https once each"));
    }
    text.remove_prefix(equals + 1);
    auto server = take_server(text);
    if (!server) return std::unexpected(server.error());
    servers[index] = std::move(*server);
    if (text.empty()) break;
    text.remove_prefix(1);  // the ';' that take_server stopped at
  }
  return servers;
}

// The ignore list as one text: entries joined by ';', the three loopback
// entries in a row as "<local>". A backslash escapes the next character
// (an entry holding ';' or '\', or a literal "<local>" entry, is written
// escaped), and a list of one empty entry is a lone backslash, so every
// list reads back as it was.
std::vector<std::string> split_override(std::string_view text) {
  std::vector<std::string> hosts;
  if (text.empty()) return hosts;
  std::string item;
  bool escaped = false;
  // Ends one entry. A backslash anywhere in it sets escaped, so "\<local>" stays a literal entry
  // while "<local>" becomes the three loopback hosts.
  const auto finish = [&] {
    if (!escaped && item == kLocalToken) {
      hosts.insert(hosts.end(), std::begin(kLocalHosts), std::end(kLocalHosts));
    } else {
      hosts.push_back(item);
    }
    item.clear();
    escaped = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      escaped = true;
      if (i + 1 < text.size()) item.push_back(text[++i]);
    } else if (text[i] == ';') {
      finish();
    } else {
      item.push_back(text[i]);
    }
  }
  // The last entry has no ';' after it. A text that ends in ';' therefore yields an empty last
  // entry, just as join_override writes one.
  finish();
  return hosts;
}

std::string join_override(const std::vector<std::string>& hosts) {
  // Without this case the result would be an empty text, which split_override reads as no entries
  // at all.
  if (hosts.size() == 1 && hosts.front().empty()) return "\\";
  std::string out;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i > 0) out.push_back(';');
    // The size test comes first so that the two later entries are read only when they exist.
    const bool local_run = i + 3 <= hosts.size() && hosts[i] == kLocalHosts[0] &&
                           hosts[i + 1] == kLocalHosts[1] && hosts[i + 2] == kLocalHosts[2];
    if (local_run) {
      out.append(kLocalToken);
      // Together with the loop's own step this passes all three: a run at 0 continues at 3.
      i += 2;
      continue;
    }
    if (hosts[i] == kLocalToken) out.push_back('\\');
    for (const char c : hosts[i]) {
      if (c == '\\' || c == ';') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

constexpr std::string_view kAutoMode = "auto";

// Every store works on the one default settings backend of the process, so
// they share one lock, and the context the backend was made in (null until
// adopt_default_settings_backend ran).
struct DefaultBackend {
  std::mutex mutex;
  GMainContext* context = nullptr;
};

DefaultBackend& default_backend() {
  static DefaultBackend backend;  // one per process, as GLib's default backend
  return backend;
}

// Under the lock: lets the backend take in what changed outside since our
// last operation (the keyfile backend reloads its file on the monitor's
// events, which wait in that context).
void take_outside_changes(DefaultBackend& backend) {
  if (backend.context == nullptr) return;
  while (g_main_context_iteration(backend.context, FALSE)) {
  }
}

// The lock for one operation, with the outside changes taken in first.
std::unique_lock<std::mutex> lock_backend() {
  DefaultBackend& backend = default_backend();
  std::unique_lock lock(backend.mutex);
  take_outside_changes(backend);
  return lock;
}

// The mode that writing "manual" replaced, kept in a small file so that it
// survives a crash. Only "auto" is ever recorded: every other mode restores
// to "none" anyway.
class ReplacedModeMemory {
 public:
  // An empty path switches the memory off: nothing is recorded, and remembers_auto stays false.
  explicit ReplacedModeMemory(std::filesystem::path file) : file_(std::move(file)) {}

  bool remembers_auto() const {
    if (file_.empty()) return false;
    std::ifstream in(file_, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    // A missing or unreadable file gives an empty content and so counts as not recorded.
    return content == kAutoMode;
  }

  Result<void> remember_auto() const {
    if (file_.empty()) return {};
    std::error_code ec;
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
    return write_private_file(file_, kAutoMode);
  }

  void forget() const {
    if (file_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(file_, ec);
  }

 private:
  std::filesystem::path file_;
};

class GSettingsProxyStore : public SystemProxyStore {
 public:
  explicit GSettingsProxyStore(std::filesystem::path mode_memory_file)
      : mode_memory_(std::move(mode_memory_file)) {}

  Result<void> open() override {
    const auto lock = lock_backend();
    return check_schemas();
  }

  Result<ProxyValue> read(ProxyValueName name) override {
    const auto lock = lock_backend();
    if (auto ok = check_schemas(); !ok) return std::unexpected(ok.error());
    switch (name) {
      case ProxyValueName::Enable: {
        GObjectRef<GSettings> proxy(g_settings_new(kProxySchema));
        if (!has_user_value(proxy.ptr, "mode")) break;
        return dword_value(get_string(proxy.ptr, "mode") == "manual" ? 1 : 0);
      }
      case ProxyValueName::Server: {
        auto server = read_server();
        if (!server) break;
        return string_value(std::move(*server));
      }
      case ProxyValueName::Override: {
        GObjectRef<GSettings> proxy(g_settings_new(kProxySchema));
        if (!has_user_value(proxy.ptr, "ignore-hosts")) break;
        gchar** list = g_settings_get_strv(proxy.ptr, "ignore-hosts");
        std::vector<std::string> hosts;
        for (gchar** item = list; item != nullptr && *item != nullptr; ++item) {
          hosts.emplace_back(*item);
        }
        g_strfreev(list);
        return string_value(join_override(hosts));
      }
    }
    return std::unexpected(proxy_value_absent_error());
  }

  Result<void> write(ProxyValueName name, const ProxyValue& value) override {
    const auto lock = lock_backend();
    if (auto ok = check_schemas(); !ok) return ok;
    Result<void> result;
    switch (name) {
      case ProxyValueName::Enable: result = write_enable(value); break;
      case ProxyValueName::Server: result = write_server(value); break;
      case ProxyValueName::Override: result = write_override(value); break;
    }
    g_settings_sync();
    return result;
  }

  Result<void> remove(ProxyValueName name) override {
    const auto lock = lock_backend();
    if (auto ok = check_schemas(); !ok) return ok;
    Result<void> result;
    switch (name) {
      case ProxyValueName::Enable:
        result = reset_keys(kProxySchema, {"mode"});
        mode_memory_.forget();
        break;
      case ProxyValueName::Override: result = reset_keys(kProxySchema, {"ignore-hosts"}); break;
      case ProxyValueName::Server: {
        if (!read_server()) {
          result = std::unexpected(proxy_value_absent_error());
          break;
        }
        for (const char* schema : kServerSchemas) reset_server(schema);
        break;
      }
    }
    g_settings_sync();
    return result;
  }

  void broadcast() override {
    // GSettings notifies every listener of the keys itself; flushing makes
    // the change visible to other programs now.
    const auto lock = lock_backend();
    g_settings_sync();
  }

 private:
  Result<void> check_schemas() {
    if (!schema_installed(kProxySchema) || !schema_installed(kHttpSchema) ||
        !schema_installed(kHttpsSchema)) {
      return std::unexpected(missing_schema_error());
    }
    return {};
  }

  // Picks the new mode from the current one and the record. From "auto", switching on records it
  // and sets "manual", and switching off then brings "auto" back. From "none", on gives "manual"
  // and off gives "none" again.
  Result<void> write_enable(const ProxyValue& value) {
    if (value.type != ProxyValueType::Dword || value.data.size() != 4) {
      return std::unexpected(bad_value_error("ProxyEnable takes a 4-byte number only"));
    }
    // Any non-zero byte means on, so the byte order of the number does not matter.
    const bool on = value.data != std::string(4, '\0');
    GObjectRef<GSettings> proxy(g_settings_new(kProxySchema));
    const std::string current = get_string(proxy.ptr, "mode");
    std::string mode = "none";
    if (on) {
      mode = "manual";
      // Switching manual on again while it is on keeps what it replaced.
      if (current == kAutoMode) {
        // Recorded before the mode changes: if this fails, the mode is left as it was, and a crash
        // in between does not lose the automatic mode.
        if (auto kept = mode_memory_.remember_auto(); !kept) return kept;
      } else if (current != "manual") {
        // A record left from earlier would make the next switch-off go to "auto" although this
        // mode was not automatic.
        mode_memory_.forget();
      }
    } else if (current == "manual" && mode_memory_.remembers_auto()) {
      mode = kAutoMode;
    } else if (current == kAutoMode) {
      // Already off for the manual switch: leave the automatic mode alone.
      mode = kAutoMode;
    }
    if (!g_settings_set_string(proxy.ptr, "mode", mode.c_str())) {
      return std::unexpected(refused_error("mode"));
    }
    // Only after the mode was accepted, so that a refused switch-off keeps the record for another
    // try.
    if (!on) mode_memory_.forget();
    return {};
  }

  // "host:port" when http and https agree, else the per-protocol form
  // "http=host:port;https=host:port" of the ones that are set; nothing when
  // neither is.
  static std::optional<std::string> read_server() {
    std::optional<std::string> servers[2];
    for (std::size_t i = 0; i < 2; ++i) {
      GObjectRef<GSettings> settings(g_settings_new(kServerSchemas[i]));
      // A port of the user's without a host of theirs counts too, so that a
      // restore gives it back rather than resetting it.
      if (!has_user_value(settings.ptr, "host") && !has_user_value(settings.ptr, "port")) {
        continue;
      }
      servers[i] =
          format_server(get_string(settings.ptr, "host"), g_settings_get_int(settings.ptr, "port"));
    }
    if (!servers[0] && !servers[1]) return std::nullopt;
    // Two equal servers share the short form. If just one is set the two differ, and the result
    // names its protocol, as in "http=proxy:8080".
    if (servers[0] == servers[1]) return servers[0];
    std::string text;
    for (std::size_t i = 0; i < 2; ++i) {
      if (!servers[i]) continue;
      if (!text.empty()) text.push_back(';');
      text.append(kServerProtocols[i]).append("=").append(*servers[i]);
    }
    return text;
  }

  // One server schema's host and port go out as one change (a delayed
  // settings object applied once): a reader never sees the host of one
  // proxy with the port of another.
  static void reset_server(const char* schema) {
    GObjectRef<GSettings> settings(g_settings_new(schema));
    g_settings_delay(settings.ptr);
    g_settings_reset(settings.ptr, "host");
    g_settings_reset(settings.ptr, "port");
    g_settings_apply(settings.ptr);
  }

  static Result<void> set_server(const char* schema, const HostPort& server) {
    GObjectRef<GSettings> settings(g_settings_new(schema));
    for (const char* key : {"host", "port"}) {
      if (!g_settings_is_writable(settings.ptr, key)) return std::unexpected(refused_error(key));
    }
    g_settings_delay(settings.ptr);
    if (!g_settings_set_string(settings.ptr, "host", server.host.c_str())) {
      g_settings_revert(settings.ptr);
      return std::unexpected(refused_error("host"));
    }
    if (!g_settings_set_int(settings.ptr, "port", server.port)) {
      g_settings_revert(settings.ptr);
      return std::unexpected(refused_error("port"));
    }
    g_settings_apply(settings.ptr);
    return {};
  }

  static Result<void> write_server(const ProxyValue& value) {
    if (value.type != ProxyValueType::String) {
      return std::unexpected(bad_value_error("ProxyServer takes a text only"));
    }
    const auto parsed = parse_servers(value.data);
    if (!parsed) return std::unexpected(parsed.error());
    for (std::size_t i = 0; i < 2; ++i) {
      const std::optional<HostPort>& server = (*parsed)[i];
      if (!server) {
        reset_server(kServerSchemas[i]);
        continue;
      }
      if (auto set = set_server(kServerSchemas[i], *server); !set) return set;
    }
    return {};
  }

  static Result<void> write_override(const ProxyValue& value) {
    if (value.type != ProxyValueType::String) {
      return std::unexpected(bad_value_error("ProxyOverride takes a text only"));
    }
    const std::vector<std::string> hosts = split_override(value.data);
    std::vector<const gchar*> list;
    // These pointers lead into hosts, which must stay unchanged until the call below; the null
    // entry marks the end of the list.
    for (const auto& host : hosts) list.push_back(host.c_str());
    list.push_back(nullptr);
    GObjectRef<GSettings> proxy(g_settings_new(kProxySchema));
    if (!g_settings_set_strv(proxy.ptr, "ignore-hosts", list.data())) {
      return std::unexpected(refused_error("ignore-hosts"));
    }
    return {};
  }

  static Result<void> reset_keys(const char* schema, std::initializer_list<const char*> keys) {
    GObjectRef<GSettings> settings(g_settings_new(schema));
    // The first key alone decides whether the value is present, so the list must not be empty.
    if (!has_user_value(settings.ptr, *keys.begin())) {
      return std::unexpected(proxy_value_absent_error());
    }
    for (const char* key : keys) g_settings_reset(settings.ptr, key);
    return {};
  }

  ReplacedModeMemory mode_memory_;
};

}  // namespace

void adopt_default_settings_backend() {
  DefaultBackend& backend = default_backend();
  std::lock_guard lock(backend.mutex);
  if (backend.context != nullptr) return;
  backend.context = g_main_context_new();  // lives as long as the process
  g_main_context_push_thread_default(backend.context);
  g_object_unref(g_settings_backend_get_default());  // GLib keeps its own reference
  g_main_context_pop_thread_default(backend.context);
}

// Gives the bare store, without the ConfirmingProxyStore that make_gsettings_proxy_store puts
// around it.
std::shared_ptr<SystemProxyStore> make_gsettings_proxy_store_unconfirmed(
    std::filesystem::path mode_memory_file) {
  return std::make_shared<GSettingsProxyStore>(std::move(mode_memory_file));
}

std::shared_ptr<SystemProxyStore> make_gsettings_proxy_store(
    std::filesystem::path mode_memory_file) {
  return std::make_shared<ConfirmingProxyStore>(
      make_gsettings_proxy_store_unconfirmed(std::move(mode_memory_file)));
}

}  // namespace vantrel
