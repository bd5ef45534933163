#!/usr/bin/python3
"""The model tab against the running engine: a custom endpoint (the fake
one, on 127.0.0.1) typed into the editor, tested and saved, then chosen in
the picker; the engine resolves to it (asked over its bus) and the page's
status rows mark it as the one in use."""
import os
import subprocess
import time

from settings_e2e import Settings, check, find, find_all, is_showing, name, role, run, wait_for, walk


def engine_state():
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.brevanto.inputmethod.Brevanto.Engine",
                          "--object-path", "/org/brevanto/inputmethod/Brevanto", "--method",
                          "org.brevanto.inputmethod.Brevanto.Model.Refresh"],
                         capture_output=True, text=True, check=False)
    return out.stdout


def labels_of(node):
    return [name(n) for n in walk(node) if role(n) == "label"]


def case():
    endpoint = subprocess.Popen([os.environ["FAKE_ENDPOINT"], "--seconds", os.environ["SESSION_SECONDS"], "--requests", "100"],
                                stdout=subprocess.PIPE, text=True)
    try:
        url = endpoint.stdout.readline().strip()
        check(url.startswith("http://127.0.0.1:"), f"the fake endpoint said {url!r}")
        check("('null'," in engine_state(), "the engine does not start on no model")
        with Settings() as settings:
            settings.show_tab("模型")
            rows = wait_for("the status rows", lambda: [n for n in find_all(settings.frame, "list item", "自定义远端")
                                                        if is_showing(n)])
            check("未配置" in labels_of(rows[0]), f"the endpoint row before: {labels_of(rows[0])}")
            settings.shot("tab-模型.png")

            # Each field is named after its row, none after its widget class.
            texts = [n for n in find_all(settings.frame, "text") if is_showing(n)]
            check(not [name(n) for n in texts if name(n).startswith("Gtk")],
                  f"fields named after their class: {[name(n) for n in texts]}")
            entries = [next((n for n in texts if name(n) == label), None) for label in ("名称", "地址", "模型")]
            check(None not in entries, f"the editor's fields: {[name(n) for n in texts]}")
            settings.fill(entries[0], "fake-local")
            settings.fill(entries[1], url + "/v1")
            settings.fill(entries[2], "toy")
            settings.shot("model-endpoint-filled.png")
            settings.press("测试连接")
            settings.wait_text("label", "连通了，这个地址可以用。", timeout=15)
            settings.press("保存")
            settings.wait_text("label", "这套配置已经保存好了。")
            settings.shot("model-endpoint-saved.png")

            # 自动 is the first of six choices, 自定义远端 the fifth.
            settings.choose("使用", 4)
            wait_for("the engine to resolve to the endpoint", lambda: "('remote'," in engine_state(), timeout=15)
            active = wait_for("the endpoint row in use", lambda: [
                n for n in find_all(settings.frame, "list item") if is_showing(n) and "当前使用" in labels_of(n)])
            check(labels_of(active[0])[1:3] == ["自定义远端 · toy", "OpenAI 兼容接口 · " + url[len("http://"):]],
                  f"the row in use: {labels_of(active[0])}")
            combo = find(settings.frame, "combo box", "使用")
            settings.scroll_into_view(combo)
            time.sleep(0.3)
            settings.shot("model-endpoint-in-use.png")
        log = open(os.environ["BREVANTO_LOG_FILE"], encoding="utf-8", errors="replace").read()
        check("backend resolved preference=remote" in log and "chosen=remote" in log,
              "the engine's log has no resolution to the endpoint")
    finally:
        endpoint.terminate()
        endpoint.wait(5)


run(case)
