// Report links, hidden fields, the sub-heading block and the naming helpers
// the headings, cells and other pages share.
#include "server/repheads.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/dates.h"
#include "common/webutil.h"
#include "config/config.h"
#include "database/holder.h"
#include "database/records.h"
#include "server/frame.h"
#include "server/links.h"
#include "server/pageout.h"
#include "server/repdef.h"
#include "server/repheads_data.h"

namespace {

constexpr int kEncodedLimit = 400;   // encoded bytes of a name or search in a URL
constexpr int kEscapedLimit = 1024;  // escaped bytes of a name or search in a hidden field

char* Append(char* out) { return out + std::strlen(out); }

// The user's text of a held search pattern: an optional '~' (negated), then
// "'.*text.*" (a regular expression) or "*text*" (wildcards).
struct HeldSearch {
  bool negated = false;
  bool regex = false;
  std::string text;
};

HeldSearch SplitSearch(const char* pattern) {
  HeldSearch held;
  std::string_view p(pattern);
  if (!p.empty() && p.front() == '~') {
    held.negated = true;
    p.remove_prefix(1);
  }
  if (!p.empty() && p.front() == '\'') {
    held.regex = true;
    p.remove_prefix(1);
    if (p.starts_with(".*")) p.remove_prefix(2);
    if (p.ends_with(".*")) p.remove_suffix(2);
  } else if (!p.empty() && p.front() == '*') {
    p.remove_prefix(1);
    if (p.ends_with('*')) p.remove_suffix(1);
  }
  held.text = p;
  return held;
}

// Characters of sort texts and filter letters that stand in a query as they
// are; the page reads those values a character at a time and decodes "%XX".
bool QuerySafe(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c && std::strchr("!$*()+,-./:@^_~", c));
}

void PutQueryChar(std::string& s, unsigned char c) {
  if (QuerySafe(c)) {
    s += static_cast<char>(c);
  } else {
    s += '%';
    s += kPercentHex[c >> 4];
    s += kPercentHex[c & 15];
  }
}

// The report code in a path: bytes that would end the attribute, start a
// query or fragment, or not survive the path's decoding become %XX.
void PutCodeChars(std::string& s, const char* code, size_t room) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(code); *p; ++p) {
    const bool encode = *p <= ' ' || *p >= 127 || std::strchr("\"'<>#%?&\\`", *p);
    if (s.size() + (encode ? 3 : 1) > room) break;
    if (encode) {
      s += '%';
      s += kPercentHex[*p >> 4];
      s += kPercentHex[*p & 15];
    } else {
      s += static_cast<char>(*p);
    }
  }
}

std::string FormEncoded(const char* text) {
  char encoded[kEncodedLimit + 1];
  CGIEncodeLimit(encoded, text, sizeof encoded);
  return encoded;
}

// The text HTML-escaped, at most kEscapedLimit bytes; empty for an empty text.
std::string Escaped(const char* text) {
  if (!*text) return "";
  char escaped[kEscapedLimit + 1];
  escaped[0] = '\0';
  WriteString(escaped, text, sizeof escaped);
  return escaped;
}

}  // namespace

// --- Naming helpers ---

bool HitsAreVisits(const Report* rep) {
  if (rep->filter == 11) return false;  // local referrers count hits
  switch (rep->type) {
    case kReferrer: case kRefDomain: case kSearchEngine: case kPhrase: case kWord: case kPath:
    case kReferrerHistory: case kEnginePhrase: case kJavaScript: case kTrackTagHistory:
    case kPhraseHistory: case kLanguage: case kCampaign:
      return true;
    default:
      break;
  }
  if (rep->type >= 50 && rep->type <= 56) return true;  // the visit histograms
  if (rep->type >= 89 && rep->type <= 95) return true;  // the browser facts
  return rep->defType == 45;
}

void ValueName(char* out) {
  const char* currency = CFGStr(cfg::Currency, 0);
  const size_t length = std::strlen(currency);
  if (length == 0 || length >= 12) {
    std::strcpy(out, "Value");
    return;
  }
  // The symbol may be an entity ("&#8364;"), so '&' stays; markup does not.
  char* p = out;
  for (const char* c = currency; *c; ++c) {
    if (*c == '<' || *c == '>' || *c == '"' || *c == '\'')
      p += std::sprintf(p, "&#%d;", static_cast<unsigned char>(*c));
    else
      *p++ = *c;
  }
  std::strcpy(p, "&#160;Value");
}

int MonthDayEuro(uint32_t time, int* first, int* second) {
  int year = 0, month = 0, day = 0;
  ExtractGMT(time, &year, &month, &day, nullptr, nullptr, nullptr);
  if (CFGLong(cfg::EuroDates, 0)) {
    *first = day;
    *second = month + 1;
  } else {
    *first = month + 1;
    *second = day;
  }
  return year;
}

namespace {

void ShortDate(char* out, uint32_t time) {
  if (CFGLong(cfg::EuroDates, 0))
    PrintEuroDate(time, out);
  else
    PrintDate(time, out);
}

const char* HourName(long hour) {
  const int index = static_cast<int>(((hour % 24) + 24) % 24);
  return hour_names[index + (CFGLong(cfg::MilTime, 0) ? 24 : 0)];
}

}  // namespace

void FormatDate(char* out, uint32_t value, int rowType, char special, int weekStart) {
  char date[kDateTimeSize];
  switch (rowType) {
    case kHour:
      ShortDate(date, static_cast<uint32_t>(uint64_t{value} * 3600));
      if (special == 'Q')
        std::sprintf(out, "%s&#160;%s&#160;-&#160;%s", date, HourName(value), HourName(long{value} + 6));
      else
        std::sprintf(out, "%s&#160;%s", date, HourName(value));
      break;
    case kHourDay:
      if (special == 'Q')
        std::sprintf(out, "%s&#160;-&#160;%s", HourName(long{value} - 1), HourName(long{value} + 5));
      else
        std::strcpy(out, HourName(long{value} - 1));
      break;
    case kDay:
      ShortDate(out, static_cast<uint32_t>(uint64_t{value} * 86400));
      break;
    case kDayWeek:
      std::strcpy(out, heading_weekdays[(value + 6) % 7]);
      break;
    case kWeek:
      ShortDate(out, static_cast<uint32_t>(int64_t{value} * 604800 + int64_t{weekStart} * 86400 - 345600));
      break;
    case kQuarter:
      std::sprintf(out, "%s&#160;%ld", heading_months[(value % 4) * 3], long{value / 4} + 1900);
      break;
    case kMonth:
      std::sprintf(out, "%s&#160;%ld", heading_months[value % 12], long{value / 12} + 1900);
      break;
    case kMonthYear:
      std::strcpy(out, heading_months[(value + 11) % 12]);
      break;
    case kYear:
      std::sprintf(out, "%ld", long{value} + 1900);
      break;
    case kServerDown:
      PrintDateTime(value, false, CFGLong(cfg::MilTime, 0) != 0, out);
      break;
    default:
      ShortDate(out, value);
      break;
  }
}

// --- Report URLs and hidden fields ---

char* RepName(char* out, int set, const char* context, const char* command, const char* code, int kind,
              const char* name, const char* sort, char filterLetter, int page, const char* search) {
  out = Append(out);
  const bool is_static = StaticContext(context);
  const bool page_in_path = (is_static && page > 0) || std::strcmp(command, "repxls") == 0;

  std::string query;
  auto item = [&query](const char* head) {
    query += query.empty() ? '?' : '&';
    query += head;
  };
  if (name && *name) {
    item("M=");
    query += std::to_string(kind) + "&N=" + FormEncoded(name);
  }
  if (sort && *sort) {
    item("O=");
    for (const char* c = sort; *c; ++c) PutQueryChar(query, static_cast<unsigned char>(*c));
  }
  if (page > 0 && !is_static) {
    item("P=");
    query += std::to_string(page);
  }
  if (filterLetter && filterLetter != '-') {
    item("F=");
    PutQueryChar(query, static_cast<unsigned char>(filterLetter));
  }
  if (search && *search) {
    const HeldSearch held = SplitSearch(search);
    item("S=");
    if (held.negated) query += "%7E";
    if (held.regex) query += "%27";
    query += FormEncoded(held.text.c_str());
  }

  std::string tail;
  if (page_in_path) tail = "." + std::to_string(page);
  if (std::strstr(command, "text"))
    tail += ".txt";
  else if (std::strstr(command, "xls"))
    tail += ".xls";

  char prefix[kSetNameSize];
  SetName(prefix, set, context);
  std::string path = std::string(prefix) + command + (is_static ? "-" : "/");
  // The code takes the room the rest leaves, so the whole URL stays within a
  // link's room however long the name and search are.
  char root[kLinkRoom] = "";
  CmdName(root, "", context);
  const size_t fixed = std::strlen(root) + (is_static ? 5 : 0);
  const size_t used = fixed + path.size() + tail.size() + query.size() + 1;
  if (used < static_cast<size_t>(kLinkRoom)) PutCodeChars(path, code ? code : "", path.size() + kLinkRoom - used);
  path += tail;
  path += query;
  return CmdName(out, path.c_str(), context);
}

char* RepArgs(char* out, int kind, const char* name, const char* sort, char filterLetter, int page,
              const char* search) {
  PageOut o(Append(out));
  if (name && *name) {
    o.RawF("<input type=hidden name=M value=%d>\n", kind);
    o.Raw("<input type=hidden name=N value=\"").Raw(Escaped(name).c_str()).Raw("\">\n");
  }
  if (sort && *sort) {
    bool bare = true;
    for (const char* c = sort; *c; ++c) bare = bare && QuerySafe(static_cast<unsigned char>(*c));
    o.Raw("<input type=hidden name=O value=");
    if (bare)
      o.Raw(sort);
    else
      o.Attr(sort);
    o.Raw(">\n");
  }
  if (page > 0) o.RawF("<input type=hidden name=P value=%d>\n", page);
  if (filterLetter && filterLetter != '-' && filterLetter != '0') {
    const char letter[2] = {filterLetter, 0};
    o.Raw("<input type=hidden name=F value=").Text(letter).Raw(">\n");
  }
  if (search && *search) {
    const HeldSearch held = SplitSearch(search);
    o.Raw("<input type=hidden name=S value=\"");
    if (held.negated) o.Raw("~");
    if (held.regex) o.Raw("'");
    o.Raw(Escaped(held.text.c_str()).c_str()).Raw("\">\n");
  }
  return o.end();
}

// --- The sub-heading block ---

char* PutRepSubHead(char* out, const ReportEntry* reportRec, const SetEntry* setEntry, const char* title,
                    const char* setName, bool configLogin, const char* context) {
  if (!context) context = "";
  PageOut o(Append(out));
  o.Raw("<table cellpadding=0 cellspacing=0 border=0>\n<tr><td align=center>\n");
  if (context[0] == '+') return o.end();
  o.Raw("<span class=title>").Text(title).Raw("<SPAN class=hilight>");
  o.Raw("\n<i class=plain> for</i> ").Text(setName).Raw("</SPAN></SPAN><br>\n");
  const int set = setEntry ? static_cast<int>(setEntry->h.name) : 0;
  if (context[0] == '@') {
    o.Skip(PutTemplate(o.end(), "%%%from-to-calc", set, context, nullptr, nullptr, nullptr, nullptr, nullptr,
                       reportRec, setEntry, kFrameReport, false));
    o.Raw("<br>\n");
  }
  if (!StaticContext(context) && context[0] != '@') {
    if (const char* status = PRStatus()) {
      o.Raw("<span class=warn>Warning! ").Raw(PRIsDNS() ? "DNS lookups are" : "Processing is");
      o.Raw(" in progress, results may be incomplete!</span><br>\n\n");
      // The status line names logs and hosts: it is for the administrator,
      // or for everyone when the sub-report list is open to all.
      if (*status && (configLogin || CFGLong(cfg::SubList, 0))) o.Text(status).Raw("<br>");
    }
  }
  if (reportRec && reportRec->out_of_memory) {
    o.Raw("<span class=warn>Warning!\nRan out of memory, results may be incomplete!</span><BR>\n");
    if (configLogin) {
      char url[kLinkRoom] = "";
      DocsSetName(url, set, "faq.html#memorylack", context);
      o.Raw("See the <a href=\"").Text(url).Raw("\">out of memory FAQ entry</a> for information on possible "
                                                 "solutions.<br>\n");
    }
  }
  return o.end();
}
