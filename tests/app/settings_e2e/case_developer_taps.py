#!/usr/bin/python3
"""The version stamp at the foot of the permission tab: seven quick clicks
add the developer tab live, whose rows show the running engine's raw state;
its switch-off button takes the tab away again. On the way: the onboarding
dialog opens from the permission tab and closes with "完成". Screenshots of
the permission tab, the onboarding dialog and the developer tab."""
import os
import subprocess
import time

from settings_e2e import Settings, check, find_all, name, role, wait_for, is_showing
import screenshot

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

ONBOARDING = "把 Brevanto 添加为系统输入法"
SIX = ["输入", "语音", "模型", "账号", "词典", "权限"]


def tabs_now(settings):
    """The tabs, or none while the tree changes under the walk."""
    try:
        return settings.tabs()
    except gi.repository.GLib.Error:
        return None


def hint_seen(settings, text):
    """Whether the short-lived hint was seen; a miss is only noted."""
    try:
        settings.wait_text("label", text, timeout=2.5)
        return True
    except Exception as missed:  # the harness's Failure, or the tree changing
        print(f"note: the hint {text!r} was not seen in time ({missed})")
        return False


def press(root, label):
    button = wait_for(f"the button {label!r}", lambda: next(
        (n for n in find_all(root, None, label) if role(n) in ("push button", "button") and is_showing(n)), None))
    button.get_action_iface().do_action(0)


def click_at(node, times):
    """Clicks the middle of `node` with the X pointer (a label has no action)."""
    extents = node.get_component_iface().get_extents(Atspi.CoordType.WINDOW)
    window = screenshot.window_id("Brevanto 设置")
    x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
    subprocess.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y)], check=True)
    for _ in range(times):
        subprocess.run(["xdotool", "click", "1"], check=True)
        time.sleep(0.15)


def case():
    shots = os.environ["SHOTS"]
    with Settings() as settings:
        settings.show_tab("权限")
        settings.wait_text("label", "辅助功能")
        wait_for("the input method's state", lambda: not settings.shown("label", "正在检查输入法在系统里的状态…"))
        settings.shot("permission.png")

        press(settings.frame, "重新运行安装向导")
        dialog = wait_for("the dialog on the accessibility bus", lambda: next(
            (w for w in (settings.app.get_child_at_index(i) for i in range(settings.app.get_child_count()))
             if w is not None and name(w) == ONBOARDING), None))
        wait_for("the onboarding dialog", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", ONBOARDING], capture_output=True).returncode == 0)
        time.sleep(0.5)  # drawn
        size = screenshot.capture(ONBOARDING, os.path.join(shots, "onboarding.png"))
        check(size == (440, 400), f"the onboarding dialog is {size}")
        check(any(name(n) == "4. 切过来打字" for n in find_all(dialog, "label")), "the fourth step is missing")
        press(dialog, "完成")
        wait_for("the dialog to close", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", ONBOARDING], capture_output=True).returncode != 0)

        stamp = wait_for("the version stamp", lambda: next(
            (n for n in settings.shown("label") if name(n).startswith("Brevanto 0.1.0")), None))
        check("开发者" not in settings.tabs(), "developer mode was on before the taps")
        # Seven clicks in one run: a wait between them (a walk of the tree
        # on a loaded machine) could break the run. The hint lasts 2.5 s,
        # shorter than a walk may take, so it is looked for, but only the
        # tab it announces must come (the hints' texts and timing are the
        # model's tests).
        click_at(stamp, 7)
        hint_seen(settings, "开发者工具已开启")
        wait_for("the developer tab", lambda: "开发者" in (tabs_now(settings) or []))
        settings.show_tab("开发者")
        line = wait_for("the engine's status line", lambda: next(
            (n for n in settings.shown("label") if name(n).startswith("LLM：")), None))
        check(not settings.shown("label", "unavailable(engineNotRunning)"), "the page did not reach the engine")
        settings.wait_text("label", "正式")
        settings.shot("developer.png")
        check(name(line) != "", "empty status line")
        press(settings.frame, "关闭开发者工具")
        wait_for("the developer tab to go", lambda: tabs_now(settings) == SIX)
        check(settings.process.poll() is None, "the settings program ended with the developer tab")


if __name__ == "__main__":
    from settings_e2e import run
    run(case)
