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
// A server schema's host and port change together, as one change of the
// settings backend (a delayed settings object, applied once), so a reader
// on dconf or the keyfile never sees the host of one proxy with the port of
// another; http goes before https. The order of the three values is the
// caller's: the switch-on writes the mode last, a restore first.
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

// Makes GLib's default settings backend now, inside a main context of this
// module's own that only the stores iterate, under the lock they share, at
// the start of each operation. GLib's keyfile settings backend (used by the
// tests, and by desktops without dconf) reloads its file on change
// notifications in the context it was made in: left to the main loop, a
// reload could run during a write of ours from a worker thread, put an older
// file back in memory and lose keys at the next write; never run, it would
// not see a change the user made since start-up. Taken in at the start of
// our operations, outside changes are seen and never race our writes. dconf,
// the usual desktop backend, reads live either way. Call it first thing in
// the program, before anything uses GSettings; without it the backend lives
// in the context of whoever used it first.
void adopt_default_settings_backend();

// The bare backend; writes are not read back. An empty `mode_memory_file`
// keeps no memory of the replaced mode.
std::shared_ptr<SystemProxyStore> make_gsettings_proxy_store_unconfirmed(
    std::filesystem::path mode_memory_file = {});

// The backend as the program uses it: every write is read back through a
// fresh settings object and fails when the desktop dropped it.
std::shared_ptr<SystemProxyStore> make_gsettings_proxy_store(
    std::filesystem::path mode_memory_file = {});

}  // namespace vantrel
