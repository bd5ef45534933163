#!/usr/bin/env python3
"""Runs the commands the README shows, so it cannot drift from the programs.

  check-readme.py SOURCE_ROOT BUILD_DIR

A ```console block holds commands ("$ " lines), each followed by the first
line it prints, as the README shows it ("…" stands for any text). Each block
runs in a fresh home, with the build's programs on the PATH and no desktop,
IBus or session bus, from a folder where build/release is this build;
servers the README starts there bind to 127.0.0.1. The
first line a command prints on standard output (standard error when it
prints nothing there) must match. A command ending in "&" runs in the
background until its block ends.

A ```sh block holds commands the user runs in a desktop session or that
build (make): those are not run; each make target they name must exist in
the Makefile, and each program they name by path must be one the build
makes.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

COMMAND_SECONDS = 20
FIRST_LINE_SECONDS = 10


def blocks(readme, kind):
    return re.findall(r"^```" + kind + r"\n(.*?)^```", readme, re.MULTILINE | re.DOTALL)


def console_steps(block):
    """(command, expected first line or None) for each "$ " line."""
    steps = []
    for line in block.splitlines():
        if line.startswith("$ "):
            steps.append([line[2:].strip(), None])
        elif steps and steps[-1][1] is None and line.strip():
            steps[-1][1] = line.rstrip()
    return [tuple(step) for step in steps]


def pattern(expected):
    return re.compile("".join(".*" if part == "…" else re.escape(part) for part in re.split(r"(…)", expected)))


def programs(build):
    found = {}
    for folder, _, files in os.walk(build):
        if "CMakeFiles" in folder or "/tests" in folder[len(build):]:
            continue
        for name in files:
            path = os.path.join(folder, name)
            if name.startswith("brevanto") and os.access(path, os.X_OK) and "." not in name:
                found.setdefault(name, path)
    return found


def fresh_environment(home, bindir):
    env = {"PATH": bindir + ":/usr/bin:/bin", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "HOME": home,
           "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
           "XDG_CACHE_HOME": os.path.join(home, "cache"), "XDG_STATE_HOME": os.path.join(home, "state"),
           "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
           # Nothing the README's commands start may reach a desktop or a bus.
           "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(home, "no-bus")}
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    return env


def first_line(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            return line.rstrip("\n")
    return None


def run_block(block, build, bindir, problems):
    home = tempfile.mkdtemp(prefix="brevanto-readme-")
    env = fresh_environment(home, bindir)
    # The commands run from the clone: build/release is this build.
    os.makedirs(os.path.join(home, "build"))
    os.symlink(build, os.path.join(home, "build", "release"))
    background = []
    try:
        for number, (command, expected) in enumerate(console_steps(block)):
            out, err = os.path.join(home, f"{number}.out"), os.path.join(home, f"{number}.err")
            with open(out, "wb") as o, open(err, "wb") as e:
                if command.endswith("&"):
                    process = subprocess.Popen(["bash", "-c", "exec " + command[:-1]], cwd=home, env=env,
                                               stdin=subprocess.DEVNULL, stdout=o, stderr=e, start_new_session=True)
                    background.append(process)
                    deadline = time.monotonic() + FIRST_LINE_SECONDS
                    while first_line(out) is None and process.poll() is None and time.monotonic() < deadline:
                        time.sleep(0.05)
                else:
                    try:
                        subprocess.run(["bash", "-c", command], cwd=home, env=env, stdin=subprocess.DEVNULL,
                                       stdout=o, stderr=e, timeout=COMMAND_SECONDS)
                    except subprocess.TimeoutExpired:
                        problems.append(f"`{command}`: still running after {COMMAND_SECONDS} s")
                        continue
            seen = first_line(out)
            if seen is None:
                seen = first_line(err)
            if expected is None:
                continue
            if seen is None or not pattern(expected).fullmatch(seen):
                problems.append(f"`{command}`: the README shows\n    {expected}\n  the program printed\n    {seen}")
    finally:
        for process in background:
            if process.poll() is None:
                process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(home, ignore_errors=True)


def make_targets(root):
    text = open(os.path.join(root, "Makefile"), encoding="utf-8").read()
    return set(re.findall(r"^([A-Za-z][\w-]*):", text, re.MULTILINE))


def check_sh(block, targets, built, problems):
    for line in block.splitlines():
        command = line.split("#", 1)[0].strip()
        if command.startswith("sudo "):
            command = command[5:]
        words = command.split()
        if not words:
            continue
        if words[0] == "make":
            for word in words[1:]:
                if "=" not in word and word not in targets:
                    problems.append(f"`{command}`: the Makefile has no target {word}")
        elif "/" in words[0] and os.path.basename(words[0]).startswith("brevanto"):
            if os.path.basename(words[0]) not in built:
                problems.append(f"`{command}`: the build makes no {os.path.basename(words[0])}")
        elif shutil.which(words[0]) is None:
            problems.append(f"`{command}`: {words[0]} is not installed")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    root, build = sys.argv[1], os.path.abspath(sys.argv[2])
    readme = open(os.path.join(root, "README.md"), encoding="utf-8").read()
    built = programs(build)
    problems = []
    bindir = tempfile.mkdtemp(prefix="brevanto-readme-bin-")
    try:
        for name, path in built.items():
            os.symlink(path, os.path.join(bindir, name))
        console = blocks(readme, "console")
        if not console:
            problems.append("README.md: no ```console block")
        for block in console:
            run_block(block, build, bindir, problems)
        targets = make_targets(root)
        for block in blocks(readme, "sh"):
            check_sh(block, targets, built, problems)
    finally:
        shutil.rmtree(bindir, ignore_errors=True)
    for problem in problems:
        print(problem)
    commands = sum(len(console_steps(b)) for b in blocks(readme, "console"))
    print(f"{commands} README commands run, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
