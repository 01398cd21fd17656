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
#include "common/byteset.h"
#include "process/logformats.h"
#include "process/parsefields.h"
#include "process/parser.h"

using namespace parser_detail;

namespace {

// Each scan stops at the line's end (NUL, LF, CR) and at its field's delimiters.
// The host and the ident field: a word up to a blank (a tab or comma gives up).
constexpr ByteSet kWordEnds = MakeByteSet(" \t,", 3, true);
// The request's path with the usual query separators, and without any.
constexpr ByteSet kPathEnds = MakeByteSet(" \"\\?;", 5, true);
constexpr ByteSet kPathEndsNoQuery = MakeByteSet(" \"\\", 3, true);
// The query and each word after the path.
constexpr ByteSet kRequestWordEnds = MakeByteSet(" \"\\", 3, true);
// A quoted referrer or agent.
constexpr ByteSet kQuotedEnds = MakeByteSet("\"\\", 2, true);

inline char* Scan(char* q, const ByteSet& ends) {
  while (true) {
    if (ends[At(q, 0)]) return q;
    if (ends[At(q, 1)]) return q + 1;
    if (ends[At(q, 2)]) return q + 2;
    if (ends[At(q, 3)]) return q + 3;
    q += 4;
  }
}

inline bool TwoDigitsAt(const char* p, int* v) {
  if (!IsDigit(At(p, 0)) || !IsDigit(At(p, 1))) return false;
  *v = (p[0] - '0') * 10 + (p[1] - '0');
  return true;
}

// A text the general engine keeps only when it is present (not "" or "-").
inline Text Kept(char* ptr, uint32_t len) {
  return Present(ptr, len) ? Text{ptr, len} : Text{nullptr, 0};
}

// A quoted field at q (its opening quote) without escapes or line ends
// inside; null when it is anything else. *text takes its bytes.
inline char* QuotedPlain(char* q, Text* text) {
  if (*q != '"') return nullptr;
  char* s = q + 1;
  char* e = Scan(s, kQuotedEnds);
  if (*e != '"') return nullptr;
  *text = Kept(s, static_cast<uint32_t>(e - s));
  return e + 1;
}

}  // namespace

int ParseLogs::ParseCombined(char* line, ParseResult* result) {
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
    q = Scan(q, query_split ? kPathEnds : kPathEndsNoQuery);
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
      p = QuotedPlain(p, &referrer);
      if (p == nullptr) return kParseNoFit;
      if (*p == ' ') {
        p++;
        if (!IsEnd(At(p, 0))) {
          p = QuotedPlain(p, &agent);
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

  Engine out{};
  out.parser = this;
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
