#!/usr/bin/python3
"""The input page's switches act on the running engine at once: with a
model back-end in use (a fake endpoint on 127.0.0.1), four Hanzi typed in a
GTK entry ask for a continuation row; after automatic completion is turned
off in the program, the same keys ask for none. The switch is stored, and
polish and bracket paging stay as they were."""
import os
import subprocess
import time

from settings_e2e import Settings, check, click, engine_log, find_all, is_showing, role, run, stored, wait_for
from typing_window import TypingWindow

def switch(settings, title):
    found = [n for n in find_all(settings.frame, None, title) if role(n) != "label" and is_showing(n)]
    check(bool(found), f"no switch {title!r}")
    return found[0]


def completion_requests():
    return engine_log().count("completion request id=")


def use_fake_endpoint():
    """A loopback endpoint that stops by itself, made the active back-end."""
    fake = subprocess.Popen([os.environ["FAKE_ENDPOINT"], "--seconds", os.environ["SESSION_SECONDS"], "--requests", "200"],
                            stdout=subprocess.PIPE, text=True)
    url = fake.stdout.readline().strip()
    check(url.startswith("http://127.0.0.1:"), f"fake endpoint at {url!r}")
    added = subprocess.run([os.environ["ENDPOINT_TOOL"], "add", "--base-url", url, "--model", "toy",
                            "--name", "toy"], input="\n", capture_output=True, text=True, check=False)
    check(added.returncode == 0, f"brevanto-endpoint add: {added.stderr}")
    profile = [line for line in subprocess.run([os.environ["ENDPOINT_TOOL"], "list"], capture_output=True,
                                               text=True, check=False).stdout.splitlines() if "toy" in line]
    check(bool(profile), "no profile listed")
    profile_id = profile[0].lstrip("* ").split()[0]
    used = subprocess.run([os.environ["ENDPOINT_TOOL"], "use", profile_id], capture_output=True, text=True,
                          check=False)
    check(used.returncode == 0, f"brevanto-endpoint use: {used.stderr}")
    wait_for("the engine on the endpoint", lambda: "chosen=remote" in engine_log(), timeout=10)
    return fake


def type_four_hanzi(typing):
    before = completion_requests()
    typing.type("w", "o", "m", "f", "u", "i", "u", "i")
    time.sleep(1.5)
    typing.type("Escape")
    return completion_requests() - before


def case():
    fake = use_fake_endpoint()
    typing = TypingWindow()
    try:
        check(type_four_hanzi(typing) > 0, "four Hanzi with completion on asked for no continuation")
        switched_off()
        check(type_four_hanzi(typing) == 0, "four Hanzi with completion off still asked for a continuation")
    finally:
        typing.close()
        fake.terminate()
        fake.wait()


def switched_off():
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
