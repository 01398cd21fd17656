// The format engine: walks one table of field codes over one line.
//
// Every scan stops at the line's end (NUL, LF or CR) and looks ahead only one
// byte at a time past bytes it has already seen, so no field can run past the
// line. Numbers are read in 64 bits and saturate, whatever a line holds.
#include "process/parser.h"

#include <cstdio>
#include <cstring>

#include "common/dates.h"
#include "common/text.h"
#include "process/logformats.h"

const char* const user_fields[kUserFieldCount + 1] = {"DATE-CLF",
                                                      "DATE-AUTO",
                                                      "DATE-DMY",
                                                      "DATE-MDY",
                                                      "DATE-YMD",
                                                      "UNIX-TIME",
                                                      "TIME-24",
                                                      "TIME-12",
                                                      "YEAR",
                                                      "MONTH",
                                                      "MONTH-NAME",
                                                      "DAY",
                                                      "HOUR",
                                                      "MINUTE",
                                                      "SECOND",
                                                      "FULL-REQUEST",
                                                      "HOST",
                                                      "URI",
                                                      "URI-QUERY",
                                                      "STATUS",
                                                      "WEBSTAR-RESULT",
                                                      "BYTES",
                                                      "TRAN-TIME-SECS",
                                                      "TRAN-TIME-TICKS",
                                                      "TRAN-TIME-MILLI",
                                                      "TRAN-TIME-HMS",
                                                      "REFERER",
                                                      "AGENT",
                                                      "USER",
                                                      "METHOD",
                                                      "PROTOCOL",
                                                      "DOMAIN",
                                                      "MAY-DOMAIN",
                                                      "SERVER",
                                                      "COOKIE",
                                                      "SKIP",
                                                      "IF-EOL",
                                                      "MUST-EOL",
                                                      "EOL",
                                                      "W3SVC",
                                                      "FIXUP",
                                                      "WN",
                                                      "EC",
                                                      "CHAR",
                                                      "TAB-SEP",
                                                      "FORMAT-LINE",
                                                      "CS-HOST",
                                                      "PATH-ARG",
                                                      "DATE-APACHE",
                                                      "CURI",
                                                      "CQUERY",
                                                      "SESSION",
                                                      "MAY-SESSION",
                                                      "LANG",
                                                      "USER-BRACKET",
                                                      "TRAN-TIME-MICRO",
                                                      "WHITE",
                                                      "REFERRER",
                                                      nullptr};

namespace {

constexpr int kSepNone = 256;                         // separator state before the first field
constexpr uint64_t kNumberCap = 1000000000000000ull;  // 10^15: room for x600 in 64 bits

inline bool IsEnd(unsigned char c) { return c == 0 || c == '\n' || c == '\r'; }
inline bool IsDigit(unsigned char c) { return (__ctype_table[c] & kCharDigit) != 0; }
inline bool IsLetter(unsigned char c) {
  return (__ctype_table[c] & (kCharUpper | kCharLower)) != 0;
}
inline bool IsHex(unsigned char c) { return (__ctype_table[c] & kCharHex) != 0; }
inline bool IsDateSep(unsigned char c) { return c == ':' || c == '/' || c == '-' || c == '.'; }
inline unsigned char At(const char* p, int i) { return static_cast<unsigned char>(p[i]); }

inline int32_t SatI32(uint64_t v) {
  return v > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(v);
}
inline uint32_t SatU32(uint64_t v) {
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Decimal digits at p (the caller has seen the first), saturating at 10^15.
inline uint64_t ReadNumber(char*& p, int* digits = nullptr) {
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

// Bytes that stop the fast scan of a field; the scan then decides what each means.
struct StopTable {
  bool stop[256];
};
constexpr StopTable MakeStops(const char* chars, size_t n) {
  StopTable t{};
  t.stop[0] = t.stop[static_cast<unsigned char>('\n')] = t.stop[static_cast<unsigned char>('\r')] =
      t.stop[static_cast<unsigned char>('\\')] = true;
  for (size_t i = 0; i < n; i++) t.stop[static_cast<unsigned char>(chars[i])] = true;
  return t;
}
constexpr StopTable kQuoteStops = MakeStops("\"", 1);
constexpr StopTable kPathStops = MakeStops(" \"?;", 4);
constexpr StopTable kQueryStops = MakeStops(" \"", 2);

// True when c is one of the few opening delimiters listed in `opens`.
inline bool OneOf(unsigned char c, const char* opens) {
  for (; *opens; opens++)
    if (static_cast<unsigned char>(*opens) == c) return true;
  return false;
}

inline bool Present(const char* s, uint32_t len) { return len > 1 || (len == 1 && *s != '-'); }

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
      while (!fast->stop[At(q, 0)]) q++;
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

const TextRule& TextRuleOf(ParseField code) {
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
        while (!kQuoteStops.stop[At(q, 0)]) q++;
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

  // Three decimals after a '.' at p: tenths x60, hundredths x6, thousandths x3/5.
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
        while (!kQueryStops.stop[At(q, 0)]) q++;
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

}  // namespace

namespace parser_detail {
uint32_t LineLength(const char* line) {
  const char* q = line;
  while (!IsEnd(At(q, 0))) q++;
  uint32_t n = static_cast<uint32_t>(q - line);
  if (*q == '\n') {
    n++;
    if (q[1] == '\r') n++;
  } else if (*q == '\r') {
    n++;
    if (q[1] == '\n') n++;
  }
  return n;
}
}  // namespace parser_detail

int strtomonth(const char* text) {
  const unsigned char c1 = At(text, 0);
  if (c1 == 0) return -1;
  const unsigned char c2 = At(text, 1);
  if (!IsLetter(c2)) return -1;
  const unsigned char c3 = At(text, 2);
  if (!IsLetter(c3)) return -1;
  switch (__toupper_table[c1]) {
    case 'A':
      if (c2 == 'p' || c2 == 'P') return 4;
      if (c2 == 'u' || c2 == 'U') return 8;
      return -1;
    case 'D':
      return 12;
    case 'F':
      return 2;
    case 'J':
      if (c2 == 'a' || c2 == 'A') return 1;
      if (c3 == 'n' || c3 == 'N') return 6;
      if (c3 == 'l' || c3 == 'L') return 7;
      return -1;
    case 'M':
      if (c3 == 'r' || c3 == 'R') return 3;
      if (c3 == 'y' || c3 == 'Y') return 5;
      return -1;
    case 'N':
      return 11;
    case 'O':
      return 10;
    case 'S':
      return 9;
    default:
      return -1;
  }
}

ParseLogs::ParseLogs(unsigned char euro, unsigned char keep_query) {
  euro_dates = euro;
  query_sep1 = keep_query ? 0 : '?';
  query_sep2 = keep_query ? 0 : ';';
  rotation = 0;
  date_year = date_month = date_day = 0;
  user_start[0] = user_start[1] = user_start[2] = user_start[3] = -1;
  learned_len = 0;
  int y = 0;
  ExtractGMT(GetGMTNow() + 2678400u, &y, nullptr, nullptr, nullptr, nullptr, nullptr);
  year_limit = y + 1;
  std::memset(user_codes, PF_EOL, sizeof user_codes);
  std::memset(learned_codes, PF_EOL, sizeof learned_codes);
  path_buf[0] = 0;
  webstar = 0;
}

int ParseLogs::ParseGen(char* line, ParseResult* result, const ParseField* format) {
  std::memset(result, 0, sizeof *result);
  result->hour = 12;
  result->status = 200;
  result->status_text = "200";
  result->bytes = 1024;

  Engine e;
  std::memset(&e, 0, sizeof e);
  e.parser = this;
  e.line = line;
  e.p = line;
  e.hour = 12;
  e.status = 200;
  e.bytes = 1024;
  e.status_const = "200";
  e.sep = kSepNone;

  const ParseField* start = format;
  const ParseField* code = format;
  if (*code == PF_TAB_SEP) {
    e.sep = '\t';
    code++;
  }
  for (;;) {
    const ParseField* here = code++;
    const ParseField c = *here;
    if (c == PF_EOL) break;
    char* s;
    uint32_t len;
    switch (c) {
      case PF_DATE_CLF:
        if (!e.DateClf()) return kParseNoFit;
        break;
      case PF_DATE_AUTO:
        if (!e.NumericDate(euro_dates ? 0 : 1)) return kParseNoFit;
        break;
      case PF_DATE_DMY:
        if (!e.NumericDate(0)) return kParseNoFit;
        break;
      case PF_DATE_MDY:
        if (!e.NumericDate(1)) return kParseNoFit;
        break;
      case PF_DATE_YMD:
        if (!e.NumericDate(2)) return kParseNoFit;
        break;
      case PF_UNIX_TIME: {
        if (!IsDigit(At(e.p, 0))) return kParseNoFit;
        const uint64_t t = ReadNumber(e.p);
        if (t != 0) {
          int mo = 0;
          ExtractGMT(SatU32(t), &e.year, &mo, &e.day, &e.hour, &e.minute, &e.second);
          e.month = mo + 1;
        }
        break;
      }
      case PF_TIME_24:
        if (!e.ClockHMS()) return kParseNoFit;
        if (At(e.p, 0) == '.') {
          e.p++;
          while (IsDigit(At(e.p, 0))) e.p++;
        } else if (IsDigit(At(e.p, 0))) {
          return kParseNoFit;
        }
        break;
      case PF_TIME_12: {
        if (!e.ClockHMS() || IsDigit(At(e.p, 0))) return kParseNoFit;
        if (At(e.p, 0) == ' ') e.p++;
        const unsigned char a = __tolower_table[At(e.p, 0)];
        if ((a != 'a' && a != 'p') || __tolower_table[At(e.p, 1)] != 'm') return kParseNoFit;
        e.p += 2;
        if (e.hour == 12) e.hour = 0;
        if (a == 'p') e.hour += 12;
        break;
      }
      case PF_YEAR:
        if (!e.Year(&e.year) || !e.EndsNumber()) return kParseNoFit;
        break;
      case PF_MONTH:
        if (!e.OneOrTwo(&e.month) || !e.EndsNumber()) return kParseNoFit;
        break;
      case PF_MONTH_NAME: {
        const int m = strtomonth(e.p);
        if (m < 0) return kParseNoFit;
        e.month = m;
        e.p += 3;
        break;
      }
      case PF_DAY:
        if (At(e.p, 0) == ' ' && IsDigit(At(e.p, 1))) {
          e.day = e.p[1] - '0';
          e.p += 2;
        } else if (!e.OneOrTwo(&e.day)) {
          return kParseNoFit;
        }
        if (!e.EndsNumber()) return kParseNoFit;
        break;
      case PF_HOUR:
        if (!e.OneOrTwo(&e.hour) || !e.EndsNumber()) return kParseNoFit;
        break;
      case PF_MINUTE:
        if (!e.OneOrTwo(&e.minute) || !e.EndsNumber()) return kParseNoFit;
        break;
      case PF_SECOND:
        if (!e.OneOrTwo(&e.second) || !e.EndsNumber()) return kParseNoFit;
        break;
      case PF_DATE_APACHE:
        if (!e.DateApache()) return kParseNoFit;
        break;
      case PF_FULL_REQUEST:
        if (!e.FullRequest()) return kParseNoFit;
        break;
      case PF_HOST:
        if (!e.WordInto(kHost, "\"")) return kParseNoFit;
        break;
      case PF_CS_HOST:
        if (!(webstar ? e.WordInto(kHost, "\"") : e.WordInto(kDomain, "\"<"))) return kParseNoFit;
        break;
      case PF_METHOD:
        if (!e.WordInto(kMethod, "\"<")) return kParseNoFit;
        break;
      case PF_PROTOCOL:
        if (!e.WordInto(kProtocol, nullptr)) return kParseNoFit;
        break;
      case PF_DOMAIN:
        if (!e.WordInto(kDomain, "\"<")) return kParseNoFit;
        break;
      case PF_SERVER:
        if (!e.WordInto(kServer, "\"<")) return kParseNoFit;
        break;
      case PF_MAY_DOMAIN:
        if (!e.Word("\"<", &s, &len)) return kParseNoFit;
        if (!e.f[kDomain].ptr) e.Set(kDomain, s, len);
        break;
      case PF_URI:
        if (!e.Uri()) return kParseNoFit;
        break;
      case PF_URI_QUERY:
        if (!e.TextField(kUriQuery, "\"", kEscapes, false, &s, &len)) return kParseNoFit;
        e.Set(kQuery, s, len);
        break;
      case PF_CURI:
        e.ToComma(&s, &len);
        e.SetAlways(kPath, s, len);
        break;
      case PF_CQUERY:
        e.ToComma(&s, &len);
        e.Set(kQuery, s, len);
        break;
      case PF_STATUS:
        if (At(e.p, 0) == '-') {
          e.p++;
          e.status = 200;
          e.f[kStatusText] = {nullptr, 0};
          e.status_const = "200";
        } else {
          if (!IsDigit(At(e.p, 0))) return kParseNoFit;
          s = e.p;
          const uint64_t v = ReadNumber(e.p);
          if (At(e.p, 0) == '.') return kParseNoFit;
          e.status = SatI32(v);
          e.SetAlways(kStatusText, s, static_cast<uint32_t>(e.p - s));
        }
        break;
      case PF_WEBSTAR_RESULT:
        if (e.StartsWith("ERR!")) {
          e.status = 404;
          e.status_const = "404";
        } else if (e.StartsWith("PRIV")) {
          e.status = 401;
          e.status_const = "401";
        } else {
          e.status = 200;
          e.status_const = "200";
        }
        e.f[kStatusText] = {nullptr, 0};
        while (!IsEnd(At(e.p, 0)) && At(e.p, 0) != '\t') e.p++;
        break;
      case PF_BYTES:
        if (At(e.p, 0) == '-') {
          e.p++;
          e.bytes = 0;
        } else {
          if (!IsDigit(At(e.p, 0))) return kParseNoFit;
          e.bytes = SatU32(ReadNumber(e.p));
          if (At(e.p, 0) == '.') return kParseNoFit;
        }
        break;
      case PF_TRAN_TIME_SECS:
      case PF_TRAN_TIME_TICKS:
      case PF_TRAN_TIME_MILLI:
      case PF_TRAN_TIME_HMS:
      case PF_TRAN_TIME_MICRO:
        if (!e.TransferTime(c)) return kParseNoFit;
        break;
      case PF_REFERER:
      case PF_AGENT:
      case PF_USER:
      case PF_COOKIE:
      case PF_SESSION:
      case PF_MAY_SESSION:
      case PF_LANG: {
        const TextRule& t = TextRuleOf(c);
        if (!e.TextField(t.kind, t.opens, t.escapes, t.break_before_close, &s, &len))
          return kParseNoFit;
        if (!t.only_unset || !e.f[t.slot].ptr) e.Set(t.slot, s, len);
        break;
      }
      case PF_PATH_ARG:
        e.Unquoted(kPathArgKind, &s, &len);
        e.Set(kPathArg, s, len);
        break;
      case PF_SKIP:
        if (!e.TextField(kSkip, "\"<", kEscapes, false, &s, &len)) return kParseNoFit;
        break;
      case PF_USER_BRACKET: {
        char* q = e.p;
        while (!IsEnd(At(q, 0)) && !(At(q, 0) == ' ' && At(q, 1) == '[')) q++;
        e.Set(kUser, e.p, static_cast<uint32_t>(q - e.p));
        e.p = q;
        break;
      }
      case PF_IF_EOL:
        if (IsEnd(At(e.p, 0))) goto complete;
        continue;  // no separator step
      case PF_MUST_EOL:
        if (!IsEnd(At(e.p, 0))) return kParseNoFit;
        break;
      case PF_W3SVC:
        if (e.StartsWith("W3SVC")) {
          e.ToComma(&s, &len);
          e.SetAlways(kProtocol, s, len);
        } else if (e.StartsWith("MSFTPSVC")) {
          result->length = parser_detail::LineLength(line);
          return kParseHeader;
        } else {
          return kParseNoFit;
        }
        break;
      case PF_FIXUP: {
        const Text cookie = e.f[kCookie], query = e.f[kQuery], agent = e.f[kAgent],
                   referrer = e.f[kReferrer];
        e.f[kQuery] = cookie;
        e.f[kAgent] = query;
        e.f[kReferrer] = agent;
        e.f[kCookie] = referrer;
        e.StepBack();
        break;
      }
      case PF_WN: {
        const unsigned char ch = At(e.p, 0);
        if (IsEnd(ch) || ch == '[') goto complete;
        if (ch == '<') {
          code = wn_format;
          start = wn_format;
        } else if (IsLetter(ch)) {
          code = multi_format;
          start = multi_format;
        }
        e.StepBack();
        break;
      }
      case PF_EC: {
        char* q = e.p;
        if (!IsDigit(At(q, 0))) goto complete;
        while (IsDigit(At(q, 0))) q++;
        if (At(q, 0) != ' ' && !IsEnd(At(q, 0))) goto complete;
        break;
      }
      case PF_CHAR:
        if (!IsEnd(At(e.p, 0))) e.p++;
        break;
      case PF_FORMAT_LINE: {
        const int r = ParseSpecial(e.p, result);
        if (r == kParseHeader) result->length += static_cast<uint32_t>(e.p - line);
        return r;
      }
      case PF_WHITE:
        while (At(e.p, 0) == ' ' || At(e.p, 0) == '\t') e.p++;
        break;
      default:  // TAB-SEP after the first code, or no such code
        std::printf("Internal error at offset %d value %d\n", static_cast<int>(here - start),
                    static_cast<int>(c));
        return kParseNoFit;
    }
    e.SeparatorStep();
  }

complete:
  if (e.year == 0 && e.month == 0 && e.day == 0) {
    e.year = date_year;
    e.month = date_month;
    e.day = date_day;
  }
  if (e.hour == 24) e.hour = 0;
  if (e.year < 1970 || e.year > 2038 || e.year >= year_limit || e.month < 1 || e.month > 12 ||
      e.day < 1 || e.day > 31 || e.hour < 0 || e.hour > 23 || e.minute < 0 || e.minute > 59 ||
      e.second < 0 || e.second > 59)
    return kParseNoFit;

  // The line end is looked for from where the table stopped. Only a referrer
  // may hold a CR or LF (just before its closing quote); counting from the
  // line start would cut such an entry there and read its tail as a line.
  result->length = parser_detail::LineLength(e.p) + static_cast<uint32_t>(e.p - line);
  // A format that fits the empty text at a NUL would report an entry of no
  // bytes, and a reader consuming nothing would never move on.
  if (result->length == 0) return kParseNoFit;

  for (int i = 0; i < kSlotCount; i++)
    if (e.f[i].ptr) e.f[i].ptr[e.f[i].len] = 0;

  char* path = e.f[kPath].ptr;
  if (path && path[0] == ':')
    for (char* q = path; *q; q++)
      if (*q == ':') *q = '/';
  char* query = e.f[kQuery].ptr;
  if (path && e.f[kPathArg].ptr && e.f[kPathArg].len > 0) {
    const uint32_t plen = e.f[kPath].len, alen = e.f[kPathArg].len;
    if (plen + alen < kPathBuf - 1) {
      std::memmove(path_buf, path, plen);
      path_buf[plen] = '$';
      std::memcpy(path_buf + plen + 1, e.f[kPathArg].ptr, alen);
      path_buf[plen + 1 + alen] = 0;
      path = path_buf;
      e.f[kPath].len = plen + 1 + alen;
    }
  }
  if (path && query && query_sep1 == 0) {
    const uint32_t plen = e.f[kPath].len, qlen = e.f[kQuery].len;
    // The bound counts the path as it stands, joined argument included.
    if (plen + qlen < kPathBuf - 1 && plen + 1 + qlen < kPathBuf) {
      if (path != path_buf) std::memcpy(path_buf, path, plen);
      path_buf[plen] = '?';
      std::memcpy(path_buf + plen + 1, query, qlen);
      path_buf[plen + 1 + qlen] = 0;
      path = path_buf;
      query = nullptr;
    }
  }

  result->host = e.f[kHost].ptr;
  result->year = e.year;
  result->month = e.month;
  result->day = e.day;
  result->hour = e.hour;
  result->minute = e.minute;
  result->second = e.second;
  result->path = path;
  result->query = query;
  result->status = e.status;
  result->status_text = e.f[kStatusText].ptr ? e.f[kStatusText].ptr : e.status_const;
  result->bytes = e.bytes;
  result->xfer_time = e.xfer;
  result->referrer = e.f[kReferrer].ptr;
  result->agent = e.f[kAgent].ptr;
  result->user = e.f[kUser].ptr;
  result->method = e.f[kMethod].ptr;
  result->protocol = e.f[kProtocol].ptr;
  result->domain = e.f[kDomain].ptr;
  result->server = e.f[kServer].ptr;
  result->cookie = e.f[kCookie].ptr;
  result->session = e.f[kSession].ptr;
  result->language = e.f[kLanguage].ptr;
  return kParseEntry;
}
