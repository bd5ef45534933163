#!/usr/bin/python3
"""The model tab's download control against the running engine: "下载"
starts the engine's download from a model server on 127.0.0.1, the row
follows its progress, and once the snapshot is here the control offers to
load it (the placeholder weights do not load, so the row ends failed)."""
import os
import re

from fake_model_server import FakeModelServer
from settings_e2e import Settings, check, find_all, is_showing, name, run, wait_for

REPO = "mlx-community/Qwen3.5-0.8B-4bit"


def case():
    server = FakeModelServer(int(os.environ["MODEL_SERVER_PORT"]), REPO)
    try:
        with Settings() as settings:
            settings.show_tab("模型")
            # The state's label is read again and again: found once, it is
            # the same widget whatever it says.
            state_label = settings.wait_text("label", "模型还没下载。")[0]
            settings.wait_text("label", "模型从 Brevanto 自己的服务器下载，下载之后离线也能用。")
            settings.press("下载")
            progress = wait_for("progress above 0 %", lambda: [
                line for line in [name(state_label)] if re.fullmatch(r"正在下载模型 [1-9]\d*%。", line)],
                timeout=30, step=0.05)
            settings.shot("model-downloading.png")
            wait_for("the download to end", lambda: name(state_label) == "模型下载失败，检查一下网络再试。", timeout=60)
            settings.wait_text("label", "这台电脑上已经有这个模型，不用再下载。")
            check(any(is_showing(b) for b in find_all(settings.frame, "push button", "载入")), "no 载入 button")
            print("progress seen:", progress[0])
    finally:
        server.stop()
    folder = os.path.join(os.environ["XDG_DATA_HOME"], "org.brevanto.inputmethod.Brevanto", "models", "models", REPO)
    check(os.path.exists(os.path.join(folder, "model.safetensors")), f"nothing downloaded into {folder}")


run(case)
