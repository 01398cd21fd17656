#include "server/textout.h"

#include <cstring>
#include <strings.h>

namespace {

bool Starts(const char* text, const char* lead) { return strncasecmp(text, lead, std::strlen(lead)) == 0; }

// The in-place writer of RemoveHTML: output is written at w over input already
// read at r. Output is never longer than its input except for the subtitle's
// underline; for that the unread rest is moved further along the buffer.
class StripPass {
 public:
  StripPass(char* text, size_t capacity) : buf_(text), cap_(capacity), end_(std::strlen(text)) {}

  void Run() {
    while (r_ < end_) Step();
    buf_[w_] = 0;
  }

 private:
  static constexpr size_t kGap = 64;  // how far the unread rest moves at a time

  bool IsLineEnd() const { return last_ == '\n'; }

  // Makes room for n more output bytes before the unread rest; false when the
  // buffer has none left.
  bool Room(size_t n) {
    if (w_ + n <= r_) return true;
    size_t shift = w_ + n - r_;
    if (shift < kGap) shift = kGap;
    if (end_ + 1 + shift > cap_) shift = cap_ - (end_ + 1);
    if (w_ + n > r_ + shift) return false;
    std::memmove(buf_ + r_ + shift, buf_ + r_, end_ + 1 - r_);
    r_ += shift;
    end_ += shift;
    return true;
  }

  void Put(char c) {
    if (!Room(1)) return;
    buf_[w_++] = c;
    last_ = c;
  }
  void Blank() {
    if (last_ != ' ' && !IsLineEnd()) Put(' ');
  }
  void LineEnd() {
    if (w_ > 0 && (last_ == ' ' || last_ == '\t') && !IsLineEnd()) {
      buf_[w_ - 1] = '\n';
      last_ = '\n';
      return;
    }
    Put('\n');
  }

  // A spacer cell between two data cells, or null.
  size_t Spacer(const char* at) const {
    static const char* const spacers[] = {"<td>&#160;</td>", "<td>&#160;&#160;&#160;</td>", "<td></td>"};
    for (const char* s : spacers)
      if (Starts(at, s)) return std::strlen(s);
    return 0;
  }

  void Tag() {
    const char* at = buf_ + r_;
    if (size_t n = Spacer(at)) {
      r_ += n;
      char next = buf_[r_];
      if (next == '\n' || next == '\r') {
        if (!IsLineEnd()) Put('\t');
      } else if (last_ != ' ') {
        Put(' ');
      }
      return;
    }
    if (Starts(at, "<br>")) {
      r_ += 4;
      char next = buf_[r_];
      if (next == ' ' || next == '\n') {
        if (!IsLineEnd()) LineEnd();
        if (title_open_) {
          title_open_ = false;
          size_t written = w_ - title_start_;
          for (size_t i = 1; i < written; ++i) Put('-');
          Put('\n');
        }
      } else {
        Blank();
      }
      return;
    }
    if (Starts(at, "<span class=title>")) {
      r_ += std::strlen("<span class=title>");
      title_open_ = true;
      title_start_ = w_;
      return;
    }
    if (Starts(at, "<tr")) {
      in_row_ = true;
      row_start_ = w_;
    } else if (Starts(at, "</tr")) {
      in_row_ = false;
      if (w_ == row_start_) LineEnd();
    } else if (Starts(at, "<IMG src=art/b")) {
      Put(' ');
    }
    const char* close = static_cast<const char*>(std::memchr(at, '>', end_ - r_));
    r_ = close ? static_cast<size_t>(close - buf_) + 1 : end_;
  }

  void Entity() {
    const char* at = buf_ + r_;
    struct Named {
      const char* name;
      char c;
    };
    static const Named named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#146;", '\''}};
    if (Starts(at, "&#160;")) {
      r_ += 6;
      Blank();
      return;
    }
    for (const Named& n : named) {
      if (Starts(at, n.name)) {
        r_ += std::strlen(n.name);
        Put(n.c);
        return;
      }
    }
    // The page writers escape log texts as numeric references of ASCII bytes;
    // control bytes among them become blanks, so a cell stays on its row.
    if (at[1] == '#') {
      int code = 0, digits = 0;
      while (digits < 3 && at[2 + digits] >= '0' && at[2 + digits] <= '9') code = code * 10 + (at[2 + digits++] - '0');
      if (digits > 0 && at[2 + digits] == ';' && code > 0 && code < 128) {
        r_ += 3 + digits;
        if (code < 32 || code == 127) {
          Blank();
        } else {
          Put(static_cast<char>(code));
        }
        return;
      }
    }
    ++r_;
    Put('&');
  }

  void Step() {
    char c = buf_[r_];
    switch (c) {
      case '<':
        Tag();
        return;
      case '&':
        Entity();
        return;
      case '\n':
      case '\r':
        ++r_;
        if (!in_row_ && !IsLineEnd()) LineEnd();
        return;
      case ' ':
      case '\t':
        ++r_;
        Blank();
        return;
      default:
        ++r_;
        Put(c);
    }
  }

  char* buf_;
  size_t cap_;             // the buffer's size
  size_t end_;             // where the input's NUL stands
  size_t r_ = 0;           // next input byte
  size_t w_ = 0;           // next output byte, never past r_
  char last_ = '\n';       // the last byte written; a line end at the start
  bool in_row_ = false;    // inside <tr ... </tr
  size_t row_start_ = 0;   // output position where the row began
  bool title_open_ = false;
  size_t title_start_ = 0; // output position where the subtitle began
};

constexpr int kColumns = 40;
constexpr int kWideColumn = 13;  // wider columns are left-aligned

// One line of the moved text, split into cells at TABs.
struct Line {
  const char* start;
  const char* end;  // the line end, or the NUL
  int tabs;
};

Line NextLine(const char* at) {
  Line line{at, at, 0};
  while (*line.end && *line.end != '\n') {
    if (*line.end == '\t') ++line.tabs;
    ++line.end;
  }
  return line;
}

bool OnlyTabsFollow(const char* at, const char* end) {
  for (; at < end; ++at)
    if (*at != '\t') return false;
  return true;
}

// Walks the cells of a line: calls cell(column, text, length, ended_by_tab).
template <typename F>
void Cells(const Line& line, F&& cell) {
  const char* at = line.start;
  int column = 0;
  for (;;) {
    const char* tab = static_cast<const char*>(std::memchr(at, '\t', line.end - at));
    const char* stop = tab ? tab : line.end;
    cell(column < kColumns ? column : kColumns - 1, at, static_cast<size_t>(stop - at), tab != nullptr);
    if (!tab) return;
    at = tab + 1;
    ++column;
  }
}

size_t Padded(size_t length, int width, bool ended, bool align_last) {
  if (ended) {
    size_t w = static_cast<size_t>(width);
    if (width > kWideColumn) return length > w ? length : w;
    return (length > w - 1 ? length : w - 1) + 1;
  }
  if (align_last) {
    size_t w = static_cast<size_t>(width) - 1;
    return length > w ? length : w;
  }
  return length;
}

}  // namespace

void RemoveHTML(char* text, size_t capacity) {
  if (capacity == 0) return;
  StripPass(text, capacity).Run();
}

void FormatCols(char* text, size_t capacity) {
  size_t length = std::strlen(text);
  if (length >= capacity) return;
  char* moved = text + capacity - (length + 1);
  std::memmove(moved, text, length + 1);

  int width[kColumns];
  for (int& w : width) w = 1;
  int most_tabs = 0;
  for (const char* at = moved; *at;) {
    Line line = NextLine(at);
    if (line.tabs > 0) {
      bool measure_last = line.tabs >= most_tabs;
      Cells(line, [&](int column, const char* cell, size_t n, bool ended) {
        if (ended ? OnlyTabsFollow(cell + n, line.end) : !measure_last) return;
        if (static_cast<int>(n) + 1 > width[column]) width[column] = static_cast<int>(n) + 1;
      });
      if (line.tabs > most_tabs) most_tabs = line.tabs;
    }
    at = *line.end ? line.end + 1 : line.end;
  }

  char* w = text;
  most_tabs = 0;
  const char* at = moved;
  while (*at) {
    Line line = NextLine(at);
    const char* after = *line.end ? line.end + 1 : line.end;
    if (!*line.end) {
      // Text after the last line end stays as it is.
      size_t n = static_cast<size_t>(line.end - line.start);
      std::memmove(w, line.start, n);
      w += n;
      break;
    }
    bool align_last = line.tabs > 0 && line.tabs >= most_tabs;
    size_t out = 1;  // the line end
    if (line.tabs == 0) {
      out += static_cast<size_t>(line.end - line.start);
    } else {
      Cells(line, [&](int column, const char*, size_t n, bool ended) {
        out += Padded(n, width[column], ended, align_last && width[column] <= kWideColumn);
      });
    }
    // Writing the line must not overtake the text still to be read.
    if (w + out > after) break;
    if (line.tabs == 0) {
      size_t n = static_cast<size_t>(line.end - line.start);
      std::memmove(w, line.start, n);
      w += n;
    } else {
      Cells(line, [&](int column, const char* cell, size_t n, bool ended) {
        int cw = width[column];
        size_t total = Padded(n, cw, ended, align_last && cw <= kWideColumn);
        if (ended && cw > kWideColumn) {
          std::memmove(w, cell, n);
          std::memset(w + n, ' ', total - n);
        } else {
          size_t field = ended ? total - 1 : total;
          std::memmove(w + (field - n), cell, n);
          std::memset(w, ' ', field - n);
          if (ended) w[field] = ' ';
        }
        w += total;
      });
      if (line.tabs > most_tabs) most_tabs = line.tabs;
    }
    *w++ = '\n';
    at = after;
  }
  *w = 0;
}
