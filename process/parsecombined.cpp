// The straight-line reader of the common and combined formats. Nearly every
// line of a web server's access log has the plain shape
//   host ident user [dd/Mon/yyyy:hh:mm:ss zone] "METHOD path?query PROTO" status bytes
// optionally followed by a quoted referrer and agent. This reader takes that
// shape field by field with one table-driven scan per field, no format table
// and no separator state, then ends the entry as the engine does. Whatever it
// is not sure of (escapes, other quotes, odd separators, missing fields, the
// extra fields of the longer variants) makes it give up with the line
// untouched, and the caller runs the general engine, so the result is always
// what the general engine makes of the line.
#include <emmintrin.h>

#include "common/byteset.h"
#include "process/logformats.h"
#include "process/parsefields.h"
#include "process/parser.h"

using namespace parser_detail;

namespace {

// The delimiters of one kind of field, the line ends (NUL, LF, CR) always
// among them: as a table for short scans, and compared sixteen bytes at a
// time where the line's readable end is known.
template <char... C>
struct Ends {
  static constexpr char chars[] = {C...};
  static constexpr ByteSet table = MakeByteSet(chars, sizeof...(C), true);
};

QEL_PARSE_INLINE char* Scan(char* q, const ByteSet& ends) {
  while (true) {
    if (ends[At(q, 0)]) return q;
    if (ends[At(q, 1)]) return q + 1;
    if (ends[At(q, 2)]) return q + 2;
    if (ends[At(q, 3)]) return q + 3;
    q += 4;
  }
}

// The first delimiter at or after q. Loads of sixteen bytes are taken only
// while they end at or before `end` (the first byte that may not be read;
// null when unknown), so no scan reads past what the caller owns.
template <char... C>
QEL_PARSE_INLINE char* ScanTo(char* q, const char* end) {
#ifdef __SSE2__
  if (end != nullptr) {
    while (end - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                              _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
      ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(C)))), ...);
      const int bits = _mm_movemask_epi8(hit);
      if (bits != 0) return q + __builtin_ctz(static_cast<unsigned>(bits));
      q += 16;
    }
  }
#endif
  return Scan(q, Ends<C...>::table);
}

// Each scan stops at the line's end and at its field's delimiters.
// The host and the ident field: a word up to a blank (a tab or comma gives up).
constexpr ByteSet kWordEnds = MakeByteSet(" \t,", 3, true);
// The query and each word after the path.
constexpr ByteSet kRequestWordEnds = MakeByteSet(" \"\\", 3, true);

QEL_PARSE_INLINE bool TwoDigitsAt(const char* p, int* v) {
  if (!IsDigit(At(p, 0)) || !IsDigit(At(p, 1))) return false;
  *v = (p[0] - '0') * 10 + (p[1] - '0');
  return true;
}

// A text the general engine keeps only when it is present (not "" or "-").
QEL_PARSE_INLINE Text Kept(char* ptr, uint32_t len) {
  return Present(ptr, len) ? Text{ptr, len} : Text{nullptr, 0};
}

// A quoted field at q (its opening quote) without escapes or line ends
// inside; null when it is anything else. *text takes its bytes.
QEL_PARSE_INLINE char* QuotedPlain(char* q, const char* end, Text* text) {
  if (*q != '"') return nullptr;
  char* s = q + 1;
  char* e = ScanTo<'"', '\\'>(s, end);
  if (*e != '"') return nullptr;
  *text = Kept(s, static_cast<uint32_t>(e - s));
  return e + 1;
}

}  // namespace

int ParseLogs::ParseCombined(char* line, ParseResult* result, const char* end) {
  const bool query_split = query_sep1 == '?' && query_sep2 == ';';
  if (!query_split && (query_sep1 != 0 || query_sep2 != 0)) return kParseNoFit;
  char* p = line;

  // host, ident and user, each followed by one blank.
  if (*p == '"') return kParseNoFit;
  char* e = Scan(p, kWordEnds);
  if (*e != ' ' || e == p) return kParseNoFit;
  const Text host = Kept(p, static_cast<uint32_t>(e - p));
  p = e + 1;
  if (*p == '"' || *p == '<') return kParseNoFit;
  e = Scan(p, kWordEnds);
  if (*e != ' ') return kParseNoFit;
  p = e + 1;
  e = p;
  while (!(e[0] == ' ' && e[1] == '[')) {
    if (IsEnd(At(e, 0))) return kParseNoFit;
    e++;
  }
  const Text user = Kept(p, static_cast<uint32_t>(e - p));
  p = e + 1;

  // [dd/Mon/yyyy:hh:mm:ss zone]
  int day, year, hour, minute, second;
  if (!TwoDigitsAt(p + 1, &day) || p[3] != '/') return kParseNoFit;
  const int month = strtomonth(p + 4);
  if (month < 0 || p[7] != '/') return kParseNoFit;
  int y_hi, y_lo;
  if (!TwoDigitsAt(p + 8, &y_hi) || !TwoDigitsAt(p + 10, &y_lo) || p[12] != ':') return kParseNoFit;
  year = y_hi * 100 + y_lo;
  if (!TwoDigitsAt(p + 13, &hour) || p[15] != ':' || !TwoDigitsAt(p + 16, &minute) ||
      p[18] != ':' || !TwoDigitsAt(p + 19, &second))
    return kParseNoFit;
  p += 21;
  while (*p != ']' && *p != '"') {
    if (IsEnd(At(p, 0))) return kParseNoFit;
    p++;
  }
  if (p[1] != ' ') return kParseNoFit;
  p += 2;

  // "METHOD path?query PROTOCOL", or "-".
  if (*p != '"') return kParseNoFit;
  Text method{}, path{}, query{}, protocol{};
  if (p[1] == '-' && p[2] == '"') {
    p += 3;
  } else {
    char* m = p + 1;
    char* q = m;
    while (*q != ' ') {
      if (IsEnd(At(q, 0)) || *q == '"') return kParseNoFit;
      q++;
    }
    method = {m, static_cast<uint32_t>(q - m)};
    char* s = ++q;
    q = query_split ? ScanTo<' ', '"', '\\', '?', ';'>(q, end) : ScanTo<' ', '"', '\\'>(q, end);
    if (*q == '\\') return kParseNoFit;
    path = {s, static_cast<uint32_t>(q - s)};
    if (*q == '?' || *q == ';') {
      char* qs = ++q;
      q = Scan(q, kRequestWordEnds);
      if (*q == '\\') return kParseNoFit;
      query = {qs, static_cast<uint32_t>(q - qs)};
    }
    if (*q != '"') {
      // The protocol is the last word before the closing quote.
      while (*q == ' ') q++;
      char* ps = q;
      for (;;) {
        q = Scan(q, kRequestWordEnds);
        if (*q != ' ') break;
        ps = ++q;
      }
      // A quote before "HTTP" does not close the request: the engine knows that case.
      if (*q != '"' || (q[1] == 'H' && q[2] == 'T' && q[3] == 'T' && q[4] == 'P'))
        return kParseNoFit;
      protocol = Kept(ps, static_cast<uint32_t>(q - ps));
    }
    p = q + 1;
  }
  if (*p != ' ') return kParseNoFit;
  p++;

  // status bytes
  if (!IsDigit(At(p, 0))) return kParseNoFit;
  Text status_text{p, 0};
  const int32_t status = SatI32(ReadNumber(p));
  status_text.len = static_cast<uint32_t>(p - status_text.ptr);
  if (*p != ' ') return kParseNoFit;
  p++;
  uint32_t bytes = 0;
  if (*p == '-') {
    p++;
  } else {
    if (!IsDigit(At(p, 0))) return kParseNoFit;
    bytes = SatU32(ReadNumber(p));
  }

  // Optionally "referrer" "agent"; after the agent anything but a number ends
  // the entry (a number is a transfer time, left to the engine).
  Text referrer{}, agent{};
  if (*p == ' ') {
    p++;
    if (!IsEnd(At(p, 0))) {
      p = QuotedPlain(p, end, &referrer);
      if (p == nullptr) return kParseNoFit;
      if (*p == ' ') {
        p++;
        if (!IsEnd(At(p, 0))) {
          p = QuotedPlain(p, end, &agent);
          if (p == nullptr || *p == '\t' || *p == ',') return kParseNoFit;
          if (*p == ' ') p++;
          if (IsDigit(At(p, 0))) return kParseNoFit;
        }
      } else if (!IsEnd(At(p, 0))) {
        return kParseNoFit;
      }
    }
  } else if (!IsEnd(At(p, 0))) {
    return kParseNoFit;
  }

  static_assert(kSlotCount == 15, "every slot is set below");
  // Every member Finish reads is set here: clearing the whole engine would
  // cost more than reading the line.
  Engine out;
  out.parser = this;
  out.sep = kSepNone;
  out.xfer = 0;
  out.status_const = "200";
  out.f[kDomain] = out.f[kServer] = out.f[kCookie] = out.f[kSession] = out.f[kLanguage] = out.f[kPathArg] =
      Text{nullptr, 0};
  out.line = line;
  out.p = p;
  out.f[kHost] = host;
  out.f[kUser] = user;
  out.f[kMethod] = method;
  out.f[kPath] = path;
  out.f[kQuery] = query;
  out.f[kProtocol] = protocol;
  out.f[kStatusText] = status_text;
  out.f[kReferrer] = referrer;
  out.f[kAgent] = agent;
  out.year = year;
  out.month = month;
  out.day = day;
  out.hour = hour;
  out.minute = minute;
  out.second = second;
  out.status = status;
  out.bytes = bytes;
  return out.Finish(result);
}
