#!/usr/bin/python3
"""Desktop notification test server (org.freedesktop.Notifications).

Run with Debian's /usr/bin/python3 (it carries GLib's Gio). Connects to the
session bus named by DBUS_SESSION_BUS_ADDRESS, owns the notification service's
name, prints "READY" once it does, then one line per notification:
    NOTIFY <id> <replaces_id> <json [app_name, summary, body, expire_timeout]>
It serves until SIGTERM or until --lifetime seconds have passed.
"""
import argparse
import json
import signal
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()
    loop = GLib.MainLoop()
    last = [0]

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app, replaces, _icon, summary, body, _actions, _hints, timeout = params.unpack()
            last[0] += 1
            ident = replaces or last[0]
            print("NOTIFY %d %d %s" % (ident, replaces, json.dumps([app, summary, body, timeout])), flush=True)
            invocation.return_value(GLib.Variant("(u)", (ident,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "pelmora", "1", "1.2")))
        else:
            invocation.return_value(None)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object("/org/freedesktop/Notifications", info, on_call, None, None)

    def acquired(*_):
        print("READY", flush=True)

    def lost(*_):
        print("name not acquired", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                                   acquired, lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.timeout_add(int(args.lifetime * 1000), loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
