"""Where the data pipeline finds its installed sources, and the helpers the
generator and the dev-set builder share."""

import math
import os
import subprocess

HAN_RANGES = ((0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF), (0x20000, 0x2A6DF),
              (0x2A700, 0x2EBEF), (0x2F800, 0x2FA1F))


def is_han(text):
    return bool(text) and all(any(lo <= ord(c) <= hi for lo, hi in HAN_RANGES) for c in text)


def package_file(package, suffix):
    """The one file of an installed Debian package whose path ends with suffix."""
    listing = subprocess.run(["dpkg", "-L", package], check=True, capture_output=True,
                             text=True).stdout.splitlines()
    hits = sorted(p for p in listing if p.endswith(suffix) and os.path.isfile(p))
    if len(hits) != 1:
        raise SystemExit(f"sources: expected one {suffix} in {package}, found {hits}")
    return hits[0]


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        for line in lines:
            out.write(line)
            out.write("\n")


def run_to_file(command, path, stdin_path=None):
    with open(path, "wb") as out:
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        try:
            subprocess.run(command, check=True, stdout=out, stdin=stdin)
        finally:
            if stdin_path:
                stdin.close()


def load_sc_dict(work):
    """(word, raw pinyin, weight) rows of sc.dict in file order."""
    text_path = os.path.join(work, "sc.txt")
    subprocess.run(["libime_pinyindict", "-d", package_file("libime-data", "/sc.dict"), text_path],
                   check=True)
    rows = []
    with open(text_path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            fields = line.rstrip("\n").split(" ")
            if len(fields) != 3:
                raise SystemExit(f"sources: sc.dict line {number} has {len(fields)} fields")
            weight = float(fields[2])
            if not math.isfinite(weight):
                raise SystemExit(f"sources: sc.dict line {number} has a non-finite weight")
            rows.append((fields[0], fields[1], weight))
    return rows


def simplified_only(words, work):
    """The words that OpenCC's t2s leaves unchanged."""
    ordered = sorted(set(words))
    source = os.path.join(work, "words.txt")
    target = os.path.join(work, "words.t2s.txt")
    write_lines(source, ordered)
    subprocess.run(["opencc", "-c", "t2s.json", "-i", source, "-o", target], check=True)
    with open(target, encoding="utf-8") as converted:
        simplified = [line.rstrip("\n") for line in converted]
    if len(simplified) != len(ordered):
        raise SystemExit("sources: opencc changed the number of lines")
    return {w for w, s in zip(ordered, simplified) if w == s}


def version(package):
    """The installed version of a Debian package."""
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                          capture_output=True, text=True).stdout
