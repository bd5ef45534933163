#!/usr/bin/python3
# A GTK 4 window with an entry and, below it, a text view in a scrolled
# window that has the focus, caret at the end of its text, for the focus
# search over AT-SPI. Prints "ready" once shown and quits by itself after
# 20 seconds.
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

app = Gtk.Application(application_id="org.brevanto.Gtk4TextView")


def activate(application):
    window = Gtk.ApplicationWindow(application=application, title="Brevanto GTK 4 text view")
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    entry = Gtk.Entry()
    entry.set_text("标题")
    scrolled = Gtk.ScrolledWindow()
    scrolled.set_vexpand(True)
    view = Gtk.TextView()
    view.get_buffer().set_text("会议纪要：周三")
    scrolled.set_child(view)
    box.append(entry)
    box.append(scrolled)
    window.set_child(box)
    window.present()

    def ready():
        view.grab_focus()
        buffer = view.get_buffer()
        buffer.place_cursor(buffer.get_end_iter())
        print("ready", flush=True)
        return False

    GLib.timeout_add(300, ready)
    GLib.timeout_add_seconds(20, application.quit)


app.connect("activate", activate)
app.run([])
sys.exit(0)
