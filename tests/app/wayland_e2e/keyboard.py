#!/usr/bin/python3
# Keys into the headless GNOME session as a keyboard sends them, through
# mutter's remote-desktop virtual keyboard: one session for the whole test
# (the first event of a new one can be lost). Reads commands on stdin:
#   type TEXT MS      each character pressed and released, MS apart
#   key A+B+...       a combination (keysym names), pressed in order
#   sleep MS
# and prints "done" after each.
import sys
import time

import gi

from gi.repository import Gio, GLib  # noqa: E402

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
NAME = "org.gnome.Mutter.RemoteDesktop"


def call(path, interface, method, args=None, reply=None):
    return bus.call_sync(NAME, path, interface, method, args, reply, Gio.DBusCallFlags.NONE, 5000, None)


session = call("/org/gnome/Mutter/RemoteDesktop", NAME, "CreateSession", None,
               GLib.VariantType.new("(o)")).unpack()[0]
call(session, NAME + ".Session", "Start")

KEYSYMS = {"space": 0x20, "Return": 0xff0d, "Tab": 0xff09, "Alt_L": 0xffe9, "Control_L": 0xffe3,
           "Shift_L": 0xffe1, "Super_L": 0xffeb, "BackSpace": 0xff08, "Escape": 0xff1b}


def keysym(name):
    if name in KEYSYMS:
        return KEYSYMS[name]
    if len(name) == 1:
        return ord(name)
    raise ValueError(name)


def send(sym, pressed):
    # Not waited for: the keys keep their pace, as a keyboard's would.
    bus.call(NAME, session, NAME + ".Session", "NotifyKeyboardKeysym", GLib.Variant("(ub)", (sym, pressed)),
             None, Gio.DBusCallFlags.NONE, 5000, None, None, None)
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def pause(ms):
    deadline = time.monotonic() + ms / 1000
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while context.iteration(False):
            pass
        time.sleep(0.002)


send(keysym("Shift_L"), False)  # the session's first event, which may be lost
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "type":
        for ch in words[1].replace("_", " "):
            send(keysym("space" if ch == " " else ch), True)
            send(keysym("space" if ch == " " else ch), False)
            pause(int(words[2]))
    elif words[0] == "key":
        syms = [keysym(n) for n in words[1].split("+")]
        for s in syms:
            send(s, True)
            pause(15)
        for s in reversed(syms):
            send(s, False)
            pause(15)
    elif words[0] == "sleep":
        pause(int(words[1]))
    print("done", flush=True)
call(session, NAME + ".Session", "Stop")
