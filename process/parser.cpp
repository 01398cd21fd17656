// The format engine: walks one table of field codes over one line, calling
// the field readers of parsefields.h for each code, then checks the date and
// writes the text terminators once the whole table has matched.
#include "process/parser.h"

#include <cstdio>
#include <cstring>

#include "common/dates.h"
#include "common/text.h"
#include "process/logformats.h"
#include "process/parsefields.h"

using namespace parser_detail;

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
  return e.Finish(result);
}

namespace parser_detail {

int Engine::Finish(ParseResult* result) {
  if (year == 0 && month == 0 && day == 0) {
    year = parser->date_year;
    month = parser->date_month;
    day = parser->date_day;
  }
  if (hour == 24) hour = 0;
  if (year < 1970 || year > 2038 || year >= parser->year_limit || month < 1 || month > 12 ||
      day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59)
    return kParseNoFit;

  // The line end is looked for from where the table stopped. Only a referrer
  // may hold a CR or LF (just before its closing quote); counting from the
  // line start would cut such an entry there and read its tail as a line.
  result->length = parser_detail::LineLength(p) + static_cast<uint32_t>(p - line);
  // A format that fits the empty text at a NUL would report an entry of no
  // bytes, and a reader consuming nothing would never move on.
  if (result->length == 0) return kParseNoFit;

  for (int i = 0; i < kSlotCount; i++)
    if (f[i].ptr) f[i].ptr[f[i].len] = 0;

  char* path = f[kPath].ptr;
  if (path && path[0] == ':')
    for (char* q = path; *q; q++)
      if (*q == ':') *q = '/';
  char* query = f[kQuery].ptr;
  if (path && f[kPathArg].ptr && f[kPathArg].len > 0) {
    const uint32_t plen = f[kPath].len, alen = f[kPathArg].len;
    if (plen + alen < kPathBuf - 1) {
      std::memmove(parser->path_buf, path, plen);
      parser->path_buf[plen] = '$';
      std::memcpy(parser->path_buf + plen + 1, f[kPathArg].ptr, alen);
      parser->path_buf[plen + 1 + alen] = 0;
      path = parser->path_buf;
      f[kPath].len = plen + 1 + alen;
    }
  }
  if (path && query && parser->query_sep1 == 0) {
    const uint32_t plen = f[kPath].len, qlen = f[kQuery].len;
    // The bound counts the path as it stands, joined argument included.
    if (plen + qlen < kPathBuf - 1 && plen + 1 + qlen < kPathBuf) {
      if (path != parser->path_buf) std::memcpy(parser->path_buf, path, plen);
      parser->path_buf[plen] = '?';
      std::memcpy(parser->path_buf + plen + 1, query, qlen);
      parser->path_buf[plen + 1 + qlen] = 0;
      path = parser->path_buf;
      query = nullptr;
    }
  }

  result->host = f[kHost].ptr;
  result->year = year;
  result->month = month;
  result->day = day;
  result->hour = hour;
  result->minute = minute;
  result->second = second;
  result->path = path;
  result->query = query;
  result->status = status;
  result->status_text = f[kStatusText].ptr ? f[kStatusText].ptr : status_const;
  result->bytes = bytes;
  result->xfer_time = xfer;
  result->referrer = f[kReferrer].ptr;
  result->agent = f[kAgent].ptr;
  result->user = f[kUser].ptr;
  result->method = f[kMethod].ptr;
  result->protocol = f[kProtocol].ptr;
  result->domain = f[kDomain].ptr;
  result->server = f[kServer].ptr;
  result->cookie = f[kCookie].ptr;
  result->session = f[kSession].ptr;
  result->language = f[kLanguage].ptr;
  return kParseEntry;
}

}  // namespace parser_detail
