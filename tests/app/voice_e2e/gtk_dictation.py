#!/usr/bin/python3
# A GTK 3 window with one empty, focused entry. Prints "ready" once shown,
# then "text ..." on every change of the entry; quits by itself after 80
# seconds.
import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title="Brevanto dictation")
entry = Gtk.Entry()
entry.connect("changed", lambda e: print("text " + e.get_text(), flush=True))
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.show_all()


def ready():
    window.present()
    entry.grab_focus()
    print("ready", flush=True)
    return False


GLib.timeout_add(300, ready)
GLib.timeout_add_seconds(80, Gtk.main_quit)
Gtk.main()
