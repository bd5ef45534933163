#!/usr/bin/python3
# The GTK window of the learning end-to-end test: a text view holding a few
# lines of earlier text and an entry that is emptied when Return sends it.
# Commands arrive one a line on standard input:
#   focus view|entry   give that widget the keyboard focus
#   stall SECONDS      keep the main loop busy in 0.4 s blocks
#   dump               print "view <text>", "entry <text>", "sent <texts>" and
#                      "selected <text>" (the focused widget's selection), escaped
#   quit
# Prints "ready" once the window is shown, "ok" after each command.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title="BrevantoLearning")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
view = Gtk.TextView()
view.get_buffer().set_text("第一行是以前写的。\n第二行也是。\n")
view.get_buffer().place_cursor(view.get_buffer().get_end_iter())
entry = Gtk.Entry()
sent = []


def on_activate(widget):
    sent.append(widget.get_text())
    widget.set_text("")


entry.connect("activate", on_activate)
box.pack_start(view, True, True, 0)
box.pack_start(entry, False, False, 0)
window.add(box)
window.set_default_size(400, 300)
window.show_all()


def escaped(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n")


def stall(left):
    import time
    time.sleep(0.4)
    if left > 0.4:
        GLib.timeout_add(10, stall, left - 0.4)
    return False


def on_line(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    words = line.split()
    if words[:1] == ["focus"]:
        window.present()
        (view if words[1] == "view" else entry).grab_focus()
    elif words[:1] == ["stall"]:
        GLib.timeout_add(10, stall, float(words[1]))
    elif words[:1] == ["dump"]:
        buffer = view.get_buffer()
        print("view " + escaped(buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), False)))
        print("entry " + escaped(entry.get_text()))
        print("sent " + escaped("|".join(sent)))
        if entry.has_focus():
            bounds = entry.get_selection_bounds()
            chosen = entry.get_text()[bounds[0]:bounds[1]] if bounds else ""
        else:
            bounds = buffer.get_selection_bounds()
            chosen = buffer.get_text(bounds[0], bounds[1], False) if bounds else ""
        print("selected " + escaped(chosen))
    elif words[:1] == ["quit"]:
        Gtk.main_quit()
        return False
    print("ok", flush=True)
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN, on_line)
GLib.timeout_add(300, lambda: print("ready", flush=True) and False)
Gtk.main()
