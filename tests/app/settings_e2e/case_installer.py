#!/usr/bin/python3
"""The installer window as the first screen of a fresh home: with no engine
running and an ibus-daemon (started as a desktop starts it) that does not
know Brevanto, brevanto-settings opens on "安装 Brevanto". Return presses
安装, its default action: the engine is copied into the home's install
folder, the daemon reads its component and enables it; the window reaches
its done phase, the installed copy's --verify reports it registered and
enabled, and 完成 ends the program. Before that, a lone copy of the program
(no engine beside it) fails to install, says so, and 退出 ends it."""
import os
import shutil
import subprocess
import sys

import screenshot
from settings_e2e import Settings, check, only_unattributed_leaks, find_all, is_showing, press_keys, run, wait_for

TITLE = "安装 Brevanto"
# GSettings in the private home, where the daemon and the programs share it;
# under the sanitizers, the desktop libraries' leaks at exit are theirs.
ENV = {"GSETTINGS_BACKEND": "keyfile",
       "LSAN_OPTIONS": "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan-desktop.supp")}
COPY_FAILED = "没能把 Brevanto 装到输入法目录里。可能是磁盘权限，也可能那个位置已经有一份打不开的旧版本。"
ENABLED = "Brevanto: registered=YES parent_enabled=true mode_enabled=true selected=false id=brevanto"


def engine_runs():
    reply = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                            "org.brevanto.inputmethod.Brevanto.Engine"], capture_output=True, text=True, check=False)
    return "true" in reply.stdout


def daemon_answers():
    return subprocess.run(["ibus", "list-engine"], capture_output=True, check=False).returncode == 0


def button(window, label):
    return wait_for(f"the button {label!r}",
                    lambda: next((b for b in find_all(window.frame, "push button", label) if is_showing(b)), None))


def ended(window, label):
    try:
        status = window.process.wait(10)
    except subprocess.TimeoutExpired:
        status = None
    errors = window.stop()
    if status == 1 and only_unattributed_leaks(errors):
        print(f"{label}: the program ended; its sanitizer named only leaks from code in no module")
        return
    check(status == 0, f"{label} did not end the program ({status}): {errors[-3000:]}")


def case():
    env = dict(os.environ, **ENV)
    subprocess.run([os.environ["ENGINE"], "--quit"], env=env, check=False)
    wait_for("the engine to end", lambda: not engine_runs())
    subprocess.run(["ibus-daemon", "--panel=disable", "--daemonize", "--replace"], env=env, check=True)
    wait_for("the new ibus-daemon", daemon_answers)

    # A copy of the settings program with no engine beside it: the install
    # fails, says why, and 退出 ends the program.
    lonely = os.path.join(os.environ["HOME"], "lonely")
    os.makedirs(lonely)
    shutil.copy2(os.environ["SETTINGS"], lonely)
    with Settings(ENV, title=TITLE, program=os.path.join(lonely, os.path.basename(os.environ["SETTINGS"]))) as failing:
        button(failing, "安装")
        subprocess.run(["xdotool", "mousemove", "260", "200"], check=True)
        press_keys("Return")
        failing.wait_text("label", "安装失败", timeout=30)
        failing.wait_text("label", COPY_FAILED)
        subprocess.run([sys.executable, screenshot.__file__, os.path.join(os.environ["SHOTS"], "installer-failed.png"),
                        TITLE], check=True, stdout=subprocess.DEVNULL)
        button(failing, "重试")
        failing.click_at(button(failing, "退出"))
        ended(failing, "退出")

    with Settings(ENV, title=TITLE) as installer:
        installer.wait_text("label", "注册并启用「Brevanto」输入源")
        folder = os.path.join(os.environ["HOME"], ".local", "lib", "brevanto")
        installer.wait_text("label", f"把 Brevanto 复制到 {folder}（若已存在则先退出正在运行的旧版本再替换）")
        width, _ = screenshot.capture(TITLE, os.path.join(os.environ["SHOTS"], "installer-ready.png"))
        check(width >= 520, f"the installer window is {width} wide")
        # Return presses 安装 (the pointer over the window gives it the keys).
        button(installer, "安装")
        subprocess.run(["xdotool", "mousemove", "260", "200"], check=True)
        press_keys("Return")
        installer.wait_text("label", "安装完成，输入法已启用", timeout=60)
        button(installer, "现在就切到 Brevanto")
        # Another process: this one's view of the window keeps the size it
        # had at the first capture, and the window has grown since.
        subprocess.run([sys.executable, screenshot.__file__, os.path.join(os.environ["SHOTS"], "installer-done.png"),
                        TITLE], check=True, stdout=subprocess.DEVNULL)

        installed = os.path.join(folder, "brevanto-ibus")
        check(os.access(installed, os.X_OK), f"no engine in {folder}")
        check(os.path.isfile(os.path.join(folder, "component", "brevanto.xml")), "no component installed")
        verify = subprocess.run([installed, "--verify"], env=env, capture_output=True, text=True, check=False)
        check(verify.returncode == 0 and verify.stdout.strip() == ENABLED,
              f"--verify gave {verify.returncode}: {verify.stdout!r} {verify.stderr!r}")

        installer.click_at(button(installer, "完成"))
        ended(installer, "完成")


run(case)
