#!/usr/bin/python3
"""The input page's switches act on the running engine at once: turning
automatic completion off reaches its completion coordinator (which then
offers no continuation row) and is stored; polish and bracket paging stay as
they were."""
import json
import os

from settings_e2e import Settings, check, click, find_all, is_showing, role, run, wait_for

DEFAULTS = os.path.join(os.environ["XDG_CONFIG_HOME"], "org.brevanto.inputmethod.Brevanto", "defaults.json")
LOG = os.environ["BREVANTO_LOG_FILE"]


def stored():
    try:
        with open(DEFAULTS, encoding="utf-8") as source:
            return json.load(source)
    except (OSError, ValueError):
        return {}


def engine_log():
    with open(LOG, encoding="utf-8", errors="replace") as source:
        return source.read()


def switch(settings, title):
    found = [n for n in find_all(settings.frame, None, title) if role(n) != "label" and is_showing(n)]
    check(bool(found), f"no switch {title!r}")
    return found[0]


def case():
    with Settings() as settings:
        settings.show_tab("输入")
        completion = wait_for("the completion switch", lambda: switch(settings, "自动续写"))
        check(completion.get_state_set().contains(Atspi.StateType.CHECKED), "automatic completion starts off")
        click(completion)
        wait_for("the engine's completion coordinator to be told",
                 lambda: "completion enabled=false" in engine_log(), timeout=5)
        check(stored().get("BrevantoCompletionEnabled") is False, f"stored: {stored()}")
        check("BrevantoPolishEnabled" not in stored(), f"polish was written: {stored()}")
        check(not switch(settings, "[ ] 翻页").get_state_set().contains(Atspi.StateType.CHECKED),
              "bracket paging shows on")
        settings.shot("input-completion-off.png")
    # A new program reads the stored state back.
    with Settings() as settings:
        settings.show_tab("输入")
        check(not switch(settings, "自动续写").get_state_set().contains(Atspi.StateType.CHECKED),
              "completion shows on again")


import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

run(case)
