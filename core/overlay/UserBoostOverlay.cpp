#include "core/overlay/UserBoostOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace brevanto {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool lowersTo(std::string_view word, std::string_view key) {
  return word.size() == key.size() && std::equal(word.begin(), word.end(), key.begin(),
                                                 [](char w, char k) { return asciiLower(w) == k; });
}

// Whether `candidate` takes the English entry from `held`. The words of a key
// are visited in ascending byte order and only a strictly higher boost
// replaces, so at equal boosts the word that sorts first by bytes wins —
// whatever order the table was built in. A NaN boost never beats a number.
bool beats(float candidate, float held) {
  if (std::isnan(candidate)) return false;
  return std::isnan(held) || candidate > held;
}

// The English entry of one key from its words: visited in byte order, a
// strictly higher boost replaces.
std::optional<UserBoostOverlay::EnglishBoost> englishOf(std::string_view key,
                                                        const UserBoostOverlay::WordBoosts& words) {
  std::optional<UserBoostOverlay::EnglishBoost> best;
  for (const auto& [word, boost] : words) {
    if (!UserBoostOverlay::isEnglishWord(word) || !lowersTo(word, key)) continue;
    if (!best || beats(boost, best->boost)) best = UserBoostOverlay::EnglishBoost{word, boost};
  }
  return best;
}

// The span words of one key: those that are not English words of it.
UserBoostOverlay::WordBoosts spanWordsOf(std::string_view key, const UserBoostOverlay::WordBoosts& words) {
  UserBoostOverlay::WordBoosts span;
  for (const auto& [word, boost] : words) {
    if (!(UserBoostOverlay::isEnglishWord(word) && lowersTo(word, key))) span.emplace_hint(span.end(), word, boost);
  }
  return span;
}

}  // namespace

std::size_t UserBoostOverlay::shardOf(std::string_view key) noexcept {
  // FNV-1a: fixed across runs and builds, and cheap on short keys.
  std::uint64_t hash = 1469598103934665603ULL;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return static_cast<std::size_t>(hash % shardCount);
}

UserBoostOverlay::UserBoostOverlay() : UserBoostOverlay(empty()) {}

UserBoostOverlay::UserBoostOverlay(BoostTable boosts) {
  auto storage = std::make_shared<Storage>();
  std::vector<std::shared_ptr<Shard>> shards(shardCount);
  auto english = std::make_shared<EnglishBoosts>();
  while (!boosts.empty()) {
    auto node = boosts.extract(boosts.begin());
    const std::string& key = node.key();
    const WordBoosts& words = node.mapped();
    if (auto entry = englishOf(key, words)) english->emplace_hint(english->end(), key, std::move(*entry));
    auto& shard = shards[shardOf(key)];
    if (!shard) shard = std::make_shared<Shard>();
    WordBoosts span = spanWordsOf(key, words);
    if (!span.empty()) {
      shard->spanBoosts.emplace(key, std::move(span));
      ++storage->spanKeys;
    }
    storage->words += words.size();
    shard->boosts.insert(std::move(node));
  }
  storage->shards.assign(shards.begin(), shards.end());
  storage->english = std::move(english);
  storage_ = std::move(storage);
}

UserBoostOverlay UserBoostOverlay::empty() {
  static const UserBoostOverlay instance{BoostTable{}};
  return instance;
}

UserBoostOverlay UserBoostOverlay::withUpdates(const std::vector<Update>& updates) const {
  if (updates.empty()) return *this;
  auto storage = std::make_shared<Storage>(*storage_);
  // Each touched shard is copied once, then changed in place.
  std::vector<std::shared_ptr<Shard>> copied(shardCount);
  std::shared_ptr<EnglishBoosts> english;
  std::vector<std::string_view> keys;
  for (const Update& update : updates) {
    const std::size_t index = shardOf(update.keySeq);
    auto& shard = copied[index];
    if (!shard) {
      shard = storage->shards[index] ? std::make_shared<Shard>(*storage->shards[index]) : std::make_shared<Shard>();
      storage->shards[index] = shard;
    }
    auto& words = shard->boosts[std::string(update.keySeq)];
    const auto [it, added] = words.insert_or_assign(std::string(update.word), update.boost);
    static_cast<void>(it);
    if (added) ++storage->words;
    if (isEnglishWord(update.word) && lowersTo(update.word, update.keySeq)) {
      if (!english) english = std::make_shared<EnglishBoosts>(*storage_->english);
      if (auto entry = englishOf(update.keySeq, words)) (*english)[std::string(update.keySeq)] = std::move(*entry);
    } else {
      auto& span = shard->spanBoosts[std::string(update.keySeq)];
      if (span.empty()) ++storage->spanKeys;
      span.insert_or_assign(std::string(update.word), update.boost);
    }
  }
  if (english) storage->english = std::move(english);
  UserBoostOverlay next;
  next.storage_ = std::move(storage);
  return next;
}

UserBoostOverlay::BoostTable UserBoostOverlay::boosts() const {
  BoostTable table;
  for (const auto& shard : storage_->shards) {
    if (shard) table.insert(shard->boosts.begin(), shard->boosts.end());
  }
  return table;
}

std::size_t UserBoostOverlay::wordCount() const noexcept { return storage_->words; }

const UserBoostOverlay::WordBoosts* UserBoostOverlay::spanBoostsFor(std::string_view key) const {
  if (storage_->spanKeys == 0) return nullptr;
  const auto& shard = storage_->shards[shardOf(key)];
  if (!shard) return nullptr;
  const auto it = shard->spanBoosts.find(key);
  return it == shard->spanBoosts.end() || it->second.empty() ? nullptr : &it->second;
}

bool UserBoostOverlay::hasSpanBoosts() const noexcept { return storage_->spanKeys > 0; }

UserBoostOverlay::BoostTable UserBoostOverlay::spanBoosts() const {
  BoostTable table;
  for (const auto& shard : storage_->shards) {
    if (shard) table.insert(shard->spanBoosts.begin(), shard->spanBoosts.end());
  }
  return table;
}

bool UserBoostOverlay::isEnglishWord(std::string_view text) noexcept {
  // ASCII letters are one byte each, so bytes count the scalars here.
  return text.size() >= 2 && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), isAsciiLetter);
}

}  // namespace brevanto
