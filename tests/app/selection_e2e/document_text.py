#!/usr/bin/python3
# The document of a text editor over AT-SPI: the first unnamed text view of
# the application with process PID (gedit's search entries are named).
#   document_text.py PID get
#       prints the text
#   document_text.py PID set TEXT
#       replaces the whole text
#   document_text.py PID settle OLD SECONDS QUIET
#       waits up to SECONDS for the text to differ from OLD, then QUIET
#       seconds more (a late second write lands within them), and prints
#       the text then
# Exits 1, saying so, when the application or its text view is not found
# within 10 seconds.
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find_view(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        stack = [app]
        while stack:
            node = stack.pop()
            if (node.get_role() == Atspi.Role.TEXT and "EditableText" in node.get_interfaces() and
                    not node.get_name()):
                return node
            stack.extend(c for c in (node.get_child_at_index(k) for k in range(node.get_child_count())) if c)
    return None


pid = int(sys.argv[1])
deadline = time.monotonic() + 10
view = find_view(pid)
while view is None and time.monotonic() < deadline:
    time.sleep(0.2)
    view = find_view(pid)
if view is None:
    print(f"no text view in process {pid} after 10 s", file=sys.stderr)
    sys.exit(1)


def text():
    return Atspi.Text.get_text(view, 0, -1)


command = sys.argv[2]
if command == "get":
    print(text())
elif command == "set":
    Atspi.EditableText.set_text_contents(view, sys.argv[3])
elif command == "settle":
    old, seconds, quiet = sys.argv[3], float(sys.argv[4]), float(sys.argv[5])
    deadline = time.monotonic() + seconds
    while text() == old and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(quiet)
    print(text())
