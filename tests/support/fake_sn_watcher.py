#!/usr/bin/env python3
"""A minimal StatusNotifierWatcher on the session bus, for tray tests.

Run inside `dbus-run-session`. Prints one line per event on standard output:
    READY <pid> <bus address>
    ITEM <sender unique name> <object path or service name the item gave>
and runs until it is ended by a signal, or for at most 10 minutes (or
FAKE_WATCHER_SECONDS).

SIGUSR1 restarts the watcher as a desktop shell's restart does: the name is
given up (its items forgotten) and taken again a moment later. With
`--no-watcher` it never takes the name: a bus with no tray host on it.
"""
import os
import signal
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        entry = sender + (service if service.startswith("/") else "")
        items.append(entry)
        say("ITEM %s %s" % (sender, service))
        connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (entry,)))
    invocation.return_value(None)


def on_get(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)

    def ready(*_):
        say("READY %d %s" % (os.getpid(), os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")))

    def lost(*_):
        loop.quit()

    def own(acquired):
        return Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                                              Gio.BusNameOwnerFlags.NONE, acquired, lost)

    if "--no-watcher" in sys.argv:
        GLib.idle_add(ready)
    else:
        owner = [own(ready)]

        def take_again():
            owner[0] = own(None)
            return False

        def restart():
            Gio.bus_unown_name(owner[0])
            items.clear()
            GLib.timeout_add(300, take_again)
            return True

        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, restart)
    GLib.timeout_add_seconds(int(os.environ.get("FAKE_WATCHER_SECONDS", "600")), loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
