// Prints what libime's language model (zh_CN.lm) knows about the words read
// from standard input, one word a line, numbered from 0 in input order:
//
//   U <n> <log10 P(w)> <log10 backoff(w)>   a unigram the model has
//   B <n> <m> <log10 P(m | n)>              a bigram the model stores
//   T <n> <m> <log10 P(m | parts of n)>     m after word n read as two words
//                                           x y, where the trigram x y m is stored
//   I <n> <m> <log10 P(x y | n)>            word m read as two words x y after
//                                           n, where the trigram n x y is stored
//   S <n> <log10 P(text of n)>              the likeliest reading of word n's text
//                                           as two or more known words
//
// With --trigram-pairs MAXCHARS it prints only P <x> <y> lines: the pairs of
// known words, MAXCHARS characters together at most, that a stored trigram
// holds as its first two or its last two words.
//
// With --score-after it reads lines "x TAB y TAB c" of known words instead and
// prints the log10 P(c | x y) of each, one a line (the model's backoff where
// the trigram is not stored).
//
// <n> and <m> are input numbers. Bigrams are listed for every stored pair
// whose words are both known, in the order of the model's trie (this model
// has no sentence markers: <s> and </s> are not in its vocabulary). Every
// probability is the model's own score through libime's API; the trie is read
// directly only to learn which bigrams and trigrams are stored, since the API
// can score them but not list them. T and I lines are the best over the
// word's splits into two known words. Built and run by the data pipeline only.
//
// The file is KenLM's binary format version 5, "trie with quantization and
// array-compressed pointers", order 3, as libime_slm_build_binary writes it.
// Every region size is checked against the file, and every stored bigram's
// quantized probability against the API's score, so a layout this reader
// does not understand fails loudly instead of yielding wrong pairs.
#include <libime/core/languagemodel.h>
#include <libime/core/lattice.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

class Bytes {
 public:
  explicit Bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(std::string("cannot read ") + path);
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void need(std::uint64_t offset, std::uint64_t length) const {
    if (offset > data_.size() || length > data_.size() - offset) fail("zh_CN.lm: truncated");
  }
  template <typename T>
  T load(std::uint64_t offset) const {
    need(offset, sizeof(T));
    T value;
    std::memcpy(&value, data_.data() + offset, sizeof(T));
    return value;  // the format is little-endian, as this machine
  }
  // KenLM's bit-packed read: up to 57 bits from a bit offset.
  std::uint64_t bits(std::uint64_t base, std::uint64_t bit, unsigned width) const {
    const std::uint64_t word = load<std::uint64_t>(base + (bit >> 3));
    return (word >> (bit & 7)) & ((std::uint64_t{1} << width) - 1);
  }
  const char* at(std::uint64_t offset) const { return data_.data() + offset; }

 private:
  std::vector<char> data_;
};

unsigned requiredBits(std::uint64_t max) {
  unsigned bits = 0;
  while (max >> bits) ++bits;
  return bits;
}

std::uint64_t align8(std::uint64_t n) { return (n + 7) / 8 * 8; }

// The layout of the unigram and bigram levels.
struct Trie {
  std::uint64_t unigrams = 0, bigrams = 0, trigrams = 0;
  std::uint64_t unigramAt = 0;     // (unigrams + 2) records {float prob, float backoff, u64 next}
  // Bit-packed {context word, backoff, prob, low bits of the trigram pointer}:
  // the trie is keyed from the predicted word back, so the records under
  // unigram b are the words a of the stored pairs (a, b).
  std::uint64_t bigramAt = 0;
  unsigned wordBits = 0, backoffBits = 0, probBits = 0, bigramBits = 0;
  // arrayCount u64: the first bigram record whose trigram pointer's high bits reach k.
  std::uint64_t pointersAt = 0;
  std::uint64_t arrayCount = 0;
  unsigned inlineBits = 0;
  std::vector<float> bigramProbBins, trigramProbBins;
  std::uint64_t trigramAt = 0;

  float unigramProb(std::uint64_t w, const Bytes& b) const {
    return b.load<float>(unigramAt + 16 * w);
  }
  float unigramBackoff(std::uint64_t w, const Bytes& b) const {
    return b.load<float>(unigramAt + 16 * w + 4);
  }
  std::uint64_t firstBigram(std::uint64_t w, const Bytes& b) const {
    return b.load<std::uint64_t>(unigramAt + 16 * w + 8);
  }
  std::uint64_t bigramWord(std::uint64_t i, const Bytes& b) const {
    return b.bits(bigramAt, i * bigramBits, wordBits);
  }
  float bigramProb(std::uint64_t i, const Bytes& b) const {
    return bigramProbBins.at(b.bits(bigramAt, i * bigramBits + wordBits + backoffBits, probBits));
  }
  // Bit-packed {earliest word, prob}: the records under bigram record (a, b)
  // are the words x of the stored trigrams (x, a, b).
  std::uint64_t trigramWord(std::uint64_t j, const Bytes& b) const {
    return b.bits(trigramAt, j * (wordBits + probBits), wordBits);
  }
  float trigramProb(std::uint64_t j, const Bytes& b) const {
    return trigramProbBins.at(b.bits(trigramAt, j * (wordBits + probBits) + wordBits, probBits));
  }
  // First trigram record of bigram record i (i may be the count: the end).
  std::uint64_t firstTrigram(std::uint64_t i, const Bytes& b) const {
    std::uint64_t lo = 0, hi = arrayCount;  // last k with pointer[k] <= i
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (b.load<std::uint64_t>(pointersAt + 8 * mid) <= i) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo == 0) fail("zh_CN.lm: bad pointer array");
    const std::uint64_t low = b.bits(bigramAt, i * bigramBits + wordBits + backoffBits + probBits,
                                     inlineBits);
    return ((lo - 1) << inlineBits) | low;
  }
};

// Bits of a next pointer that the array compression moves out of the entries.
unsigned chopBits(std::uint64_t maxOffset, std::uint64_t maxNext, unsigned configured) {
  const unsigned required = requiredBits(maxNext);
  unsigned best = 0;
  std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
  for (unsigned chop = 0; chop <= std::min(required, configured); ++chop) {
    const std::int64_t change = static_cast<std::int64_t>(maxNext >> (required - chop)) * 64 -
                                static_cast<std::int64_t>(maxOffset) * chop;
    if (change < lowest) {
      lowest = change;
      best = chop;
    }
  }
  return best;
}

std::uint64_t bitPackedSize(std::uint64_t entries, unsigned totalBits) {
  return ((1 + entries) * totalBits + 7) / 8 + 8;
}

Trie readTrie(const Bytes& b) {
  static const char kMagic[] = "mmap lm http://kheafield.com/code format version 5\n";
  b.need(0, sizeof kMagic);
  if (std::memcmp(b.at(0), kMagic, sizeof kMagic) != 0) {
    fail("zh_CN.lm: not KenLM binary version 5");
  }
  constexpr std::uint64_t kParameters = 0x58;  // after the 88-byte sanity block
  const auto order = b.load<std::uint8_t>(kParameters);
  const auto modelType = b.load<std::int32_t>(kParameters + 8);
  const auto searchVersion = b.load<std::uint32_t>(kParameters + 16);
  if (order != 3 || modelType != 5 || searchVersion != 1) {
    fail("zh_CN.lm: expected an order-3 quantized array trie, found order " +
         std::to_string(order) + " type " + std::to_string(modelType));
  }
  Trie t;
  t.unigrams = b.load<std::uint64_t>(kParameters + 20);
  t.bigrams = b.load<std::uint64_t>(kParameters + 28);
  t.trigrams = b.load<std::uint64_t>(kParameters + 36);
  const std::uint64_t vocabularyAt = align8(kParameters + 20 + 8 * order);
  const std::uint64_t quantAt = vocabularyAt + 8 + 8 * t.unigrams;
  if (b.load<std::uint8_t>(quantAt) != 2) fail("zh_CN.lm: unknown quantization version");
  t.probBits = b.load<std::uint8_t>(quantAt + 1);
  t.backoffBits = b.load<std::uint8_t>(quantAt + 2);
  if (t.probBits == 0 || t.probBits > 25 || t.backoffBits == 0 || t.backoffBits > 25) {
    fail("zh_CN.lm: bad quantization bits");
  }
  const std::uint64_t probTable = (std::uint64_t{1} << t.probBits) * 4;
  const std::uint64_t backoffTable = (std::uint64_t{1} << t.backoffBits) * 4;
  for (std::uint64_t i = 0; i < (std::uint64_t{1} << t.probBits); ++i) {
    t.bigramProbBins.push_back(b.load<float>(quantAt + 8 + 4 * i));
  }
  // The longest order's probability bins follow the bigram level's two tables.
  const std::uint64_t trigramBinsAt = quantAt + 8 + probTable + backoffTable;
  for (std::uint64_t i = 0; i < (std::uint64_t{1} << t.probBits); ++i) {
    t.trigramProbBins.push_back(b.load<float>(trigramBinsAt + 4 * i));
  }
  t.unigramAt = quantAt + (order - 2) * (probTable + backoffTable) + probTable + 8;

  const std::uint64_t middleAt = t.unigramAt + (t.unigrams + 2) * 16;
  if (b.load<std::uint8_t>(middleAt) != 0) fail("zh_CN.lm: unknown pointer compression version");
  const unsigned configured = b.load<std::uint8_t>(middleAt + 1);
  const unsigned chop = chopBits(t.bigrams + 1, t.trigrams, configured);
  t.inlineBits = requiredBits(t.trigrams) - chop;
  t.arrayCount = (t.trigrams >> (requiredBits(t.trigrams) - chop)) + 1;
  if (middleAt % 8 != 0) fail("zh_CN.lm: unaligned pointer array");
  t.pointersAt = middleAt + 8;
  t.bigramAt = middleAt + 8 * (1 + t.arrayCount) + 7;
  t.wordBits = requiredBits(t.unigrams);
  t.bigramBits = t.wordBits + t.backoffBits + t.probBits + t.inlineBits;
  t.trigramAt = t.bigramAt + bitPackedSize(t.bigrams, t.bigramBits);
  const std::uint64_t stringsAt = t.trigramAt + bitPackedSize(t.trigrams, t.wordBits + t.probBits);
  b.need(stringsAt, 6);
  if (std::memcmp(b.at(stringsAt), "<unk>", 6) != 0) {
    fail("zh_CN.lm: the regions do not add up to the vocabulary strings");
  }
  if (t.firstBigram(t.unigrams, b) != t.bigrams) fail("zh_CN.lm: bad unigram pointers");
  if (t.firstTrigram(0, b) != 0 || t.firstTrigram(t.bigrams, b) != t.trigrams) {
    fail("zh_CN.lm: bad bigram pointers");
  }
  for (std::uint64_t w = 0; w < t.unigrams; ++w) {
    if (t.firstBigram(w, b) > t.firstBigram(w + 1, b)) fail("zh_CN.lm: bad unigram pointers");
  }
  return t;
}

std::string format(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  return buffer;
}

// Where a word's text is read as known words, the first two (x, y) and the
// last two (y', z) of that reading: two-word texts under every split, longer
// ones under their likeliest reading.
struct Parts {
  // (x, y) -> (input number, log10 P(rest of the text | x y) of that reading)
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint64_t, float>>> heads;
  // (y', z) -> input numbers
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> tails;
};

std::uint64_t pairKey(std::uint64_t x, std::uint64_t y) { return (x << 32) | y; }

// For every word of `parts`, the words m of the stored trigrams (y', z, m) as
// T lines and the words n of the stored trigrams (n, x, y) as I lines (P(x |
// n) P(y | n x) P(rest | x y)), each the best over the word's readings, in the
// order of the input words and then of the other word's index. Returns how many.
std::uint64_t printTrigramFollowers(
    const Trie& trie, const Bytes& bytes, const libime::LanguageModel& model,
    const std::unordered_map<libime::WordIndex, std::string>& names, const Parts& parts) {
  const auto& heads = parts.heads;
  const auto& tails = parts.tails;
  std::vector<bool> firstPart(trie.unigrams, false), secondPart(trie.unigrams, false);
  for (const auto& entry : heads) firstPart[entry.first >> 32] = true;
  for (const auto& entry : tails) secondPart[entry.first & 0xFFFFFFFFu] = true;
  // input number of the compound -> other word's index -> best log10 probability
  using Best = std::unordered_map<std::uint64_t, std::unordered_map<libime::WordIndex, float>>;
  Best after, before;
  auto keep = [](Best& best, std::uint64_t n, libime::WordIndex other, float score) {
    auto [slot, added] = best[n].emplace(other, score);
    if (!added && score > slot->second) slot->second = score;
  };
  for (std::uint64_t to = 0; to < trie.unigrams; ++to) {
    if (!names.count(static_cast<libime::WordIndex>(to))) continue;
    const std::uint64_t last = trie.firstBigram(to + 1, bytes);
    for (std::uint64_t i = trie.firstBigram(to, bytes); i < last; ++i) {
      const std::uint64_t middle = trie.bigramWord(i, bytes);
      if (middle >= trie.unigrams) fail("zh_CN.lm: bigram word out of range");
      if (!secondPart[middle] && !firstPart[middle]) continue;
      const auto ending = heads.find(pairKey(middle, to));
      const std::uint64_t end = trie.firstTrigram(i + 1, bytes);
      for (std::uint64_t j = trie.firstTrigram(i, bytes); j < end; ++j) {
        const std::uint64_t first = trie.trigramWord(j, bytes);
        const auto starting = tails.find(pairKey(first, middle));
        if (starting == tails.end() && ending == heads.end()) continue;
        const auto firstIndex = static_cast<libime::WordIndex>(first);
        const auto toIndex = static_cast<libime::WordIndex>(to);
        libime::State afterFirst, afterBoth, out;
        libime::State null = model.nullState();
        model.score(null, libime::WordNode("", firstIndex), afterFirst);
        const float pair = model.score(
            afterFirst, libime::WordNode("", static_cast<libime::WordIndex>(middle)), afterBoth);
        const float score = model.score(afterBoth, libime::WordNode("", toIndex), out);
        if (score != trie.trigramProb(j, bytes)) fail("trigram score differs from the stored value");
        if (starting != tails.end()) {
          for (const std::uint64_t n : starting->second) keep(after, n, toIndex, score);
        }
        if (ending != heads.end() && names.count(firstIndex)) {
          for (const auto& [n, rest] : ending->second) {
            keep(before, n, firstIndex, pair + score + rest);
          }
        }
      }
    }
  }
  std::uint64_t printed = 0;
  auto print = [&](const Best& best, bool isAfter) {
    std::vector<std::uint64_t> order;
    for (const auto& entry : best) order.push_back(entry.first);
    std::sort(order.begin(), order.end());
    for (const std::uint64_t n : order) {
      const auto& others = best.at(n);
      std::vector<std::pair<libime::WordIndex, float>> sorted(others.begin(), others.end());
      std::sort(sorted.begin(), sorted.end());
      for (const auto& [other, score] : sorted) {
        if (isAfter) {
          std::cout << "T\t" << n << '\t' << names.at(other);
        } else {
          std::cout << "I\t" << names.at(other) << '\t' << n;
        }
        std::cout << '\t' << format(score) << '\n';
        ++printed;
      }
    }
  };
  print(after, true);
  print(before, false);
  return printed;
}

// The likeliest reading of text as two or more known words, scored by the
// model from no context (trigrams where stored), as log10; false when no
// split into known words exists.
class SplitScorer {
 public:
  explicit SplitScorer(const libime::LanguageModel& model) : model_(model) {}

  // The likeliest reading's words and the log10 probability of its first two.
  const std::vector<libime::WordIndex>& bestParts() const { return bestParts_; }
  float bestHead() const { return bestHead_; }

  bool best(const std::string& text, float& score) {
    std::vector<std::size_t> starts;  // code point boundaries
    for (std::size_t i = 0; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    starts.push_back(text.size());
    text_ = &text;
    starts_ = &starts;
    found_ = false;
    best_ = -std::numeric_limits<float>::infinity();
    path_.clear();
    sums_.clear();
    walk(0, model_.nullState(), 0.0F);
    score = best_;
    return found_;
  }

 private:
  void walk(std::size_t from, const libime::State& state, float sum) {
    const std::size_t last = starts_->size() - 1;
    if (from == last) {
      if (path_.size() >= 2 && (!found_ || sum > best_)) {
        best_ = sum;
        found_ = true;
        bestParts_ = path_;
        bestHead_ = sums_[1];
      }
      return;
    }
    for (std::size_t to = from + 1; to <= last; ++to) {
      if (from == 0 && to == last) continue;  // the text as one word is not a split
      const std::string part = text_->substr((*starts_)[from], (*starts_)[to] - (*starts_)[from]);
      const libime::WordIndex index = model_.index(part);
      if (model_.isUnknown(index, part)) continue;
      libime::State next;
      const float step = model_.score(state, libime::WordNode(part, index), next);
      path_.push_back(index);
      sums_.push_back(sum + step);
      walk(to, next, sum + step);
      path_.pop_back();
      sums_.pop_back();
    }
  }

  const libime::LanguageModel& model_;
  const std::string* text_ = nullptr;
  const std::vector<std::size_t>* starts_ = nullptr;
  bool found_ = false;
  float best_ = 0;
  std::vector<libime::WordIndex> path_, bestParts_;
  std::vector<float> sums_;  // log10 probability after each word of path_
  float bestHead_ = 0;
};

std::size_t codePoints(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Pairs of known words x y, at most maxChars code points together, that a
// stored trigram holds as its first two words (x y m) or its last two (n x y):
// P <x> <y> lines, x and y input numbers, in the order of the input words.
void printTrigramPairs(const Trie& trie, const Bytes& bytes,
                       const std::unordered_map<libime::WordIndex, std::string>& names,
                       const std::vector<std::size_t>& lengths, std::size_t maxChars) {
  auto fits = [&](std::uint64_t x, std::uint64_t y) {
    const auto a = names.find(static_cast<libime::WordIndex>(x));
    const auto b = names.find(static_cast<libime::WordIndex>(y));
    return a != names.end() && b != names.end() && lengths[x] + lengths[y] <= maxChars;
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;  // input numbers
  auto add = [&](std::uint64_t x, std::uint64_t y) {
    pairs.emplace_back(std::stoull(names.at(static_cast<libime::WordIndex>(x))),
                       std::stoull(names.at(static_cast<libime::WordIndex>(y))));
  };
  for (std::uint64_t to = 0; to < trie.unigrams; ++to) {
    const std::uint64_t last = trie.firstBigram(to + 1, bytes);
    for (std::uint64_t i = trie.firstBigram(to, bytes); i < last; ++i) {
      const std::uint64_t middle = trie.bigramWord(i, bytes);
      if (middle >= trie.unigrams) fail("zh_CN.lm: bigram word out of range");
      const std::uint64_t end = trie.firstTrigram(i + 1, bytes);
      const std::uint64_t begin = trie.firstTrigram(i, bytes);
      if (begin < end && fits(middle, to)) add(middle, to);
      for (std::uint64_t j = begin; j < end; ++j) {
        const std::uint64_t first = trie.trigramWord(j, bytes);
        if (fits(first, middle)) add(first, middle);
      }
    }
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (const auto& [x, y] : pairs) std::cout << "P\t" << x << '\t' << y << '\n';
  std::cerr << "libime_model: " << pairs.size() << " word pairs of at most " << maxChars
            << " characters in stored trigrams\n";
}

}  // namespace

// log10 P(c | x y) for every "x TAB y TAB c" line of standard input.
void printScoresAfter(const libime::LanguageModel& model) {
  auto known = [&](const std::string& text) {
    const libime::WordIndex index = model.index(text);
    if (model.isUnknown(index, text)) fail("not a word of the model: " + text);
    return libime::WordNode(text, index);
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) fail("expected x<TAB>y<TAB>c: " + line);
    libime::State state = model.nullState(), next;
    model.score(state, known(line.substr(0, first)), next);
    model.score(next, known(line.substr(first + 1, second - first - 1)), state);
    std::cout << format(model.score(state, known(line.substr(second + 1)), next)) << '\n';
  }
}

int main(int argc, char** argv) {
  const bool pairsOnly = argc == 4 && std::string(argv[2]) == "--trigram-pairs";
  const bool scoresAfter = argc == 3 && std::string(argv[2]) == "--score-after";
  if (argc != 2 && !pairsOnly && !scoresAfter) {
    std::cerr << "usage: libime_model MODEL.lm [--trigram-pairs MAXCHARS | --score-after]"
                 " < words > model.txt\n";
    return 2;
  }
  try {
    if (scoresAfter) {
      const libime::LanguageModel model(argv[1]);
      printScoresAfter(model);
      return std::cout.good() ? 0 : 1;
    }
    const Bytes bytes(argv[1]);
    const Trie trie = readTrie(bytes);
    const libime::LanguageModel model(argv[1]);

    // KenLM word index -> the name printed for it.
    std::unordered_map<libime::WordIndex, std::string> names;
    std::vector<std::pair<libime::WordIndex, std::string>> known;  // in input order
    std::string word;
    std::vector<std::string> inputs;
    for (std::uint64_t n = 0; std::getline(std::cin, word); ++n) {
      inputs.push_back(word);
      const libime::WordIndex index = model.index(word);
      if (model.isUnknown(index, word)) continue;
      if (index >= trie.unigrams) fail("word index beyond the unigrams: " + word);
      if (!names.emplace(index, std::to_string(n)).second) {
        fail("two words share an index: " + word);
      }
      known.emplace_back(index, word);
    }
    if (pairsOnly) {
      std::vector<std::size_t> lengths(trie.unigrams, 0);
      for (const auto& [index, text] : known) lengths[index] = codePoints(text);
      printTrigramPairs(trie, bytes, names, lengths, std::stoul(argv[3]));
      return std::cout.good() ? 0 : 1;
    }

    for (const auto& [index, text] : known) {
      const float score = model.singleWordScore(text);
      if (score != trie.unigramProb(index, bytes)) fail("unigram score differs for " + text);
      std::cout << "U\t" << names[index] << '\t' << format(score) << '\t'
                << format(trie.unigramBackoff(index, bytes)) << '\n';
    }

    SplitScorer splits(model);
    Parts parts;
    for (std::uint64_t n = 0; n < inputs.size(); ++n) {
      const std::string& text = inputs[n];
      float score = 0;
      if (!splits.best(text, score)) continue;
      std::cout << "S\t" << n << '\t' << format(score) << '\n';
      const auto& words = splits.bestParts();
      if (words.size() > 2) {
        parts.heads[pairKey(words[0], words[1])].emplace_back(n, score - splits.bestHead());
        parts.tails[pairKey(words[words.size() - 2], words.back())].push_back(n);
        continue;
      }
      for (std::size_t cut = 1; cut < text.size(); ++cut) {  // every reading as two words
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) continue;
        const std::string x = text.substr(0, cut), y = text.substr(cut);
        const libime::WordIndex xi = model.index(x), yi = model.index(y);
        if (model.isUnknown(xi, x) || model.isUnknown(yi, y)) continue;
        parts.heads[pairKey(xi, yi)].emplace_back(n, 0.0F);
        parts.tails[pairKey(xi, yi)].push_back(n);
      }
    }

    std::vector<std::pair<libime::WordIndex, std::string>> targets = known;
    std::sort(targets.begin(), targets.end());
    std::vector<libime::State> contexts(trie.unigrams);
    std::vector<bool> haveContext(trie.unigrams, false);
    std::uint64_t listed = 0;
    for (const auto& [to, toText] : targets) {
      const std::string& toName = names.at(to);
      const std::uint64_t last = trie.firstBigram(to + 1, bytes);
      for (std::uint64_t i = trie.firstBigram(to, bytes); i < last; ++i) {
        const std::uint64_t from = trie.bigramWord(i, bytes);
        if (from >= trie.unigrams) fail("zh_CN.lm: bigram word out of range");
        const auto name = names.find(static_cast<libime::WordIndex>(from));
        if (name == names.end()) continue;
        if (!haveContext[from]) {
          libime::State null = model.nullState();
          model.score(null, libime::WordNode("", static_cast<libime::WordIndex>(from)),
                      contexts[from]);
          haveContext[from] = true;
        }
        libime::State out;
        const float score = model.score(contexts[from], libime::WordNode(toText, to), out);
        if (score != trie.bigramProb(i, bytes)) {
          fail("bigram score differs from the stored value before " + toText);
        }
        std::cout << "B\t" << name->second << '\t' << toName << '\t' << format(score) << '\n';
        ++listed;
      }
    }
    std::cerr << "libime_model: " << known.size() << " known words, " << listed << " of "
              << trie.bigrams << " bigrams\n";
    std::cerr << "libime_model: " << printTrigramFollowers(trie, bytes, model, names, parts)
              << " words after or before the parts of a compound, from " << trie.trigrams
              << " trigrams\n";
  } catch (const std::exception& error) {
    std::cerr << "libime_model: " << error.what() << '\n';
    return 1;
  }
  return std::cout.good() ? 0 : 1;
}
