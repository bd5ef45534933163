/*
 * Turns the word list, filter, search text and selection into what the page draws, and clicks into
 * calls on the link. The visible list is not cached: shown() filters words_ afresh on each call.
 * Actions change the state first and then call changed(), so a listener reads the new values.
 * Deletes and finished edits lead to reload(), whose replies come later, replace words_ and trim
 * the selection.
 */
#include "app/settings/DictionaryPageModel.h"

#include <ctime>
#include <utility>

#include "core/learning/LearningEventKind.h"
#include "platform/Text.h"

namespace brevanto::settings {
namespace {

constexpr std::string_view readFailure = "读不出词库，稍后再打开这一页试试。";
constexpr std::string_view deleteFailure = "没能删除，再试一次。";

// Spaces and tabs only: a line break in the field is part of the query.
std::string_view trimSpacesAndTabs(std::string_view text) {
  // For " ab\t" first is 1 and last is 2, so two characters remain. The result points into the
  // argument and must not outlive it.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

DictionaryPageModel::DictionaryPageModel(DictionaryLink& link, DeveloperMode& developerMode)
    : link_(link), developerMode_(developerMode) {}

void DictionaryPageModel::appeared() { reload(true); }

void DictionaryPageModel::setFilter(Filter filter) {
  filter_ = filter;
  changed();
}

void DictionaryPageModel::setSearch(std::string text) {
  search_ = std::move(text);
  changed();
}

// A search of blanks alone gives an empty query, which shown() takes as no search at all.
std::string DictionaryPageModel::query() const {
  return platform::lowercased(trimSpacesAndTabs(search_));
}

// Returns copies in the order of words_. Both the query and the word are lowercased, so "API"
// finds "api"; the match may lie anywhere in the word.
std::vector<DictionaryPageModel::Word> DictionaryPageModel::shown() const {
  const std::string q = query();
  std::vector<Word> shown;
  for (const Word& word : words_) {
    // Learned once and not added by hand: never shown, whatever is asked.
    if (word.count <= 1 && !word.isManual) continue;
    if (filter_ == Filter::automatic && word.isManual) continue;
    if (filter_ == Filter::manual && !word.isManual) continue;
    if (!q.empty() && platform::lowercased(word.word).find(q) == std::string::npos) continue;
    shown.push_back(word);
  }
  return shown;
}

// A search outranks the filter as the reason for an empty grid. The text is quoted as typed, with
// its outer blanks, while the test uses the trimmed form.
std::string DictionaryPageModel::emptyText() const {
  if (!trimSpacesAndTabs(search_).empty()) return "没有找到「" + search_ + "」。";
  if (filter_ == Filter::manual)
    return "还没有手动添加的词。\n点「添加」把人名、术语或英文词加进来。";
  return "还没有词。\n常用的词会自动出现在这里，也可以点「添加」手动加。";
}

void DictionaryPageModel::startSelecting() {
  selecting_ = true;
  changed();
}

void DictionaryPageModel::add() {
  editing_ = Editing{nextEditing_++, std::nullopt};
  changed();
}

std::string DictionaryPageModel::selectAllTitle() const {
  const std::size_t count = shown().size();
  return count > 0 && selection_.size() == count ? "全不选" : "全选";
}

void DictionaryPageModel::toggleSelectAll() {
  const std::vector<Word> visible = shown();
  if (selection_.size() == visible.size()) {
    selection_.clear();
  } else {
    selection_.clear();
    for (const Word& word : visible) selection_.insert(word.id());
  }
  changed();
}

std::string DictionaryPageModel::deleteTitle() const {
  return selection_.empty() ? "删除" : "删除 " + std::to_string(selection_.size()) + " 个";
}

void DictionaryPageModel::requestDelete() {
  if (selection_.empty()) return;
  confirmDelete_ = true;
  changed();
}

void DictionaryPageModel::finishSelecting() {
  selecting_ = false;
  selection_.clear();
  changed();
}

void DictionaryPageModel::clickChip(const Word& word) {
  if (!selecting_) {
    editChip(word);
    return;
  }
  // erase() returns 0 when the id was not selected, and only then is it inserted, so one line
  // toggles.
  if (!selection_.erase(word.id())) selection_.insert(word.id());
  changed();
}

void DictionaryPageModel::editChip(const Word& word) {
  editing_ = Editing{nextEditing_++, word};
  changed();
}

void DictionaryPageModel::selectChip(const Word& word) {
  selecting_ = true;
  selection_.insert(word.id());
  changed();
}

void DictionaryPageModel::deleteChip(const Word& word) { deleteWords({word}); }

std::string DictionaryPageModel::confirmTitle() const {
  return "删除选中的 " + std::to_string(selection_.size()) + " 个词？";
}

// The dialog is closed and announced before the delete starts, since the link answers later and
// the page would otherwise keep asking meanwhile.
void DictionaryPageModel::confirmDeletion() {
  confirmDelete_ = false;
  changed();
  deleteSelection();
}

void DictionaryPageModel::cancelDeletion() {
  confirmDelete_ = false;
  changed();
}

// The result is set before reload(false), which leaves the status line alone on success, so the
// text survives the refresh. A cancel keeps the line that was there.
void DictionaryPageModel::editorDone(std::optional<std::string> result) {
  editing_.reset();
  if (result) status_ = std::move(result);
  changed();
  reload(false);
}

std::string DictionaryPageModel::failureLine(std::string_view message,
                                             std::string_view error) const {
  std::string line(message);
  if (developerMode_.isOn()) line += "（" + std::string(error) + "）";
  return line;
}

// Reads the words and then, in developer mode, the events; finish runs only after the last
// successful read. A failed read puts its message in the status line even when clearingStatus is
// set, and a failed word read keeps the old list. The callbacks hold this, so the model must still
// exist when a reply arrives.
void DictionaryPageModel::reload(bool clearingStatus, std::function<void()> then) {
  link_.learnedWords(
      [this, clearingStatus, then = std::move(then)](LinkResult<std::vector<Word>> words) mutable {
        const auto finish = [this, clearingStatus, then] {
          // The selection keeps only what is shown now.
          std::set<std::string> visible;
          for (const Word& word : shown()) {
            if (selection_.count(word.id())) visible.insert(word.id());
          }
          selection_ = std::move(visible);
          if (clearingStatus) status_.reset();
          changed();
          if (then) then();
        };
        if (!words.ok()) {
          status_ = failureLine(readFailure, words.error);
          changed();
          if (then) then();
          return;
        }
        words_ = std::move(*words.value);
        if (!developerMode_.isOn()) {
          finish();
          return;
        }
        link_.recentEvents(eventLimit, [this, finish, then](LinkResult<std::vector<Event>> events) {
          if (!events.ok()) {
            status_ = failureLine(readFailure, events.error);
            changed();
            if (then) then();
            return;
          }
          events_ = std::move(*events.value);
          finish();
        });
      });
}

// The words are looked up before the selection is cleared, because the ids in it are what marks
// them. deleteWords() needs whole words, not ids.
void DictionaryPageModel::deleteSelection() {
  std::vector<Word> chosen;
  for (const Word& word : words_) {
    if (selection_.count(word.id())) chosen.push_back(word);
  }
  // Selection mode ends whatever the delete's outcome.
  selection_.clear();
  selecting_ = false;
  changed();
  deleteWords(std::move(chosen));
}

void DictionaryPageModel::deleteWords(std::vector<Word> words, std::function<void()> then) {
  if (words.empty()) {
    if (then) then();
    return;
  }
  // Both are read before words is moved into the call; the reply needs them for its text.
  const std::size_t count = words.size();
  const std::string first = words.front().word;
  link_.deleteWords(std::move(words),
                    [this, count, first, then = std::move(then)](LinkResult<Done> result) mutable {
                      if (result.ok()) {
                        status_ = count == 1 ? "已删除「" + first + "」。"
                                             : "已删除 " + std::to_string(count) + " 个词。";
                      } else {
                        status_ = failureLine(deleteFailure, result.error);
                      }
                      changed();
                      // The list is read again after a failure too. Passing false keeps the
                      // outcome just set, unless this read fails and puts its own message there.
                      reload(false, std::move(then));
                    });
}

std::string DictionaryPageModel::label(std::string_view kind) {
  const std::optional<LearningEventKind> parsed = learningEventKind(kind);
  if (!parsed) return std::string(kind);
  switch (*parsed) {
    case LearningEventKind::correction: return "同音改正";
    case LearningEventKind::oov: return "新词";
    case LearningEventKind::rejected: return "已忽略";
    case LearningEventKind::sessionEnd: return "会话结束";
    case LearningEventKind::pick: return "手选";
    case LearningEventKind::phrase: return "造词";
    case LearningEventKind::manual: return "手动添加";
    case LearningEventKind::accepted: return "采纳模型改正";
  }
  return std::string(kind);
}

std::string DictionaryPageModel::appColumn(const std::optional<std::string>& bundleID) {
  if (!bundleID) return {};
  // The last non-empty dot-separated part ("com.example.mail" → "mail").
  std::string_view rest = *bundleID;
  std::string_view last;
  // For "org.app." the parts are "org" and "app", then rest is empty and "app" wins. In "a..b" the
  // empty middle part is passed over.
  while (!rest.empty()) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (!part.empty()) last = part;
    // Needed to stop: npos + 1 wraps to 0, so remove_prefix would take nothing off and the loop
    // would never end.
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return last.empty() ? *bundleID : std::string(last);
}

// Uses the local time zone. tm_mon counts from 0, hence the + 1: 5 March at 09:07 gives 3月5日
// 09:07, with the hour and minute padded and the date not.
std::string DictionaryPageModel::eventTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M", &local);
  return std::to_string(local.tm_mon + 1) + "月" + std::to_string(local.tm_mday) + "日 " + clock;
}

std::vector<DictionaryPageModel::EventRow> DictionaryPageModel::eventRows() const {
  std::vector<EventRow> rows;
  for (const Event& event : events_) {
    rows.push_back(EventRow{eventTime(event.createdAt), label(event.kind),
                            appColumn(event.appBundleId), event.spanBefore.value_or(""),
                            event.spanAfter.value_or("")});
  }
  return rows;
}

}  // namespace brevanto::settings
