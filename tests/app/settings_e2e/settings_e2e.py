"""What the settings cases share: the program under test on the test's X
server, reached through AT-SPI, and its screenshots.

Environment (set by run-settings-e2e.sh): SETTINGS (the program), SHOTS (the
folder screenshots go to).

Rendering check: a CJK text drawn without a font that has its glyphs comes
out as boxes. `reference_fonts()` writes a fontconfig file that rejects
every font covering Simplified Chinese; a capture of the program under it
is the picture of boxes, and the real capture must differ from it where the
Chinese texts are.
"""
import json
import os
import re
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screenshot  # noqa: E402

WINDOW_TITLE = "Brevanto 设置"
APP_NAME = "brevanto-settings"
WIDTH, HEIGHT = 480, 460
# The header bar with the tab strip, in window pixels.
TAB_STRIP = (0, 0, WIDTH, 50)


class Failure(Exception):
    pass


def stored():
    """The defaults file as the engine and the program share it, {} while unreadable."""
    path = os.path.join(os.environ["XDG_CONFIG_HOME"], "org.brevanto.inputmethod.Brevanto", "defaults.json")
    try:
        with open(path, encoding="utf-8") as source:
            return json.load(source)
    except (OSError, ValueError):
        return {}


def engine_log():
    """What the running engine has logged so far (BREVANTO_LOG_FILE)."""
    with open(os.environ["BREVANTO_LOG_FILE"], encoding="utf-8", errors="replace") as source:
        return source.read()


def check(condition, message):
    if not condition:
        raise Failure(message)


# The waits' deadlines are for a release build; a sanitizer build's
# programs run several times slower (CTest sets the factor).
TIME_SCALE = int(os.environ.get("BREVANTO_TEST_TIME_SCALE", "1"))


def wait_for(what, probe, timeout=10.0, step=0.1, seen=None):
    """Polls probe() until it gives a true value, for at most `timeout`
    seconds (times TIME_SCALE); on time-out the failure says what `seen()`
    found then."""
    timeout *= TIME_SCALE
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            found = f"; found {seen()}" if seen is not None else ""
            raise Failure(f"timed out after {timeout:g} s waiting for {what}{found}")
        time.sleep(step)


def walk(node):
    """Every node under `node`; widgets that go away during the walk (a page
    rebuilding its rows) are left out, not an error."""
    if node is None:
        return
    yield node
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        if child is not None:
            yield from walk(child)


def role(node):
    if node is None:
        return ""
    try:
        return node.get_role_name() or ""
    except gi.repository.GLib.Error:
        return ""


def name(node):
    if node is None:
        return ""
    try:
        return node.get_name() or ""
    except gi.repository.GLib.Error:
        return ""


def find_all(root, role_name=None, text=None):
    return [n for n in walk(root) if (role_name is None or role(n) == role_name)
            and (text is None or name(n) == text)]


def find(root, role_name=None, text=None):
    found = find_all(root, role_name, text)
    return found[0] if found else None


def click(node):
    action = node.get_action_iface()
    check(action is not None and action.get_n_actions() > 0, f"{role(node)} {name(node)!r} has no action")
    action.do_action(0)


def is_showing(node):
    """GTK 4 marks every widget of every page "visible" and none "showing";
    only the widgets drawn now have a size."""
    component = node.get_component_iface()
    if component is None:
        return False
    try:
        extents = component.get_extents(Atspi.CoordType.WINDOW)
    except gi.repository.GLib.Error:
        return False
    return extents.width > 0 and extents.height > 0


# Without a window manager the window sits at the screen's origin, its
# content inside the frame's border.
WINDOW_BORDER = 5


def extents(node):
    return node.get_component_iface().get_extents(Atspi.CoordType.WINDOW)


def press_keys(*keys):
    for key in keys:
        subprocess.run(["xdotool", "key", key], check=True)
        time.sleep(0.08)


def text_of(node):
    """The whole text of a text node, None when it has no text interface."""
    text = node.get_text_iface()
    if text is None:
        return None
    try:
        return text.get_text(0, text.get_character_count())
    except gi.repository.GLib.Error:
        return None


def reference_fonts(folder):
    """A fontconfig file that leaves out every font with Simplified Chinese."""
    files = subprocess.run(["fc-list", ":lang=zh-cn", "file"], capture_output=True, text=True,
                           check=False).stdout.split()
    globs = "".join(f"<glob>{f.rstrip(':')}</glob>" for f in files)
    path = os.path.join(folder, "fonts-without-cjk.conf")
    with open(path, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>'
                  '<include ignore_missing="yes">/etc/fonts/fonts.conf</include>'
                  f"<selectfont><rejectfont>{globs}</rejectfont></selectfont></fontconfig>")
    return path


def only_unattributed_leaks(stderr):
    """Whether a program's error output holds a leak report, and nothing but
    leaks allocated from code in no loaded module (a library that was
    unloaded before the report, or code made at run time): under the
    sanitizers such a report sets the exit status, but says nothing of ours,
    whose every frame is named."""
    if "ERROR: LeakSanitizer: detected memory leaks" not in stderr:
        return False
    for report in re.split(r"\n(?=(?:Direct|Indirect) leak of )", stderr)[1:]:
        frames = re.findall(r"^\s+#\d+ 0x[0-9a-f]+ +(.*)$", report, re.M)
        if not frames or any("<unknown module>" not in f and "_malloc_linux" not in f for f in frames):
            return False
    return True


class Settings:
    """The settings program, started by the case and stopped with it."""

    def __init__(self, extra_env=None, args=(), title=WINDOW_TITLE, program=None):
        env = dict(os.environ)
        env.update(extra_env or {})
        self.process = subprocess.Popen([program or os.environ["SETTINGS"], *args], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # A debug build under the sanitizers, among other tests, starts slowly.
        self.app = wait_for("the settings program on the accessibility bus", self._find_app, timeout=60)
        self.frame = wait_for(f"the window {title!r}", lambda: find(self.app, "frame", title))
        if title != WINDOW_TITLE:
            return  # the installer window has no tabs
        # The strip is walked often; the pages' trees are large.
        self.strip = wait_for("the tab strip", lambda: find(self.frame, "page tab list"))
        wait_for("the tabs", lambda: self.tabs())

    def _find_app(self):
        check(self.process.poll() is None, f"the settings program ended ({self.process.returncode})")
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and name(app) == APP_NAME:
                try:
                    if app.get_process_id() == self.process.pid:
                        return app
                except gi.repository.GLib.Error:
                    pass
        return None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.stderr.read().decode("utf-8", "replace")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def tabs(self):
        return [name(self.strip.get_child_at_index(i)) for i in range(self.strip.get_child_count())
                if role(self.strip.get_child_at_index(i)) == "page tab"]

    def show_tab(self, label):
        tab = next((self.strip.get_child_at_index(i) for i in range(self.strip.get_child_count())
                    if name(self.strip.get_child_at_index(i)) == label), None)
        check(tab is not None, f"no tab {label!r} in {self.tabs()}")
        click(tab)
        wait_for(f"the tab {label!r} to be selected",
                 lambda: tab.get_state_set().contains(Atspi.StateType.SELECTED))
        time.sleep(0.3)  # one frame drawn

    def shown(self, role_name=None, text=None):
        """Nodes of the shown page (and the header) that match."""
        return [n for n in find_all(self.frame, role_name, text) if is_showing(n)]

    def wait_text(self, role_name, text, timeout=10.0):
        return wait_for(f"{role_name} {text!r}", lambda: self.shown(role_name, text), timeout,
                        seen=lambda: f"the {role_name}s shown: {[name(n) for n in self.shown(role_name)]}")

    def click_at(self, node):
        """A real pointer click in the middle of the node (GTK 4 answers few
        AT-SPI actions); the node must be on screen."""
        r = extents(node)
        subprocess.run(["xdotool", "mousemove", str(r.x + WINDOW_BORDER + r.width // 2),
                        str(r.y + WINDOW_BORDER + r.height // 2), "click", "1"], check=True)
        time.sleep(0.3)

    def scroll_into_view(self, node):
        """Turns the wheel over the page until the node is fully in the
        window."""
        subprocess.run(["xdotool", "mousemove", str(WIDTH // 2), str(HEIGHT // 2)], check=True)
        for _ in range(60):
            r = extents(node)
            if r.y >= 60 and r.y + r.height <= HEIGHT - 2 * WINDOW_BORDER:
                return
            subprocess.run(["xdotool", "click", "5" if r.y + r.height > HEIGHT - 2 * WINDOW_BORDER else "4"], check=True)
            time.sleep(0.1)
        raise Failure(f"could not scroll {role(node)} {name(node)!r} into view")

    def choose(self, combo_label, steps):
        """Opens the combo row and moves `steps` items down (up when
        negative) from its selection, then picks."""
        combo = find(self.frame, "combo box", combo_label)
        check(combo is not None, f"no picker {combo_label!r}")
        self.scroll_into_view(combo)
        self.click_at(combo)
        time.sleep(0.4)
        press_keys(*(["Down"] * steps if steps >= 0 else ["Up"] * -steps), "Return")
        time.sleep(0.3)

    def fill(self, entry, text):
        """Puts `text` into the entry through AT-SPI's editable-text
        interface, as an assistive tool does: the cases test what the page
        does with a field's text, not typing, which would go through the
        machine's keyboard handling."""
        self.scroll_into_view(entry)
        editable = entry.get_editable_text_iface()
        check(editable is not None, f"{role(entry)} {name(entry)!r} offers no editable text")
        check(editable.set_text_contents(text), f"the entry {name(entry)!r} refused the text {text!r}")
        wait_for(f"the entry to hold {text!r}", lambda: text_of(entry) == text, timeout=5,
                 seen=lambda: f"{text_of(entry)!r}")

    def press(self, label):
        button = next((b for b in find_all(self.frame, "push button", label) if is_showing(b)), None)
        check(button is not None, f"no button {label!r} on the page")
        self.scroll_into_view(button)
        self.click_at(button)

    def shot(self, file_name):
        path = os.path.join(os.environ["SHOTS"], file_name)
        size = screenshot.capture(WINDOW_TITLE, path)
        check(size == (WIDTH, HEIGHT), f"{file_name}: the window is {size[0]}x{size[1]}, not {WIDTH}x{HEIGHT}")
        return path


def failure_shot():
    """A capture of the settings window as a case failed, its path or why
    there is none."""
    path = os.path.join(os.environ["SHOTS"], f"failed-{os.environ.get('CASE', 'case')}.png")
    try:
        screenshot.capture(WINDOW_TITLE, path)
    except (RuntimeError, gi.repository.GLib.Error) as error:
        return f"no screenshot: {error}"
    return f"screenshot {path}"


def run(case):
    """Runs case() and turns a Failure into the harness's FAILED line, with
    a screenshot of the window as it was."""
    try:
        case()
    except Failure as failure:
        print(f"FAILED: {failure} ({failure_shot()})")
        sys.exit(1)
    print("ok")
