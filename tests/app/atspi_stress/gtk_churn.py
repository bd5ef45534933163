#!/usr/bin/python3
# A GTK 3 application that keeps its accessibility tree moving: every tick
# it opens a window (an entry, a text view, labels), changes the text of the
# others, moves the focus and closes the oldest, so readers meet windows
# and elements that appear and vanish under them. Prints "ready" once its
# first window is shown; quits after the seconds given (default 30).
import random
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

lifetime = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
rng = random.Random()
windows = []
words = ["今天下午开会", "我们讨论预算", "hello world", "明天见", "会议纪要", "😀表情", ""]


def open_window():
    window = Gtk.Window(title="churn %d" % rng.randrange(1000))
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    for _ in range(rng.randrange(1, 4)):
        box.pack_start(Gtk.Label(label=rng.choice(words)), False, False, 0)
    entry = Gtk.Entry()
    entry.set_text(rng.choice(words))
    view = Gtk.TextView()
    view.get_buffer().set_text("\n".join(rng.choice(words) for _ in range(rng.randrange(1, 6))))
    box.pack_start(entry, False, False, 0)
    box.pack_start(view, True, True, 0)
    window.add(box)
    window.show_all()
    window.present()
    (entry if rng.random() < 0.5 else view).grab_focus()
    windows.append((window, entry, view))


def tick():
    if len(windows) < 4 or rng.random() < 0.3:
        open_window()
    for _, entry, view in windows:
        if rng.random() < 0.5:
            entry.set_text(entry.get_text() + rng.choice(words))
            entry.set_position(-1)
        if rng.random() < 0.3:
            view.get_buffer().insert_at_cursor(rng.choice(words))
    if len(windows) > 4:
        window, _, _ = windows.pop(0)
        window.destroy()
    if windows and rng.random() < 0.5:
        window, entry, view = rng.choice(windows)
        window.present()
        (entry if rng.random() < 0.5 else view).grab_focus()
    return True


open_window()
print("ready", flush=True)
GLib.timeout_add(40, tick)
GLib.timeout_add(int(lifetime * 1000), Gtk.main_quit)
Gtk.main()
