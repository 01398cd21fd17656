// The heading row of a report table: one heading per column, with its
// re-sort link and its help link.
#include "server/repheads.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/assert.h"
#include "common/dates.h"
#include "common/webutil.h"
#include "config/config.h"
#include "config/vocabulary.h"
#include "database/datatable.h"
#include "database/records.h"
#include "server/codetables.h"
#include "server/links.h"
#include "server/namekeys.h"
#include "server/pageout.h"
#include "server/repdef.h"
#include "server/repheads_data.h"

namespace {

// The buffer must already hold a terminated string; DoHeading uses this to go on after the page
// text written so far.
char* Append(char* out) { return out + std::strlen(out); }

// A letter without a sort gives null and so never matches, even if the report's own sort is null.
bool SortedBy(const Report* rep, char letter) {
  const DTCompare key = SortByCKey(letter);
  return key && rep->sort == key;
}
bool DefaultSortIs(const Report* rep, char letter) {
  const DTCompare key = SortByCKey(letter);
  return key && rep->defSort == key;
}
// The history columns share the one sort 'Z', so the column number held by GetHistCol is needed to
// tell which of them is in effect.
bool SortedByHistory(const Report* rep, int column) { return SortedBy(rep, 'Z') && GetHistCol() == column; }

// Covers 0 to 35, just what HistoryHeadings uses: months 0-13, weeks 14-27, days 28-35. Column 28
// gives 'a' + 18, so its sort text is "Zs".
char Base36(int n) { return static_cast<char>(n < 10 ? '0' + n : 'a' + n - 10); }
std::string HistorySort(int column) { return std::string("Z") + Base36(column); }

void AppendEscaped(std::string& s, const char* text) {
  // Reading bytes as unsigned keeps those above 127 positive, both for the lookup and for the
  // decimal reference. An '&' that HTMLEscaped picks out is written as "&#38;".
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (HTMLEscaped(*p))
      s += "&#" + std::to_string(*p) + ";";
    else
      s += static_cast<char>(*p);
  }
}
std::string EscapedName(const char* text) {
  std::string s;
  AppendEscaped(s, text);
  return s;
}

// One column's heading while it is worked out.
struct Heading {
  char what = 0;      // column-definition letter
  char how = 0;       // column-format letter
  std::string text;   // the heading as HTML
  char variant = 0;   // help variant, 0 none
  std::string sort;   // re-sort text, empty for no link
};

// The page the heading row belongs to.
struct RowPage {
  Report* rep;                  // the report the table shows
  const char* bytesUnit;        // unit of the byte total ("Bytes" for spreadsheets)
  const char* recentBytesUnit;  // unit of the recent byte total
  const char* code;             // the report code of the page's URL
  bool singleLine;              // single-line heading forms
  const char* context;          // the page context
  int kind;                     // M: the sub-selection kind
  const char* name;             // N: the sub-selection text, or null
  const char* search;           // the held search pattern, or null
  char filterLetter;            // F: the pop-up filter letter, or 0
  // A heading without a two-line form falls back to the single-line one, so the tables may leave
  // twoLine null.
  const char* Form(const char* single, const char* twoLine) const {
    return singleLine || !twoLine ? single : twoLine;
  }
  bool Links() const { return !rep->embedded && !StaticContext(context); }
};

// Relies on the period types having consecutive numbers from kHour to kYear.
bool PeriodRow(uint32_t type) { return type >= kHour && type <= kYear; }
bool PairRow(uint32_t type) { return type == 0 || (type >= 27 && type <= 45); }

// The value heading, optionally followed by " /" and a goal name without one final 's'.
std::string ValueHeading(const char* suffix, const char* goal) {
  char value[128];
  ValueName(value);
  std::string s = value;
  if (suffix) s += suffix;
  if (goal) {
    s += " /";
    s += goal;
    // Works on the joined text, so a value name "Revenue" and a goal "Orders" give "Revenue
    // /Order". Without a goal the value name keeps its final 's'.
    if (s.size() >= 2 && s.back() == 's') s.pop_back();
  }
  return s;
}

void DateHeadingOf(const RowPage& page, Heading& h) {
  const Report* rep = page.rep;
  h.text = "Date";
  // The table ends at type 0. The loop goes on after a match, so a later row for the same type
  // would win, and "Date" stays when none matches.
  for (const DateHeading* d = date_headings; d->type; ++d) {
    if (static_cast<uint32_t>(d->type) != rep->type) continue;
    h.text = page.Form(d->single, d->twoLine);
    h.variant = d->variant;
  }
  // The link switches between the orders 'L' and '/'. When the report is sorted by something else
  // it leads to the default order if that is one of the two, else to '/' for hours and days and
  // 'L' for longer periods.
  if (SortedBy(rep, 'L'))
    h.sort = "/";
  else if (SortedBy(rep, '/'))
    h.sort = "L";
  else if (DefaultSortIs(rep, 'L'))
    h.sort = "L";
  else if (DefaultSortIs(rep, '/'))
    h.sort = "/";
  else if (rep->type == kHour || rep->type == kDay)
    h.sort = "/";
  else
    h.sort = "L";
  // Weekday rows replace the choice made above: they offer 'h', or no link when that sort is
  // already in effect.
  if (rep->type == kDayWeek) h.sort = SortedBy(rep, 'h') ? "" : "h";
}

// The name column's heading for the rows' kind.
void RowNameHeading(const RowPage& page, Heading& h) {
  const Report* rep = page.rep;
  // The type tells what the rows are now, def what the report was defined as. A calculation can
  // make them differ, and the order of the tests below decides which of the two names the column.
  const uint32_t type = rep->type, def = rep->defType;
  // The help variant starts as the letter of the row type; branches that head the column as
  // something else replace it, so that the help fits the heading.
  h.variant = TypeByRType(static_cast<int>(type));
  auto set = [&h](const char* text) { h.text = text; };
  if (type == kWindowWidth || type == kWindowHeight) {
    set(type == kWindowWidth ? page.Form("Window Width at least", "Window Width<br>at least")
                             : page.Form("Window Height at least", "Window Height<br>at least"));
    h.sort = SortedBy(rep, '$') ? "" : "$";
  } else if (type == kTopLevelDomain) {
    set(def == 100 ? "Region" : page.Form("Top Level Domain", "Top&#160;Level<br>Domain"));
  } else if (type == kRefDomain || type == kSearchEngine || type == kReferrerHistory) {
    set(page.Form("Referring Domain", "Referring<br>Domain"));
  } else if (type == kEnginePhrase) {
    set("Search&#160;Engine");
  } else if (type == kInternalReferrer) {
    set("Destination");
  } else if (type == kRequestCGIArg) {
    set(rep->special == 'C' ? "Tag" : "Argument");
  } else if (type == kBadLink) {
    set("Referrer");
  } else if (def == 2 || def == 101) {
    // Type names come from the configuration and h.text is HTML, so they are escaped here, while
    // the fixed headings already contain their own entities.
    h.text = EscapedName(CFGTypeName(kDirectory));
    h.variant = TypeByRType(kDirectory);
  } else if (type == kRequestHistory) {
    h.text = EscapedName(CFGTypeName(kRequest));
  } else if (def == 104 || def == 113) {
    set("Sub-report");
    h.variant = '1';
  } else if (type == kLocalWord) {
    set("Word");
  } else if (PairRow(type) && (def == 44 || def == 45 || def == 114 || def == 115)) {
    set(def == 44 ? "User" : def == 45 ? "Referring Domain" : def == 114 ? "Robot" : "Phrase");
    // Pair rows take heading and help from the definition, since their type alone doesn't tell
    // which two things were paired. With def 44 the name column is "User" and column 'L' is
    // "Request".
    h.variant = TypeByRType(static_cast<int>(def));
  } else if (type == kLocalPhrase || type == kPhraseHistory) {
    set("Phrase");
  } else if (type == kFailedReferrer) {
    set("Failing&#160;Referrer");
  } else if (type == kScreenSize) {
    set("Screen&#160;Size");
  } else if (type == kCampaign || type == kTrackTagHistory) {
    set("Tracking&#160;Tag");
  } else if (h.how == 'i') {
    set("Host (from log)");
    h.sort.clear();
  } else if (type == kAgent) {
    // The special letter decides between the two names: agent rows with 'A' are headed as
    // browsers, and browser rows without a special as agents. The help variant is swapped along
    // with the name.
    h.text = EscapedName(CFGTypeName(rep->special == 'A' ? kBrowser : kAgent));
    if (rep->special == 'A') h.variant = 'B';
  } else if (type == kBrowser) {
    h.text = EscapedName(CFGTypeName(rep->special ? kBrowser : kAgent));
    if (!rep->special) h.variant = 'A';
  } else if (type == kHost && rep->special == 'h') {
    set("City");
  } else {
    h.text = EscapedName(CFGTypeName(static_cast<int>(type)));
  }
}

void NameHeading(const RowPage& page, Heading& h) {
  const Report* rep = page.rep;
  switch (h.how) {
    case 'N':
      h.text = "Line";
      h.sort.clear();
      break;
    case 'W':
      h.text = "Group";
      // An empty sort on entry means the report is already sorted by this column's letter, so no
      // link is offered; otherwise the link leads to 'L' unless that is in effect.
      h.sort = !h.sort.empty() && !SortedBy(rep, 'L') ? "L" : "";
      break;
    case 'D':
      DateHeadingOf(page, h);
      break;
    case 'H':
    case 'U':
      h.text = "Range";
      h.sort = SortedBy(rep, 'L') || SortedBy(rep, 'h') ? "" : "L";
      break;
    default:
      RowNameHeading(page, h);
      break;
  }
  // Has to follow the switch, because RowNameHeading may have set a sort, such as '$' for window
  // sizes.
  if (h.how == 'Y' || h.how == 'i') h.sort.clear();
}

// The heading text, help variant and re-sort text of a column by its letter.
void HeadingText(const RowPage& page, Heading& h) {
  const Report* rep = page.rep;
  const uint32_t type = rep->type;
  const bool visits = HitsAreVisits(rep);
  const bool pages = rep->filter == 1 || rep->filter2 == 1;
  switch (h.what) {
    case 'H':
      h.text = "Hits";
      // The assignments down to the period test run from weakest to strongest. A page-filtered day
      // report gets "Pages" with variant '4', then keeps the text but ends with variant '2';
      // outside period rows "Visits" overrides whatever was set before.
      if (pages) h.text = "Pages", h.variant = '4';
      if (h.how == 'q') h.text = "Crawl Date - Hits";
      if (type >= 47 && type <= 56) h.text = "Count", h.variant = '1';
      if (!PeriodRow(type)) {
        if (visits) h.text = "Visits", h.variant = '3';
      } else {
        h.variant = '2';
      }
      // Pair rows sorted by 'd' offer 'n', and once sorted by 'n' they offer nothing, unless the
      // 'D' and history rules below decide otherwise.
      if (PairRow(type)) {
        if (SortedBy(rep, 'd'))
          h.sort = "n";
        else if (SortedBy(rep, 'n'))
          h.sort.clear();
      }
      if (SortedBy(rep, 'D'))
        h.sort.clear();
      else if (DefaultSortIs(rep, 'D'))
        h.sort = "D";
      // Comes last so that a history column leads to sort 'p' whatever the steps above chose.
      if (h.how == 'E' && HasHist(static_cast<int>(type))) h.sort = SortedBy(rep, 'p') ? "" : "p";
      return;
    case 'I':
      if (visits)
        h.text = "Recent Visits", h.variant = '1';
      else if (pages)
        h.text = "Recent Pages", h.variant = '2';
      else
        h.text = "Recent Hits";
      return;
    case 'F':
      h.text = "First&#160;Hit";
      // 'F' and '!' both count as sorted by first hit here, so either one removes the link.
      if (type == kLogFile) h.sort = SortedBy(rep, 'F') || SortedBy(rep, '!') ? "" : "!";
      return;
    case 'A':
      if (type == kHost)
        h.text = "Latest&#160;Visit", h.variant = '1';
      else
        h.text = "Latest&#160;Hit";
      return;
    case 'B':
      if (h.how == 'R') {
        h.text = "BPS";
      } else if (h.how == 'E' || h.how == 'V') {
        h.text = EscapedName(page.bytesUnit);
      } else if (h.how == 'h') {
        if (visits)
          h.text = page.Form("Bytes /Visit", "Bytes<br>/Visit"), h.variant = '1';
        else
          h.text = page.Form("Bytes /Hit", "Bytes<br>/Hit"), h.variant = '2';
        // The average has a sort of its own, '+'; the preset letter would sort by the byte total
        // instead.
        h.sort = SortedBy(rep, '+') ? "" : "+";
      } else {
        h.text = "Bytes";
      }
      return;
    case 'C':
      h.text = "Recent ";
      if (h.how == 'R')
        h.text += "BPS";
      else if (h.how == 'V' || h.how == 'E')
        AppendEscaped(h.text, page.recentBytesUnit);
      else
        h.text += "Bytes";
      return;
    case '0':
      h.text = "Hijack<br>" + EscapedName(page.bytesUnit);
      return;
    case 'N':
      NameHeading(page, h);
      return;
    case 'L':
      if (type == kParseError) {
        h.text = "Text on Line", h.variant = '1';
        // Leaves before the shared 'd' sort below is set, so the text of a faulty line gets no
        // link.
        h.sort.clear();
        return;
      }
      if (type == kEnginePhrase)
        h.text = "Search Phrase", h.variant = '2';
      else if (type == kBadLink || type == kFailedReferrer || rep->defType == 44 || rep->defType == 114)
        h.text = "Request", h.variant = '3';
      else if (rep->defType == 45 || rep->defType == 115)
        h.text = "Entry Point", h.variant = '4';
      else if (type == kRequestCGIArg && rep->special == 'C')
        h.text = "Value";
      else
        h.text = "Source";
      h.sort = SortedBy(rep, 'd') ? "" : "d";
      return;
    case '^':
      h.text = Goal1sName(rep->set, false);
      return;
    case '~':
      h.text = Goal2sName(rep->set, false);
      return;
    case 'v':
      h.text = ValueHeading(nullptr, nullptr);
      return;
    case 'q':
      h.text = ValueHeading(visits ? " /Visit" : " /Hit", nullptr);
      return;
    case 'u':
      h.text = ValueHeading(" /Visit", nullptr);
      return;
    case 'y':
      h.text = ValueHeading(nullptr, Goal1sName(rep->set, false));
      return;
    case '_':
      h.text = ValueHeading(nullptr, Goal2sName(rep->set, false));
      return;
    case 'i':
      h.text = "Growth";
      if (SortedBy(rep, 'i')) h.sort = "j";  // the link turns the order round
      return;
    case 'k':
      h.text = "Error Growth";
      // Works like Growth: a report sorted by 'k' offers 'f', and once sorted by 'f' the preset
      // letter is left in place and leads back.
      if (SortedBy(rep, 'k')) h.sort = "f";
      return;
    case 'D':
      if (rep->defType == 100)
        h.text = "Region";
      else if (type == kHost && rep->special == 'R')
        h.text = "Region";
      else if (type == kHost && rep->special == 'g')
        h.text = "State/Province", h.variant = '2';
      else if (type == kHost)
        h.text = "Country", h.variant = '3';
      else if (rep->defType == 114)
        h.text = "Search Indexer", h.variant = '1';
      else
        h.text = "Description";
      // Descriptions sort by 'a' and not by the column's own letter, because 'D' as a sort belongs
      // to the Hits column above.
      h.sort = SortedBy(rep, 'a') ? "" : "a";
      return;
    case '$':
      if (h.how == 'S')
        h.text = "Behavior";
      else if (rep->filter == 6 || rep->filter2 == 6 || rep->popFilter == 6)
        h.text = "Errors Over Time", h.variant = '2';
      else if (visits)
        h.text = "Visits Over Time", h.variant = '1';
      else
        h.text = "Requests Over Time";
      h.sort.clear();
      return;
    default:
      break;
  }
  // Letters without a case of their own are looked up in the table, which ends at letter 0. A
  // letter found in neither place leaves the text empty.
  for (const PlainHeading* p = plain_headings; p->letter; ++p) {
    if (p->letter != h.what) continue;
    h.text = page.Form(p->single, p->twoLine);
    if (p->periodVariant) h.variant = PeriodRow(type) ? '1' : '2';
    if (p->noSort) h.sort.clear();
    return;
  }
}

// Puts the heading text into the wording of the column's format.
void Worded(const RowPage& page, Heading& h) {
  const Report* rep = page.rep;
  const char* wording = nullptr;
  // The first row that lists the format decides. Its plainFor letters return at once, so those
  // columns keep their bare text and also skip the percent and per-week wordings below.
  for (const FormatWording* w = format_wordings; w->formats; ++w) {
    if (!std::strchr(w->formats, h.how)) continue;
    if (w->plainFor && std::strchr(w->plainFor, h.what)) return;
    wording = page.Form(w->single, w->twoLine);
    if (w->sort == kNoSort) h.sort.clear();
    break;
  }
  if (!wording && std::strchr("XbZv", h.how)) {
    // Formats 'Z' and 'v' are percentages of visits whatever the report counts; 'X' and 'b' follow
    // HitsAreVisits. The two-line form turns "Pages" into "Pages<br>%&#160;of<br>Hits" when hits
    // are counted.
    const bool visits = h.how == 'Z' || h.how == 'v' || HitsAreVisits(rep);
    wording = visits ? page.Form("%s %%&#160;of Visits", "%s<br>%%&#160;of<br>Visits")
                     : page.Form("%s %%&#160;of Hits", "%s<br>%%&#160;of<br>Hits");
    // Percentages order the rows differently from the plain counts, so three columns switch to a
    // sort letter of their own and the rest lose their link.
    if (h.what == '*')
      h.sort = SortedBy(rep, 'w') ? "" : "w";
    else if (h.what == '^')
      h.sort = SortedBy(rep, 'm') ? "" : "m";
    else if (h.what == '~')
      h.sort = SortedBy(rep, '-') ? "" : "-";
    else
      h.sort.clear();
  }
  if (!wording && std::strchr("IWC", h.what) && !std::strchr("BfR", h.how))
    wording = page.Form("%s <nobr>/Week</nobr>", "%s<br><nobr>/Week</nobr>");
  if (!wording) return;
  // The first call just measures. Its result leaves out the terminator, hence one byte more for
  // the second call and the resize afterwards. The heading is an argument and not the format, so a
  // '%' in a configured name is copied as it stands.
  const int n = std::snprintf(nullptr, 0, wording, h.text.c_str());
  std::string worded(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(worded.data(), worded.size(), wording, h.text.c_str());
  worded.resize(static_cast<size_t>(n));
  h.text = worded;
}

void PutHelp(PageOut& o, const RowPage& page, const Heading& h) {
  // A variant of 0 ends the key early: Hits in format 'E' gives "HE", or "HE4" when it counts
  // pages.
  const char key[4] = {h.what, h.how, h.variant, 0};
  char help[kLinkRoom] = "";
  ColumnHelpLink(help, key, page.rep->set, page.context);
  o.Raw(help);
}

void PutResortURL(PageOut& o, const RowPage& page, const std::string& sort) {
  char url[kLinkRoom] = "";
  // Passes on the page's own selection, filter and search, so following the link changes the sort
  // and nothing else about the page.
  RepName(url, page.rep->set, page.context, "report", page.code, page.kind, page.name, sort.c_str(),
          page.filterLetter, 0, page.search);
  o.Text(url);
}

constexpr const char* kSpacer = "<td>&#160;&#160;&#160;</td>\n";

// One cell of a history column before its last: linked unless the report is
// sorted by it or links are off.
void PutHistoryCell(PageOut& o, const RowPage& page, int column, bool links, const std::string& text) {
  o.Raw("<td align=right>");
  // Kept in a variable so that the closing tag is written exactly when the opening one was.
  const bool linked = links && page.Links() && !SortedByHistory(page.rep, column);
  if (linked) {
    o.Raw("<A HREF=\"");
    PutResortURL(o, page, HistorySort(column));
    o.Raw("\">");
  }
  o.Raw(text.c_str()).Raw(linked ? "</A>" : "").Raw("</td>\n").Raw(kSpacer);
}

// The latest last-hit time of all sub-reports.
uint32_t LatestSetTime(const Report* rep) {
  // When calculated rows came from another table, the sub-report records are looked up there.
  // Sub-reports without a record are passed over, and the result is 0 when nothing is found.
  DataTable* table = rep->rowTable ? rep->rowTable : rep->table;
  uint32_t latest = 0;
  if (!table) return latest;
  for (int s = 1; s <= CFGNumSets(); ++s) {
    const auto* entry = reinterpret_cast<const SetEntry*>(table->Find(0, kSubReport | FLAG_NUMBER << 8, s));
    if (entry && entry->last_time > latest) latest = entry->last_time;
  }
  return latest;
}

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 127 characters is cut off, which is ample for the short date headings made here. The
// attribute on the declaration lets the compiler check the arguments against the format.
std::string Printed(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Writes every cell of a history column but the last and leaves the last
// cell's text and re-sort in h.
void HistoryHeadings(PageOut& o, const RowPage& page, Heading& h) {
  const Report* rep = page.rep;
  const char* gap = page.singleLine ? " " : "<br>";
  uint32_t now = rep->setEntry ? rep->setEntry->last_time : 0;
  bool links = true;
  int first = 0, count = 0;
  // The lambda captures by reference, so it sees the later change of now for sub-report rows. Here
  // k counts days, weeks or months back from the latest hit, and 0 is the newest.
  auto text_of = [&](int k) -> std::string {
    int a = 0, b = 0;
    if (h.what == 'd') {
      // Signed 64-bit arithmetic keeps an early or missing time from wrapping round; such dates
      // stop at 0, the start of 1970.
      const int64_t t = std::max<int64_t>(0, int64_t{now} - int64_t{k} * 86400);
      MonthDayEuro(static_cast<uint32_t>(t), &a, &b);
      // Day 0 of Unix time was a Thursday, so adding 4 makes Sunday index 0: t = 0 gives (0 + 4) %
      // 7 = 4.
      return Printed("%s%s%d/%d", heading_weekdays[(t / 86400 + 4) % 7], gap, a, b);
    }
    if (h.what == 'w') {
      // The seconds passed since the week began; 345600 is the same four-day shift. For Monday 5
      // January 1970 at midnight and weekStart 0, (345600 + 345600) % 604800 = 86400, one day back
      // to Sunday.
      int64_t back = (int64_t{now} - int64_t{rep->weekStart} * 86400 + 345600) % 604800;
      // A C++ remainder takes the sign of its dividend, so a very early time with a late weekStart
      // comes out negative and needs one week added.
      if (back < 0) back += 604800;
      // Going back lands on midnight of the first day, and the added hour moves the time to 01:00
      // of that day.
      const int64_t t = std::max<int64_t>(0, int64_t{now} - back + 3600 - int64_t{k} * 604800);
      MonthDayEuro(static_cast<uint32_t>(t), &a, &b);
      return Printed("%d/%d", a, b);
    }
    int year = 0, month = 0;
    ExtractGMT(now, &year, &month, nullptr, nullptr, nullptr, nullptr);
    // Counting in whole months carries over the year end. January 2024 is 2024 * 12 + 0 = 24288;
    // one month back is 24287, which gives index 11 and year 2023. The month must count from 0.
    const int months = year * 12 + month - k;
    return Printed("%s%s%d", heading_months[months % 12], gap, months / 12);
  };
  if (h.what == 'd') {
    first = 28, count = 8;
  } else if (h.what == 'w') {
    first = 14, count = 14;
  } else {
    first = 0, count = 14;
    if (rep->defType == 104) {
      // One heading serves rows of different sub-reports, so it counts back from the newest hit
      // among them instead of the selected set's.
      now = LatestSetTime(rep);
      links = false;
    }
  }
  // The last heading is left to DoHeading, which adds the wording, help link and cell end that the
  // other columns get too.
  for (int k = 0; k < count - 1; ++k) PutHistoryCell(o, page, first + k, links, text_of(k));
  h.text = text_of(count - 1);
  h.sort = links && !SortedByHistory(rep, first + count - 1) ? HistorySort(first + count - 1) : "";
}

// Writes the platform cells before the last and leaves the last in h.
void PlatformHeadings(PageOut& o, const RowPage& page, Heading& h) {
  // The last platform again goes back through h, giving 2 headings for format 'M' and 5 otherwise.
  // This must match ExtraCells in repdef.cpp, or the headings shift against the data.
  const int before = h.how == 'M' ? 1 : 4;
  for (int k = 0; k < before; ++k) {
    o.Raw("<td align=right>").Raw(heading_platforms[k]);
    PutHelp(o, page, h);
    o.Raw("</td>").Raw(kSpacer);
  }
  h.text = heading_platforms[h.how == 'M' ? 1 : 4];
}

}  // namespace

// Both forms close the cell and add one spacer cell, so the number of cells is the same; just the
// width differs after a left-aligned last column.
const char* CellEnd(bool leftAligned, bool lastColumn) {
  return leftAligned && lastColumn ? "</td><td>&#160;</td>\n" : "</td><td>&#160;&#160;&#160;</td>\n";
}

char* DoHeading(char* out, Report* rep, const char* bytesUnit, const char* recentBytesUnit, const char* code,
                bool singleLine, const char* context, int kind, const char* name, const char* search,
                char filterLetter) {
  if (!context) context = "";
  PageOut o(Append(out));
  // A context beginning with '+' gets no heading row; the returned end is then where the text
  // already ended.
  if (context[0] == '+') return o.end();
  if (rep->spreadsheet) bytesUnit = recentBytesUnit = "Bytes";
  const RowPage page{.rep = rep,
                     .bytesUnit = bytesUnit ? bytesUnit : "Bytes",
                     .recentBytesUnit = recentBytesUnit ? recentBytesUnit : "Bytes",
                     .code = code ? code : "",
                     .singleLine = singleLine,
                     .context = context,
                     .kind = kind,
                     .name = name,
                     .search = search,
                     .filterLetter = filterLetter};
  // The row opens with a spacer cell, so the first heading is the second cell of the table row.
  o.Raw("<tr class=subhead>\n").Raw(kSpacer);
  const int columns = static_cast<int>(std::min<uint32_t>(rep->columnCount, kReportColumns));
  for (int i = 0; i < columns; ++i) {
    const int what = rep->columnSlots[i].what;
    Heading h;
    h.what = KeyByCDef(what);
    h.how = HowByCFormat(rep->columnSlots[i].how);
    const bool bar = h.how && std::strchr("Bfbv", h.how);
    // Text output has no bars or day graphs, so neither their cells nor their headings.
    if (context[0] == '@' && (bar || (h.how && std::strchr("oO", h.how)))) continue;
    QEL_CHECK("DoHeading", what != 51, "what != CDEF_LOGDATE");
    // Presets the link to the column's own letter for codes up to 48. It stays empty when the
    // report is already sorted that way, and must be set before the heading functions adjust it.
    if (what >= 1 && what <= 48 && !SortedBy(rep, h.what)) h.sort = std::string(1, h.what);
    if (what < 1 || what > 60) {
      // The cell is still written, with an empty heading, so the columns after it stay above their
      // data.
      std::printf("Invalid item in DoHeading (%d)!\n", what);
    } else {
      if (h.what == 'd' || h.what == 'w' || h.what == 'm')
        HistoryHeadings(o, page, h);
      else if (h.what == 'j')
        PlatformHeadings(o, page, h);
      else
        HeadingText(page, h);
      Worded(page, h);
    }
    // A heading stands on the side its column's cells do.
    const bool left = LeftAlignedFormat(h.how);
    o.Raw(left ? "<td>" : "<td align=right>");
    // An empty sort, an embedded report or a static page each leave the heading as plain text.
    const bool linked = page.Links() && !h.sort.empty();
    if (linked) {
      o.Raw("<A HREF=\"");
      PutResortURL(o, page, h.sort);
      o.Raw("\">");
    }
    o.Raw(h.text.c_str());
    if (linked) o.Raw("</A>");
    // Written after the closing tag, because a help link inside the re-sort link would nest one
    // anchor in another.
    PutHelp(o, page, h);
    o.Raw("\n");
    // Bar columns get an image 200 pixels wide and 1 high below the heading, which keeps the
    // column at least that wide even if the bars are short.
    if (bar) {
      char art[kLinkRoom] = "";
      ArtName(art, "clear.gif", rep->set, context);
      o.Raw("<BR><IMG src=\"").Text(art).Raw("\" width=200 height=1 alt=\"\">");
    }
    o.Raw(CellEnd(left, i == columns - 1));
  }
  o.Raw("</tr>\n\n");
  return o.end();
}
