// Key handling: what each key-down does to the composition.

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "core/english/EnglishTokenBoundary.h"
#include "core/session/InputSession.h"
#include "platform/Text.h"

namespace brevanto {

namespace {

const KeyModifiers kExtraModifiers{KeyModifiers::control, KeyModifiers::option,
                                   KeyModifiers::function};

bool hasExtraModifiers(const KeyEvent& event) {
  return !event.modifiers.isDisjoint(kExtraModifiers);
}

const std::optional<std::string>& typedText(const KeyEvent& event) {
  return event.characters ? event.characters : event.charactersIgnoringModifiers;
}

// The one character of `text`, when it holds exactly one.
std::optional<std::string_view> singleCharacter(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const std::string_view first = platform::firstGrapheme(*text);
  if (first.size() != text->size()) return std::nullopt;
  return first;
}

bool isSingleAsciiLetter(std::string_view c) {
  return c.size() == 1 && platform::isAsciiLetter(static_cast<unsigned char>(c[0]));
}

bool isSingleAsciiDigit(std::string_view c) {
  return c.size() == 1 && platform::isAsciiDigit(static_cast<unsigned char>(c[0]));
}

// The whole-number value of a character of one scalar ("7", "７", "٧").
std::optional<std::int64_t> wholeNumberValue(std::string_view c) {
  const std::vector<char32_t> scalars = platform::unicodeScalars(c);
  if (scalars.size() != 1) return std::nullopt;
  const double value = u_getNumericValue(static_cast<UChar32>(scalars[0]));
  if (value == U_NO_NUMERIC_VALUE || value != std::floor(value)) return std::nullopt;
  if (value < -1e15 || value > 1e15) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// The last character of a text; absent for the empty text.
std::optional<std::string> lastCharacter(std::string_view text) {
  const std::vector<std::string_view> characters = platform::graphemeClusters(text);
  if (characters.empty()) return std::nullopt;
  return std::string(characters.back());
}

// The two-character marks that one key maps to.
bool endsWithDoubledMark(std::string_view keys) {
  for (const std::string_view mark : {std::string_view("……"), std::string_view("——")}) {
    if (keys.size() >= mark.size() && keys.substr(keys.size() - mark.size()) == mark) return true;
  }
  return false;
}

}  // namespace

// One key-down as the handlers see it.
struct InputSession::KeyPress {
  const KeyEvent& event;
  std::uint16_t code;
  bool extra;  // control, option or function held
  std::optional<std::string_view> typed;
};

bool InputSession::handleKeyDown(const KeyEvent& event) {
  // Any key press ends the lone-Shift gesture.
  loneShiftArmed_ = false;
  const KeyPress key{event, event.keyCode, hasExtraModifiers(event),
                     singleCharacter(typedText(event))};
  // Tried in order; the first that takes the key says whether it was consumed.
  using Handler = std::optional<bool> (InputSession::*)(const KeyPress&);
  static constexpr Handler kHandlers[] = {
      &InputSession::editingKey,     &InputSession::englishModeKey, &InputSession::compositionKey,
      &InputSession::pagingKey,      &InputSession::selectionKey,   &InputSession::letterKey,
      &InputSession::punctuationKey,
  };
  for (const Handler handler : kHandlers) {
    if (const std::optional<bool> taken = (this->*handler)(key)) return *taken;
  }
  // Tab, the left and right arrows, function keys, keys with extra modifiers.
  if (isComposing()) finalizeImplicitly();
  return false;
}

// Backspace; Command shortcuts go to the client after the composition.
std::optional<bool> InputSession::editingKey(const KeyPress& key) {
  if (key.code == SpecialKeyCode::deleteKey) {
    if (!isComposing()) return false;
    backspace();
    return true;
  }
  // The caret stands at the end of the composition, so forward Delete has
  // nothing to delete there; finalising would commit half-typed keys and
  // then delete the text after them.
  if (key.code == SpecialKeyCode::forwardDelete && isComposing()) return true;
  if (key.event.modifiers.contains(KeyModifiers::command)) {
    if (isComposing()) finalizeImplicitly();
    return false;
  }
  return std::nullopt;
}

// English mode with nothing composed: punctuation as typed, the rest to the
// client.
std::optional<bool> InputSession::englishModeKey(const KeyPress& key) {
  if (!englishMode_ || isComposing()) return std::nullopt;
  if (key.extra) return false;
  if (key.typed && PunctuationTable::isMappable(*key.typed)) {
    if (auto live = liveClient()) live->commit(*key.typed);
    lastEmitted_ = std::string(*key.typed);
    literalMarkArmed_.reset();
    return true;
  }
  return false;
}

// Return commits the keys as typed, Space the sentence, Escape cancels.
std::optional<bool> InputSession::compositionKey(const KeyPress& key) {
  switch (key.code) {
    case SpecialKeyCode::returnKey:
    case SpecialKeyCode::keypadEnter:
      if (!isComposing()) return false;
      commitFull(rawBuffer(), {});
      return true;
    case SpecialKeyCode::space:
      if (englishTokenOpen_) {
        englishTokenOpen_ = false;
        recomputeAndRender();
        commitRecommended();
        return true;
      }
      if (!isComposing()) return false;
      commitRecommended();
      return true;
    case SpecialKeyCode::escape:
      if (!isComposing()) return false;
      cancelComposition();
      return true;
    default:
      return std::nullopt;
  }
}

// The arrows and the paging keys turn the candidate page.
std::optional<bool> InputSession::pagingKey(const KeyPress& key) {
  if ((key.code == SpecialKeyCode::downArrow || key.code == SpecialKeyCode::upArrow) &&
      !key.event.modifiers.contains(KeyModifiers::control) &&
      !key.event.modifiers.contains(KeyModifiers::option) && isComposing()) {
    return turnPage(key.code == SpecialKeyCode::downArrow ? 1 : -1);
  }
  if (!key.extra && isComposing()) {
    if (const auto step = pagingStep(key.event)) return turnPage(*step);
  }
  return std::nullopt;
}

// A digit extends an open English token, else picks a slot while composing.
std::optional<bool> InputSession::selectionKey(const KeyPress& key) {
  if (key.extra) return std::nullopt;
  if (englishTokenOpen_ && key.typed && isSingleAsciiDigit(*key.typed)) {
    appendToEnglishToken(*key.typed);
    return true;
  }
  if (isComposing()) {
    if (const auto slot = digit(key.event)) {
      if (lastModel_) {
        if (const auto target = lastModel_->target(*slot)) select(*target);
      }
      return true;
    }
  }
  return std::nullopt;
}

// Letters: a capital opens an English token; others extend it (closing it
// where a word ends) or are double-pinyin keys.
std::optional<bool> InputSession::letterKey(const KeyPress& key) {
  if (key.extra) return std::nullopt;
  if (!englishTokenOpen_ && key.typed && isSingleAsciiLetter(*key.typed)) {
    if (const auto upper = uppercaseASCIILetter(key.event)) {
      beginEnglishToken(*upper);
      return true;
    }
  }
  if (const auto base = singleCharacter(key.event.charactersIgnoringModifiers)) {
    const std::string lower = platform::lowercased(*base);
    if (isSingleAsciiLetter(lower)) {
      if (englishTokenOpen_ && key.typed) {
        if (const auto n = autoCloseLength(*key.typed)) {
          autoCloseEnglishToken(*n, *key.typed);
        } else {
          appendToEnglishToken(*key.typed);
        }
      } else {
        appendKey(lower);
      }
      return true;
    }
  }
  return std::nullopt;
}

// Mapped punctuation: into the composition, or committed on its own.
std::optional<bool> InputSession::punctuationKey(const KeyPress& key) {
  if (key.extra || !key.typed || !PunctuationTable::isMappable(*key.typed)) return std::nullopt;
  const std::optional<std::string> mapped = PunctuationTable::map(*key.typed, &quotes_);
  // A mappable key without a mapping passes through untouched.
  if (!mapped) return false;
  if (isComposing()) {
    englishTokenOpen_ = false;
    flushPicks();
    appendKey(*mapped);
    return true;
  }
  const std::string text = markForCommit(*key.typed, *mapped);
  if (auto live = liveClient()) live->commit(text);
  lastEmitted_ = lastCharacter(text);
  literalMarkArmed_.reset();
  return true;
}

void InputSession::notePassedThrough(const KeyEvent& event) {
  if (event.keyCode == SpecialKeyCode::deleteKey) {
    // A "." or ":" deleted right after it went out comes back mapped.
    if (lastEmitted_ == "." || lastEmitted_ == ":") {
      literalMarkArmed_ = lastEmitted_;
    } else {
      literalMarkArmed_.reset();
    }
    lastEmitted_.reset();
    return;
  }
  const auto typed = singleCharacter(typedText(event));
  lastEmitted_ = typed ? std::optional<std::string>(std::string(*typed)) : std::nullopt;
  literalMarkArmed_.reset();
}

// --- Readings of the event ---

std::optional<std::int64_t> InputSession::pagingStep(const KeyEvent& event) const {
  if (event.modifiers.contains(KeyModifiers::shift) || !event.charactersIgnoringModifiers) {
    return std::nullopt;
  }
  const std::string& base = *event.charactersIgnoringModifiers;
  if (base == "=") return 1;
  if (base == "-") return -1;
  if (base == "]" || base == "[") {
    if (!deps_.bracketPagingEnabled || !deps_.bracketPagingEnabled()) return std::nullopt;
    return base == "]" ? 1 : -1;
  }
  return std::nullopt;
}

std::optional<std::int64_t> InputSession::digit(const KeyEvent& event) {
  if (event.modifiers.contains(KeyModifiers::shift)) return std::nullopt;
  const auto base = singleCharacter(event.charactersIgnoringModifiers);
  if (!base) return std::nullopt;
  const auto value = wholeNumberValue(*base);
  if (!value || *value < 0 || *value > 9) return std::nullopt;
  return CandidateBarModel::slot(*value);
}

std::optional<std::string> InputSession::uppercaseASCIILetter(const KeyEvent& event) {
  if (!event.modifiers.contains(KeyModifiers::shift)) return std::nullopt;
  const auto typed = singleCharacter(typedText(event));
  if (!typed || !isSingleAsciiLetter(*typed) ||
      !platform::isAsciiUpper(static_cast<unsigned char>((*typed)[0]))) {
    return std::nullopt;
  }
  return std::string(*typed);
}

std::string InputSession::markForCommit(std::string_view c, const std::string& mapped) const {
  if (c == "." || c == ":") {
    if (literalMarkArmed_ == c) return mapped;
    // Decimal points and times such as 10:30 stay ASCII.
    if (lastEmitted_ && isSingleAsciiDigit(*lastEmitted_)) return std::string(c);
  }
  return mapped;
}

// --- Pages ---

bool InputSession::turnPage(std::int64_t step) {
  if (!lastModel_) return true;
  const auto n = static_cast<std::int64_t>(lastModel_->words.size());
  std::int64_t page = 0;
  if (n > 0) {
    const std::int64_t lastPage =
        (n + CandidateBarModel::wordsPerPage - 1) / CandidateBarModel::wordsPerPage - 1;
    page = std::min(std::max<std::int64_t>(0, lastModel_->page + step), lastPage);
  }
  if (page == lastModel_->page) return true;
  lastModel_->page = page;
  deps_.renderer->show(*lastModel_, caretRect());
  return true;
}

// --- Editing the composition ---

void InputSession::appendKey(std::string_view keys) {
  if (!parts_.empty() && parts_.back().isChinese()) {
    parts_.back() = Part::chinese(parts_.back().text() + std::string(keys));
  } else {
    parts_.push_back(Part::chinese(std::string(keys)));
  }
  englishTokenOpen_ = false;
  recomputeAndRender();
  scheduleCorrection();
}

void InputSession::beginEnglishToken(std::string_view c) {
  flushPicks();
  parts_.push_back(Part::english(std::string(c)));
  englishTokenOpen_ = true;
  recomputeAndRender();
  scheduleCorrection();
}

void InputSession::appendToEnglishToken(std::string_view c) {
  if (!englishTokenOpen_ || parts_.empty() || !parts_.back().isEnglish()) return;
  parts_.back() = Part::english(parts_.back().text() + std::string(c));
  recomputeAndRender();
  scheduleCorrection();
}

std::optional<std::size_t> InputSession::autoCloseLength(std::string_view next) const {
  if (!englishTokenOpen_ || parts_.empty() || !parts_.back().isEnglish()) return std::nullopt;
  return EnglishTokenBoundary::autoCloseLength(parts_.back().text(), next,
                                               deps_.englishFormatter.lexicon());
}

void InputSession::autoCloseEnglishToken(std::size_t wordLength, std::string_view next) {
  if (!englishTokenOpen_ || parts_.empty() || !parts_.back().isEnglish()) return;
  const std::string raw = parts_.back().text();
  const std::vector<std::string_view> characters = platform::graphemeClusters(raw);
  if (wordLength < 1 || wordLength > characters.size()) return;
  std::string word;
  std::string rest;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    (i < wordLength ? word : rest) += characters[i];
  }
  parts_.back() = Part::english(std::move(word));
  englishTokenOpen_ = false;
  appendKey(platform::lowercased(rest) + std::string(next));
}

void InputSession::backspace() {
  Part& last = parts_.back();
  if (last.isEnglish()) {
    // Deleting into a closed or pinned token reopens it.
    englishTokenOpen_ = true;
    const std::vector<std::string_view> characters = platform::graphemeClusters(last.text());
    std::string shorter;
    for (std::size_t i = 0; i + 1 < characters.size(); ++i) shorter += characters[i];
    if (shorter.empty()) {
      parts_.pop_back();
      englishTokenOpen_ = false;
    } else {
      last = Part::english(std::move(shorter));
    }
  } else {
    const std::string& keys = last.text();
    const std::vector<std::string_view> characters = platform::graphemeClusters(keys);
    // "……" and "——" came from one key, so one Delete takes both halves.
    const std::size_t taken = characters.size() >= 2 && endsWithDoubledMark(keys) ? 2 : 1;
    std::size_t keptBytes = keys.size();
    for (std::size_t i = 0; i < taken && i < characters.size(); ++i) {
      keptBytes -= characters[characters.size() - 1 - i].size();
    }
    quotes_.unwind(std::string_view(keys).substr(keptBytes));
    std::string shorter = keys.substr(0, keptBytes);
    if (shorter.empty()) {
      parts_.pop_back();
    } else {
      last = Part::chinese(std::move(shorter));
    }
  }
  if (!parts_.empty()) {
    recomputeAndRender();
    scheduleCorrection();
    return;
  }
  if (auto live = liveClient()) live->clearPreedit();
  endComposition();
}

void InputSession::cancelComposition() {
  if (!isComposing()) return;
  quotes_.unwind(rawBuffer());
  if (auto live = liveClient()) live->clearPreedit();
  endComposition();
}

}  // namespace brevanto
