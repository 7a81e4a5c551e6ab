#pragma once
// The desktop's proxy setting through GSettings, schema
// org.gnome.system.proxy:
//
//   ProxyEnable    mode: "manual" reads as 1, any other mode as 0; writing
//                  1 sets "manual", 0 sets "none" -- or "auto" when the mode
//                  that writing 1 replaced was "auto" (see below)
//   ProxyServer    "host:port" <-> http and https host and port; when the
//                  two differ, or only one is set, "http=host:port;https=
//                  host:port" with the ones that are set, so a restore gives
//                  both back. The host may be empty (":8080") and the port 0;
//                  a host holding one of ":;=[]\" (an IPv6 address) is written
//                  in brackets, with '\' and ']' escaped by a backslash
//   ProxyOverride  "a;b" <-> ignore-hosts; "<local>" stands for the three
//                  entries localhost, 127.0.0.0/8 and ::1 in a row; a
//                  backslash escapes the next character ("\;", "\\",
//                  "\<local>" for a literal entry), "" is the empty list and a
//                  lone "\" the list of one empty entry
//
// Every text the backend reads is written back to the same key values, so a
// snapshot of the user's setting round-trips exactly. A value is absent
// while its keys hold no value of the user's (the schema default applies);
// removing resets the keys. Only Dword (4 bytes) and String values can be
// stored. The GSettings backend is chosen by GLib from
// the environment (GSETTINGS_BACKEND, XDG_CONFIG_HOME for "keyfile"), read
// on first use.
//
// The desktop keeps the automatic (PAC) mode in the same key as the manual
// switch, so switching manual on and off again would lose a user's automatic
// configuration. When a `mode_memory_file` is given, writing 1 over "auto"
// records "auto" there (0600), and the next write of 0 sets "auto" again and
// deletes the file. The file outlives a crash, so the recovery at the next
// start brings the automatic mode back too.

#include <filesystem>
#include <memory>

#include "platform/system_proxy/system_proxy.hpp"

namespace vantrel {

// The bare backend; writes are not read back. An empty `mode_memory_file`
// keeps no memory of the replaced mode.
std::shared_ptr<SystemProxyStore> make_gsettings_proxy_store_unconfirmed(
    std::filesystem::path mode_memory_file = {});

// The backend as the program uses it: every write is read back through a
// fresh settings object and fails when the desktop dropped it.
std::shared_ptr<SystemProxyStore> make_gsettings_proxy_store(
    std::filesystem::path mode_memory_file = {});

}  // namespace vantrel
