#!/usr/bin/python3
# A native Wayland GTK 4 window with a text view in a scrolled window, for
# the Wayland session test. Writes the view's text to OUT after every
# change (a line "text ..." per change) and "active"/"inactive" to OUT.focus
# as the compositor gives and takes its focus, prints "ready NAME" once it
# has the focus, and quits by itself after 120 seconds.
#   gtk4_window.py NAME OUT
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

name, out = sys.argv[1], sys.argv[2]
read_clipboard = len(sys.argv) > 3 and sys.argv[3] == "clipboard"
app = Gtk.Application(application_id="org.brevanto.WaylandTest." + name)


def activate(application):
    window = Gtk.ApplicationWindow(application=application, title="Brevanto " + name)
    window.set_default_size(500, 300)
    scrolled = Gtk.ScrolledWindow()
    view = Gtk.TextView()
    buffer = view.get_buffer()
    scrolled.set_child(view)
    window.set_child(scrolled)

    def changed(_buffer):
        with open(out, "a", encoding="utf-8") as f:
            f.write("text " + buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True) + "\n")

    buffer.connect("changed", changed)

    def activity(_window, _param):
        with open(out + ".focus", "a", encoding="utf-8") as f:
            f.write(("active" if window.is_active() else "inactive") + "\n")

    window.connect("notify::is-active", activity)
    window.present()
    view.grab_focus()

    def pasted(clipboard, result):
        try:
            text = clipboard.read_text_finish(result)
        except GLib.Error:
            text = None
        with open(out, "a", encoding="utf-8") as f:
            f.write("clipboard " + (text or "") + "\n")

    def ready():
        if not window.is_active():
            return True
        print("ready " + name, flush=True)
        if read_clipboard:
            clipboard = window.get_clipboard()
            clipboard.read_text_async(None, pasted)
        return False

    GLib.timeout_add(100, ready)
    GLib.timeout_add_seconds(120, application.quit)


app.connect("activate", activate)
app.run([])
