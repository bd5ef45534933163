#include "app/terminal/TerminalScreen.h"

#include <algorithm>

#include "app/terminal/CandidateRows.h"
#include "app/terminal/DisplayWidth.h"
#include "platform/Text.h"

namespace brevanto::terminal {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kUnderline = "\x1b[4m";
constexpr std::string_view kReverse = "\x1b[7m";
constexpr std::string_view kLabel = "\x1b[1;36m";
constexpr std::string_view kMarkedPrefix = "› ";
constexpr std::size_t kTabColumns = 4;

// One row, cut at the screen's width.
class RowBuilder {
 public:
  explicit RowBuilder(std::size_t width) : width_(width) {}

  RowBuilder& add(std::string_view text, std::string_view style = {}) {
    std::string piece;
    for (const std::string_view g : platform::graphemeClusters(text)) {
      const std::size_t w = columnsOf(g);
      if (used_ + w > width_) break;
      piece += g;
      used_ += w;
    }
    text_ += piece;
    if (!style.empty()) {
      styled_ += std::string(style) + piece + std::string(kReset);
    } else {
      styled_ += piece;
    }
    return *this;
  }
  // Fills the rest of the row with spaces in `style`.
  RowBuilder& pad(std::string_view style) {
    return add(std::string(width_ > used_ ? width_ - used_ : 0, ' '), style);
  }

  std::size_t used() const noexcept { return used_; }
  void into(Frame& frame) {
    frame.text.push_back(text_);
    frame.styled.push_back(styled_);
  }

 private:
  std::size_t width_;
  std::size_t used_ = 0;
  std::string text_;
  std::string styled_;
};

struct VisualLines {
  std::vector<std::string> lines;
  std::size_t caretLine = 0;
  std::size_t caretColumn = 0;
};

// The document wrapped at `width` columns; tabs as spaces.
VisualLines wrap(std::string_view document, std::size_t caret, std::size_t width) {
  VisualLines out;
  std::string line;
  std::size_t used = 0;
  bool caretPlaced = false;
  auto breakLine = [&] {
    out.lines.push_back(line);
    line.clear();
    used = 0;
  };
  for (const std::string_view g : platform::graphemeClusters(document)) {
    const auto offset = static_cast<std::size_t>(g.data() - document.data());
    const bool isTab = g == "\t";
    const std::size_t w = isTab ? kTabColumns : columnsOf(g);
    if (g != "\n" && g != "\r\n" && used + w > width && used > 0) breakLine();
    if (!caretPlaced && offset >= caret) {
      out.caretLine = out.lines.size();
      out.caretColumn = used;
      caretPlaced = true;
    }
    if (g == "\n" || g == "\r\n") {
      breakLine();
      continue;
    }
    line += isTab ? std::string(kTabColumns, ' ') : std::string(g);
    used += w;
  }
  if (!caretPlaced) {
    if (used >= width && used > 0) breakLine();
    out.caretLine = out.lines.size();
    out.caretColumn = used;
  }
  out.lines.push_back(line);
  return out;
}

}  // namespace

std::string statusText(bool englishMode, std::string_view notice) {
  std::string text = englishMode ? " 英文" : " 中文";
  if (!notice.empty()) text += " · " + std::string(notice);
  // What matters most first: a narrow terminal cuts the end.
  text += " │ Esc Esc 或 Ctrl-C：退出 │ Ctrl-T/F12：Shift │ 0-9 选择 │ = - 翻页";
  return text;
}

Frame composeScreen(const ScreenContent& content, int width, int height) {
  const auto w = static_cast<std::size_t>(std::max(width, 1));
  const auto h = static_cast<std::size_t>(std::max(height, 1));
  Frame frame;

  std::optional<CandidateRows> rows;
  if (content.candidates != nullptr) rows = CandidateRows::of(*content.candidates);
  const std::size_t candidateRows = rows ? rows->sentences.size() + 1 : 0;

  // The committed text gets what the rest leaves, at least one row.
  const std::size_t fixed = 1 + 1 + candidateRows;
  const std::size_t committedRows = h > fixed ? h - fixed : 1;
  const VisualLines visual = wrap(content.document, content.caret, w);
  const std::size_t total = visual.lines.size();
  std::size_t start = total > committedRows ? total - committedRows : 0;
  start = std::min(start, visual.caretLine);
  const std::size_t shown = std::min(committedRows, total - start);
  for (std::size_t i = 0; i < shown && frame.text.size() + 1 < h; ++i) {
    RowBuilder(w).add(visual.lines[start + i]).into(frame);
  }
  frame.cursorRow = static_cast<int>(visual.caretLine - start);
  frame.cursorColumn = static_cast<int>(std::min(visual.caretColumn, w - 1));

  // The marked text, with the caret inside it.
  if (frame.text.size() + 1 < h) {
    RowBuilder marked(w);
    if (!content.marked.empty()) {
      marked.add(kMarkedPrefix, kDim).add(content.marked, kUnderline);
      std::size_t before = columns(kMarkedPrefix);
      std::int64_t index = 0;
      for (const std::string_view g : platform::graphemeClusters(content.marked)) {
        if (index++ >= content.markedCursor) break;
        before += columnsOf(g);
      }
      frame.cursorRow = static_cast<int>(frame.text.size());
      frame.cursorColumn = static_cast<int>(std::min(before, w - 1));
    }
    marked.into(frame);
  }

  if (rows) {
    for (const CandidateRows::Entry& row : rows->sentences) {
      if (frame.text.size() + 1 >= h) break;
      RowBuilder line(w);
      line.add(row.label, kLabel).add(" ").add(row.text, row.highlighted ? kReverse : kBold);
      line.into(frame);
    }
    if (frame.text.size() + 1 < h) {
      RowBuilder line(w);
      for (std::size_t i = 0; i < rows->words.size(); ++i) {
        const CandidateRows::Entry& word = rows->words[i];
        if (i > 0) line.add("  ");
        line.add(word.label, kLabel).add(" ").add(word.text, word.highlighted ? kReverse : "");
      }
      if (!rows->words.empty()) line.add("  ").add("‹" + rows->pageText() + "›", kDim);
      line.into(frame);
    }
  }

  while (frame.text.size() + 1 < h) RowBuilder(w).into(frame);
  RowBuilder status(w);
  status.add(statusText(content.englishMode, content.notice), kReverse).pad(kReverse);
  status.into(frame);
  return frame;
}

std::string Frame::ansi() const {
  std::string out = "\x1b[?25l";
  for (std::size_t i = 0; i < styled.size(); ++i) {
    out += "\x1b[" + std::to_string(i + 1) + ";1H" + styled[i] + std::string(kReset) + "\x1b[K";
  }
  out += "\x1b[" + std::to_string(cursorRow + 1) + ";" + std::to_string(cursorColumn + 1) + "H";
  out += "\x1b[?25h";
  return out;
}

}  // namespace brevanto::terminal
