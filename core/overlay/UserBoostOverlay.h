#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto {

// What the user taught, carried into every conversion: per key string (the
// double-pinyin keys of a Chinese word, or an English word in lower case)
// the chosen words with a boost each. Split into boosts for lexicon spans
// and boosts for English edges, so the engine does one lookup per span. An
// immutable value; copies share storage.
//
// The keys are spread over a fixed number of shards by a hash of the key,
// each shard shared between overlays: withUpdates copies only the shards of
// the keys it changes (and the English map when an English word changes),
// so one update costs about a shard's share of the dictionary, not the
// whole table. Nothing the overlay shows depends on the hash: every table
// it hands out is ordered by key.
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

  // One word's new boost under its key.
  struct Update {
    std::string_view keySeq;
    std::string_view word;
    float boost = 0;
  };

  // The overlay of an empty table.
  UserBoostOverlay();
  explicit UserBoostOverlay(BoostTable boosts);

  static UserBoostOverlay empty();

  // 2 to 20 Unicode scalars, every one an ASCII letter.
  static bool isEnglishWord(std::string_view text) noexcept;

  // This overlay with each word set to its boost (a later update of the
  // same word wins), equal to the overlay of the updated table.
  UserBoostOverlay withUpdates(const std::vector<Update>& updates) const;

  // The whole table, built afresh (for tools and tests, not per key).
  BoostTable boosts() const;
  std::size_t wordCount() const noexcept;
  // The words of one key that are not English words of their own key, or
  // none; the engine's lookup per span.
  const WordBoosts* spanBoostsFor(std::string_view key) const;
  bool hasSpanBoosts() const noexcept;
  // Words that are not English words of their own key; a key appears only
  // with at least one such word. Built afresh, like boosts().
  BoostTable spanBoosts() const;
  // Per lower-case key, the English word spelled by it with the highest boost;
  // at equal boosts the word first in byte order, so the result never depends
  // on the order the words were met in.
  const EnglishBoosts& english() const noexcept { return *storage_->english; }

  // The same value, not only an equal one: neither was rebuilt since one
  // was copied from the other.
  bool sharesStorageWith(const UserBoostOverlay& other) const noexcept { return storage_ == other.storage_; }

  // Equal tables make equal overlays; the derived maps follow from them.
  friend bool operator==(const UserBoostOverlay& a, const UserBoostOverlay& b) {
    return a.storage_ == b.storage_ || a.boosts() == b.boosts();
  }

 private:
  // The keys of one hash bucket: their words, and the span words of those
  // with any.
  struct Shard {
    BoostTable boosts;
    BoostTable spanBoosts;
  };
  static constexpr std::size_t shardCount = 2048;
  struct Storage {
    std::vector<std::shared_ptr<const Shard>> shards;  // null: no key
    std::shared_ptr<const EnglishBoosts> english;
    std::size_t words = 0;
    std::size_t spanKeys = 0;
  };

  static std::size_t shardOf(std::string_view key) noexcept;

  std::shared_ptr<const Storage> storage_;
};

}  // namespace brevanto
