#!/usr/bin/python3
# The window the live cases type into: one GTK 3 entry (IBus reaches it
# through its input-method module). Commands on standard input, one a line:
#   clear    empty the entry and focus it (no text around the caret, so
#            nothing earlier sways the conversion)
#   dump     print "entry <text>"
#   quit
# Prints "ready" once shown and "ok" after each command.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title="BrevantoTyping")
entry = Gtk.Entry()
window.add(entry)
window.set_default_size(300, 40)
window.show_all()


def on_line(source, condition):
    line = sys.stdin.readline().strip()
    if not line or line == "quit":
        Gtk.main_quit()
        return False
    if line == "clear":
        window.present()
        entry.set_text("")
        entry.grab_focus()
    elif line == "dump":
        print("entry " + entry.get_text().replace("\n", "\\n"))
    print("ok", flush=True)
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN, on_line)
GLib.timeout_add(300, lambda: print("ready", flush=True) and False)
Gtk.main()
