#include "core/engine/Lattice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/engine/EdgeOrder.h"
#include "core/engine/ScoreTerms.h"
#include "core/lexicon/MappedBytes.h"
#include "core/lexicon/StableHash.h"

namespace brevanto::Lattice {
namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// A score that can take part in a path: minus infinity marks "unreachable",
// and NaN never wins a comparison, so neither is ever kept.
bool isUsable(double score) { return score > kMinusInfinity; }

// The search's view of a lattice: every list sorted in the edge order and laid
// out flat, with the per-edge values the relaxation reads computed once.
// List c occupies the flat positions first[c] ..< first[c + 1].
struct Prepared {
  std::vector<std::size_t> first;
  std::vector<const SpanEdge*> edge;
  std::vector<double> rank;
  std::vector<std::optional<std::uint32_t>> id;
  std::vector<std::int64_t> start;  // -1 for an edge whose start lies outside 0 ..< its list
  std::vector<std::uint8_t> english;
  std::vector<std::uint8_t> oneKey;

  std::size_t listBegin(std::int64_t offset) const {
    return first[static_cast<std::size_t>(offset)];
  }
  std::size_t listEnd(std::int64_t offset) const {
    return first[static_cast<std::size_t>(offset) + 1];
  }
};

Prepared prepare(std::int64_t nodeCount, const EdgesByEnd& edgesByEnd, const LatticeConfig& config,
                 const WordAssociationModel& association) {
  Prepared prepared;
  const auto lists = static_cast<std::size_t>(nodeCount) + 1;
  std::size_t total = 0;
  for (std::size_t c = 1; c < lists && c < edgesByEnd.size(); ++c) total += edgesByEnd[c].size();
  prepared.first.reserve(lists + 1);
  prepared.edge.reserve(total);
  prepared.rank.reserve(total);
  prepared.id.reserve(total);
  prepared.start.reserve(total);
  prepared.english.reserve(total);
  prepared.oneKey.reserve(total);

  std::vector<EdgeOrder::Key> keys;
  std::vector<std::uint32_t> order;
  prepared.first.push_back(0);  // list 0 holds no edges the search reads
  for (std::size_t c = 1; c < lists; ++c) {
    prepared.first.push_back(prepared.edge.size());
    if (c >= edgesByEnd.size()) continue;  // a short array: the missing lists count as empty
    const std::vector<SpanEdge>& list = edgesByEnd[c];
    keys.clear();
    for (const SpanEdge& edge : list) keys.push_back(EdgeOrder::keyOf(edge, config));
    order.resize(list.size());
    std::iota(order.begin(), order.end(), 0U);
    EdgeOrder::sortIndices(order, keys);
    for (const std::uint32_t index : order) {
      const SpanEdge& edge = list[index];
      prepared.edge.push_back(&edge);
      prepared.rank.push_back(keys[index].rank);
      prepared.id.push_back(wordID(edge, association));
      const bool validStart = edge.start >= 0 && edge.start < static_cast<std::int64_t>(c);
      prepared.start.push_back(validStart ? edge.start : -1);
      prepared.english.push_back(edge.source == CandidateSource::englishWord ? 1 : 0);
      prepared.oneKey.push_back(edge.end - edge.start == 1 ? 1 : 0);
    }
  }
  prepared.first.push_back(prepared.edge.size());
  return prepared;
}

// What the step from edge p into edge q adds: the weighted association
// transition when both have identifiers, and the English prior given back
// between two English words.
struct StepScorer {
  const Prepared& prepared;
  const LatticeConfig& config;
  const WordAssociationModel& association;

  double operator()(std::size_t p, std::size_t q) const {
    double score = ScoreTerms::step(prepared.id[p], prepared.id[q], config, association);
    // Most steps join no two English words: no zero term to add on this path.
    if (prepared.english[p] != 0 && prepared.english[q] != 0) {
      score += ScoreTerms::englishStep(true, true, config);
    }
    return score;
  }
};

double endTermAt(const Prepared& prepared, std::size_t index, const LatticeConfig& config,
                 const WordAssociationModel& association) {
  return endTerm(*prepared.edge[index], prepared.id[index], config, association);
}

// The most `transition(from: id, to: anything)` can give.
class TransitionCeiling {
 public:
  explicit TransitionCeiling(const WordAssociationModel& association) : association_(association) {}
  double operator()(std::uint32_t id) const { return association_.transitionCeiling(id); }

 private:
  const WordAssociationModel& association_;
};

// Upper bounds of what a step out of an edge can add, whatever edge follows,
// so that the searches pass over predecessors that cannot win without looking
// their pairs up. A bound is +infinity when nothing better is known.
class StepCeiling {
 public:
  StepCeiling(const Prepared& prepared, const LatticeConfig& config,
              const WordAssociationModel& association)
      : prepared_(prepared),
        transitions_(association),
        weight_(config.contextWeight),
        refund_(-config.englishLogPrior),
        bounds_(prepared.edge.size(), kUnset) {}

  double operator()(std::size_t p) {
    double& bound = bounds_[p];
    if (bound == kUnset) bound = compute(p);
    return bound;
  }

 private:
  static constexpr double kUnset = -1.0;  // every bound is at least 0
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();

  double compute(std::size_t p) const {
    double bound = 0.0;
    const auto& id = prepared_.id[p];
    if (id && *id != WordAssociationModel::unknownWordID && weight_ != 0.0) {
      if (!(weight_ > 0.0) || std::isinf(weight_)) return kInfinity;
      bound = std::max(0.0, weight_ * transitions_(*id));
    }
    if (prepared_.english[p] != 0) {
      if (std::isnan(refund_) || refund_ == kInfinity) return kInfinity;
      if (refund_ > 0.0) bound += refund_;
    }
    return std::isnan(bound) ? kInfinity : bound;
  }

  const Prepared& prepared_;
  TransitionCeiling transitions_;
  double weight_;
  double refund_;
  std::vector<double> bounds_;
};

// The predecessors at each offset in the order of the most any of them could
// give (its best score plus its step ceiling), highest first, ties by
// position. Arranged once per offset, when the first edge starting there is
// relaxed and the scores of the edges ending there are final.
class ByReach {
 public:
  ByReach(const Prepared& prepared, std::int64_t nodeCount)
      : prepared_(prepared),
        order_(prepared.edge.size()),
        reach_(prepared.edge.size(), kMinusInfinity),
        arranged_(static_cast<std::size_t>(nodeCount) + 1, 0) {}

  // `bestOf(p)` is p's best score, or minus infinity when p is unreachable.
  template <typename BestOf>
  void arrange(std::int64_t offset, BestOf bestOf, StepCeiling& ceiling) {
    std::uint8_t& done = arranged_[static_cast<std::size_t>(offset)];
    if (done != 0) return;
    done = 1;
    const std::size_t from = prepared_.listBegin(offset);
    const std::size_t to = prepared_.listEnd(offset);
    for (std::size_t p = from; p < to; ++p) {
      const double best = bestOf(p);
      reach_[p] = best == kMinusInfinity ? kMinusInfinity : best + ceiling(p);
      order_[p] = p;
    }
    std::sort(order_.begin() + static_cast<std::ptrdiff_t>(from),
              order_.begin() + static_cast<std::ptrdiff_t>(to),
              [this](std::size_t a, std::size_t b) {
                const int byReach = EdgeOrder::compareScores(reach_[a], reach_[b]);
                return byReach != 0 ? byReach < 0 : a < b;
              });
  }

  // The i-th predecessor (i in the offset's flat range) and its reach.
  std::size_t at(std::size_t i) const { return order_[i]; }
  double reach(std::size_t p) const { return reach_[p]; }

 private:
  const Prepared& prepared_;
  std::vector<std::size_t> order_;
  std::vector<double> reach_;
  std::vector<std::uint8_t> arranged_;
};

// ---- k-best working records ----

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// One partial sentence ending with a given edge. Its text is the text of its
// predecessor, a space when `space`, then the edge's word (nothing for a
// one-key edge); texts are only spelled out for the results.
struct Hypothesis {
  double score = 0.0;  // rank value of the edge included
  // The score before the edge's own rank value. Every hypothesis of one list
  // shares that rank value, so lists are ordered by this one: it keeps the
  // order exact where adding the rank value would round two scores together.
  double order = 0.0;
  std::uint64_t hash = 0;        // FNV-1a of the text
  std::size_t previous = kNone;  // pool position of the predecessor's hypothesis
  std::uint32_t edge = 0;        // flat position of the edge
  std::uint32_t length = 0;      // bytes of the text
  bool space = false;
};

std::uint64_t continueHash(std::uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= StableHash::kPrime;
  }
  return hash;
}

// A hypothesis's text read backwards piece by piece, optionally followed by a
// space that is not part of it.
class ReverseText {
 public:
  ReverseText(const std::vector<Hypothesis>& pool, const Prepared& prepared, std::size_t at,
              bool trailingSpace)
      : pool_(pool),
        prepared_(prepared),
        at_(at),
        stage_(trailingSpace ? Stage::trailing : Stage::word) {}

  // The next non-empty piece from the end, or an empty view at the start.
  std::string_view next() {
    while (at_ != kNone) {
      const Hypothesis& h = pool_[at_];
      switch (stage_) {
        case Stage::trailing:
          stage_ = Stage::word;
          return " ";
        case Stage::word: {
          stage_ = Stage::space;
          const std::size_t edge = h.edge;
          if (prepared_.oneKey[edge] != 0) break;
          const std::string_view word = prepared_.edge[edge]->word;
          if (!word.empty()) return word;
          break;
        }
        case Stage::space:
          stage_ = Stage::word;
          at_ = h.previous;
          if (h.space) return " ";
          break;
      }
    }
    return {};
  }

 private:
  enum class Stage { trailing, word, space };
  const std::vector<Hypothesis>& pool_;
  const Prepared& prepared_;
  std::size_t at_;
  Stage stage_;
};

bool sameText(ReverseText a, ReverseText b) {
  std::string_view x;
  std::string_view y;
  for (;;) {
    if (x.empty()) x = a.next();
    if (y.empty()) y = b.next();
    if (x.empty() || y.empty()) return x.empty() && y.empty();
    const std::size_t n = std::min(x.size(), y.size());
    if (x.substr(x.size() - n) != y.substr(y.size() - n)) return false;
    x.remove_suffix(n);
    y.remove_suffix(n);
  }
}

// Whether a hypothesis with `order` arriving from pool position `previous`
// ranks above `h`: a higher order, or an equal one arriving earlier.
bool ranksAbove(double order, std::size_t previous, const Hypothesis& h) {
  return order > h.order || (order == h.order && previous < h.previous);
}

std::string spell(const std::vector<Hypothesis>& pool, const Prepared& prepared, std::size_t at) {
  std::string text(pool[at].length, '\0');
  std::size_t end = text.size();
  ReverseText reader(pool, prepared, at, false);
  for (std::string_view piece = reader.next(); !piece.empty(); piece = reader.next()) {
    end -= piece.size();
    std::memcpy(text.data() + end, piece.data(), piece.size());
  }
  return text;
}

}  // namespace

double rankValue(const SpanEdge& edge, const LatticeConfig& config) {
  return ScoreTerms::rank(edge.start, edge.end, edge.logProb, config);
}

bool precedes(const SpanEdge& a, const SpanEdge& b, const LatticeConfig& config) {
  return EdgeOrder::compare(EdgeOrder::keyOf(a, config), EdgeOrder::keyOf(b, config)) < 0;
}

void sortEdges(std::vector<SpanEdge>& edges, const LatticeConfig& config) {
  std::vector<EdgeOrder::Key> keys;
  keys.reserve(edges.size());
  for (const SpanEdge& edge : edges) keys.push_back(EdgeOrder::keyOf(edge, config));
  std::vector<std::uint32_t> order(edges.size());
  std::iota(order.begin(), order.end(), 0U);
  EdgeOrder::sortIndices(order, keys);
  std::vector<SpanEdge> sorted;
  sorted.reserve(edges.size());
  for (const std::uint32_t index : order) sorted.push_back(std::move(edges[index]));
  edges = std::move(sorted);
}

std::optional<std::uint32_t> wordID(const SpanEdge& edge, const WordAssociationModel& association) {
  if (const auto known = association.wordID(edge.word)) return known;
  if (!association.hasSentenceBoundaries()) return std::nullopt;
  switch (edge.source) {
    case CandidateSource::base:
    case CandidateSource::englishWord:
      return WordAssociationModel::unknownWordID;
    case CandidateSource::fallback:
      if (edge.end - edge.start > 1) return WordAssociationModel::unknownWordID;
      return std::nullopt;
    case CandidateSource::userOverlay:
    case CandidateSource::english:
      return std::nullopt;
  }
  return std::nullopt;
}

double firstTerm(std::optional<std::uint32_t> id, const ConversionContext::History& history,
                 const LatticeConfig& config, const WordAssociationModel& association) {
  if (!id) return 0.0;
  switch (history.kind) {
    case ConversionContext::History::Kind::word:
      if (config.historyWeight == 0.0) return 0.0;
      return config.historyWeight * association.transition(history.wordID, *id);
    case ConversionContext::History::Kind::clauseStart:
      if (config.sentenceStartWeight == 0.0) return 0.0;
      return config.sentenceStartWeight * association.startTransition(*id);
    case ConversionContext::History::Kind::unknown:
      return 0.0;
  }
  return 0.0;
}

double endTerm(const SpanEdge& edge, std::optional<std::uint32_t> id, const LatticeConfig& config,
               const WordAssociationModel& association) {
  return ScoreTerms::end(edge.end - edge.start, id, config, association);
}

std::vector<SpanEdge> bestPath(std::int64_t nodeCount, const EdgesByEnd& edgesByEnd,
                               const LatticeConfig& config, const WordAssociationModel& association,
                               const ConversionContext::History& history) {
  if (nodeCount < 1) return {};
  const Prepared prepared = prepare(nodeCount, edgesByEnd, config, association);
  const StepScorer step{prepared, config, association};
  StepCeiling ceiling(prepared, config, association);
  const std::size_t edgeCount = prepared.edge.size();
  std::vector<double> best(edgeCount, kMinusInfinity);
  std::vector<std::int64_t> back(edgeCount, -1);

  ByReach byReach(prepared, nodeCount);
  const auto bestOf = [&best](std::size_t p) { return best[p]; };

  for (std::int64_t c = 1; c <= nodeCount; ++c) {
    for (std::size_t q = prepared.listBegin(c); q < prepared.listEnd(c); ++q) {
      const std::int64_t start = prepared.start[q];
      if (start < 0) continue;
      const double rank = prepared.rank[q];
      if (start == 0) {
        best[q] = rank + firstTerm(prepared.id[q], history, config, association);
        continue;
      }
      byReach.arrange(start, bestOf, ceiling);
      // The greatest candidate, and among equal ones the predecessor first in
      // the edge order (the lowest position).
      double maximum = kMinusInfinity;
      std::int64_t kept = -1;
      for (std::size_t i = prepared.listBegin(start); i < prepared.listEnd(start); ++i) {
        const std::size_t p = byReach.at(i);
        if (byReach.reach(p) < maximum) break;  // no later predecessor can reach the maximum
        if (best[p] == kMinusInfinity) continue;
        const double candidate = best[p] + step(p, q);
        if (candidate > maximum ||
            (candidate == maximum && kept >= 0 && static_cast<std::int64_t>(p) < kept)) {
          maximum = candidate;
          kept = static_cast<std::int64_t>(p);
        }
      }
      if (kept >= 0) {
        best[q] = maximum + rank;
        back[q] = kept;
      }
    }
  }

  double maximum = kMinusInfinity;
  std::int64_t kept = -1;
  for (std::size_t q = prepared.listBegin(nodeCount); q < prepared.listEnd(nodeCount); ++q) {
    if (best[q] == kMinusInfinity) continue;
    const double total = best[q] + endTermAt(prepared, q, config, association);
    if (total > maximum) {
      maximum = total;
      kept = static_cast<std::int64_t>(q);
    }
  }
  if (kept < 0) return {};

  std::vector<SpanEdge> path;
  for (std::int64_t at = kept;;) {
    const auto index = static_cast<std::size_t>(at);
    path.push_back(*prepared.edge[index]);
    if (prepared.start[index] == 0) break;
    at = back[index];
  }
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<ScoredPath> kBestPaths(std::int64_t nodeCount, const EdgesByEnd& edgesByEnd,
                                   const LatticeConfig& config,
                                   const WordAssociationModel& association, std::int64_t limit,
                                   const ConversionContext::History& history) {
  if (limit < 1 || nodeCount < 1) return {};
  const Prepared prepared = prepare(nodeCount, edgesByEnd, config, association);
  const StepScorer step{prepared, config, association};
  StepCeiling ceiling(prepared, config, association);
  const std::size_t edgeCount = prepared.edge.size();
  const auto cap = static_cast<std::size_t>(
      std::min<std::int64_t>(limit, std::numeric_limits<std::int32_t>::max()));

  // Each edge's list is built once, while its end offset is processed, and
  // then only read, so the lists live one after another in one pool: edge q's
  // list is pool[listAt[q] ..< listAt[q + 1]].
  std::vector<Hypothesis> pool;
  pool.reserve(
      std::min<std::size_t>(edgeCount * std::min<std::size_t>(cap, 8), std::size_t{1} << 20));
  std::vector<std::size_t> listAt(edgeCount + 1, 0);
  std::vector<Hypothesis> scratch;
  scratch.reserve(std::min<std::size_t>(cap, 64) + 1);
  ByReach byReach(prepared, nodeCount);
  // A predecessor's best hypothesis is the first of its list.
  const auto bestOf = [&pool, &listAt](std::size_t p) {
    return listAt[p] == listAt[p + 1] ? kMinusInfinity : pool[listAt[p]].score;
  };

  for (std::int64_t c = 1; c <= nodeCount; ++c) {
    for (std::size_t q = prepared.listBegin(c); q < prepared.listEnd(c); ++q) {
      listAt[q] = pool.size();
      const std::int64_t start = prepared.start[q];
      if (start < 0) continue;
      const bool oneKey = prepared.oneKey[q] != 0;
      const std::string_view word =
          oneKey ? std::string_view() : std::string_view(prepared.edge[q]->word);
      const double rank = prepared.rank[q];

      if (start == 0) {
        Hypothesis h;
        h.score = rank + firstTerm(prepared.id[q], history, config, association);
        if (!isUsable(h.score)) continue;
        h.order = h.score;
        h.edge = static_cast<std::uint32_t>(q);
        h.length = static_cast<std::uint32_t>(word.size());
        h.hash = continueHash(StableHash::kOffsetBasis, word);
        pool.push_back(h);
        continue;
      }

      // The list comes out as if the predecessors were visited in the edge
      // order, each with its hypotheses best first, where equal scores keep
      // the earlier arrival first and a kept hypothesis gives way only to a
      // strictly better one: ranking by (order, arrival) with arrival the
      // pool position of the predecessor's hypothesis gives that list in any
      // visiting order, so predecessors are visited by reach and the visit
      // stops once none can enter.
      scratch.clear();
      byReach.arrange(start, bestOf, ceiling);
      for (std::size_t i = prepared.listBegin(start); i < prepared.listEnd(start); ++i) {
        const std::size_t p = byReach.at(i);
        const std::size_t from = listAt[p];
        const std::size_t to = listAt[p + 1];
        if (from == to) continue;
        if (scratch.size() >= cap && byReach.reach(p) < scratch.back().order) break;
        const double extra = step(p, q);
        const bool space = !oneKey && prepared.english[p] != 0 && prepared.english[q] != 0;
        for (std::size_t r = from; r < to; ++r) {
          const Hypothesis& previous = pool[r];
          const double order = previous.score + extra;
          const double score = order + rank;
          if (!isUsable(order) || !isUsable(score)) continue;
          // p's list is ordered best first, so none of its later ones can enter either.
          if (scratch.size() >= cap && !ranksAbove(order, r, scratch.back())) break;

          std::uint64_t hash = previous.hash;
          if (space) hash = continueHash(hash, " ");
          hash = continueHash(hash, word);
          const std::size_t length = previous.length + (space ? 1 : 0) + word.size();
          // The same text already held: keep the better of the two. Both end
          // in this edge's word, so what precedes it is compared.
          auto same = scratch.end();
          for (auto it = scratch.begin(); it != scratch.end(); ++it) {
            if (it->hash != hash || it->length != length) continue;
            if (sameText(ReverseText(pool, prepared, r, space),
                         ReverseText(pool, prepared, it->previous, it->space))) {
              same = it;
              break;
            }
          }
          if (same != scratch.end()) {
            if (!ranksAbove(order, r, *same)) continue;
            scratch.erase(same);
          }

          Hypothesis h;
          h.score = score;
          h.order = order;
          h.hash = hash;
          h.previous = r;
          h.edge = static_cast<std::uint32_t>(q);
          h.length = static_cast<std::uint32_t>(length);
          h.space = space;
          auto at = scratch.end();
          while (at != scratch.begin() && ranksAbove(order, r, *(at - 1))) --at;
          scratch.insert(at, h);
          if (scratch.size() > cap) scratch.pop_back();
        }
      }
      pool.insert(pool.end(), scratch.begin(), scratch.end());
    }
  }
  listAt[edgeCount] = pool.size();

  struct Endpoint {
    double score;
    std::size_t discovered;
    std::size_t hypothesis;  // pool position
  };
  std::vector<Endpoint> endpoints;
  for (std::size_t q = prepared.listBegin(nodeCount); q < prepared.listEnd(nodeCount); ++q) {
    if (listAt[q] == listAt[q + 1]) continue;
    const double end = endTermAt(prepared, q, config, association);
    for (std::size_t r = listAt[q]; r < listAt[q + 1]; ++r) {
      const double score = pool[r].score + end;
      if (!isUsable(score)) continue;
      endpoints.push_back({score, endpoints.size(), r});
    }
  }
  std::sort(endpoints.begin(), endpoints.end(), [](const Endpoint& a, const Endpoint& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.discovered < b.discovered;
  });

  std::vector<ScoredPath> results;
  std::unordered_set<std::string> returned;
  for (const Endpoint& endpoint : endpoints) {
    if (results.size() >= cap) break;
    std::string text = spell(pool, prepared, endpoint.hypothesis);
    if (returned.contains(text)) continue;
    returned.insert(text);
    ScoredPath result;
    result.score = endpoint.score;
    result.text = std::move(text);
    for (std::size_t at = endpoint.hypothesis; at != kNone; at = pool[at].previous) {
      result.path.push_back(*prepared.edge[pool[at].edge]);
    }
    std::reverse(result.path.begin(), result.path.end());
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace brevanto::Lattice
