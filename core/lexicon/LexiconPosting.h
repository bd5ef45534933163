#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace brevanto {

// One word of a key, with the natural log of its occurrence count plus one,
// as stored in the lexicon file.
struct LexiconPosting {
  std::string word;
  float logFreq = 0.0f;

  friend bool operator==(const LexiconPosting&, const LexiconPosting&) = default;
};

// The postings of one key, shared and immutable: handing a list out costs a
// reference count, not a copy of its words, and a list stays valid after the
// store's cache has let go of it.
class PostingList {
 public:
  using const_iterator = std::vector<LexiconPosting>::const_iterator;

  PostingList() = default;
  explicit PostingList(std::vector<LexiconPosting> postings)
      : postings_(postings.empty()
                      ? nullptr
                      : std::make_shared<const std::vector<LexiconPosting>>(std::move(postings))) {}

  const std::vector<LexiconPosting>& vector() const noexcept {
    return postings_ ? *postings_ : none();
  }
  const_iterator begin() const noexcept { return vector().begin(); }
  const_iterator end() const noexcept { return vector().end(); }
  std::size_t size() const noexcept { return vector().size(); }
  bool empty() const noexcept { return vector().empty(); }
  const LexiconPosting& operator[](std::size_t i) const noexcept { return vector()[i]; }

  friend bool operator==(const PostingList& a, const PostingList& b) {
    return a.vector() == b.vector();
  }
  friend bool operator==(const PostingList& a, const std::vector<LexiconPosting>& b) {
    return a.vector() == b;
  }

 private:
  static const std::vector<LexiconPosting>& none() noexcept {
    static const std::vector<LexiconPosting> noPostings;
    return noPostings;
  }
  std::shared_ptr<const std::vector<LexiconPosting>> postings_;
};

}  // namespace brevanto
