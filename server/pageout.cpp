/*
 * Appends text to a caller's buffer, with one escaping rule per output context. Each escaping verb
 * walks its input byte by byte, asks Room whether the whole piece and a NUL fit, then hands it to
 * Put, which copies it and moves at_. A refusal by Room sets full_, which stays set and ends the
 * loops. A writer built from a pointer alone gets its limit from PageLimit, which searches this
 * thread's chain of PageBufferScope objects, so a scope over that buffer must be alive first.
 */
#include "server/pageout.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/assert.h"
#include "common/text.h"
#include "common/webutil.h"

namespace {

// The innermost scope of this thread; the outer_ pointers lead from it to the older ones.
thread_local const PageBufferScope* bound_scope = nullptr;

bool Unreserved(unsigned char c) {
  return (__ctype_table[c] & (kCharUpper | kCharLower | kCharDigit)) || c == '-' || c == '_' || c == '.' ||
         c == '~';
}

bool URLUnsafe(unsigned char c) {
  return c <= 32 || c >= 127 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`';
}

bool ScriptSpecial(unsigned char c) {
  return c < 32 || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' || c == '&';
}

}  // namespace

PageOut::PageOut(char* at, const char* limit) : at_(at), limit_(limit) {
  QEL_CHECK("PageOut", at < limit, "at < limit");
  *at_ = '\0';
}

PageOut::PageOut(char* at) : PageOut(at, PageLimit(at)) {}

bool PageOut::Room(size_t n) {
  if (full_) return false;
  // The <= keeps one byte for the NUL: with 4 bytes left, 3 more fit and 4 do not.
  if (static_cast<size_t>(limit_ - at_) <= n) {
    full_ = true;
    return false;
  }
  return true;
}

void PageOut::Put(const char* bytes, size_t n) {
  std::memcpy(at_, bytes, n);
  at_ += n;
  *at_ = '\0';
}

PageOut& PageOut::Skip(char* end) {
  // end may not equal limit_, because the NUL stands at end and needs a byte of its own.
  QEL_CHECK("PageOut", end >= at_ && end < limit_, "end >= at_ && end < limit_");
  at_ = end;
  return *this;
}

PageOut& PageOut::Raw(const char* text) { return text ? Raw(text, std::strlen(text)) : *this; }

PageOut& PageOut::Raw(const char* text, size_t length) {
  if (full_) return *this;
  size_t room = static_cast<size_t>(limit_ - at_) - 1;
  if (length > room) {
    // Raw text is the program's own: cutting it keeps what fits.
    Put(text, room);
    full_ = true;
    return *this;
  }
  Put(text, length);
  return *this;
}

PageOut& PageOut::RawF(const char* format, ...) {
  if (full_) return *this;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return *this;
  // vsnprintf returns the length the whole result would have, which can exceed the buffer, so the
  // count is capped at the 1023 bytes really there.
  return Raw(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

PageOut& PageOut::Num(long value) { return RawF("%ld", value); }

PageOut& PageOut::Text(const char* text) { return text ? Text(text, std::strlen(text)) : *this; }

PageOut& PageOut::Text(const char* text, size_t count) {
  if (!text) return *this;
  for (size_t i = 0; i < count && text[i] && !full_; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (HTMLEscaped(c)) {
      // The longest entity, "&#255;", takes 7 bytes with its NUL.
      char entity[8];
      int n = std::snprintf(entity, sizeof entity, "&#%d;", c);
      if (Room(n)) Put(entity, n);
    } else if (Room(1)) {
      Put(text + i, 1);
    }
  }
  return *this;
}

PageOut& PageOut::Attr(const char* value) {
  // The closing quote is held back so a cut value still ends its attribute.
  if (!Room(2)) return *this;
  Put("\"", 1);
  // Room(2) left space for both quotes and the NUL. Lowering the limit hides one byte from Text,
  // so the closing quote fits even when Text sets full_; that is why it is written without asking
  // Room.
  limit_--;
  Text(value);
  limit_++;
  *at_++ = '"';
  *at_ = '\0';
  return *this;
}

PageOut& PageOut::URLPart(const char* part) {
  if (!part) return *this;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(part); *p && !full_; p++) {
    // '%' is not kept here, so an already encoded "%20" becomes "%2520"; URL is the verb for such
    // text.
    if (Unreserved(*p)) {
      if (Room(1)) Put(reinterpret_cast<const char*>(p), 1);
    } else if (Room(3)) {
      const char escape[3] = {'%', kPercentHex[*p >> 4], kPercentHex[*p & 15]};
      Put(escape, 3);
    }
  }
  return *this;
}

PageOut& PageOut::URL(const char* url) {
  if (!url) return *this;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p && !full_; p++) {
    if (*p == '&') {
      if (Room(5)) Put("&#38;", 5);
    } else if (URLUnsafe(*p)) {
      if (Room(3)) {
        const char escape[3] = {'%', kPercentHex[*p >> 4], kPercentHex[*p & 15]};
        Put(escape, 3);
      }
    } else if (Room(1)) {
      Put(reinterpret_cast<const char*>(p), 1);
    }
  }
  return *this;
}

PageOut& PageOut::Script(const char* text) {
  if (!text) return *this;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && !full_; p++) {
    if (ScriptSpecial(*p)) {
      if (Room(4)) {
        const char escape[4] = {'\\', 'x', kPercentHex[*p >> 4], kPercentHex[*p & 15]};
        Put(escape, 4);
      }
    } else if (Room(1)) {
      Put(reinterpret_cast<const char*>(p), 1);
    }
  }
  return *this;
}

bool LinkableURL(const char* url) {
  if (!url) return false;
  for (const char* scheme : {"http://", "https://", "ftp://"}) {
    if (IsStrLead(scheme, url)) return true;
  }
  return false;
}

PageBufferScope::PageBufferScope(char* buffer, size_t size) : buffer_(buffer), size_(size), outer_(bound_scope) {
  bound_scope = this;
}

// Puts back the scope saved at construction, so scopes must end in reverse order of creation and
// on the thread that made them.
PageBufferScope::~PageBufferScope() { bound_scope = outer_; }

const char* PageLimit(const char* at) {
  // Innermost first, so where bound buffers overlap the newest binding sets the limit.
  for (const PageBufferScope* s = bound_scope; s; s = s->outer_) {
    if (at >= s->buffer_ && at < s->buffer_ + s->size_) return s->buffer_ + s->size_;
  }
  QEL_CHECK("PageOut", false, "page text in a bound page buffer");
  return nullptr;
}
