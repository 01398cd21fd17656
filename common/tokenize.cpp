// The keyword-line reader over an input stream.
#include "common/tokenize.h"

#include <cstdarg>

#include "common/stream.h"
#include "common/text.h"

namespace {

bool IsLineEnd(char ch) { return ch == 0 || ch == '\r' || ch == '\n'; }
bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

Tokenize::Tokenize(FileSpec& file, void* pool)
    : line_no_(1), cursor_(nullptr), line_start_(nullptr), end_(nullptr), in_(nullptr) {
  in_ = INSpecOpen(file, pool);
  if (in_ == nullptr) return;
  TakePosition();
  SkipBlanks();
}

Tokenize::~Tokenize() {
  if (in_ != nullptr) INClose(in_);
}

void Tokenize::TakePosition() {
  cursor_ = line_start_ = in_ != nullptr ? INPtr(in_, nullptr) : nullptr;
  if (cursor_ == nullptr) {
    end_ = nullptr;
    // Nothing more to read: the stream is done with.
    if (in_ != nullptr) INClose(in_);
    in_ = nullptr;
    return;
  }
  end_ = cursor_ + INAvail(in_);
}

bool Tokenize::Release() {
  const int used = static_cast<int>(cursor_ - line_start_);
  INConsume(in_, used > 0 ? used : 1);
  TakePosition();
  return cursor_ != nullptr;
}

void Tokenize::SkipBlanks() {
  if (cursor_ == nullptr) return;
  while (IsBlank(*cursor_)) ++cursor_;
}

bool Tokenize::EndOfLineP() const { return cursor_ == nullptr || IsLineEnd(*cursor_); }

bool Tokenize::EndOfFileP() const {
  if (cursor_ == nullptr) return true;
  if (*cursor_ != 0) return false;
  // A NUL byte inside the text is no end; the end of a full look-ahead may be
  // the middle of a long line, which NextLine reads on from.
  return cursor_ == end_ && end_ - line_start_ < IN_LOOKAHEAD;
}

void Tokenize::NextToken() {
  if (cursor_ == nullptr) return;
  while (!IsLineEnd(*cursor_) && !IsBlank(*cursor_)) ++cursor_;
  SkipBlanks();
}

void Tokenize::NextLine() {
  if (cursor_ == nullptr) return;
  char ended = 0;  // the line end passed, whose partner may follow
  for (;;) {
    while (!IsLineEnd(*cursor_)) ++cursor_;
    if (*cursor_ != 0) {
      ended = *cursor_++;
      break;
    }
    if (cursor_ < end_) {
      ++cursor_;  // a NUL byte inside the line
      continue;
    }
    // The end of the buffered bytes: either the end of the input or a line
    // longer than the look-ahead, whose rest is read on and skipped.
    const bool input_left = end_ - line_start_ >= IN_LOOKAHEAD;
    if (!input_left || !Release()) {
      if (cursor_ != nullptr) Release();  // at least one byte: the input ends here
      ++line_no_;
      if (cursor_ != nullptr) SkipBlanks();
      return;
    }
  }
  // CR LF and LF CR are one line end, even when the pair straddles a refill.
  if (cursor_ == end_ && end_ - line_start_ >= IN_LOOKAHEAD) {
    if (!Release()) {
      ++line_no_;
      return;
    }
  }
  if (cursor_ != nullptr && (*cursor_ == '\r' || *cursor_ == '\n') && *cursor_ != ended) ++cursor_;
  if (cursor_ != nullptr && cursor_ > line_start_) Release();
  ++line_no_;
  SkipBlanks();
}

bool Tokenize::MatchOne(const char* keyword) const {
  return cursor_ != nullptr && Match(keyword, cursor_);
}

int Tokenize::MatchList(const char* keyword, ...) const {
  if (cursor_ == nullptr) return -1;
  va_list args;
  va_start(args, keyword);
  int found = -1;
  for (int index = 0; keyword != nullptr; ++index, keyword = va_arg(args, const char*)) {
    if (Match(keyword, cursor_)) {
      found = index;
      break;
    }
  }
  va_end(args);
  return found;
}

int Tokenize::MatchVect(const char* const* keywords) const {
  if (cursor_ == nullptr || keywords == nullptr) return -1;
  return ::MatchVect(cursor_, keywords);
}

int32_t Tokenize::GetNumber() const { return cursor_ != nullptr ? my_atol(cursor_) : 0; }

uint32_t Tokenize::GetHex() {
  if (cursor_ == nullptr) return 0;
  uint32_t value = 0;
  for (int digit; (digit = HexValue(*cursor_)) >= 0; ++cursor_) {
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

bool Tokenize::GetString(char* buffer, int size) {
  if (size < 1) return false;
  buffer[0] = 0;
  if (EndOfLineP()) return false;
  int n = 0;
  const char quote = *cursor_;
  if (quote == '"' || quote == '\'') {
    ++cursor_;
    while (n < size - 1 && !IsLineEnd(*cursor_) && *cursor_ != quote) buffer[n++] = *cursor_++;
    if (*cursor_ == quote) ++cursor_;
  } else {
    while (n < size - 1 && !IsLineEnd(*cursor_)) buffer[n++] = *cursor_++;
  }
  buffer[n] = 0;
  return true;
}
