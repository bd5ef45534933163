"""Set phrases and idioms that sc.dict lacks, from rime-essay's vocabulary, and
rime-essay's counts of the words.

sc.dict lists words, not the phrases people type whole (买一送一, 一觉醒来,
洗个澡). rime-essay (Traditional Chinese, LGPL-3) lists them; each is turned
into Simplified Chinese with OpenCC's t2s and read as the check sets are read
(tools/devset/devset.py): jieba's words from sc.dict, kept only when
pinyin-pro gives the same syllables. Their counts come from libime's model
like every other word's, so a phrase adds no weight of its own: it lets the
engine score the phrase's text as the model's trigrams do.
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "devset"))
import devset  # noqa: E402
from sources import is_han, package_file, write_lines  # noqa: E402

MIN_CHARS = 3


def to_simplified(texts, work, name="phrases"):
    """text -> OpenCC t2s of it, for a sorted list of texts."""
    source = os.path.join(work, f"{name}.txt")
    target = os.path.join(work, f"{name}.t2s.txt")
    write_lines(source, texts)
    subprocess.run(["opencc", "-c", "t2s.json", "-i", source, "-o", target], check=True)
    with open(target, encoding="utf-8") as converted:
        simplified = [line.rstrip("\n") for line in converted]
    if len(simplified) != len(texts):
        raise SystemExit("phrases: opencc changed the number of lines")
    return dict(zip(texts, simplified))


def load_phrases(rows, max_chars, work, log):
    """sc.dict-style rows (phrase, raw pinyin, 0.0) of the phrases sc.dict lacks."""
    texts = set()
    with open(package_file("rime-essay", "/essay.txt"), encoding="utf-8") as essay:
        for number, line in enumerate(essay, 1):
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 2:
                raise SystemExit(f"phrases: essay.txt line {number} has no frequency")
            if MIN_CHARS <= len(fields[0]) <= max_chars and is_han(fields[0]):
                texts.add(fields[0])
    known = {word for word, _, _ in rows}
    simplified = to_simplified(sorted(texts), work)
    candidates = sorted({s for t, s in simplified.items()
                         if len(s) == len(t) and is_han(s) and s not in known})
    best = devset.best_readings(rows)
    devset.jieba.setLogLevel(devset.logging.WARNING)
    read = [(p, devset.ground_truth(p, best)) for p in candidates]
    read = [(p, s) for p, s in read if s is not None]
    independent = devset.pinyin_pro([p for p, _ in read], work)
    agreed = [(p, s) for (p, s), other in zip(read, independent) if list(s) == other]
    log(f"phrases: {len(texts)} in rime-essay, {len(candidates)} Simplified ones sc.dict lacks, "
        f"{len(read)} with a sure reading, {len(agreed)} agreed by pinyin-pro")
    return [(p, "'".join(s), 0.0) for p, s in agreed]


def essay_counts(work):
    """Simplified text -> rime-essay's count, over every entry of essay.txt.

    Entries that t2s turns into the same text add up; an entry whose text
    changes length under t2s is left out.
    """
    counts = {}
    with open(package_file("rime-essay", "/essay.txt"), encoding="utf-8") as essay:
        for number, line in enumerate(essay, 1):
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 2 or not fields[1].isdigit():
                raise SystemExit(f"phrases: essay.txt line {number} has no frequency")
            if is_han(fields[0]):
                counts[fields[0]] = counts.get(fields[0], 0) + int(fields[1])
    texts = sorted(counts)
    simplified = to_simplified(texts, work, "essay")
    merged = {}
    for text in texts:
        s = simplified[text]
        if len(s) == len(text) and is_han(s):
            merged[s] = merged.get(s, 0) + counts[text]
    return merged
