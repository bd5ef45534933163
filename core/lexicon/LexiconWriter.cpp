/*
 * Serializes keys and their postings into the lexicon file's binary layout. A first pass checks
 * the input against the format's limits and adds up the postings; a second writes the header and
 * the records. Refused input therefore throws before anything is written, and the header's total
 * is known in time. Keys go out in the order given, repeats included.
 */
#include "core/lexicon/LexiconWriter.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/lexicon/ByteWriter.h"
#include "core/lexicon/LexiconBlobFormat.h"

namespace brevanto {

std::vector<std::uint8_t> writeLexicon(const std::vector<LexiconWriterKey>& keys,
                                       std::uint16_t schemeId) {
  constexpr std::uint64_t maxCount = std::numeric_limits<std::uint32_t>::max();
  if (keys.size() > maxCount) throw std::invalid_argument("writeLexicon: too many keys");
  std::uint64_t postingCount = 0;
  for (const LexiconWriterKey& entry : keys) {
    if (entry.key.size() > 255) {
      throw std::invalid_argument("writeLexicon: key longer than 255 bytes: " + entry.key);
    }
    // The count field has 16 bits; unchecked, the cast below would record 65536 postings as 0.
    if (entry.postings.size() > std::numeric_limits<std::uint16_t>::max()) {
      throw std::invalid_argument("writeLexicon: more than 65535 postings for key " + entry.key);
    }
    for (const LexiconPosting& posting : entry.postings) {
      if (posting.word.size() > 255) {
        throw std::invalid_argument("writeLexicon: word longer than 255 bytes under key " +
                                    entry.key);
      }
      // The reader refuses a file holding such a value, so it is stopped here.
      if (!std::isfinite(posting.logFreq)) {
        throw std::invalid_argument("writeLexicon: non-finite logFreq under key " + entry.key);
      }
    }
    postingCount += entry.postings.size();
  }
  // The sum is kept in 64 bits so that it can exceed the 32-bit field and be caught.
  if (postingCount > maxCount) throw std::invalid_argument("writeLexicon: too many postings");

  ByteWriter out;
  out.raw(std::span<const std::uint8_t>(LexiconBlobFormat::magic));
  out.u16(LexiconBlobFormat::supportedFormatVersion);
  out.u16(schemeId);
  out.u32(static_cast<std::uint32_t>(keys.size()));
  out.u32(static_cast<std::uint32_t>(postingCount));
  for (const LexiconWriterKey& entry : keys) {
    out.shortString(entry.key);
    out.u16(static_cast<std::uint16_t>(entry.postings.size()));
    for (const LexiconPosting& posting : entry.postings) {
      out.shortString(posting.word);
      out.f32(posting.logFreq);
    }
  }
  return std::move(out).take();
}

}  // namespace brevanto
