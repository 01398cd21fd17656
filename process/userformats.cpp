// Header lines that teach a log's format or its date, and the user formats of
// the LogFormat setting.
#include "process/userformats.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"

// Paired by index with exlf_values: "C-IP" at 5 takes PF_HOST at 5. A name added or moved here
// needs the same change there, and kExlfFields must match both.
const char* const exlf_fields[kExlfFields] = {
    "DATE",        "TIME",           "BYTES",          "TIME_TAKEN", "TIME-TAKEN", "C-IP",
    "C-DNS",       "CS-IP",          "CS-HOST",        "CS-METHOD",  "CS-STATUS",  "CS-URI",
    "CS-URI-STEM", "CS-URI-QUERY",   "CS-USERNAME",    "CS-VERSION", "CS(COOKIE)", "CS(HOST)",
    "CS(METHOD)",  "CS(REFERER)",    "CS(USER-AGENT)", "S-IP",       "S-DNS",      "SC-BYTES",
    "SC-STATUS",   "S-COMPUTERNAME", "S-SITENAME",     "C-AGENT",    "S-OPERATION"};
// Close spellings differ in meaning: TIME_TAKEN is read as hours, minutes and seconds but
// TIME-TAKEN as milliseconds, and CS-HOST and CS(HOST) get different codes.
const ParseField exlf_values[kExlfFields] = {
    PF_DATE_YMD, PF_TIME_24,   PF_BYTES,   PF_TRAN_TIME_HMS, PF_TRAN_TIME_MILLI, PF_HOST,
    PF_HOST,     PF_HOST,      PF_CS_HOST, PF_METHOD,        PF_STATUS,          PF_URI,
    PF_URI,      PF_URI_QUERY, PF_USER,    PF_PROTOCOL,      PF_COOKIE,          PF_DOMAIN,
    PF_METHOD,   PF_REFERER,   PF_AGENT,   PF_MAY_DOMAIN,    PF_MAY_DOMAIN,      PF_BYTES,
    PF_STATUS,   PF_SERVER,    PF_DOMAIN,  PF_AGENT,         PF_METHOD};

// Quotes and brackets belong to the names, because ParseFormat compares from the first character
// after a blank. That is why the host and cookie headers are listed both bare and quoted.
const char* const net_fields[kNetFields] = {"%Ses->client.ip%",
                                            "%Req->vars.auth-user%",
                                            "[%SYSDATE%]",
                                            "\"%Req->reqpb.clf-request%\"",
                                            "%Req->srvhdrs.clf-status%",
                                            "%Req->srvhdrs.content-length%",
                                            "\"%Req->headers.referer%\"",
                                            "\"%Req->headers.user-agent%\"",
                                            "%Req->reqpb.method%",
                                            "%Req->reqpb.uri%",
                                            "%Req->reqpb.query%",
                                            "\"%Req->reqpb.protocol%\"",
                                            "%Req->headers.host%",
                                            "\"%Req->headers.host%\"",
                                            "%Req->headers.cookie%",
                                            "\"%Req->headers.cookie%\"",
                                            "\"%SYSDATE%\"",
                                            "%Req->vars.pauth-user%",
                                            "\"%Req->reqpb.proxy-request%\"",
                                            "%Req->headers.content-length%",
                                            "%Req->vars.p2c-cl%",
                                            "%Req->vars.xfer-time%",
                                            "%Req->vars.xfer-time-total%",
                                            "%Req->headers.vars.auth-user%",
                                            "\"%Req->headers.cookie.rtnuser%\"",
                                            "%duration%"};
// Paired by index with net_fields. The protocol column is known but skipped; it still needs its
// code so that later columns stay in place.
const ParseField net_values[kNetFields] = {
    PF_HOST,           PF_USER,           PF_DATE_CLF,       PF_FULL_REQUEST, PF_STATUS,
    PF_BYTES,          PF_REFERER,        PF_AGENT,          PF_METHOD,       PF_URI,
    PF_URI_QUERY,      PF_SKIP,           PF_DOMAIN,         PF_DOMAIN,       PF_COOKIE,
    PF_COOKIE,         PF_DATE_CLF,       PF_USER,           PF_FULL_REQUEST, PF_BYTES,
    PF_BYTES,          PF_TRAN_TIME_SECS, PF_TRAN_TIME_SECS, PF_USER,         PF_SESSION,
    PF_TRAN_TIME_MICRO};

const char* const web_fields[kWebFields] = {
    "HOSTNAME",     "DATE",        "URL",         "BYTES_SENT",     "TIME",        "RESULT",
    "AGENT",        "METHOD",      "PATH_ARGS",   "REFERER",        "SEARCH_ARGS", "TRANSFER_TIME",
    "USER",         "CS-HOST",     "CS-IP",       "CS-METHOD",      "CS-STATUS",   "CS-URI",
    "BYTES",        "TIME_TAKEN",  "SC-STATUS",   "C-IP",           "C-DNS",       "CS-URI-STEM",
    "CS-URI-QUERY", "CS(HOST)",    "CS(REFERER)", "CS(USER-AGENT)", "CS(COOKIE)",  "CS(METHOD)",
    "HOST",         "RESULT_CODE", "LANGUAGE",    "COOKIE",         "HOSTFIELD",   "STATUS",
    "AFP_METHOD",   "DOMAIN_NAME"};
// Paired by index with web_fields. Codes can differ from those of exlf_values for the same name:
// DATE is PF_DATE_AUTO here and PF_DATE_YMD there, so the tables cannot be shared.
const ParseField web_values[kWebFields] = {
    PF_HOST,      PF_DATE_AUTO,     PF_URI,      PF_BYTES,   PF_TIME_24,   PF_WEBSTAR_RESULT,
    PF_AGENT,     PF_METHOD,        PF_PATH_ARG, PF_REFERER, PF_URI_QUERY, PF_TRAN_TIME_TICKS,
    PF_USER,      PF_HOST,          PF_HOST,     PF_METHOD,  PF_STATUS,    PF_URI,
    PF_BYTES,     PF_TRAN_TIME_HMS, PF_STATUS,   PF_HOST,    PF_HOST,      PF_URI,
    PF_URI_QUERY, PF_DOMAIN,        PF_REFERER,  PF_AGENT,   PF_COOKIE,    PF_METHOD,
    PF_DOMAIN,    PF_STATUS,        PF_LANG,     PF_COOKIE,  PF_DOMAIN,    PF_STATUS,
    PF_METHOD,    PF_DOMAIN};

namespace {
inline bool IsEnd(char c) { return c == 0 || c == '\n' || c == '\r'; }
inline bool IsDigit(char c) {
  return (__ctype_table[static_cast<unsigned char>(c)] & kCharDigit) != 0;
}

// A header line is consumed to its end and its CR LF, CR or LF.
uint32_t HeaderLength(const char* line) {
  // For "#Date\r\n" this gives 5 + 2 = 7. A line that ends at the NUL adds nothing, so the caller
  // is never sent past the text's end.
  const char* q = line;
  while (!IsEnd(*q)) q++;
  uint32_t n = static_cast<uint32_t>(q - line);
  if (q[0] == '\r' && q[1] == '\n')
    n += 2;
  else if (q[0] == '\r' || q[0] == '\n')
    n += 1;
  return n;
}

// The decimal number of the digits at p.
int Digits(const char* p) {
  int v = 0;
  // Nine digits at most: 999999999 still fits an int, while a longer run of digits could overflow.
  for (int n = 0; IsDigit(p[n]) && n < 9; n++) v = v * 10 + (p[n] - '0');
  return v;
}

bool Lead(const char* line, const char* word) {
  return std::strncmp(line, word, std::strlen(word)) == 0;
}
}  // namespace

// The first character picks the kind of header, and the names in it go to ParseFormat with the
// table for that kind. result->length is set only along with kParseHeader; on kParseNoFit the
// result is left untouched.
int ParseLogs::ParseSpecial(char* line, ParseResult* result) {
  if (line[0] == '!' && line[1] == '!') {
    webstar = 1;
    if (Lead(line + 2, "LOG_FORMAT")) {
      // The two marks and "LOG_FORMAT" make 12 characters. One separator is stepped over before
      // the COMMON_LOG_FORMAT test, but not a line end, so the test never looks into the next
      // line.
      const char* after = line + 12;
      const char* next = IsEnd(*after) ? after : after + 1;
      if (!Lead(next, "COMMON_LOG_FORMAT")) {
        ParseFormat(after, web_fields, web_values, kWebFields);
        // Moves the codes up one place to put a tab separator in front, so there must be a free
        // place. Three names make 5 codes with the two end codes, and 6 after this. A line without
        // names has learned nothing and gets no separator.
        if (learned_len >= 1 && learned_len <= kLearnedCodes - 1) {
          std::memmove(learned_codes + 1, learned_codes, static_cast<size_t>(learned_len));
          learned_codes[0] = PF_TAB_SEP;
          learned_len++;
        }
      }
    }
    result->length = HeaderLength(line);
    return kParseHeader;
  }
  if (line[0] == 'f') {
    if (!Lead(line, "format=")) return kParseNoFit;
    ParseFormat(line + 7, net_fields, net_values, kNetFields);
    result->length = HeaderLength(line);
    return kParseHeader;
  }
  if (line[0] == '#') {
    if (Lead(line + 1, "Fields:")) {
      ParseFormat(line + 8, exlf_fields, exlf_values, kExlfFields);
    } else if (Lead(line + 1, "Software: WebSTAR")) {
      webstar = 1;
    } else if (Lead(line + 1, "Date: ")) {
      // Character 7 is known to be there; each later one is read only when the
      // ones before it were not the line's end.
      if (!IsDigit(line[7]) || IsEnd(line[8]) || IsEnd(line[9]) || IsEnd(line[10]) ||
          line[11] != '-' || !IsDigit(line[12]) || IsEnd(line[13]) || line[14] != '-' ||
          !IsDigit(line[15]))
        goto bad_date;
      {
        // In "#Date: 2001-05-17" the year starts at 7, the month at 12 and the day at 15, and
        // Digits stops at each dash. Small years are windowed: 0005 becomes 2005 and 0099 becomes
        // 1999.
        int y = Digits(line + 7);
        const int m = Digits(line + 12), d = Digits(line + 15);
        if (y <= 69)
          y += 2000;
        else if (y <= 99)
          y += 1900;
        if (y < 1970 || y > 2038 || m < 1 || m > 12 || d < 1 || d > 31) goto bad_date;
        date_year = y;
        date_month = m;
        date_day = d;
      }
    }
    // Other lines that begin with '#' also end here and are consumed without teaching anything.
    result->length = HeaderLength(line);
    return kParseHeader;
  bad_date:
    // A date that cannot be read also clears the one learned before, so no stale date is kept.
    date_year = date_month = date_day = 0;
    return kParseNoFit;
  }
  // This message line is consumed like a header, but nothing is learned from it.
  if (line[0] == 'B') {
    if (!Lead(line, "Bad URL reference received from: ")) return kParseNoFit;
    result->length = HeaderLength(line);
    return kParseHeader;
  }
  return kParseNoFit;
}

void ParseLogs::ParseFormat(const char* text, const char* const* names, const ParseField* codes,
                            int count) {
  // The former format is dropped first, so a line without names leaves none in force.
  learned_len = 0;
  int n = 0;
  const char* p = text;
  while (n < kMaxLearnedNames) {
    while (*p == ' ' || *p == '\t') p++;
    if (IsEnd(*p)) break;
    // An unknown name still takes a place as PF_SKIP; leaving it out would shift every later
    // column by one.
    ParseField code = PF_SKIP;
    for (int i = 0; i < count; i++) {
      if (Match(names[i], p)) {
        code = codes[i];
        break;
      }
    }
    learned_codes[n++] = code;
    while (!IsEnd(*p) && *p != ' ' && *p != '\t') p++;
  }
  if (n == 0) return;
  // Both end codes come on top of the kMaxLearnedNames limit. "DATE TIME C-IP" from the exlf table
  // becomes date, time, host, PF_MUST_EOL, PF_EOL, with learned_len 5.
  learned_codes[n++] = PF_MUST_EOL;
  learned_codes[n++] = PF_EOL;
  learned_len = n;
}

// Each line of the text is one format, up to four. Their codes stand one after another in
// user_codes, and user_start holds where each begins, with -1 for an unused place.
void ParseLogs::SetUserFormat(const char* text) {
  user_start[0] = user_start[1] = user_start[2] = user_start[3] = -1;
  if (!text || !*text) return;
  int count = 0;
  int formats = 0;
  const char* p = text;
  while (*p) {
    if (count >= kMaxUserCodes) {
      std::printf("User log formats exceeded available token count!\n");
      if (formats == 4) std::printf("Too many user log formats!\n");
      break;
    }
    if (formats == 4) {
      std::printf("Too many user log formats!\n");
      break;
    }
    const int start = count;
    while (*p && *p != '\r' && *p != '\n' && count < kMaxUserCodes) {
      while (*p == ' ' || *p == '\t') p++;
      if (!*p || *p == '\r' || *p == '\n') break;
      // The index found in user_fields is used directly as the ParseField value, so that list must
      // keep the order of the enum. Both spellings of the referrer end as one code.
      int code = MatchVect(p, user_fields);
      if (code < 0) code = PF_SKIP;
      if (code == PF_REFERRER) code = PF_REFERER;
      user_codes[count++] = static_cast<ParseField>(code);
      while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') p++;
    }
    if (count > start) {
      // The inner loop can stop with count at kMaxUserCodes, so this end code may need one place
      // beyond that limit.
      if (user_codes[count - 1] != PF_EOL) user_codes[count++] = PF_EOL;
      // Blank lines use up no format. Lines of two names and one name fill places 0 to 2 and 3 to
      // 4, end codes included, and so start at 0 and 3.
      user_start[formats++] = start;
    }
    if (*p == '\r') p++;
    if (*p == '\n') p++;
  }
  if (formats < 4) user_start[formats] = -1;
}
