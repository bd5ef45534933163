#!/usr/bin/python3
"""Where the intended first word of each check-set clause stands in the word list.

For every clause the converter is given the clause's keys with --candidates
(brevanto-convert prints the word list at the start of the line, best first,
as WORD/KEYS). The intended first word is the first word of the clause as
jieba segments it (the segmentation the check sets' readings were derived
from); its position is that of the first candidate with the same text that
covers its keys (2 per character), counted from 1. Pages hold six words.

  first %        clauses whose first word is the first candidate
  first page %   clauses whose first word is among the first six candidates
  mean position  over the clauses whose first word is in the list at all
  not listed     clauses whose first word is not in the list

  tools/accuracy/wordlist.py 'build/bench/tools/convert/brevanto-convert' \\
      --devset tests/data/everyday.tsv
"""

import argparse
import logging
import os
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accuracy import DEFAULT_DEVSET, Failure, read_devset  # noqa: E402

PAGE = 6


def first_words(clauses):
    try:
        import jieba  # Debian's python3-jieba, installed by scripts/bootstrap --data
    except ImportError:
        raise Failure("jieba is not installed (scripts/bootstrap --data installs python3-jieba)")
    jieba.setLogLevel(logging.WARNING)
    return [next(iter(jieba.cut(text, HMM=False))) for text, _ in clauses]


def word_lists(argv, keys, timeout):
    try:
        done = subprocess.run(argv + ["--candidates"], input="".join(k + "\n" for k in keys),
                              capture_output=True, encoding="utf-8", timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise Failure(str(error))
    if done.returncode != 0:
        raise Failure(f"exit status {done.returncode}: {done.stderr.strip()[-2000:]}")
    lines = done.stdout.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) != len(keys):
        raise Failure(f"{len(lines)} output lines for {len(keys)} input lines")
    lists = []
    for line in lines:
        entries = []
        for field in line.split("\t") if line else []:
            word, _, count = field.rpartition("/")
            entries.append((word, int(count)))
        lists.append(entries)
    return lists


def position(word, entries):
    for index, (text, keys) in enumerate(entries, 1):
        if text == word and keys == 2 * len(word):
            return index
    return None


def main(argv=None):
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n", 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("converter", metavar="COMMAND", help="brevanto-convert and its options")
    parser.add_argument("--devset", default=DEFAULT_DEVSET, help="hanzi<TAB>keys[<TAB>pinyin] lines")
    parser.add_argument("--multi", action="store_true",
                        help="count only clauses whose first word has two or more characters")
    parser.add_argument("--misses", type=int, default=0, metavar="N",
                        help="also print up to N clauses whose first word is not on the first page")
    parser.add_argument("--timeout", type=float, default=1800)
    args = parser.parse_args(argv)
    try:
        clauses = read_devset(args.devset, 0)
        words = first_words(clauses)
        lists = word_lists(shlex.split(args.converter), [k for _, k in clauses], args.timeout)
    except (Failure, OSError, UnicodeDecodeError) as error:
        print(f"wordlist: {error}", file=sys.stderr)
        return 1
    rows = [(w, position(w, entries), clause) for w, entries, clause in zip(words, lists, clauses)
            if not args.multi or len(w) >= 2]
    found = [p for _, p, _ in rows if p is not None]
    first_page = sum(1 for p in found if p <= PAGE)
    print(f"check set: {os.path.normpath(args.devset)} ({len(rows)} clauses"
          f"{', first word of 2+ characters' if args.multi else ''})")
    print(f"first %        {100.0 * sum(1 for p in found if p == 1) / len(rows):.2f}")
    print(f"first page %   {100.0 * first_page / len(rows):.2f}")
    print(f"mean position  {sum(found) / len(found):.2f}" if found else "mean position  -")
    print(f"not listed     {len(rows) - len(found)}")
    misses = [(w, p, c) for w, p, c in rows if p is None or p > PAGE][:args.misses]
    for word, where, (text, keys) in misses:
        print(f"{keys}\t{text}\t{word}\t{where if where is not None else '-'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
