/*
 * Composes a terminal frame row by row, each row once as plain text and once with its ANSI styles,
 * and turns the frame into the string that draws it. The document is wrapped into lines, the
 * marked text is reduced to a window around its caret, and RowBuilder cuts what is still too wide.
 * Rows are appended from top to bottom, so the frame's current row count is the index of the next
 * row. The tests against the height hold the last row back for the status line.
 */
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

constexpr std::string_view kCutMark = "…";  // one column

// One row of styled pieces. A row wider than the screen is cut and ends in
// "…", so a cut never passes for the whole row.
class RowBuilder {
 public:
  explicit RowBuilder(std::size_t width) : width_(width) {}

  RowBuilder& add(std::string_view text, std::string_view style = {}) {
    pieces_.push_back({std::string(text), std::string(style)});
    // The sum goes on past the row's width, which is how into() finds out that it has to cut.
    used_ += columns(text);
    return *this;
  }
  // Fills the rest of the row with spaces in `style`.
  RowBuilder& pad(std::string_view style) {
    return add(std::string(width_ > used_ ? width_ - used_ : 0, ' '), style);
  }

  std::size_t used() const noexcept { return used_; }
  void into(Frame& frame) {
    const bool cut = used_ > width_;
    // A width of 10 with 12 columns used leaves room for 9, and the mark takes the tenth. A row
    // that fits has the whole width.
    const std::size_t room = cut ? width_ - std::min(width_, columns(kCutMark)) : width_;
    std::string text;
    std::string styled;
    std::size_t taken = 0;
    for (const Piece& piece : pieces_) {
      std::string kept;
      for (const std::string_view g : platform::graphemeClusters(piece.text)) {
        const std::size_t w = columnsOf(g);
        // The cut falls between grapheme clusters: a two-column character with one column left is
        // dropped whole.
        if (taken + w > room) break;
        kept += g;
        taken += w;
      }
      text += kept;
      styled += piece.style.empty() ? kept : piece.style + kept + std::string(kReset);
      // A piece kept only in part ends the row, or a narrower later piece could slip in behind the
      // gap.
      if (kept.size() < piece.text.size()) break;
    }
    if (cut && width_ >= columns(kCutMark)) {
      text += kCutMark;
      styled += std::string(kDim) + std::string(kCutMark) + std::string(kReset);
    }
    frame.text.push_back(std::move(text));
    frame.styled.push_back(std::move(styled));
  }

 private:
  struct Piece {
    std::string text;
    std::string style;
  };
  std::size_t width_;
  std::size_t used_ = 0;
  std::vector<Piece> pieces_;
};

// The part of the marked text a row of `width` columns shows: all of it when
// it fits, else a window holding the caret, the end being typed whenever the
// caret is near it, with "…" where text is left out.
struct MarkedWindow {
  std::string text;
  std::size_t caretColumn = 0;  // within `text`
};

MarkedWindow markedWindow(std::string_view marked, std::int64_t cursor, std::size_t width) {
  const std::vector<std::string_view> graphemes = platform::graphemeClusters(marked);
  const std::size_t n = graphemes.size();
  // The cursor counts grapheme clusters, so once clamped it indexes widths directly; n stands for
  // the place after the last one.
  const auto caret = static_cast<std::size_t>(std::clamp<std::int64_t>(cursor, 0,
                                                                       static_cast<std::int64_t>(n)));
  std::vector<std::size_t> widths;
  std::size_t total = 0;
  for (const std::string_view g : graphemes) {
    widths.push_back(columnsOf(g));
    total += widths.back();
  }
  auto span = [&](std::size_t from, std::size_t to) {
    std::size_t sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += widths[i];
    return sum;
  };
  auto make = [&](std::size_t from, std::size_t to) {
    MarkedWindow window;
    if (from > 0) window.text += kCutMark;
    for (std::size_t i = from; i < to; ++i) window.text += graphemes[i];
    if (to < n) window.text += kCutMark;
    // Each caller passes a start at or before the caret, since the column is summed from there. An
    // opening mark shifts it by one.
    window.caretColumn = (from > 0 ? 1 : 0) + span(from, caret);
    return window;
  };
  // The caret at the end needs a column of its own.
  const std::size_t caretCell = caret == n ? 1 : 0;
  if (total + caretCell <= width) return make(0, n);
  const std::size_t mark = columns(kCutMark);
  // With so little room the window holds no text, only the marks for what lies on either side of
  // the caret.
  if (width <= 2 * mark + 1) return make(caret, caret);

  // The end in view: as much as fits before it, behind one "…".
  std::size_t from = n;
  // Twelve one-column characters, width 10, caret at the end: used grows from 1 to 9, so from
  // stops at 4. The row is one mark, eight characters and the caret's cell.
  std::size_t used = caretCell;
  while (from > 0 && used + widths[from - 1] <= width - mark) used += widths[--from];
  // This window serves a caret anywhere inside it, not just one at the end.
  if (caret >= from) return make(from, n);

  // The caret further back: a third of the row before it, the rest after.
  from = caret;
  used = 0;
  // Thirty one-column characters, width 10, caret at 10: before is 2, so from is 8; room is 8, so
  // to is 16. The caret lands in column 3.
  const std::size_t before = (width - 2 * mark) / 3;
  while (from > 0 && used + widths[from - 1] <= before) used += widths[--from];
  std::size_t to = caret;
  // The closing mark is reserved without a test: a caret left of the window tried above has more
  // text after it than the row can hold.
  const std::size_t room = width - (from > 0 ? mark : 0) - mark;
  used = span(from, caret);
  while (to < n && used + widths[to] <= room) used += widths[to++];
  return make(from, to);
}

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
    // The clusters are views into the document, so the pointer difference is a byte offset, the
    // unit caret is given in.
    const auto offset = static_cast<std::size_t>(g.data() - document.data());
    const bool isTab = g == "\t";
    const std::size_t w = isTab ? kTabColumns : columnsOf(g);
    // Without the test for used > 0, a character wider than the whole row would leave an empty
    // line before itself.
    if (g != "\n" && g != "\r\n" && used + w > width && used > 0) breakLine();
    // Placed after the wrap and before the newline is handled: a caret before a wrapped character
    // goes to the new line, and one before a newline stays on the line it ends.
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
    // A caret after a last line that fills the width moves to column 0 of a new line.
    if (used >= width && used > 0) breakLine();
    out.caretLine = out.lines.size();
    out.caretColumn = used;
  }
  // Pushed even when empty, so an empty document still has one line and caretLine names an
  // existing entry.
  out.lines.push_back(line);
  return out;
}

}  // namespace

std::string statusText(bool englishMode, std::string_view notice) {
  std::string text = englishMode ? " 英文" : " 中文";
  if (!notice.empty()) text += " · " + std::string(notice);
  // What matters most first: a narrow terminal cuts the end.
  text += " │ Esc Esc 或 Ctrl-C：退出 │ Ctrl-T/F12：切换英文模式 │ 0-9 选择 │ = - 翻页";
  return text;
}

Frame composeScreen(const ScreenContent& content, int width, int height) {
  // Sizes of zero or less count as 1, which keeps the unsigned w - 1 below from wrapping around.
  const auto w = static_cast<std::size_t>(std::max(width, 1));
  const auto h = static_cast<std::size_t>(std::max(height, 1));
  Frame frame;

  std::optional<CandidateRows> rows;
  if (content.candidates != nullptr) rows = CandidateRows::of(*content.candidates);
  // One row for each sentence and one for the words, which is drawn even when the page has none.
  const std::size_t candidateRows = rows ? rows->sentences.size() + 1 : 0;

  // The committed text gets what the rest leaves, at least one row.
  const std::size_t fixed = 1 + 1 + candidateRows;
  // With 24 rows and two sentences, fixed is 5 and the document gets 19.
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
      const std::size_t prefix = std::min(columns(kMarkedPrefix), w);
      const MarkedWindow window =
          markedWindow(content.marked, content.markedCursor, w - prefix);
      marked.add(kMarkedPrefix, kDim).add(window.text, kUnderline);
      // Replaces the document's caret while there is marked text. It must be read before into()
      // appends the row, while the count is still this row's index.
      frame.cursorRow = static_cast<int>(frame.text.size());
      frame.cursorColumn = static_cast<int>(std::min(prefix + window.caretColumn, w - 1));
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
  // Needs no height test: the frame holds h - 1 rows by now, so this one makes it exactly h.
  RowBuilder status(w);
  status.add(statusText(content.englishMode, content.notice), kReverse).pad(kReverse);
  status.into(frame);
  return frame;
}

std::string Frame::ansi() const {
  // The cursor is hidden while the rows are drawn and shown again once it is in its final place.
  std::string out = "\x1b[?25l";
  for (std::size_t i = 0; i < styled.size(); ++i) {
    // Each row is addressed by position, counted from 1, so no newline is written that could
    // scroll the screen. The erase clears what a longer earlier row left behind.
    out += "\x1b[" + std::to_string(i + 1) + ";1H" + styled[i] + std::string(kReset) + "\x1b[K";
  }
  out += "\x1b[" + std::to_string(cursorRow + 1) + ";" + std::to_string(cursorColumn + 1) + "H";
  out += "\x1b[?25h";
  return out;
}

}  // namespace brevanto::terminal
