#!/usr/bin/python3
"""Screenshots of a window on the test's X server, and the checks the
settings cases make of them.

    screenshot.py OUT.png NAME   saves the visible window titled NAME and
                                 prints "WIDTHxHEIGHT"

As a module: capture(name, path) -> (width, height); differing_pixels(a, b,
box) counts the pixels that differ between two captures inside box
(x, y, width, height).
"""
import subprocess
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, GdkX11  # noqa: E402


def window_id(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           capture_output=True, text=True, check=False).stdout.split()
    if not found:
        raise RuntimeError(f"no visible window named {name!r}")
    return int(found[-1])


def capture(name, path):
    display = Gdk.Display.get_default()
    window = GdkX11.X11Window.foreign_new_for_display(display, window_id(name))
    width, height = window.get_width(), window.get_height()
    pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, width, height)
    if pixbuf is None:
        raise RuntimeError(f"could not read the window {name!r}")
    pixbuf.savev(path, "png", [], [])
    return width, height


def differing_pixels(path_a, path_b, box=None):
    a = GdkPixbuf.Pixbuf.new_from_file(path_a)
    b = GdkPixbuf.Pixbuf.new_from_file(path_b)
    if (a.get_width(), a.get_height()) != (b.get_width(), b.get_height()):
        return a.get_width() * a.get_height()
    x0, y0, w, h = box or (0, 0, a.get_width(), a.get_height())
    channels, stride = a.get_n_channels(), a.get_rowstride()
    pa, pb = a.get_pixels(), b.get_pixels()
    count = 0
    for y in range(y0, min(y0 + h, a.get_height())):
        row = y * stride
        for x in range(x0, min(x0 + w, a.get_width())):
            at = row + x * channels
            if pa[at:at + 3] != pb[at:at + 3]:
                count += 1
    return count


if __name__ == "__main__":
    size = capture(sys.argv[2], sys.argv[1])
    print(f"{size[0]}x{size[1]}")
