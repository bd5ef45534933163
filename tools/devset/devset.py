#!/usr/bin/python3
"""Builds the development set of Simplified Chinese clauses with their keys.

Source text: the Simplified Chinese LibreOffice help (Debian package
libreoffice-help-zh-cn, MPL-2.0). The HTML is stripped of markup, split into
clauses at clause punctuation and block boundaries, and every clause of 4 to
20 Han characters that OpenCC's t2s leaves unchanged is a candidate. Its
ground-truth pinyin comes from segmenting it with jieba and reading each word
from libime's sc.dict (the word's most likely reading; a word sc.dict lacks is
read character by character); a clause is kept only when the independent
reader pinyin-pro (npm) gives the same syllables, and when every syllable has
a Xiaohe code. Of the kept clauses, those with the smallest SHA-256 of their
text are written, in that order, so the selection spreads over the whole help
and never depends on file order.

Output lines: clause TAB Xiaohe keys TAB toneless pinyin separated by spaces.
"""

import argparse
import collections
import hashlib
import html.parser
import json
import logging
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "datagen"))
import xiaohe  # noqa: E402
from sources import is_han, load_sc_dict, simplified_only, version  # noqa: E402

import jieba  # noqa: E402  (Debian's python3-jieba)

MIN_CHARS, MAX_CHARS = 4, 20
CLAUSE_BREAK = re.compile(r"[，。；？！：、,.;?!:\n]+")
BLOCK_TAGS = {"p", "br", "div", "li", "td", "th", "tr", "table", "h1", "h2", "h3", "h4", "h5",
              "h6", "title", "pre", "dt", "dd", "ul", "ol", "section", "body", "head"}
SKIPPED_TAGS = {"script", "style", "header", "aside", "nav", "footer", "noscript"}


class TextOfPage(html.parser.HTMLParser):
    """The page's text, with a line break at every block boundary."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts, self.skipping = [], 0

    def handle_starttag(self, tag, attrs):
        if tag in SKIPPED_TAGS:
            self.skipping += 1
        if tag in BLOCK_TAGS:
            self.parts.append("\n")

    def handle_endtag(self, tag):
        if tag in SKIPPED_TAGS and self.skipping:
            self.skipping -= 1
        if tag in BLOCK_TAGS:
            self.parts.append("\n")

    def handle_data(self, data):
        if not self.skipping:
            self.parts.append(data)


def help_clauses():
    """Distinct all-Han clauses of the help pages, 4 to 20 characters."""
    listing = subprocess.run(["dpkg", "-L", "libreoffice-help-zh-cn"], check=True,
                             capture_output=True, text=True).stdout.splitlines()
    pages = sorted(p for p in listing if p.endswith(".html") and os.path.isfile(p))
    clauses = set()
    for page in pages:
        parser = TextOfPage()
        with open(page, encoding="utf-8") as f:
            parser.feed(f.read())
        parser.close()
        for piece in CLAUSE_BREAK.split("".join(parser.parts)):
            clause = piece.strip()
            if MIN_CHARS <= len(clause) <= MAX_CHARS and is_han(clause):
                clauses.add(clause)
    return sorted(clauses), len(pages)


def best_readings(rows):
    """word -> its most likely syllables, or None when two readings tie for first."""
    candidates = collections.defaultdict(dict)
    for word, raw, weight in rows:
        syllables = tuple(xiaohe.normalize_syllable(s) for s in raw.split("'"))
        if is_han(word) and len(syllables) == len(word):
            candidates[word][syllables] = max(weight, candidates[word].get(syllables, -1e300))
    best = {}
    for word, readings in candidates.items():
        ranked = sorted(readings.items(), key=lambda item: (-item[1], item[0]))
        tied = len(ranked) > 1 and ranked[0][1] == ranked[1][1]
        best[word] = None if tied else ranked[0][0]
    return best


def ground_truth(clause, best):
    """The clause's syllables from jieba's words and sc.dict, or None when unsure."""
    syllables = []
    for word in jieba.cut(clause, HMM=False):
        reading = best.get(word)
        if reading is None and len(word) > 1 and word not in best:
            parts = [best.get(c) for c in word]
            if any(p is None for p in parts):
                return None
            reading = tuple(s for p in parts for s in p)
        if reading is None:
            return None
        syllables.extend(reading)
    return syllables if len(syllables) == len(clause) else None


def pinyin_pro(clauses, work):
    """pinyin-pro's toneless syllables of each clause."""
    source = os.path.join(work, "devset_clauses.json")
    with open(source, "w", encoding="utf-8") as f:
        json.dump(clauses, f, ensure_ascii=False)
    node_modules = os.path.join(HERE, "..", "datagen", "node", "node_modules")
    result = subprocess.run(["node", os.path.join(HERE, "pinyin_pro.js"), source], check=True,
                            capture_output=True, text=True,
                            env={**os.environ, "NODE_PATH": node_modules})
    readings = json.loads(result.stdout)
    if len(readings) != len(clauses):
        raise SystemExit("devset: pinyin-pro answered a different number of clauses")
    return [[xiaohe.normalize_syllable(s) for s in r] for r in readings]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, help="folder for intermediate files")
    parser.add_argument("--out", required=True, help="the devset.tsv to write")
    parser.add_argument("--license-out", required=True, help="the licence note to write")
    parser.add_argument("--count", type=int, default=2000)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    jieba.setLogLevel(logging.WARNING)

    clauses, page_count = help_clauses()
    simplified = simplified_only(clauses, args.work)
    clauses = [c for c in clauses if c in simplified]
    best = best_readings(load_sc_dict(args.work))
    candidates = []
    for clause in clauses:
        syllables = ground_truth(clause, best)
        if syllables is not None and xiaohe.encode_syllables(syllables) is not None:
            candidates.append((clause, syllables))
    independent = pinyin_pro([c for c, _ in candidates], args.work)
    agreed = [(c, s) for (c, s), other in zip(candidates, independent) if s == other]
    agreed.sort(key=lambda item: hashlib.sha256(item[0].encode("utf-8")).hexdigest())
    chosen = agreed[:args.count]
    print(f"devset: {page_count} pages, {len(clauses)} Simplified clauses, {len(candidates)} "
          f"with a sure reading, {len(agreed)} agreed by pinyin-pro, {len(chosen)} written",
          file=sys.stderr)

    with open(args.out, "w", encoding="utf-8", newline="\n") as out:
        for clause, syllables in chosen:
            out.write(f"{clause}\t{xiaohe.encode_syllables(syllables)}\t{' '.join(syllables)}\n")
    with open(args.license_out, "w", encoding="utf-8", newline="\n") as out:
        out.write(LICENSE_NOTE.format(version=version("libreoffice-help-zh-cn")))


LICENSE_NOTE = """devset.tsv: clauses taken from the Simplified Chinese LibreOffice help
(Debian package libreoffice-help-zh-cn {version}), with keys and readings
added by tools/devset.

The text is covered by the Mozilla Public License 2.0 (MPL-2.0):
  Copyright 2000, 2010 Oracle and/or its affiliates.
  Copyright (c) 2000, 2010 LibreOffice contributors and/or their affiliates.
A copy of the MPL-2.0 is at https://mozilla.org/MPL/2.0/ (on Debian systems
/usr/share/common-licenses/MPL-2.0). devset.tsv holds extracts of that text
and is itself distributed under the MPL-2.0; the file is its own source form,
and the whole help it was taken from comes with the package named above.

The readings were derived with libime's sc.dict (LGPL-2.1+), jieba (MIT) and
pinyin-pro (MIT); the file serves the tests only and is not shipped.
"""


if __name__ == "__main__":
    main()
