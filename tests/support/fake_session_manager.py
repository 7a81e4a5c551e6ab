#!/usr/bin/env python3
"""A minimal org.gnome.SessionManager on the session bus, for logout tests.

Run with DBUS_SESSION_BUS_ADDRESS set to the test's bus. Prints one line per
event on standard output:
    READY <pid>
    REGISTERED <app id> <startup id, or - when empty> <client object path>
    RESPONSE <QueryEndSession|EndSession> <client object path> <is_ok as true/false>
             <reason, or ->
Signals drive the session's end, as gnome-session does at a logout:
    SIGUSR1  QueryEndSession to every client, then, once each has answered,
             EndSession; the RESPONSE lines follow the answers
    SIGUSR2  Stop to every client
Runs until it is ended by a signal, or for at most 10 minutes.
"""
import os
import signal
import sys

from gi.repository import Gio, GLib

MANAGER = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
  </interface>
</node>
"""
CLIENT = """
<node>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg type="b" direction="in"/><arg type="s" direction="in"/>
    </method>
    <signal name="Stop"/>
    <signal name="QueryEndSession"><arg type="u"/></signal>
    <signal name="EndSession"><arg type="u"/></signal>
    <signal name="CancelEndSession"/>
  </interface>
</node>
"""
PRIVATE = "org.gnome.SessionManager.ClientPrivate"

clients = []  # object paths
phase = {"name": None, "waiting": set()}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    manager = Gio.DBusNodeInfo.new_for_xml(MANAGER).interfaces[0]
    client = Gio.DBusNodeInfo.new_for_xml(CLIENT).interfaces[0]

    def emit_all(signal_name, args):
        for path in clients:
            bus.emit_signal(None, path, PRIVATE, signal_name, args)

    def begin(name):
        phase["name"] = name
        phase["waiting"] = set(clients)
        emit_all(name, GLib.Variant("(u)", (0,)))

    def on_client_call(connection, sender, path, interface, method, params, invocation):
        is_ok, reason = params.unpack()
        invocation.return_value(None)
        say("RESPONSE %s %s %s %s" % (phase["name"], path, "true" if is_ok else "false",
                                      reason or "-"))
        phase["waiting"].discard(path)
        if phase["name"] == "QueryEndSession" and not phase["waiting"]:
            begin("EndSession")

    def on_manager_call(connection, sender, path, interface, method, params, invocation):
        app_id, startup_id = params.unpack()
        client_path = "/org/gnome/SessionManager/Client%d" % (len(clients) + 1)
        bus.register_object(client_path, client, on_client_call, None, None)
        clients.append(client_path)
        invocation.return_value(GLib.Variant("(o)", (client_path,)))
        say("REGISTERED %s %s %s" % (app_id, startup_id or "-", client_path))

    bus.register_object("/org/gnome/SessionManager", manager, on_manager_call, None, None)

    def ready(*_):
        say("READY %d" % os.getpid())

    Gio.bus_own_name_on_connection(bus, "org.gnome.SessionManager", Gio.BusNameOwnerFlags.NONE,
                                   ready, lambda *_: loop.quit())

    def logout():
        begin("QueryEndSession")
        return True

    def stop():
        emit_all("Stop", None)
        return True

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, logout)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, stop)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.timeout_add_seconds(600, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
