#!/usr/bin/python3
"""The dictionary page changes the running engine at once: a word added in
the word editor comes first for its keys in a GTK entry typed through IBus,
and after clearing the learning data the same keys give the shipped first
word again, with no restart."""
from settings_e2e import Settings, check, click, find, find_all, is_showing, name, run, wait_for
from typing_window import TypingWindow

KEYS = ["u", "i", "u", "i", "space"]


def word_editor(settings):
    for window in find_all(settings.app, "frame", "添加词"):
        return window
    return None


def case():
    typing = TypingWindow()
    try:
        typing.type(*KEYS)
        shipped = typing.entry()
        check(len(shipped) == 2, f"uiui gave «{shipped}»")
        word = "实施" if shipped != "实施" else "试试"

        with Settings() as settings:
            settings.show_tab("词典")
            click(settings.wait_text("push button", "添加")[0])
            editor = wait_for("the word editor", lambda: word_editor(settings))
            field = wait_for("its field", lambda: find(editor, "text"))
            field.get_editable_text_iface().set_text_contents(word)
            save = find(editor, "push button", "保存")
            wait_for("保存 enabled", lambda: save.get_state_set().contains(Atspi.StateType.SENSITIVE))
            click(save)
            settings.wait_text("label", f"已添加「{word}」。")
            settings.shot("dictionary-added-word.png")
            # Selecting every word keeps the window's width (shot checks it).
            click(settings.wait_text("push button", "选择")[0])
            click(settings.wait_text("push button", "全选")[0])
            settings.wait_text("push button", "全不选")
            settings.shot("dictionary-all-selected.png")
            click(settings.wait_text("push button", "完成")[0])

        # The settings program closed (it takes the keyboard focus while it
        # is open on a server without a window manager).
        typing.type(*KEYS)
        added = typing.entry()
        check(added == word, f"uiui gave «{added}» after {word} was added")

        with Settings() as settings:
            settings.show_tab("词典")
            click(settings.wait_text("push button", "清除学习数据")[0])
            # libadwaita names a response button by its label twice, and keeps
            # a second row of them for narrow dialogs.
            confirm = wait_for("the confirmation", lambda: [
                b for b in find_all(find(settings.app, "dialog", "确认清除学习数据？") or settings.app, "push button")
                if name(b).split(" ")[0] == "清除" and is_showing(b)])
            click(confirm[0])
            settings.wait_text("label", "已清除。")

        typing.type(*KEYS)
        cleared = typing.entry()
        check(cleared == shipped, f"uiui gave «{cleared}» after the learning data was cleared")
    finally:
        typing.close()


import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

run(case)
