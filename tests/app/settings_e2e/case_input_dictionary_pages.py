#!/usr/bin/python3
"""The input and dictionary tabs as the user sees them: their texts drawn,
the style editor and the word editor opened from them, a screenshot of
each (looked at by the developer once)."""
import time

import subprocess

from settings_e2e import Settings, check, click, run, wait_for
import screenshot


def case():
    with Settings() as settings:
        settings.show_tab("输入")
        for text in ["[ ] 翻页", "自动续写", "自动润色", "润色风格"]:
            settings.wait_text("label", text)
        settings.shot("input.png")
        click(settings.wait_text("push button", "编辑…")[0])
        wait_for("the style editor", lambda: window_shown("编辑内置风格"))
        time.sleep(0.8)  # drawn
        screenshot.capture("编辑内置风格", f"{settings_shots()}/input-style-editor.png")
        click(wait_for("取消", lambda: [n for n in all_buttons(settings, "取消")]) [0])

        settings.show_tab("词典")
        for text in ["个人词库", "学习数据", "词库出处", "隐私"]:
            settings.wait_text("label", text)
        settings.shot("dictionary.png")
        # The lower sections: the privacy notes scrolled into view.
        window = screenshot.window_id("Brevanto 设置")
        subprocess.run(["xdotool", "mousemove", "--window", str(window), "240", "110",
                        "click", "--repeat", "40", "--delay", "20", "5"], check=False)
        time.sleep(0.5)
        settings.shot("dictionary-lower.png")
        click(settings.wait_text("push button", "添加")[0])
        wait_for("the word editor", lambda: window_shown("添加词"))
        time.sleep(0.8)
        screenshot.capture("添加词", f"{settings_shots()}/dictionary-word-editor.png")


def window_shown(title):
    try:
        return screenshot.window_id(title)
    except RuntimeError:
        return None


def settings_shots():
    import os
    return os.environ["SHOTS"]


def all_buttons(settings, label):
    from settings_e2e import find_all
    return [n for n in find_all(settings.app, "push button", label)]


run(case)
