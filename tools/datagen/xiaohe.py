"""Xiaohe (flypy) double-pinyin encoding for the data pipeline.

A copy of the scheme the system ships: every key the pipeline writes is
checked again against the C++ decoder by brevanto-datagen, so a drift between
the two shows up as a failed run, not as unreachable words.
"""

KEY_TO_INITIAL = {k: k for k in "bpmfdtnlgkhjqxrzcs"}
KEY_TO_INITIAL.update({"v": "zh", "i": "ch", "u": "sh"})

INITIAL_CLASS = {}
for _initials, _cls in (("b p m f", "bpmf"), ("d t", "dt"), ("n l", "nl"), ("j q x", "jqx"),
                        ("g k h zh ch sh r z c s", "gkhzh")):
    for _initial in _initials.split():
        INITIAL_CLASS[_initial] = _cls

COMMON_FINALS = {
    "q": "iu", "w": "ei", "y": "un", "p": "ie", "d": "ai", "f": "en", "g": "eng", "h": "ang",
    "j": "an", "z": "ou", "c": "ao", "b": "in", "m": "ian", "a": "a", "e": "e", "i": "i", "u": "u",
}

CLASS_FINALS = {
    "bpmf": {"o": "o", "k": "ing", "l": "uang", "s": "ong", "x": "ia", "n": "iao"},
    "dt": {"o": "uo", "k": "ing", "l": "uang", "s": "ong", "x": "ia", "n": "iao", "r": "uan",
           "v": "ui"},
    "nl": {"o": "uo", "k": "ing", "l": "iang", "s": "ong", "x": "ia", "n": "iao", "r": "uan",
           "v": "ü", "t": "üe"},
    "jqx": {"k": "ing", "l": "iang", "s": "iong", "x": "ia", "n": "iao", "r": "uan", "t": "ue"},
    "gkhzh": {"o": "uo", "k": "uai", "l": "uang", "s": "ong", "x": "ua", "r": "uan", "v": "ui"},
}

ZERO_DECODE = {
    "aa": "a", "oo": "o", "ee": "e", "ai": "ai", "ei": "ei", "ao": "ao", "ou": "ou", "an": "an",
    "en": "en", "ah": "ang", "eg": "eng", "er": "er", "yi": "yi", "ya": "ya", "ye": "ye",
    "yc": "yao", "yz": "you", "yj": "yan", "yb": "yin", "yh": "yang", "yk": "ying", "ys": "yong",
    "yu": "yu", "yr": "yuan", "yt": "yue", "yy": "yun", "wu": "wu", "wa": "wa", "wo": "wo",
    "wd": "wai", "ww": "wei", "wj": "wan", "wf": "wen", "wh": "wang", "wg": "weng",
}

FINAL_TABLE = {cls: {**COMMON_FINALS, **own} for cls, own in CLASS_FINALS.items()}
INITIAL_TO_KEY = {initial: key for key, initial in KEY_TO_INITIAL.items()}
FINAL_REVERSE = {cls: {final: key for key, final in table.items()}
                 for cls, table in FINAL_TABLE.items()}
ZERO_ENCODE = {syllable: code for code, syllable in ZERO_DECODE.items()}

assert len(FINAL_TABLE["bpmf"]) == 23 and len(FINAL_TABLE["dt"]) == 25
assert len(FINAL_TABLE["nl"]) == 26 and len(FINAL_TABLE["jqx"]) == 24
assert len(FINAL_TABLE["gkhzh"]) == 24 and len(ZERO_DECODE) == 35


def encode_syllable(syllable):
    """Two-key code of a toneless syllable spelled as the decoder spells it, or None."""
    if syllable in ZERO_ENCODE:
        return ZERO_ENCODE[syllable]
    for length in (2, 1):
        if len(syllable) <= length:
            continue
        initial, final = syllable[:length], syllable[length:]
        key = INITIAL_TO_KEY.get(initial)
        cls = INITIAL_CLASS.get(initial)
        if key is None or cls is None:
            continue
        second = FINAL_REVERSE[cls].get(final)
        if second is not None:
            return key + second
    return None


def decode_code(code):
    """The syllable a two-key code spells, or None."""
    if len(code) != 2:
        return None
    if code[0] in "aeowy":
        return ZERO_DECODE.get(code)
    initial = KEY_TO_INITIAL.get(code[0])
    if initial is None:
        return None
    final = FINAL_TABLE[INITIAL_CLASS[initial]].get(code[1])
    return None if final is None else initial + final


def normalize_syllable(raw):
    """A source syllable in the decoder's spelling: lower case, ü written as ü.

    Sources write ü as "v" or "u:"; after j, q, x and y the letter is plain "u"
    (ju, xue, yuan), and "lue"/"nue" can only mean lüe/nüe.
    """
    s = raw.strip().lower().replace("u:", "ü").replace("v", "ü")
    if s[:1] in ("j", "q", "x", "y"):
        s = s.replace("ü", "u")
    if s in ("lue", "nue"):
        s = s[0] + "üe"
    return s


def encode_syllables(syllables):
    """Key string of a sequence of decoder-spelled syllables, or None."""
    codes = []
    for syllable in syllables:
        code = encode_syllable(syllable)
        if code is None:
            return None
        codes.append(code)
    return "".join(codes)


def _self_check():
    for code in list(ZERO_DECODE) + [k + f for k in KEY_TO_INITIAL
                                     for f in FINAL_TABLE[INITIAL_CLASS[KEY_TO_INITIAL[k]]]]:
        assert encode_syllable(decode_code(code)) == code, code
    cases = {"zhuang": "vl", "shi": "ui", "za": "za", "lüe": "lt", "nü": "nv", "jue": "jt",
             "ang": "ah", "yuan": "yr", "o": "oo", "a": "aa", "er": "er", "yu": "yu", "ju": "ju",
             "lü": "lv", "lv": None, "m": None, "ng": None, "yo": None, "lo": None, "": None}
    for syllable, code in cases.items():
        assert encode_syllable(syllable) == code, syllable
    assert normalize_syllable("lve") == "lüe" and normalize_syllable("nu:") == "nü"
    assert normalize_syllable("qv") == "qu" and normalize_syllable("LUE") == "lüe"


_self_check()
