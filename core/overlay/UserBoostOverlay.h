#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace brevanto {

// What the user taught, carried into every conversion: per key string (the
// double-pinyin keys of a Chinese word, or an English word in lower case)
// the chosen words with a boost each. Built once from the nested table and
// split into boosts for lexicon spans and boosts for English edges, so the
// engine does one lookup per span. An immutable value; copies share storage.
class UserBoostOverlay {
 public:
  // Ordered maps with transparent lookup: a key string_view finds its entry
  // without a copy, and iteration never depends on hashing.
  using WordBoosts = std::map<std::string, float, std::less<>>;
  using BoostTable = std::map<std::string, WordBoosts, std::less<>>;

  struct EnglishBoost {
    std::string word;  // as the user cased it
    float boost = 0;

    friend bool operator==(const EnglishBoost&, const EnglishBoost&) = default;
  };
  using EnglishBoosts = std::map<std::string, EnglishBoost, std::less<>>;

  // The overlay of an empty table.
  UserBoostOverlay();
  explicit UserBoostOverlay(BoostTable boosts);

  static UserBoostOverlay empty();

  // 2 to 20 Unicode scalars, every one an ASCII letter.
  static bool isEnglishWord(std::string_view text) noexcept;

  // The table as handed in.
  const BoostTable& boosts() const noexcept { return storage_->boosts; }
  // Words that are not English words of their own key; a key appears only
  // with at least one such word.
  const BoostTable& spanBoosts() const noexcept { return storage_->spanBoosts; }
  // Per lower-case key, the English word spelled by it with the highest boost;
  // at equal boosts the word first in byte order, so the result never depends
  // on the order the words were met in.
  const EnglishBoosts& english() const noexcept { return storage_->english; }

  // The same value, not only an equal one: neither was rebuilt since one
  // was copied from the other.
  bool sharesStorageWith(const UserBoostOverlay& other) const noexcept { return storage_ == other.storage_; }

  // Equal tables make equal overlays; the derived maps follow from them.
  friend bool operator==(const UserBoostOverlay& a, const UserBoostOverlay& b) {
    return a.storage_ == b.storage_ || a.storage_->boosts == b.storage_->boosts;
  }

 private:
  struct Storage {
    BoostTable boosts;
    BoostTable spanBoosts;
    EnglishBoosts english;
  };

  std::shared_ptr<const Storage> storage_;
};

}  // namespace brevanto
