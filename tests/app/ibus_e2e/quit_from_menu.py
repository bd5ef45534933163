#!/usr/bin/python3
# Clicks "退出 Brevanto" in the engine's menu as the desktop's panel does:
# owns the panel's bus name (the daemon runs with --panel=disable), waits
# until the daemon has seen it, and passes the click on for the focused
# field. Exits 0 once the click is on its way.
import sys
import time

import gi

gi.require_version("IBus", "1.0")
from gi.repository import IBus  # noqa: E402

IBus.init()
bus = IBus.Bus()
if not bus.is_connected():
    print("quit_from_menu: no IBus")
    sys.exit(1)
panel = IBus.PanelService.new(bus.get_connection())
if bus.request_name(IBus.SERVICE_PANEL, 0) == 0:
    print("quit_from_menu: the panel's name is taken")
    sys.exit(1)
# The daemon takes the new panel on once it hears of the name.
time.sleep(0.5)
panel.property_activate("BrevantoMenu.quit", IBus.PropState.UNCHECKED)
bus.get_connection().flush_sync(None)
time.sleep(0.3)
sys.exit(0)
