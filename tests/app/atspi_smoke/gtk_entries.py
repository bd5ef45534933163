#!/usr/bin/python3
# A GTK 3 window with a text entry (caret after the third character) and a
# password entry, for reading over AT-SPI. Prints "ready" once shown and
# quits by itself after 20 seconds.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title="Brevanto AT-SPI smoke")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
label = Gtk.Label(label="会议纪要：周三下午讨论预算")
entry = Gtk.Entry()
entry.set_text("你好😀world")
secret = Gtk.Entry()
secret.set_visibility(False)
secret.set_text("hunter2")
box.pack_start(label, False, False, 0)
box.pack_start(entry, False, False, 0)
box.pack_start(secret, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()


def ready():
    window.present()
    entry.grab_focus()
    entry.select_region(3, 3)
    entry.set_position(3)
    print("ready", flush=True)
    return False


GLib.timeout_add(300, ready)
GLib.timeout_add_seconds(20, Gtk.main_quit)
Gtk.main()
sys.exit(0)
