// The one writer every page goes through: it appends to the page text with a
// verb per context, so the context decides the escaping and a text from a log
// or a request never reaches a page unescaped. Raw() is the one verb that
// writes bytes as they are; it is for the program's own template text and for
// settings that hold HTML by design (headers, footers, the logo, templates),
// so a review can grep for it.
//
// A writer is bounded: it never writes at or past its limit, keeps the text
// NUL-terminated, and leaves out a whole escape (an entity, a %XX, a \xHH)
// rather than write part of one; once something did not fit it writes nothing
// more, so a cut text never ends in a fragment.
#pragma once

#include <cstddef>

class PageOut {
 public:
  // Appends at `at`, which must hold the NUL that ends the text so far;
  // `limit` is one past the last byte the text (with its NUL) may use.
  // REQUIRES: at < limit.
  PageOut(char* at, const char* limit);
  // The same, with the limit of the page buffer of this thread that holds
  // `at` (PageBufferScope). REQUIRES: such a buffer is bound.
  explicit PageOut(char* at);

  PageOut(const PageOut&) = delete;
  PageOut& operator=(const PageOut&) = delete;

  // The end of the text (its NUL).
  char* end() const { return at_; }
  // True once a verb left something out for want of room.
  bool full() const { return full_; }
  // Takes as written the text a builder of its own wrote at end(), up to
  // `end` (its NUL). REQUIRES: end lies between end() and the limit.
  PageOut& Skip(char* end);

  // Trusted text as it is: the program's own markup and HTML settings.
  PageOut& Raw(const char* text);
  PageOut& Raw(const char* text, size_t length);
  // Trusted text from a format; arguments must be numbers or trusted texts.
  PageOut& RawF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A decimal number.
  PageOut& Num(long value);
  // Text HTML-escaped: '"', '\'', '<', '>', '&' and bytes below 32 as "&#N;".
  // A null text writes nothing.
  PageOut& Text(const char* text);
  // At most `count` bytes of text, escaped the same way.
  PageOut& Text(const char* text, size_t count);
  // An attribute value: a double quote, the text escaped as Text, a double quote.
  PageOut& Attr(const char* value);
  // One part of a URL (a path segment or a query value) percent-encoded: only
  // letters, digits and "-_.~" stay; a blank is "%20", so it holds in paths and queries.
  PageOut& URLPart(const char* part);
  // A whole URL or path as it stands in a log (already %-encoded where its
  // writer did), made safe for an attribute: blanks, quotes, '<', '>', '\\',
  // '`', control bytes and bytes from 127 up become %XX; '&' becomes "&#38;".
  PageOut& URL(const char* url);
  // The inside of a JavaScript string (either quote): quotes, '\\', '<', '>',
  // '&' and control bytes as \xHH, so it can't end the string or the script.
  PageOut& Script(const char* text);

 private:
  bool Room(size_t n);  // true when n more bytes and the NUL fit; else marks full
  void Put(const char* bytes, size_t n);  // REQUIRES: Room(n)

  char* at_;           // the NUL that ends the text so far
  const char* limit_;  // one past the last byte the text may use
  bool full_ = false;  // something did not fit; nothing more is written
};

// True for a URL from log data that may become a link: http, https or ftp
// (scheme in any case) followed by "://".
bool LinkableURL(const char* url);

// Binds this thread's page buffer for PageOut(char*) while it lives; the
// dispatcher binds each request's response buffer, other page builders
// (e-mail, the static copy, tests) their own. Scopes nest.
class PageBufferScope {
 public:
  PageBufferScope(char* buffer, size_t size);
  ~PageBufferScope();
  PageBufferScope(const PageBufferScope&) = delete;
  PageBufferScope& operator=(const PageBufferScope&) = delete;

 private:
  char* buffer_;                   // the bound buffer
  size_t size_;                    // its size in bytes
  const PageBufferScope* outer_;   // the scope bound before this one, or null
  friend const char* PageLimit(const char* at);
};

// One past the last byte of the bound page buffer that holds `at`; a pointer
// into no bound buffer is a broken invariant.
const char* PageLimit(const char* at);
