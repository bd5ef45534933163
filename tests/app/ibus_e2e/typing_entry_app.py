#!/usr/bin/python3
# A window with one entry, in GTK 3 or GTK 4, for the typing-order end to
# end test. Return sends the entry: its text is kept and the entry emptied.
#   typing_entry_app.py 3|4 OUT_FILE
# Prints "ready" once the entry has the focus. On SIGUSR1 it writes every
# sent text followed by a line break, then what the entry holds, to OUT_FILE.
import signal
import sys

import gi

version = sys.argv[1]
out_file = sys.argv[2]
gi.require_version("Gtk", "4.0" if version == "4" else "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

sent = []


def on_activate(entry):
    sent.append(entry.get_text())
    entry.set_text("")


def dump():
    with open(out_file + ".part", "w", encoding="utf-8") as f:
        f.write("".join(t + "\n" for t in sent) + entry.get_text())
    import os
    os.replace(out_file + ".part", out_file)
    return GLib.SOURCE_REMOVE


def on_signal():
    GLib.idle_add(dump)
    return GLib.SOURCE_CONTINUE


entry = Gtk.Entry()
entry.connect("activate", on_activate)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, on_signal)


def announce():
    print("ready", flush=True)
    return GLib.SOURCE_REMOVE


if version == "4":
    app = Gtk.Application(application_id=None)

    def on_app_activate(application):
        window = Gtk.ApplicationWindow(application=application, title="BrevantoTyping")
        window.set_default_size(600, 120)
        window.set_child(entry)
        window.present()
        entry.grab_focus()
        GLib.timeout_add(300, announce)

    app.connect("activate", on_app_activate)
    app.run([])
else:
    window = Gtk.Window(title="BrevantoTyping")
    window.set_default_size(600, 120)
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    entry.grab_focus()
    GLib.timeout_add(300, announce)
    Gtk.main()
