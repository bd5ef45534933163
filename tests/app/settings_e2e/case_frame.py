#!/usr/bin/python3
"""The frame: six tabs in order without developer mode, seven with it, the
window 480 x 460 on every tab, and the Chinese texts drawn with a CJK font
(each tab's capture differs from the same tab drawn without one)."""
import json
import os

from settings_e2e import TAB_STRIP, Settings, check, find_all, is_showing, name, reference_fonts, role, run
from screenshot import differing_pixels

SIX = ["输入", "语音", "模型", "账号", "词典", "权限"]
# What a user types into, flips or opens: each is named for its purpose.
CONTROLS = {"text", "password text", "switch", "toggle button", "check box", "push button", "combo box",
            "expander", "spin button"}


def capture_every_tab(settings, prefix, class_names=None):
    shots = {}
    for label in settings.tabs():
        settings.show_tab(label)
        shots[label] = settings.shot(f"{prefix}-{label}.png")
        if class_names is not None:
            class_names[label] = sorted({f"{role(n)}:{name(n)}" for n in find_all(settings.frame)
                                         if role(n) in CONTROLS and name(n).startswith("Gtk") and is_showing(n)})
    return shots


def case():
    scratch = os.environ["XDG_RUNTIME_DIR"]
    with Settings() as settings:
        check(settings.tabs() == SIX, f"tabs {settings.tabs()}")
        check(settings.shown("label", "麦克风不用授权（Linux 不按应用授权）") == [], "the voice page shows on the first tab")
        settings.show_tab("语音")
        settings.wait_text("label", "麦克风不用授权（Linux 不按应用授权）")
        class_names = {}
        real = capture_every_tab(settings, "tab", class_names)
        # A screen reader hears each control by what it is for, never by its widget class.
        check(not any(class_names.values()), f"named after their class: {class_names}")
    with Settings({"FONTCONFIG_FILE": reference_fonts(scratch)}) as boxes:
        reference = capture_every_tab(boxes, "no-cjk-font")
    # Glyphs differ from boxes in every label of the strip; a few hundred
    # pixels at the least.
    check(differing_pixels(real["输入"], reference["输入"], TAB_STRIP) > 300,
          "the tab labels look the same without a CJK font: they are boxes")
    for label, path in real.items():
        check(differing_pixels(path, reference[label]) > 100, f"the page {label!r} looks the same without a CJK font")

    # Developer mode stored on: the seventh tab, and the strip still fits.
    defaults_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], "org.brevanto.inputmethod.Brevanto")
    os.makedirs(defaults_dir, mode=0o700, exist_ok=True)
    path = os.path.join(defaults_dir, "defaults.json")
    stored = json.load(open(path, encoding="utf-8")) if os.path.exists(path) else {}
    stored["BrevantoDeveloperMode"] = True
    with open(path, "w", encoding="utf-8") as out:
        json.dump(stored, out)
    with Settings() as settings:
        check(settings.tabs() == SIX + ["开发者"], f"tabs in developer mode {settings.tabs()}")
        settings.show_tab("开发者")
        settings.shot("tab-开发者.png")
    stored["BrevantoDeveloperMode"] = False
    with open(path, "w", encoding="utf-8") as out:
        json.dump(stored, out)


run(case)
