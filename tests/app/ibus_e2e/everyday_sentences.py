#!/usr/bin/python3
# Prints everyday sentences as Xiaohe double-pinyin keys for xdotool, one
# sentence a line: each syllable's two keys, "space" to take the first
# candidate after every few syllables, and now and then a comma or a
# full stop. `everyday_sentences.py COUNT` prints COUNT lines, cycling.
import sys

SENTENCES = """
wo men jin tian xia wu kai hui
ming tian zao shang jiu dian jian mian
zhe ge fang an hai xu yao zai tao lun yi xia
ni chi fan le ma
wo zai lu shang ma shang jiu dao
qing ba wen jian fa gei wo
zhou mo yi qi qu gong yuan san bu ba
xie xie ni de bang zhu
jin tian tian qi hen hao
wo men de xiang mu jin du hen shun li
zhe jian shi qing wo lai chu li
ta zuo tian mei you lai shang ban
wan shang yi qi chi fan zen me yang
qing zai xia zhou er zhi qian hui fu
da jia dou tong yi zhe ge ji hua
wo xiang mai yi ben xin shu
zhe li de ka fei hen hao he
ni ke yi bang wo kan kan ma
hui yi gai dao xia wu san dian le
wo yi jing ba bao gao xie wan le
""".split("\n")

INITIALS = {"zh": "v", "ch": "i", "sh": "u"}
FINALS = {
    "iu": "q", "ei": "w", "uan": "r", "van": "r", "ue": "t", "ve": "t", "un": "y", "vn": "y",
    "uo": "o", "o": "o", "ie": "p", "a": "a", "ong": "s", "iong": "s", "ai": "d", "en": "f",
    "eng": "g", "ang": "h", "an": "j", "ing": "k", "uai": "k", "iang": "l", "uang": "l",
    "ou": "z", "ia": "x", "ua": "x", "ao": "c", "ui": "v", "v": "v", "in": "b", "iao": "n",
    "ian": "m", "e": "e", "i": "i", "u": "u",
}
ZERO = {"a": "aa", "ai": "ai", "an": "an", "ang": "ah", "ao": "ao", "e": "ee", "ei": "ei",
        "en": "en", "eng": "eg", "er": "er", "o": "oo", "ou": "ou"}


def keys_of(syllable):
    if syllable in ZERO:
        return ZERO[syllable]
    for initial in ("zh", "ch", "sh"):
        if syllable.startswith(initial):
            return INITIALS[initial] + FINALS[syllable[2:]]
    # After j, q, x and y, ü is written (and typed) u.
    return syllable[0] + FINALS[syllable[1:]]


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    lines = [line.split() for line in SENTENCES if line.strip()]
    for n in range(count):
        words = lines[n % len(lines)]
        keys = []
        for i, syllable in enumerate(words):
            keys.extend(keys_of(syllable))
            if i % 4 == 3 or i == len(words) - 1:
                keys.append("space")
        keys.append("period" if n % 3 == 0 else "comma")
        print(" ".join(keys))


main()
