#!/usr/bin/python3
"""Builds the everyday check set: short clauses of chat and daily life with their keys.

Source text: tests/data/everyday-source.txt, sentences written for this
project. Each sentence is split into clauses at punctuation; every clause of
at least 2 Han characters that OpenCC's t2s leaves unchanged, and that no
--exclude set holds, is a candidate.
Its reading is derived exactly as the dev set's (tools/devset/devset.py):
jieba's words read from libime's sc.dict, kept only when pinyin-pro gives the
same syllables and every syllable has a Xiaohe code. Clauses are written in
the order of the source, each once.

Output lines: clause TAB Xiaohe keys TAB toneless pinyin separated by spaces.
"""

import argparse
import logging
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "datagen"))
import devset  # noqa: E402
import xiaohe  # noqa: E402
from sources import is_han, load_sc_dict, simplified_only  # noqa: E402

MIN_CHARS = 2
CLAUSE_BREAK = re.compile(r"[，。；？！：、,.;?!:…\s]+")


def source_clauses(path, seen=()):
    clauses, seen = [], set(seen)
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            for piece in CLAUSE_BREAK.split(line):
                if len(piece) >= MIN_CHARS and is_han(piece) and piece not in seen:
                    seen.add(piece)
                    clauses.append(piece)
    return clauses


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, help="folder for intermediate files")
    parser.add_argument("--source", required=True, help="the sentences, one a line")
    parser.add_argument("--out", required=True, help="the everyday.tsv to write")
    parser.add_argument("--exclude", action="append", default=[],
                        help="a check set whose clauses are left out (so sets stay disjoint)")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    devset.jieba.setLogLevel(logging.WARNING)

    excluded = set()
    for path in args.exclude:
        with open(path, encoding="utf-8") as f:
            excluded.update(line.split("\t", 1)[0] for line in f if line.strip())
    clauses = source_clauses(args.source, excluded)
    simplified = simplified_only(clauses, args.work)
    best = devset.best_readings(load_sc_dict(args.work))
    candidates, unsure = [], []
    for clause in clauses:
        syllables = devset.ground_truth(clause, best) if clause in simplified else None
        if syllables is not None and xiaohe.encode_syllables(syllables) is not None:
            candidates.append((clause, syllables))
        else:
            unsure.append(clause)
    independent = devset.pinyin_pro([c for c, _ in candidates], args.work)
    agreed = [(c, s) for (c, s), other in zip(candidates, independent) if s == other]
    disagreed = [c for (c, s), other in zip(candidates, independent) if s != other]
    print(f"everyday: {len(clauses)} clauses, {len(candidates)} with a sure reading, "
          f"{len(agreed)} agreed by pinyin-pro and written", file=sys.stderr)
    for clause in unsure + disagreed:
        print(f"everyday: left out {clause}", file=sys.stderr)

    with open(args.out, "w", encoding="utf-8", newline="\n") as out:
        for clause, syllables in agreed:
            out.write(f"{clause}\t{xiaohe.encode_syllables(syllables)}\t{' '.join(syllables)}\n")


if __name__ == "__main__":
    main()
