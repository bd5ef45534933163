"""A GTK 3 window with one entry on the test's X server, typed into with
XTest through IBus and the engine under test (typing_app.py, driven over a
pipe)."""
import os
import subprocess
import time

from settings_e2e import Failure, check, wait_for

APP = os.path.join(os.environ["HERE"], "typing_app.py")


class TypingWindow:
    def __init__(self):
        wait_for("the engine to be selectable", self._select_engine, timeout=20, step=0.3)
        # Typing through the engine is the point here: this window, unlike
        # the settings program, takes its keys through IBus.
        self.process = subprocess.Popen(["/usr/bin/python3", APP], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1,
                                        env=dict(os.environ, GTK_IM_MODULE="ibus"))
        check(self.process.stdout.readline().strip() == "ready", "the typing window did not come up")
        found = subprocess.run(["xdotool", "search", "--name", "BrevantoTyping"], capture_output=True,
                               text=True, check=False).stdout.split()
        check(bool(found), "no typing window")
        self.window = found[0]

    @staticmethod
    def _select_engine():
        subprocess.run(["ibus", "engine", "brevanto"], capture_output=True, check=False)
        return subprocess.run(["ibus", "engine"], capture_output=True, text=True,
                              check=False).stdout.strip() == "brevanto"

    def command(self, line):
        self.process.stdin.write(line + "\n")
        lines = []
        while True:
            answer = self.process.stdout.readline()
            if not answer:
                raise Failure("the typing window went away")
            if answer.strip() == "ok":
                return lines
            lines.append(answer.rstrip("\n"))

    def type(self, *keys):
        """Types into the emptied entry."""
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=False)
        self.command("clear")
        for key in keys:
            subprocess.run(["xdotool", "key", "--delay", "40", key], check=False)
        time.sleep(0.5)

    def entry(self):
        for line in self.command("dump"):
            if line.startswith("entry "):
                return line[len("entry "):]
        return ""

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
