#!/usr/bin/python3
"""Signing in from the account tab against the fake hosted service: the
address, the mailed code, and the signed-in view with this machine in the
list; then signing out again. Screenshots of the account tab in both
states and of the sign-in dialog."""
import json
import os
import subprocess

from settings_e2e import Settings, check, find, find_all, name, role, wait_for

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def store_defaults(values):
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "org.brevanto.inputmethod.Brevanto")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "defaults.json")
    stored = json.load(open(path, encoding="utf-8")) if os.path.exists(path) else {}
    stored.update(values)
    with open(path, "w", encoding="utf-8") as out:
        json.dump(stored, out)


def press(root, label):
    """The first button called `label` that shows."""
    button = wait_for(f"the button {label!r}", lambda: next(
        (n for n in find_all(root, None, label) if role(n) in ("push button", "button")), None))
    action = button.get_action_iface()
    check(action is not None and action.get_n_actions() > 0, f"{label!r} cannot be pressed")
    action.do_action(0)


def type_into(root, field_name, text):
    field = wait_for(f"the field {field_name!r}", lambda: next(
        (n for n in find_all(root, None, field_name) if n.get_editable_text_iface() is not None), None))
    field.get_editable_text_iface().set_text_contents(text)


def dialog(settings, title):
    return wait_for(f"the dialog {title!r}", lambda: next(
        (w for w in (settings.app.get_child_at_index(i) for i in range(settings.app.get_child_count()))
         if w is not None and name(w) == title), None))


def case():
    service = subprocess.Popen([os.environ["FAKE_SERVICE"], "--code", "246810", "--seconds", os.environ["SESSION_SECONDS"]],
                               stdout=subprocess.PIPE, text=True)
    try:
        base_url = service.stdout.readline().strip()
        check(base_url.startswith("http://127.0.0.1:"), f"the fake service said {base_url!r}")
        store_defaults({"BrevantoHostedBaseURL": base_url})
        with Settings() as settings:
            settings.show_tab("账号")
            settings.wait_text("label", "还没有登录。")
            settings.wait_text("label", f"这台电脑连的是测试服务器 127.0.0.1。在这里拿到的登录凭证在正式环境无效，反过来也一样。")
            settings.shot("account-signed-out.png")
            press(settings.frame, "登录…")
            sheet = dialog(settings, "登录")
            check(find(sheet, "label", "填一个你的邮箱，我们发一个六位验证码过去。没有密码，也不用先注册——第一次填就是开账号。")
                  is not None, "the sheet's explanation")
            # At least 420 wide in both stages; its texts wrap rather than widen it.
            width = sheet.get_component_iface().get_extents(Atspi.CoordType.SCREEN).width
            check(420 <= width <= 520, f"the e-mail stage is {width} wide")
            type_into(sheet, "邮箱", " Me@Example.com ")
            press(sheet, "发送验证码")
            wait_for("the code stage", lambda: find(sheet, "label", "验证码发到  Me@Example.com  了，十分钟内有效。"))
            width = sheet.get_component_iface().get_extents(Atspi.CoordType.SCREEN).width
            check(420 <= width <= 520, f"the code stage is {width} wide")
            type_into(sheet, "六位验证码", "246810")
            press(sheet, "登录")
            wait_for("the signed-in view", lambda: settings.shown("label", "me@example.com"))
            rows = wait_for("this machine in the list",
                            lambda: [n for n in settings.shown("label") if name(n).endswith("（这台）")])
            check(len(rows) == 1, f"this machine is listed {len(rows)} times")
            settings.wait_text("label", "服务器上存着 0 个词、0 条纠错记录。")
            settings.shot("account-signed-in.png")
            secrets = os.path.join(os.environ["XDG_DATA_HOME"], "org.brevanto.inputmethod.Brevanto", "secrets")
            check(os.path.exists(os.path.join(secrets, "hosted-account-credential")), "no credential was stored")
            press(settings.frame, "退出登录")
            settings.wait_text("label", "还没有登录。")
            check(not os.path.exists(os.path.join(secrets, "hosted-account-credential")),
                  "the credential stayed after signing out")
    finally:
        service.terminate()
        service.wait(5)


if __name__ == "__main__":
    from settings_e2e import run
    run(case)
