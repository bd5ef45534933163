#!/usr/bin/env python3
"""A desktop notification server on the session bus that writes each
notification's summary and body, one line each, to FILE and ends after
SECONDS.
  fake-notifications.py FILE SECONDS
"""
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
<arg type="u" direction="out"/></method></interface></node>"""

path, seconds = sys.argv[1], int(sys.argv[2])
loop = GLib.MainLoop()


def on_call(connection, sender, object_path, interface, method, parameters, invocation):
    _, _, _, summary, body, _, _, _ = parameters.unpack()
    with open(path, "a", encoding="utf-8") as f:
        f.write(summary + "\n" + body.replace("\n", " ") + "\n")
    invocation.return_value(GLib.Variant("(u)", (1,)))


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object("/org/freedesktop/Notifications", info, on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                 on_bus, lambda *a: open(path + ".ready", "w").close(), lambda *a: loop.quit())
GLib.timeout_add_seconds(seconds, loop.quit)
loop.run()
