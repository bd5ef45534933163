#!/usr/bin/python3
# Stands in for the desktop's panel (the daemon runs with --panel=disable):
# owns the panel's bus name and prints "aux TEXT" for every auxiliary text
# the engine shows, where its dictation hints appear; quits by itself after
# 80 seconds.
import sys

import gi

gi.require_version("IBus", "1.0")
from gi.repository import GLib, IBus  # noqa: E402

IBus.init()
bus = IBus.Bus()
if not bus.is_connected():
    print("aux_text_panel: no IBus", flush=True)
    sys.exit(1)
panel = IBus.PanelService.new(bus.get_connection())
panel.connect("update-auxiliary-text", lambda _panel, text, _visible: print("aux " + text.get_text(), flush=True))
if bus.request_name(IBus.SERVICE_PANEL, 0) == 0:
    print("aux_text_panel: the panel's name is taken", flush=True)
    sys.exit(1)
print("panel ready", flush=True)
loop = GLib.MainLoop()
GLib.timeout_add_seconds(80, loop.quit)
loop.run()
