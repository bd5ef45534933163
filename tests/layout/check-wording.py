#!/usr/bin/env python3
"""Checks that no text of the product names a Mac key, the Mac or a macOS
feature outside the one table that holds each such text beside its Linux
wording (platform/LinuxWording.h).

  check-wording.py SOURCE_ROOT

Every string literal in the C and C++ sources under app, core, llm,
platform and tools is read (comments are not texts); a literal that names
one of the words below fails, unless it is a stored key listed in ALLOWED.
"""

import os
import re
import sys

FOLDERS = ("app", "core", "llm", "platform", "tools")
TABLE = os.path.join("platform", "LinuxWording.h")
MAC_WORDS = re.compile(
    r"⌘|⌥|⌃|⇧|(?<![A-Za-z])Mac(?![A-Za-z])|macOS|Safari|Apple|苹果|钥匙串|隐私与安全性|访达|Finder|程序坞")
# Keys read from stored defaults, never shown.
ALLOWED = {"AppleIconAppearanceTheme"}
RAW_OPENING = re.compile(r'(?:u8|u|U|L)?R"([^(\s]{0,16})\(')


def literals(source):
    """Yields (line, text) for every string literal of `source`."""
    i, n, line = 0, len(source), 1
    while i < n:
        c = source[i]
        if c == "\n":
            line += 1
            i += 1
        elif source.startswith("//", i):
            end = source.find("\n", i)
            i = n if end < 0 else end
        elif source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += source.count("\n", i, end)
            i = end
        elif (raw := RAW_OPENING.match(source, i)) and (i == 0 or not (source[i - 1].isalnum() or source[i - 1] == "_")):
            close = source.find(")" + raw.group(1) + '"', raw.end())
            close = n if close < 0 else close
            yield line, source[raw.end():close]
            line += source.count("\n", i, close)
            i = close + len(raw.group(1)) + 2
        elif c in "\"'":
            j = i + 1
            while j < n and source[j] != c and source[j] != "\n":
                j += 2 if source[j] == "\\" else 1
            if c == '"':
                yield line, source[i + 1:j]
            i = j + 1
        else:
            i += 1


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    root = sys.argv[1]
    problems = []
    for folder in FOLDERS:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".c")):
                    continue
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, root)
                if relative == TABLE:
                    continue
                with open(path, encoding="utf-8", errors="replace") as handle:
                    source = handle.read()
                for line, text in literals(source):
                    if text not in ALLOWED and MAC_WORDS.search(text):
                        problems.append(f"{relative}:{line}: {text[:120]}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} text(s) name the Mac; word them for Linux in {TABLE}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
