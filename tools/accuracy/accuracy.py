#!/usr/bin/python3
"""Conversion accuracy and latency of key-to-sentence converters on the dev set.

Each converter is a command that reads one Xiaohe key string per stdin line
and writes one line per input line: the sentence, and with --timing the
tab-separated fields clause_us=F and keys_us=F,F,... (brevanto-convert and
bench/peers' drivers speak this). Every converter gets the dev set's key
column; the figures of all of them are printed side by side.

  exact %    clauses whose sentence equals the reference text
  char %     1 - (sum of edit distances) / (sum of reference lengths), in
             Unicode code points over the whole set (a micro average)
  key p*     per-keystroke time, all keys of all clauses pooled, in µs
  clause p*  time of converting the whole line at once, in µs

Percentiles are nearest-rank. A converter is written LABEL=COMMAND or just
COMMAND (the label is then the command itself); COMMAND is split like a shell
word list, without a shell.

  tools/accuracy/accuracy.py 'brevanto=build/bench/tools/convert/brevanto-convert' \\
      'libime=build/bench/bench/peers/brevanto-libime-convert'
"""

import argparse
import math
import os
import re
import shlex
import shutil
import subprocess
import sys

DEFAULT_DEVSET = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "..", "..", "tests", "data", "devset.tsv")
LABEL = re.compile(r"^([A-Za-z0-9_.+-]+)=(.*)$", re.S)


class Failure(Exception):
    pass


def read_devset(path, limit):
    """[(reference text, keys)] from "hanzi<TAB>keys<TAB>pinyin" lines."""
    clauses = []
    with open(path, encoding="utf-8") as handle:
        for number, line in enumerate(handle, 1):
            line = line.rstrip("\r\n")
            if not line:
                continue
            fields = line.split("\t")
            if len(fields) < 2 or not fields[0] or not fields[1]:
                raise Failure(f"{path}:{number}: expected hanzi<TAB>keys[<TAB>pinyin]")
            clauses.append((fields[0], fields[1]))
            if limit and len(clauses) == limit:
                break
    if not clauses:
        raise Failure(f"{path}: no clauses")
    return clauses


def parse_converter(spec):
    match = LABEL.match(spec)
    label, command = (match.group(1), match.group(2)) if match else (spec, spec)
    argv = shlex.split(command)
    if not argv:
        raise Failure(f"empty converter command: {spec!r}")
    return label, argv


def found(argv):
    return shutil.which(argv[0]) is not None if os.sep not in argv[0] \
        else os.access(argv[0], os.X_OK)


def run_converter(label, argv, keys, timing, timeout):
    """[(text, clause_us or None, [key_us])], one per key string."""
    if timing:
        argv = argv + ["--timing"]
    try:
        done = subprocess.run(argv, input="".join(k + "\n" for k in keys), capture_output=True,
                              encoding="utf-8", timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise Failure(f"{label}: {error}")
    if done.returncode != 0:
        raise Failure(f"{label}: exit status {done.returncode}: {done.stderr.strip()[-2000:]}")
    lines = done.stdout.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) != len(keys):
        raise Failure(f"{label}: {len(lines)} output lines for {len(keys)} input lines")
    results = []
    for number, line in enumerate(lines, 1):
        fields = line.rstrip("\r").split("\t")
        text, clause_us, keys_us = fields[0], None, []
        try:
            for field in fields[1:]:
                name, _, value = field.partition("=")
                if name == "clause_us":
                    clause_us = float(value)
                elif name == "keys_us":
                    keys_us = [float(v) for v in value.split(",")] if value else []
        except ValueError:
            raise Failure(f"{label}: output line {number}: bad timing field: {line!r}")
        if timing and clause_us is None:
            raise Failure(f"{label}: output line {number} has no clause_us: {line!r}")
        results.append((text, clause_us, keys_us))
    return results


def edit_distance(a, b):
    """Levenshtein distance between two code point sequences."""
    if len(a) < len(b):
        a, b = b, a
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        current = [i]
        for j, cb in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1,
                               previous[j - 1] + (ca != cb)))
        previous = current
    return previous[-1]


def percentile(values, p):
    """Nearest-rank percentile; None for no values."""
    if not values:
        return None
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


def measure(clauses, results):
    exact = sum(1 for (reference, _), (text, _, _) in zip(clauses, results) if text == reference)
    distance = sum(edit_distance(reference, text)
                   for (reference, _), (text, _, _) in zip(clauses, results))
    length = sum(len(reference) for reference, _ in clauses)
    clause_us = [c for _, c, _ in results if c is not None]
    key_us = [k for _, _, ks in results for k in ks]
    row = {
        "clauses": len(clauses),
        "exact": 100.0 * exact / len(clauses),
        "char": 100.0 * (1.0 - distance / length),
    }
    for p in (50, 95, 99):
        row[f"key_p{p}"] = percentile(key_us, p)
        row[f"clause_p{p}"] = percentile(clause_us, p)
    return row


COLUMNS = [("clauses", "clauses", "{:d}"), ("exact", "exact %", "{:.2f}"), ("char", "char %", "{:.2f}"),
           ("key_p50", "key p50", "{:.1f}"), ("key_p95", "key p95", "{:.1f}"),
           ("key_p99", "key p99", "{:.1f}"), ("clause_p50", "clause p50", "{:.1f}"),
           ("clause_p95", "clause p95", "{:.1f}"), ("clause_p99", "clause p99", "{:.1f}")]


def print_table(rows, out):
    header = ["converter"] + [title for _, title, _ in COLUMNS]
    body = []
    for label, row in rows:
        if row is None:
            body.append([label, "not built"] + [""] * (len(COLUMNS) - 1))
            continue
        body.append([label] + ["-" if row[key] is None else form.format(row[key])
                               for key, _, form in COLUMNS])
    widths = [max(len(r[i]) for r in [header] + body) for i in range(len(header))]
    for r in [header] + body:
        cells = [r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:], widths[1:])]
        print("  ".join(cells).rstrip(), file=out)


def main(argv=None):
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n", 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("converters", nargs="*", metavar="[LABEL=]COMMAND",
                        help="a converter; it must exist and succeed")
    parser.add_argument("--optional", action="append", default=[], metavar="[LABEL=]COMMAND",
                        help="a converter shown as 'not built' when its program is missing")
    parser.add_argument("--devset", default=DEFAULT_DEVSET, help="hanzi<TAB>keys[<TAB>pinyin] lines")
    parser.add_argument("--limit", type=int, default=0, help="use only the first N clauses")
    parser.add_argument("--no-timing", action="store_true", help="do not pass --timing")
    parser.add_argument("--errors", type=int, default=0, metavar="N",
                        help="also print up to N wrong clauses per converter")
    parser.add_argument("--timeout", type=float, default=1800, help="seconds per converter")
    args = parser.parse_intermixed_args(argv)

    converters = [(parse_converter(s), False) for s in args.converters] + \
                 [(parse_converter(s), True) for s in args.optional]
    if not converters:
        parser.error("name at least one converter")
    try:
        clauses = read_devset(args.devset, args.limit)
        keys = [k for _, k in clauses]
        rows, wrong = [], []
        for (label, command), optional in converters:
            if optional and not found(command):
                rows.append((label, None))
                continue
            results = run_converter(label, command, keys, not args.no_timing, args.timeout)
            rows.append((label, measure(clauses, results)))
            wrong += [(label, k, ref, text) for (ref, k), (text, _, _) in zip(clauses, results)
                      if text != ref][:args.errors]
    except (Failure, OSError, UnicodeDecodeError) as error:
        print(f"accuracy: {error}", file=sys.stderr)
        return 1
    print(f"dev set: {os.path.normpath(args.devset)} ({len(clauses)} clauses); "
          "times in µs; char % = micro average over code points")
    print_table(rows, sys.stdout)
    if wrong:
        print("\nconverter\tkeys\texpected\tgot")
        for row in wrong:
            print("\t".join(row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
