#!/usr/bin/python3
"""The voice tab against the running engine: switching dictation off in the
program releases the engine's hot key at once and on again registers it;
"下载" starts the engine's download of the speech model from a model server
on 127.0.0.1, the row follows its progress, and "取消" stops it and offers
"下载" again."""
import os
import re

from fake_model_server import FakeModelServer
from settings_e2e import (Settings, check, click, engine_log, find_all, is_showing, name, role, run, stored, wait_for,
                          walk)

REPO = "mlx-community/Qwen3-ASR-0.6B-8bit"
def dictation_switch(settings):
    """The switch inside the row titled with the hot key."""
    rows = [n for n in find_all(settings.frame, "list item", "按 Ctrl+Shift+Space 说话") if is_showing(n)]
    check(bool(rows), "no dictation row")
    found = [n for n in walk(rows[0]) if role(n) in ("switch", "toggle button", "check box")]
    check(bool(found), "no switch in the dictation row: " + str([role(n) for n in walk(rows[0])]))
    return found[0]


def is_on(node):
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


def flip_dictation(settings):
    toggle = dictation_switch(settings)
    check(is_on(toggle), "dictation starts off")
    registered = engine_log().count("voice hotkey registered")
    click(toggle)
    wait_for("the engine to release the hot key", lambda: "voice hotkey released" in engine_log(), timeout=5)
    check(stored().get("BrevantoVoiceInputEnabled") is False, f"stored: {stored()}")
    check(not is_on(toggle), "the switch shows on")
    click(toggle)
    wait_for("the engine to register the hot key again",
             lambda: engine_log().count("voice hotkey registered") > registered, timeout=5)
    check(stored().get("BrevantoVoiceInputEnabled") is True, f"stored: {stored()}")


def download_and_cancel(settings):
    state = settings.wait_text("label", "还没下载")[0]
    settings.press("下载")
    progress = wait_for("progress above 0 %", lambda: [
        line for line in [name(state)] if re.fullmatch(r"正在下载 [1-9]\d*%", line)], timeout=30, step=0.05)
    print("progress seen:", progress[0])
    settings.shot("voice-downloading.png")
    settings.press("取消")
    wait_for("the row to offer the download again", lambda: name(state) == "还没下载", timeout=5)
    check(any(is_showing(b) for b in find_all(settings.frame, "push button", "下载")), "no 下载 button")
    wait_for("the engine to stop", lambda: "voice model download cancelled" in engine_log(), timeout=5)


def case():
    server = FakeModelServer(int(os.environ["MODEL_SERVER_PORT"]), REPO, weight_bytes=16 * 1024 * 1024)
    try:
        with Settings() as settings:
            settings.show_tab("语音")
            settings.wait_text("label", "麦克风不用授权（Linux 不按应用授权）")
            settings.shot("tab-语音-page.png")
            flip_dictation(settings)
            download_and_cancel(settings)
            last = settings.wait_text("label", "你的词库两头都用：识别时当热词，整理时当术语表。")[0]
            settings.scroll_into_view(last)
            settings.shot("voice-how-it-works.png")
    finally:
        server.stop()
    folder = os.path.join(os.environ["XDG_DATA_HOME"], "org.brevanto.inputmethod.Brevanto", "models", "models", REPO)
    check(not os.path.exists(os.path.join(folder, "model.safetensors")), "a cancelled download left its weights")


import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

run(case)
