#!/usr/bin/python3
# A GTK 3 window with a focused entry that registers with the accessibility
# bus, says "ready", and then stops answering: its main loop sleeps, so
# every accessibility call into it waits out the caller's time-out.
import sys
import time

import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk

window = Gtk.Window(title="hanging")
entry = Gtk.Entry()
entry.set_text("今天天气")
window.add(entry)
window.show_all()
entry.grab_focus()


def hang():
    print("ready", flush=True)
    time.sleep(float(sys.argv[1]) if len(sys.argv) > 1 else 600)
    Gtk.main_quit()
    return False


GLib.timeout_add(1500, hang)
Gtk.main()
