// The field readers of the log line parser: each reads one kind of field
// (dates, numbers, quoted and unquoted texts, the request line) at the
// engine's position and records it in the engine's slots. Only the format
// engine (parser.cpp) includes this file; the readers are inline because they
// run for every field of every line.
//
// Every scan stops at the line's end (NUL, LF or CR) and looks ahead only one
// byte at a time past bytes it has already seen, so no field can run past the
// line. Numbers are read in 64 bits and saturate, whatever a line holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byteset.h"
#include "common/text.h"
#include "process/parser.h"

// The readers run for every byte of every line: their small helpers are
// always inlined, whatever the compiler's estimate of a cold call site.
#define QEL_PARSE_INLINE inline __attribute__((always_inline))

namespace parser_detail {

inline constexpr int kSepNone = 256;  // separator state before the first field
inline constexpr uint64_t kNumberCap = 1000000000000000ull;  // 10^15: room for x600 in 64 bits

QEL_PARSE_INLINE bool IsEnd(unsigned char c) { return c == 0 || c == '\n' || c == '\r'; }
QEL_PARSE_INLINE bool IsDigit(unsigned char c) { return (__ctype_table[c] & kCharDigit) != 0; }
QEL_PARSE_INLINE bool IsLetter(unsigned char c) {
  return (__ctype_table[c] & (kCharUpper | kCharLower)) != 0;
}
QEL_PARSE_INLINE bool IsHex(unsigned char c) { return (__ctype_table[c] & kCharHex) != 0; }
QEL_PARSE_INLINE bool IsDateSep(unsigned char c) { return c == ':' || c == '/' || c == '-' || c == '.'; }
QEL_PARSE_INLINE unsigned char At(const char* p, int i) { return static_cast<unsigned char>(p[i]); }

QEL_PARSE_INLINE int32_t SatI32(uint64_t v) {
  return v > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(v);
}
QEL_PARSE_INLINE uint32_t SatU32(uint64_t v) {
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Decimal digits at p (the caller has seen the first), saturating at 10^15.
QEL_PARSE_INLINE uint64_t ReadNumber(char*& p, int* digits = nullptr) {
  uint64_t v = 0;
  int n = 0;
  while (IsDigit(At(p, 0))) {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    if (v > kNumberCap) v = kNumberCap;
    p++;
    n++;
  }
  if (digits) *digits = n;
  return v;
}

// Text slots the engine fills before the result is written.
enum Slot {
  kHost,
  kPath,
  kQuery,
  kStatusText,
  kReferrer,
  kAgent,
  kUser,
  kMethod,
  kProtocol,
  kDomain,
  kServer,
  kCookie,
  kSession,
  kLanguage,
  kPathArg,
  kSlotCount
};

struct Text {
  char* ptr;
  uint32_t len;
};

// Bytes that stop the fast scan of a field (the line ends and the backslash
// among them); the scan decides what each means.
using StopTable = ByteSet;
constexpr StopTable MakeStops(const char* chars, size_t n) {
  StopTable t = MakeByteSet(chars, n, true);
  t.in[static_cast<unsigned char>('\\')] = true;
  return t;
}
inline constexpr StopTable kQuoteStops = MakeStops("\"", 1);
inline constexpr StopTable kPathStops = MakeStops(" \"?;", 4);
inline constexpr StopTable kQueryStops = MakeStops(" \"", 2);

// True when c is one of the few opening delimiters listed in `opens`.
inline bool OneOf(unsigned char c, const char* opens) {
  for (; *opens; opens++)
    if (static_cast<unsigned char>(*opens) == c) return true;
  return false;
}

QEL_PARSE_INLINE bool Present(const char* s, uint32_t len) { return len > 1 || (len == 1 && *s != '-'); }

enum Escapes { kNoEscapes, kEscapes, kRequestEscapes };

// Length of the escape unit at q (a backslash); 1 when it is an ordinary byte.
inline int EscapeUnit(const char* q, Escapes mode) {
  const unsigned char d = At(q, 1);
  if (d == 'x') {
    if (IsHex(At(q, 2)) && IsHex(At(q, 3))) return 4;
    return 1;
  }
  if (d == 'b' || d == 'n' || d == 'r' || d == 't' || d == 'v' || d == '\\') return 2;
  if (d == '"') {
    if (mode == kRequestEscapes) {
      if (At(q, 2) == ' ' && At(q, 3) != 'H') return 1;
      return 2;
    }
    return At(q, 2) == ' ' ? 1 : 2;
  }
  return 1;
}

// Passes text with escape units from q until `stops` holds for a byte that
// does not start an escape, or a line end; `fast` (when given) lists bytes
// worth looking at, so the others are skipped a byte at a time.
template <typename Stops>
inline char* ScanEscaped(char* q, Escapes mode, const StopTable* fast, Stops stops) {
  while (true) {
    if (fast)
      while (!fast->in[At(q, 0)]) q++;
    const unsigned char c = At(q, 0);
    if (IsEnd(c) || stops(c)) return q;
    q += c == '\\' ? EscapeUnit(q, mode) : 1;
  }
}

// Unquoted text kinds: how a comma ends the field in state comma, and the
// per-field differences.
enum Kind {
  kReferer,
  kUriQuery,
  kCookieKind,
  kAgentKind,
  kSessionKind,
  kLang,
  kPathArgKind,
  kUserKind,
  kSkip
};

inline bool CommaEnds(Kind kind, unsigned char next) {
  switch (kind) {
    case kReferer:
    case kUriQuery:
      return next == ' ' || next == '\r' || next == '\n' || next == 0;
    case kCookieKind:
      return next == ' ' || next == '\r' || next == '\n';
    case kSkip:
      return true;
    default:
      return next == ' ';
  }
}

// How each quotable text field is read and where it goes.
struct TextRule {
  Kind kind;
  const char* opens;  // its opening delimiters
  Escapes escapes;
  bool break_before_close;
  Slot slot;
  bool only_unset;  // MAY-SESSION: kept only when no session was read yet
};

inline const TextRule& TextRuleOf(ParseField code) {
  static const TextRule referer = {kReferer, "\"<'`", kEscapes, true, kReferrer, false};
  static const TextRule agent = {kAgentKind, "\"<'`[", kEscapes, false, kAgent, false};
  static const TextRule user = {kUserKind, "\"<", kEscapes, false, kUser, false};
  static const TextRule cookie = {kCookieKind, "\"<", kEscapes, false, kCookie, false};
  static const TextRule session = {kSessionKind, "\"<", kNoEscapes, false, kSession, false};
  static const TextRule may_session = {kSessionKind, "\"<", kNoEscapes, false, kSession, true};
  static const TextRule lang = {kLang, "\"<", kNoEscapes, false, kLanguage, false};
  switch (code) {
    case PF_REFERER:
      return referer;
    case PF_AGENT:
      return agent;
    case PF_USER:
      return user;
    case PF_COOKIE:
      return cookie;
    case PF_SESSION:
      return session;
    case PF_MAY_SESSION:
      return may_session;
    default:
      return lang;
  }
}

struct Engine {
  ParseLogs* parser;
  char* line;
  char* p;
  int sep;
  Text f[kSlotCount];
  int year, month, day, hour, minute, second;
  int32_t status;
  uint32_t bytes;
  int32_t xfer;
  const char* status_const;

  // Once a table has matched up to p: checks the date, writes the text
  // terminators and the result (parser.cpp). kParseNoFit, with the line
  // unchanged, for a date out of range or an empty entry.
  int Finish(ParseResult* result);

  void Set(Slot s, char* ptr, uint32_t len) {
    if (Present(ptr, len)) {
      f[s].ptr = ptr;
      f[s].len = len;
    } else {
      f[s].ptr = nullptr;
      f[s].len = 0;
    }
  }
  void SetAlways(Slot s, char* ptr, uint32_t len) {
    f[s].ptr = ptr;
    f[s].len = len;
  }

  // A delimited field from p (at its opening delimiter) to `close`. False when
  // a line end comes first.
  bool Quoted(char close, Escapes esc, bool break_before_close, char** start, uint32_t* len) {
    char* s = p + 1;
    char* q = s;
    const bool fast = close == '"';
    for (;;) {
      if (fast)
        while (!kQuoteStops.in[At(q, 0)]) q++;
      const unsigned char c = At(q, 0);
      if (c == static_cast<unsigned char>(close)) break;
      if (IsEnd(c)) {
        if (break_before_close && c != 0 && At(q, 1) == static_cast<unsigned char>(close)) {
          q++;
          break;
        }
        return false;
      }
      if (c == '\\' && esc != kNoEscapes) {
        q += EscapeUnit(q, esc);
        continue;
      }
      q++;
    }
    *start = s;
    *len = static_cast<uint32_t>(q - s);
    p = q + 1;
    return true;
  }

  // An unquoted text field by the separator state.
  void Unquoted(Kind kind, char** start, uint32_t* len) {
    char* q = p;
    *start = q;
    if (At(q, 0) != '\t') {
      for (;; q++) {
        const unsigned char c = At(q, 0);
        if (IsEnd(c) || c == '\t') break;
        if (sep == ' ') {
          if (c == ' ') break;
          if (c == ',') {
            if (kind == kSkip) break;
            if (kind == kPathArgKind && At(q, 1) == ' ') break;
          }
        } else if (sep == ',') {
          if (c == ',' && CommaEnds(kind, At(q, 1))) break;
        } else {
          if (c == ',' && kind == kPathArgKind && At(q, 1) == ' ') break;
          if (sep == kSepNone) {
            if (kind == kUserKind && c == ' ') break;
            if (kind == kSkip && (c == ' ' || c == ',')) break;
          }
        }
      }
    }
    *len = static_cast<uint32_t>(q - *start);
    p = q;
  }

  // A text field with the given opening delimiters (a subset of the quote
  // forms) and escapes, falling back to the unquoted rules.
  bool TextField(Kind kind, const char* opens, Escapes esc, bool break_before_close, char** start,
                 uint32_t* len) {
    const unsigned char c = At(p, 0);
    if (OneOf(c, opens)) {
      char close = static_cast<char>(c);
      if (c == '<') close = '>';
      if (c == '[') close = ']';
      return Quoted(close, esc, break_before_close, start, len);
    }
    Unquoted(kind, start, len);
    return true;
  }

  // A word field: quoted with the given delimiters, else up to a tab, blank,
  // comma or line end.
  bool Word(const char* opens, char** start, uint32_t* len) {
    const unsigned char c = At(p, 0);
    if (opens && OneOf(c, opens)) {
      return Quoted(c == '<' ? '>' : static_cast<char>(c), kNoEscapes, false, start, len);
    }
    char* q = p;
    while (true) {
      const unsigned char d = At(q, 0);
      if (IsEnd(d) || d == '\t' || d == ' ' || d == ',') break;
      q++;
    }
    *start = p;
    *len = static_cast<uint32_t>(q - p);
    p = q;
    return true;
  }

  bool WordInto(Slot s, const char* opens) {
    char* start;
    uint32_t len;
    if (!Word(opens, &start, &len)) return false;
    Set(s, start, len);
    return true;
  }

  bool IsQuerySep(unsigned char c) const {
    return c != 0 && (c == parser->query_sep1 || c == parser->query_sep2);
  }

  // --- dates ---

  bool Year(int* y) {
    if (!IsDigit(At(p, 0)) || !IsDigit(At(p, 1))) return false;
    if (IsDigit(At(p, 2))) {
      if (!IsDigit(At(p, 3))) return false;
      *y = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
      p += 4;
    } else {
      const int v = (p[0] - '0') * 10 + (p[1] - '0');
      *y = v < 70 ? 2000 + v : 1900 + v;
      p += 2;
    }
    return true;
  }
  bool OneOrTwo(int* v) {
    if (!IsDigit(At(p, 0))) return false;
    *v = *p++ - '0';
    if (IsDigit(At(p, 0))) *v = *v * 10 + (*p++ - '0');
    return true;
  }
  bool TwoDigits(int* v) {
    if (!IsDigit(At(p, 0)) || !IsDigit(At(p, 1))) return false;
    *v = (p[0] - '0') * 10 + (p[1] - '0');
    p += 2;
    return true;
  }
  bool MonthPart(int* m) {
    if (IsDigit(At(p, 0))) return OneOrTwo(m);
    const int v = strtomonth(p);
    if (v < 0) return false;
    *m = v;
    p += 3;
    return true;
  }
  bool DateSep() {
    if (!IsDateSep(At(p, 0))) return false;
    p++;
    return true;
  }
  bool EndsNumber() const { return At(p, 0) != '.' && !IsDigit(At(p, 0)); }

  bool NumericDate(int order) {  // 0 DMY, 1 MDY, 2 YMD
    if (At(p, 0) == ' ') p++;
    int a, b, c;
    if (order == 2) {
      if (!Year(&a) || !DateSep() || !MonthPart(&b) || !DateSep() || !OneOrTwo(&c)) return false;
      year = a, month = b, day = c;
    } else if (order == 0) {
      if (!OneOrTwo(&a) || !DateSep() || !MonthPart(&b) || !DateSep() || !Year(&c)) return false;
      day = a, month = b, year = c;
    } else {
      if (!MonthPart(&a) || !DateSep() || !OneOrTwo(&b) || !DateSep() || !Year(&c)) return false;
      month = a, day = b, year = c;
    }
    return EndsNumber();
  }

  bool ClockHMS() {
    if (At(p, 0) == ' ') p++;
    int h, m, s;
    if (!OneOrTwo(&h) || !DateSep() || !OneOrTwo(&m) || !DateSep() || !OneOrTwo(&s)) return false;
    hour = h, minute = m, second = s;
    return true;
  }

  bool DateClf() {
    const unsigned char open = At(p, 0);
    if (open != '[' && open != '"') return false;
    p++;
    if (IsLetter(At(p, 0)) && IsLetter(At(p, 1)) && IsLetter(At(p, 2)) && At(p, 3) == ',' &&
        At(p, 4) == ' ')
      p += 5;
    const unsigned char d0 = At(p, 0);
    if (!(IsDigit(d0) || d0 == ' ') || !IsDigit(At(p, 1))) return false;
    day = (d0 == ' ' ? 0 : d0 - '0') * 10 + (p[1] - '0');
    p += 2;
    if (*p != '/') return false;
    p++;
    const int m = strtomonth(p);
    if (m < 0) return false;
    month = m;
    p += 3;
    if (*p != '/') return false;
    p++;
    if (!Year(&year)) return false;
    if (*p != ':') return false;
    p++;
    if (!TwoDigits(&hour) || *p != ':') return false;
    p++;
    if (!TwoDigits(&minute) || *p != ':') return false;
    p++;
    if (!TwoDigits(&second)) return false;
    while (At(p, 0) != ']' && At(p, 0) != '"') {
      if (IsEnd(At(p, 0))) return false;
      p++;
    }
    p++;
    return true;
  }

  bool DateApache() {
    if (At(p, 0) != '[') return false;
    p++;
    if (IsLetter(At(p, 0)) && IsLetter(At(p, 1)) && IsLetter(At(p, 2)) && At(p, 3) == ' ' &&
        IsLetter(At(p, 4)) && IsLetter(At(p, 5)) && IsLetter(At(p, 6)) && At(p, 7) == ' ')
      p += 4;
    const int m = strtomonth(p);
    if (m < 0) return false;
    month = m;
    p += 3;
    if (*p != ' ') return false;
    p++;
    const unsigned char d0 = At(p, 0);
    if (d0 != ' ' && !IsDigit(d0)) return false;
    day = d0 == ' ' ? 0 : d0 - '0';
    p++;
    if (IsDigit(At(p, 0))) day = day * 10 + (*p++ - '0');
    if (*p != ' ') return false;
    p++;
    if (!TwoDigits(&hour) || *p != ':') return false;
    p++;
    if (!TwoDigits(&minute) || *p != ':') return false;
    p++;
    if (!TwoDigits(&second) || *p != ' ') return false;
    p++;
    if (!Year(&year)) return false;
    while (At(p, 0) != ']') {
      if (IsEnd(At(p, 0))) return false;
      p++;
    }
    p++;
    return true;
  }

  // --- numbers ---

  // Three decimals after a '.' at p: tenths x60, hundredths x6, thousandths 3/5.
  uint64_t Decimals() {
    uint64_t v = 0;
    if (IsDigit(At(p, 0))) {
      v += static_cast<uint64_t>(*p++ - '0') * 60;
      if (IsDigit(At(p, 0))) {
        v += static_cast<uint64_t>(*p++ - '0') * 6;
        if (IsDigit(At(p, 0))) v += static_cast<uint64_t>(*p++ - '0') * 3 / 5;
      }
    }
    return v;
  }

  bool TransferTime(ParseField code) {
    if (At(p, 0) == '-') {
      p++;
      return true;
    }
    if (!IsDigit(At(p, 0))) return false;
    uint64_t v = 0;
    switch (code) {
      case PF_TRAN_TIME_SECS:
        v = ReadNumber(p) * 600;
        if (At(p, 0) == '.') {
          p++;
          v += Decimals();
          while (IsDigit(At(p, 0))) p++;
        }
        break;
      case PF_TRAN_TIME_TICKS:
        v = ReadNumber(p) * 10;
        if (At(p, 0) == '.') return false;
        break;
      case PF_TRAN_TIME_MILLI:
        if (At(p, 1) == '.') {
          v = static_cast<uint64_t>(p[0] - '0') * 600;
          p += 2;
          v += Decimals();
        } else {
          v = ReadNumber(p) * 3 / 5;
          if (At(p, 0) == '.') return false;
        }
        break;
      case PF_TRAN_TIME_HMS:
        if (!IsEnd(At(p, 1)) && At(p, 2) == ':') {
          if (!IsDigit(At(p, 1)) || !IsDigit(At(p, 3)) || !IsDigit(At(p, 4)) || At(p, 5) != ':' ||
              !IsDigit(At(p, 6)) || !IsDigit(At(p, 7)))
            return false;
          v = static_cast<uint64_t>(p[0] - '0') * 21600000 +
              static_cast<uint64_t>(p[1] - '0') * 2160000 +
              static_cast<uint64_t>(p[3] - '0') * 360000 +
              static_cast<uint64_t>(p[4] - '0') * 36000 + static_cast<uint64_t>(p[6] - '0') * 6000 +
              static_cast<uint64_t>(p[7] - '0') * 600;
          p += 8;
        } else {
          v = ReadNumber(p) * 10;
          if (At(p, 0) == '.') return false;
        }
        break;
      default: {  // PF_TRAN_TIME_MICRO
        int digits = 0;
        char* start = p;
        v = ReadNumber(p, &digits);
        if (At(p, 0) == '.') return false;
        if (digits > 8) {
          // Drop the last three digits and take the rest as milliseconds.
          char* q = start;
          uint64_t ms = 0;
          for (int i = 0; i < digits - 3; i++, q++) {
            ms = ms * 10 + static_cast<unsigned>(*q - '0');
            if (ms > kNumberCap) ms = kNumberCap;
          }
          v = ms * 3 / 5;
        } else {
          v = v * 3 / 5000;
        }
        if (v < 1) v = 1;
        break;
      }
    }
    xfer = SatI32(v);
    return true;
  }

  // --- FULL-REQUEST ---

  bool FullRequest() {
    if (At(p, 0) != '"') return false;
    if (At(p, 1) == '-' && At(p, 2) == '"') {
      p += 3;
      return true;
    }
    char* m = p + 1;
    char* q = m;
    while (At(q, 0) != ' ') {
      if (IsEnd(At(q, 0))) return false;
      if (At(q, 0) == '"') {
        SetAlways(kMethod, m, static_cast<uint32_t>(q - m));
        p = q + 1;
        return true;
      }
      q++;
    }
    SetAlways(kMethod, m, static_cast<uint32_t>(q - m));
    q++;
    // Path, with an optional query after a separator.
    char* s = q;
    const unsigned char first = At(q, 0);
    const bool fast = parser->query_sep1 == '?' && parser->query_sep2 == ';';
    if (!(first == ' ' || first == '"' || IsEnd(first)))
      q = ScanEscaped(q, kRequestEscapes, fast ? &kPathStops : nullptr,
                      [this](unsigned char c) { return c == ' ' || c == '"' || IsQuerySep(c); });
    SetAlways(kPath, s, static_cast<uint32_t>(q - s));
    if (IsQuerySep(At(q, 0))) {
      char* qs = ++q;
      q = ScanEscaped(q, kRequestEscapes, &kQueryStops,
                      [](unsigned char c) { return c == ' ' || c == '"'; });
      SetAlways(kQuery, qs, static_cast<uint32_t>(q - qs));
    }
    if (At(q, 0) != '"') {
      // The protocol is the last word before the closing quote.
      while (At(q, 0) == ' ') q++;
      char* ps = q;
      while (true) {
        while (!kQueryStops.in[At(q, 0)]) q++;
        const unsigned char c = At(q, 0);
        if (IsEnd(c)) break;
        if (c == '"') {
          if (At(q, 1) == 'H' && At(q, 2) == 'T' && At(q, 3) == 'T' && At(q, 4) == 'P') {
            q++;
            ps = q;
            continue;
          }
          break;
        }
        if (c == ' ') {
          q++;
          ps = q;
          continue;
        }
        q += c == '\\' ? EscapeUnit(q, kRequestEscapes) : 1;
      }
      Set(kProtocol, ps, static_cast<uint32_t>(q - ps));
    }
    if (At(q, 0) == '"') q++;
    p = q;
    return true;
  }

  // --- URI ---

  bool Uri() {
    if (At(p, 0) == '"') {
      char* s = p + 1;
      char* q = ScanEscaped(s, kEscapes, nullptr,
                            [this](unsigned char c) { return c == '"' || IsQuerySep(c); });
      SetAlways(kPath, s, static_cast<uint32_t>(q - s));
      if (IsQuerySep(At(q, 0))) {
        char* qs = ++q;
        q = ScanEscaped(q, kEscapes, &kQuoteStops, [](unsigned char c) { return c == '"'; });
        SetAlways(kQuery, qs, static_cast<uint32_t>(q - qs));
      }
      if (At(q, 0) != '"') return false;
      p = q + 1;
      return true;
    }
    char* s = p;
    char* q = s;
    if (At(q, 0) != '\t') {
      while (true) {
        const unsigned char c = At(q, 0);
        if (IsEnd(c) || c == '\t' || IsQuerySep(c)) break;
        if (sep == ' ' && c == ' ') break;
        if (sep != '\t' && c == ',' && At(q, 1) == ' ') break;
        q++;
      }
    }
    SetAlways(kPath, s, static_cast<uint32_t>(q - s));
    if (IsQuerySep(At(q, 0))) {
      q++;
      char* qs = q;
      while (true) {
        const unsigned char c = At(q, 0);
        if (IsEnd(c) || c == '\t' || c == ' ' || (c == ',' && At(q, 1) == ' ')) break;
        q++;
      }
      SetAlways(kQuery, qs, static_cast<uint32_t>(q - qs));
    }
    p = q;
    return true;
  }

  // Up to the next comma or line end.
  void ToComma(char** start, uint32_t* len) {
    char* q = p;
    while (!IsEnd(At(q, 0)) && At(q, 0) != ',') q++;
    *start = p;
    *len = static_cast<uint32_t>(q - p);
    p = q;
  }

  void StepBack() {
    if (p > line && sep != kSepNone && At(p, -1) == static_cast<unsigned char>(sep)) p--;
  }

  void SeparatorStep() {
    const unsigned char c = At(p, 0);
    sep = c;
    if (c == ' ' || c == '\t') {
      p++;
    } else if (c == ',') {
      p++;
      while (*p == ' ') p++;
    }
  }

  bool StartsWith(const char* word) const {
    const char* q = p;
    for (; *word; word++, q++)
      if (*q != *word) return false;
    return true;
  }
};

}  // namespace parser_detail
