#pragma once
// The desktop's proxy setting through GSettings, schema
// org.gnome.system.proxy:
//
//   ProxyEnable    mode: "manual" reads as 1, any other mode as 0; writing
//                  1 sets "manual", 0 sets "none"
//   ProxyServer    "host:port" <-> http and https host and port (a host with
//                  ':' is written in brackets)
//   ProxyOverride  "a;b" <-> ignore-hosts; "<local>" stands for the three
//                  entries localhost, 127.0.0.0/8 and ::1
//
// A value is absent while its key holds no value of the user's (the schema
// default applies); removing resets the keys. Only Dword (4 bytes) and
// String values can be stored. The GSettings backend is chosen by GLib from
// the environment (GSETTINGS_BACKEND, XDG_CONFIG_HOME for "keyfile"), read
// on first use.

#include <memory>

#include "platform/system_proxy/system_proxy.hpp"

namespace vantrel {

// The bare backend; writes are not read back.
std::shared_ptr<SystemProxyStore> make_gsettings_proxy_store_unconfirmed();

// The backend as the program uses it: every write is read back through a
// fresh settings object and fails when the desktop dropped it.
std::shared_ptr<SystemProxyStore> make_gsettings_proxy_store();

}  // namespace vantrel
