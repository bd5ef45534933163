#pragma once

// The dictionary page's personal word list: the user dictionary's words as
// chips, filtered by origin and searched by the word, with selection mode,
// deletes, the word editor's openings and, in developer mode, the last 200
// learning events. Words learned only once are never shown. The list is
// read only when the page appears, after the editor finishes and after
// every delete; every outcome is a status-line text.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/environment/DeveloperMode.h"
#include "app/settings/DictionaryLink.h"

namespace brevanto::settings {

class DictionaryPageModel {
 public:
  using Word = DictionaryLink::Word;
  using Event = DictionaryLink::Event;
  enum class Filter { all, automatic, manual };
  // One opening of the word editor; a new id for each, so each opening is a
  // new sheet. No original: the editor adds a word.
  struct Editing {
    std::uint64_t id = 0;
    std::optional<Word> original;
  };
  struct EventRow {
    std::string time, kind, app, before, after;
  };

  static constexpr std::string_view title = "个人词库";
  static constexpr std::string_view subtitle =
      "Brevanto "
      "会从你的打字里记住常用的词——人名、术语、英文词都算。打字时它们会往前排，用得越多越靠前。";
  static constexpr std::string_view searchPlaceholder = "搜索";
  static constexpr std::string_view selectButton = "选择";
  static constexpr std::string_view addButton = "添加";
  static constexpr std::string_view doneButton = "完成";
  static constexpr std::string_view confirmMessage =
      "删除后 Brevanto 不再优先推荐它们；之后常用的话还会重新学到。";
  static constexpr std::string_view eventsTitle = "学习记录（开发者）";
  static constexpr std::int64_t eventLimit = 200;

  DictionaryPageModel(DictionaryLink& link, DeveloperMode& developerMode);

  // The page was shown: reload, clearing the status line.
  void appeared();

  Filter filter() const noexcept { return filter_; }
  void setFilter(Filter filter);
  const std::string& search() const noexcept { return search_; }
  void setSearch(std::string text);

  const std::vector<Word>& words() const noexcept { return words_; }
  std::vector<Word> shown() const;
  std::string emptyText() const;
  // The image of the empty grid: "pencil" under the manual filter, else
  // "sparkles".
  std::string_view emptyImage() const { return filter_ == Filter::manual ? "pencil" : "sparkles"; }

  // The toolbar.
  bool selecting() const noexcept { return selecting_; }
  const std::set<std::string>& selection() const noexcept { return selection_; }
  bool selectEnabled() const { return !shown().empty(); }
  void startSelecting();
  void add();
  std::string selectAllTitle() const;
  void toggleSelectAll();
  std::string deleteTitle() const;
  bool deleteEnabled() const noexcept { return !selection_.empty(); }
  void requestDelete();
  void finishSelecting();

  // A chip.
  bool isSelected(const Word& word) const { return selection_.count(word.id()) > 0; }
  void clickChip(const Word& word);
  void editChip(const Word& word);
  void selectChip(const Word& word);
  // The context menu's "删除": at once, without the dialog.
  void deleteChip(const Word& word);

  // The delete confirmation.
  bool confirmingDelete() const noexcept { return confirmDelete_; }
  std::string confirmTitle() const;
  void confirmDeletion();
  void cancelDeletion();

  // The word editor.
  const std::optional<Editing>& editing() const noexcept { return editing_; }
  // The editor finished: a result text for the status line, or none
  // (cancelled); the list reloads either way.
  void editorDone(std::optional<std::string> result);

  const std::optional<std::string>& status() const noexcept { return status_; }

  // The developer table.
  bool showsEvents() const { return developerMode_.isOn(); }
  const std::vector<Event>& events() const noexcept { return events_; }
  std::vector<EventRow> eventRows() const;
  static std::string label(std::string_view kind);
  static std::string appColumn(const std::optional<std::string>& bundleID);
  static std::string eventTime(std::chrono::system_clock::time_point when);

  std::string failureLine(std::string_view message, std::string_view error) const;

  void reload(bool clearingStatus, std::function<void()> then = {});
  void deleteSelection();
  void deleteWords(std::vector<Word> words, std::function<void()> then = {});

  std::function<void()> onChange;

 private:
  void changed() const {
    if (onChange) onChange();
  }
  std::string query() const;

  DictionaryLink& link_;
  DeveloperMode& developerMode_;
  Filter filter_ = Filter::all;
  std::vector<Word> words_;
  std::vector<Event> events_;
  std::string search_;
  bool selecting_ = false;
  std::set<std::string> selection_;
  std::optional<Editing> editing_;
  std::uint64_t nextEditing_ = 1;
  std::optional<std::string> status_;
  bool confirmDelete_ = false;
};

}  // namespace brevanto::settings
