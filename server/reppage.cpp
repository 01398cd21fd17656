#include "server/reppage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/errqueue.h"
#include "common/numbers.h"
#include "common/text.h"
#include "config/config.h"
#include "config/reportdef.h"
#include "config/translate.h"
#include "config/vocabulary.h"
#include "database/datatable.h"
#include "database/hitcounters.h"
#include "database/holder.h"
#include "database/merge.h"
#include "database/records.h"
#include "database/sortkeys.h"
#include "database/strtable.h"
#include "database/trend.h"
#include "server/calcreport.h"
#include "server/classify.h"
#include "server/codetables.h"
#include "server/dispatch.h"
#include "server/filters.h"
#include "server/frame.h"
#include "server/links.h"
#include "server/namekeys.h"
#include "server/pageout.h"
#include "server/repcells.h"
#include "server/repdef.h"
#include "server/repheads.h"
#include "server/reprows.h"
#include "server/reptabs.h"
#include "server/textout.h"
#include "server/upcalls.h"

namespace {

// The room FormatCols may use: the response buffer less a margin for the
// moved text's end.
constexpr size_t kTextFormRoom = 171732;

// A return URL carries the query only when it is this short, so the refresh
// line of the busy page stays within its buffers.
constexpr size_t kReturnQuery = 239;

constexpr const char kClearImage[] = "clear.gif";

bool IsHex(char c) { return __ctype_table[static_cast<unsigned char>(c)] & kCharHex; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsPairRow(int type) { return type >= 27 && type <= 45; }

// The count a row stands for: a parent row's group total, a pair record's
// count, or the successful hits of a record with counters.
uint32_t RowHits(const AnyEntry* r, int type) {
  if (IsPairRow(type)) return IsParentRow(r) ? ParentHits(r) : r->pair.count;
  if (DTHasHits(type)) return r->hitsonly.hits.hits;
  return 0;
}

// The word of the "with %s of" phrase and the text shown after it.
const char* KindWord(int kind, const Report* rep, const char* text, const char** shown) {
  const int row = static_cast<int>(rep->type), report = static_cast<int>(rep->defType);
  *shown = text;
  switch (kind) {
    case 1: case 10: return "directory";
    case 2: case 7: case 23: return "domain";
    case 3: return "log file";
    case 4: return "platform";
    case 5: case 22: return "browser";
    case 6: return "top level domain";
    case 8: return "file type";
    case 9: case 19: case 20: case 21: return "search engine";
    case 11: *shown = CFGTran(13, text); return "region";
    case 12: return "brand";
    case 13: return "computer";
    case 14: return "version";
    case 15: *shown = CFGTran(13, text); return "GeoIP country";
    case 16:
      if (row == 27) return "search engine";
      if (row == 8 || report == 30) return "referrer";
      if (row == 29) return "destination";
      if (report == 44) return "user";
      if (report == 45) return "referring domain";
      if (report == 114) {
        const char* robot = CFGTranNil(114, text);
        if (robot) *shown = robot;
        return "search indexer";
      }
      return "tag";
    case 17: *shown = CFGTran(101, text); return "state/province";
    case 18:
      if (row == 29) return "source";
      if (row == 30 || row == 31 || report == 44) return "request";
      if (report == 45 || report == 115) return "entry point";
      return "search phrase";
    case 24: return "city";
    default: return "unknown";
  }
}

// The user's search text within a held pattern: without the '~', the quote
// and the wildcards or ".*" the page added around it.
void SearchText(const char* pattern, char* out, size_t size, bool* negated, bool* regex) {
  *negated = *pattern == '~';
  if (*negated) pattern++;
  *regex = *pattern == '\'';
  size_t skip = *regex ? 3 : 1, tail = *regex ? 2 : 1;
  size_t n = std::strlen(pattern);
  n = n >= skip + tail ? n - skip - tail : 0;
  if (n >= size) n = size - 1;
  std::memcpy(out, pattern + (n ? skip : 0), n);
  out[n] = '\0';
}

// The next row offset of the page bar: the pages near the current one one
// by one, farther ones in steps of ten and a hundred pages, the last always.
long NextPageOffset(long k, long first, long rows, long count) {
  if (first > k + 110 * rows) return k + 100 * rows;
  if (first > k + 15 * rows) return k + 10 * rows;
  if (k <= first + 5 * rows) return k + rows;
  const long step = k <= first + 100 * rows ? 10 * rows : 100 * rows;
  if (k + step < count) return k + step;
  while (k + 2 * rows < count) k += rows;
  return k + rows;
}

// The same walk for the pages of the static copy.
long NextStaticPage(long p, long current, long last) {
  if (p + 110 < current) return p + 100;
  if (current > p + 15) return p + 10;
  if (p <= current + 5) return p + 1;
  const long step = p <= current + 100 ? 10 : 100;
  if (p + step < last) return p + step;
  if (last > p + 2) return last - 1;
  return p + 1;
}

// What one page shows, for the links it writes back.
struct PageState {
  int set;
  const char* context;
  const char* code;
  int kind;          // M, 0 none
  const char* name;  // N, null none
  const char* sort;  // O as given
  char letter;       // the pop-up filter letter for links, '-' none
  const char* search;
};

// Appends the URL of the report page of `command` with the page's arguments.
void PageURL(PageOut& o, const PageState& s, const char* command, int page, bool arguments = true) {
  char url[kLinkRoom + 512] = "";
  if (arguments)
    RepName(url, s.set, s.context, command, s.code, s.kind, s.name, s.sort, s.letter, page, s.search);
  else
    RepName(url, s.set, s.context, command, s.code, 0, nullptr, nullptr, 0, 0, nullptr);
  o.Text(url);
}

// The rows a page shows and how it links to the others.
struct PageWindow {
  long first;        // 0-based first row shown
  long end;          // one past the last row shown, at most count
  long count;        // rows of the whole report
  long rows;         // rows per page
  int staticPage;    // page index of a static or exported page
  long staticPages;  // the StaticPages setting
  bool served;       // a served page: previous, next, page numbers as P
  bool staticBar;    // a static page of several: links to page files
};

// P of the page before this one.
int PreviousFirst(const PageWindow& w) {
  return w.first - w.rows <= 0 ? 1 : static_cast<int>(w.first - w.rows + 1);
}

// The "<<prev" and "next>>" links beside the item line.
void PutPrevNext(PageOut& o, const PageState& s, const PageWindow& w) {
  if (w.served) {
    if (w.first > 0) {
      o.Raw(" &#160; &#160;\n<A class=tabs HREF=\"");
      PageURL(o, s, "report", PreviousFirst(w));
      o.Raw("\">&#60;&#60;prev</A>\n");
    }
    if (w.end < w.count) {
      o.Raw(" &#160; &#160;\n<A class=tabs HREF=\"");
      PageURL(o, s, "report", static_cast<int>(w.end + 1));
      o.Raw("\">next&#62;&#62;</A>\n");
    }
  } else if (w.staticBar) {
    if (w.staticPage > 0) {
      o.Raw(" &#160; &#160;<A class=tabs HREF=\"");
      PageURL(o, s, "report", w.staticPage - 1);
      o.Raw("\">&#60;&#60;prev</A>\n");
    }
    if (w.end < w.count && w.staticPage + 1 < w.staticPages) {
      o.Raw(" &#160; &#160;<A class=tabs HREF=\"");
      PageURL(o, s, "report", w.staticPage + 1);
      o.Raw("\">next&#62;&#62;</A>\n");
    }
  }
}

// The page bar below the table; true when one was written (its row is
// still open for the buttons).
bool PutPageBar(PageOut& o, const PageState& s, const PageWindow& w) {
  const bool served = w.served && (w.first > 0 || w.count > w.rows);
  const bool in_static = !w.served && w.staticBar && (w.staticPage > 0 || w.count > w.rows);
  if (!served && !in_static) return false;
  o.Raw("<tr class=head><td><table cellpadding=0 cellspacing=0 border=0 width=\"100%\">\n");
  o.Raw("<tr class=head valign=top><td>Page:&#160;\n");
  if (served) {
    if (w.first > 0) {
      o.Raw("<A HREF=\"");
      PageURL(o, s, "report", PreviousFirst(w));
      o.Raw("\">Previous</A> &#160;\n");
    }
    if (w.count > w.rows)
      for (long k = 0; k < w.count; k = NextPageOffset(k, w.first, w.rows, w.count)) {
        if (k == w.first) {
          o.RawF("<strong>%ld</strong> &#160;\n", k / w.rows + 1);
          continue;
        }
        o.Raw("<A HREF=\"");
        PageURL(o, s, "report", static_cast<int>(k + 1));
        o.RawF("\">%ld</A> &#160;\n", k / w.rows + 1);
      }
    if (w.end < w.count) {
      o.Raw("<A HREF=\"");
      PageURL(o, s, "report", static_cast<int>(w.end + 1));
      o.Raw("\">Next</A>\n");
    }
  } else {
    const long current = w.first / w.rows, last = w.count / w.rows;
    if (w.staticPage > 0) {
      o.Raw("<A HREF=\"");
      PageURL(o, s, "report", w.staticPage - 1);
      o.Raw("\">Previous</A> &#160;\n");
    }
    if (w.count > w.rows)
      for (long p = 0; w.rows * p < w.count && p < w.staticPages; p = NextStaticPage(p, current, last)) {
        if (p == current) {
          o.RawF("<strong>%ld</strong> &#160;\n", p + 1);
          continue;
        }
        o.Raw("<A HREF=\"");
        PageURL(o, s, "report", static_cast<int>(p));
        o.RawF("\">%ld</A> &#160;\n", p + 1);
      }
    if (w.end < w.count && w.staticPage + 1 < w.staticPages) {
      o.Raw("<A HREF=\"");
      PageURL(o, s, "report", w.staticPage + 1);
      o.Raw("\">Next</A>\n");
    }
  }
  o.Raw("</td>\n\n");
  return true;
}

}  // namespace

int PullChar(const char*& p) {
  const unsigned char c = static_cast<unsigned char>(*p);
  if (c == '\0' || c == '&') return c;
  if (c == '%' && IsHex(p[1]) && IsHex(p[2])) {
    int value = dehex2(p + 1);
    p += 3;
    return value;
  }
  p++;
  return c;
}

const char* SortName(const Report* rep) {
  thread_local char goal[96];
  const DTCompare s = rep->sort;
  const int row = static_cast<int>(rep->type), report = static_cast<int>(rep->defType);
  const bool pages = rep->filter == 1 || rep->filter2 == 1;
  if (s == DTByHits || s == ByHitsSName) {
    if (row >= 47 && row <= 56) return "count";
    if (report == 114) return "crawl date";
    if (pages) return "pages";
    return HitsAreVisits(rep) ? "visits" : "hits";
  }
  if (s == DTByCurHits) return pages ? "recent pages" : "recent hits";
  if (s == DTByHitsPerDay) return pages ? "pages/day" : "hits/day";
  if (s == ByName) {
    if (row == 19) return "code";
    if (row == 29) return "destination";
    if (row == 27) return "search engine";
    if (rep->special == 'C') return "tag";
    if (row == 28) return "argument";
    if (row == 30 || row == 31) return "referrer";
    if (report == 44) return "user";
    if (report == 45) return "referring domain";
    if (report == 115) return "phrase";
    // Only the hosts named by their city are sorted by city; other host
    // reports sort by the host's name.
    if (report == 3 && rep->special == 'h') return "city";
    return "name";
  }
  if (s == DTByNameNum || s == DTByRNameNum) {
    if (row >= 47 && row <= 56) return "range";
    if (row == 78) return "hour";
    if (row == 80) return "day";
    if (row == 85) return "month";
    if (row == 87) return "line";
    return "date";
  }
  if (s == ByRName) return row == 91 ? "width" : row == 92 ? "height" : "reverse name";
  if (s == BySName) {
    if (row == 27) return "search phrase";
    if (report == 45 || report == 115) return "entry point";
    if (row == 30 || row == 31 || row == 44 || row == 45 || row == 114) return "request";
    if (row == 28 && rep->special == 'C') return "value";
    return "source";
  }
  if (s == ByDescription) {
    if (report == 100) return "region";
    if (report == 3) return rep->special == 'R' ? "region" : rep->special == 'g' ? "state/province" : "country";
    if (report == 114) return "search indexer";
    return "description";
  }
  if (s == DTByGoal1s) return Goal1sName(rep->set, true);
  if (s == DTByGoal2s) return Goal2sName(rep->set, true);
  if (s == DTByGoal1Percent || s == DTByGoal2Percent) {
    std::snprintf(goal, sizeof goal, "%s percentage",
                  s == DTByGoal1Percent ? Goal1sName(rep->set, true) : Goal2sName(rep->set, true));
    return goal;
  }
  if (s == DTByValueGoal1s || s == DTByValueGoal2s) {
    std::snprintf(goal, sizeof goal, "value per %s",
                  s == DTByValueGoal1s ? Goal1sName(rep->set, true) : Goal2sName(rep->set, true));
    size_t n = std::strlen(goal);
    if (n >= 12 && goal[n - 1] == 's') goal[n - 1] = '\0';
    return goal;
  }
  static const struct {
    DTCompare sort;
    const char* name;
  } kWords[] = {
      {DTByPages, "page hits"}, {DTByDowns, "downloads"}, {DTByErrs, "errors"},
      {DTByCurErrs, "recent errors"}, {DTByRequests, "requests"}, {DTByOldest, "first hit"},
      {DTByNewest, "latest hit"}, {DTByBytes, "bytes"}, {DTByBytesPerHit, "bytes per hit"},
      {DTByCurBytes, "recent bytes"}, {DTByEnter, "enters"}, {DTByExit, "exits"},
      {DTBySingle, "single page visits"}, {DTByTime, "avg. view time"}, {DTByTotTime, "tot. view time"},
      {DTBySteps, "steps"}, {DTByVisits, "visits"}, {DTByUnique, "unique hosts"},
      {DTByReloads, "reloads"}, {DTByViews, "views"}, {DTByDuration, "duration"},
      {DTByHijacks, "hijacks"}, {DTByHijackBytes, "hijack bytes"}, {DTByRecentChange, "interest"},
      {DTByValue, "value"}, {DTByValueHits, "value per hit"}, {DTByValueVisits, "value per visit"},
      {DTByLeakage, "leakage"}, {DTByTrackVisits, "tracked visits"}, {DTBySrchVisits, "search visits"},
      {DTByRobotVisits, "robot visits"}, {DTByGrowth, "growth"}, {DTByErrGrowth, "error growth"},
      {DTByLogLines, "lines"}, {DTByLogValid, "requests"}, {DTByLogErrs, "parse errors"},
      {DTByLogFiltered, "filtered"}, {DTByLogSkipped, "skipped"}, {DTByLogNotIn, "not in any report"},
      {DTByLogSize, "bytes read"}, {DTByLogDisk, "bytes on disk"}, {DTByRHits, "least hits"},
      {DTByLogDate, "first hit"}, {DTByHijackPercent, "hijack percent hits"},
      {DTByNPageNDown, "non page/download hits"}, {ByDayOfWeek, "day of the week"},
      {ByNameLen, "name length"}, {DTByRGrowth, "shrinkage"}, {DTByRErrGrowth, "error shrinkage"},
      {ByHistCol, "selected column"},
  };
  for (const auto& w : kWords)
    if (w.sort == s) return w.name;
  return "unknown";
}

namespace {

// The arguments of a report page's query.
struct ReportQuery {
  int kind = 0;           // M: the sub-selection kind, 0 none
  char name[256] = "";    // N: the sub-selection text, decoded
  char sort[3] = "";      // O as given, for links
  long first = 0;         // P - 1
  char letter = '-';      // the pop-up filter letter for links, '-' none
  char search[256] = "";  // S: the held search pattern, "" none
};

void BadArgument() { std::snprintf(ErrStr(), kErrSlotSize, "Invalid argument to report!"); }

// A decimal number at p (which must start with a digit), kept below a
// billion so that no row number overflows.
bool ReadNumber(const char* p, long* value) {
  if (!IsDigit(*p)) return false;
  long n = 0;
  for (; IsDigit(*p); p++)
    if (n < 1000000000L) n = n * 10 + (*p - '0');
  *value = n;
  return true;
}

// The sort of O: a letter the sort table knows and that suits the row type,
// or a history column of the "Z" sort when the type has the day columns.
bool ReadSort(const char* p, Report* rep, ReportQuery* q) {
  const int letter = PullChar(p);
  if (letter == 0 || letter == '&') return false;
  const DTCompare sort = SortByCKey(static_cast<char>(letter));
  if (!sort) return false;
  const int second = *p && *p != '&' ? PullChar(p) : 0;
  const int type = static_cast<int>(rep->type);
  if (second && sort == ByHistCol && ValidColumn(type, rep->special, "dN")) {
    int column = -1;
    if (IsDigit(static_cast<char>(second)))
      column = second - '0';
    else if ((second | 0x20) >= 'a' && (second | 0x20) <= 'z')
      column = 10 + ((second | 0x20) - 'a');
    if (column < 0) return false;
    SetHistCol(column);
    rep->sort = ByHistCol;
    q->sort[0] = static_cast<char>(letter);
    q->sort[1] = static_cast<char>(second);
    q->sort[2] = '\0';
    return true;
  }
  const char tag[2] = {static_cast<char>(letter), '\0'};
  if (!ValidSort(type, tag)) return false;
  rep->sort = sort;
  q->sort[0] = static_cast<char>(letter);
  q->sort[1] = '\0';
  return true;
}

// The held pattern of S: "~" for a negated search, then "'.*" text ".*" for a
// regular expression or "*" text "*" for wildcards. An empty text (the search
// box sent blank) holds none.
void ReadSearch(const char* p, ReportQuery* q) {
  bool negated = false, regex = false;
  if (*p == '~') {
    negated = true;
    p++;
  } else if (p[0] == '%' && p[1] == '7' && (p[2] | 0x20) == 'e') {
    negated = true;
    p += 3;
  }
  if (*p == '\'') {
    regex = true;
    p++;
  } else if (p[0] == '%' && p[1] == '2' && p[2] == '7') {
    regex = true;
    p += 3;
  }
  char text[250];
  int n = 0;
  // Only a '&' as it stands ends the text; "%26" is a '&' of the text.
  while (n < 249 && *p && *p != '&') {
    const int c = *p == '+' ? (p++, ' ') : PullChar(p);
    if (c == 0) break;
    text[n++] = static_cast<char>(c);
  }
  text[n] = '\0';
  if (n == 0) return;
  std::snprintf(q->search, sizeof q->search, "%s%s%s%s", negated ? "~" : "", regex ? "'.*" : "*", text,
                regex ? ".*" : "*");
}

// The pop-up filter letter links carry: '-' for a report without one, so a
// choice of no filter ('0') stays chosen on the pages it links to.
char LinkLetter(const Report* rep) {
  if (!rep->hasPopFilter) return '-';
  return FlByToChar(static_cast<int>(rep->popFilter));
}

// Reads the query into q and rep; each bad argument queues its message and
// the rest is still read.
void ReadReportQuery(const char* query, Report* rep, ReportQuery* q) {
  bool have_kind = false;
  if (query && *query == '?') query++;
  for (const char* arg = query; arg && *arg;) {
    const char* next = std::strchr(arg, '&');
    const char* stop = next ? next : arg + std::strlen(arg);
    const char* equals = static_cast<const char*>(std::memchr(arg, '=', stop - arg));
    if (arg == stop) {
      // an empty argument ("&&"): nothing to read
    } else if (!equals) {
      BadArgument();
    } else {
      const char* value = equals + 1;
      const size_t length = static_cast<size_t>(stop - value);
      long number = 0;
      switch (*arg | 0x20) {
        case 'm':
          if (ReadNumber(value, &number)) {
            q->kind = static_cast<int>(number);
            have_kind = true;
          } else {
            BadArgument();
          }
          break;
        case 'n': {
          const size_t n = length < 255 ? length : 255;
          std::memcpy(q->name, value, n);
          q->name[n] = '\0';
          CGIDecode(q->name, q->name);
          break;
        }
        case 'o':
          if (!ReadSort(value, rep, q)) BadArgument();
          break;
        case 'p':
          if (ReadNumber(value, &number))
            q->first = number > 0 ? number - 1 : 0;
          else
            BadArgument();
          break;
        case 'f': {
          const char* p = value;
          const int c = PullChar(p);
          if (c == 0 || c == '&') {
            BadArgument();
            break;
          }
          const char tag[2] = {static_cast<char>(c), '\0'};
          const int filter = FlCharToBy(static_cast<char>(c));
          const bool valid = filter < kFilterCount && ValidFilter(static_cast<int>(rep->type), tag);
          rep->popFilter = valid ? static_cast<uint32_t>(filter) : 0;
          break;
        }
        case 'g': {
          if (length == 0) {
            BadArgument();
            break;
          }
          char title[128];
          const size_t n = length < 127 ? length : 127;
          std::memcpy(title, value, n);
          title[n] = '\0';
          CGIDecode(title, title);
          rep->popFilter = static_cast<uint32_t>(ParseFilterPop(title, static_cast<int>(rep->type), rep->set));
          break;
        }
        case 's':
          ReadSearch(value, q);
          break;
        case 'x':
        case 'y':
          break;
        default:
          BadArgument();
      }
    }
    arg = next ? next + 1 : nullptr;
  }
  // A sub-selection needs both its kind and its text.
  if (!have_kind) q->name[0] = '\0';
  if (!q->name[0]) q->kind = 0;
  q->letter = LinkLetter(rep);
}

// Rows per page: ReportLines within 5 to 120, a fifth of it with the detail
// column (which leaves the column list), a third with a mini-graph column.
int ReportRowsPerPage(Report* rep, const char* context, bool* details) {
  long rows = CFGLong(cfg::ReportLines, 0);
  if (rows < 5) rows = 5;
  if (rows > 120) rows = 120;
  *details = false;
  const bool text_form = context[0] == '@' || context[0] == '+';
  const bool detail_column = rep->columnCount > 0 && rep->columnSlots[rep->columnCount - 1].what == 66;
  if (detail_column) {
    rep->columnCount--;
    if (rep->cellCount > 0) rep->cellCount--;
  }
  if (detail_column && !text_form) {
    *details = true;
    rows /= 5;
  } else {
    for (uint32_t i = 0; i < rep->columnCount; i++)
      if (rep->columnSlots[i].how == 40 || rep->columnSlots[i].how == 41) {
        rows /= 3;
        break;
      }
  }
  return rows < 1 ? 1 : static_cast<int>(rows);
}

}  // namespace

bool SubItemReport(char* out, CGIHeadRec* header, Report* rep, char* code, int staticPage, char* query,
                   const char* context, StringTable* strings, DataTable* table) {
  if (!context) context = "";
  const int set = rep->set;
  ReportQuery q;
  ReadReportQuery(query, rep, &q);

  // The Report record and the sub-report's record.
  AnyEntry* report_rec = reinterpret_cast<AnyEntry*>(table->DTSortType(kReport, nullptr));
  if (!report_rec) {
    std::snprintf(ErrStr(), kErrSlotSize, "The report database is empty!");
    return false;
  }
  ReportEntry* report = &report_rec->report;
  rep->table = table;
  rep->weekStart = static_cast<uint32_t>(static_cast<int8_t>(report->week1day));
  uint32_t modified = CFGModTime();
  if (report->update_time > modified) modified = report->update_time;
  CGIHeader(header, kResultOK, "text/html; charset=utf-8", modified, -1, nullptr);
  AnyEntry* set_rec = table->Find(0, kSubReport | (FLAG_NUMBER << 8), static_cast<unsigned long>(set));
  if (!set_rec) {
    if (set > 0 && set <= CFGNumSets())
      std::snprintf(ErrStr(), kErrSlotSize, "Sub-report %d is not currently available!", set);
    else
      std::snprintf(ErrStr(), kErrSlotSize, "%d is not a valid sub-report!", set);
    return false;
  }
  SetEntry* set_entry = &set_rec->set;
  rep->setEntry = set_entry;
  rep->siteUrl = set_entry->site_url;

  // The span of the set's data and the recent window.
  const uint32_t first_time = set_entry->first_time, last = set_entry->last_time;
  int span = 0, days = 0;
  if (first_time != 0xFFFFFFFFu && last != 0) {
    span = static_cast<int>((static_cast<int64_t>(last) - first_time + 432) / 864);
    days = static_cast<int>(last / 86400) - static_cast<int>(first_time / 86400) + 1;
  }
  const int window = Cur100s(last, span, static_cast<int>(rep->weekStart));
  DTSetCur(window * 864, last, days);
  const char* page_title = strings->Get(set_entry->site_name);
  if (!page_title) page_title = "";

  bool details = false;
  const long rows_per_page = ReportRowsPerPage(rep, context, &details);
  long first = staticPage < 0 ? 0 : staticPage > 0 ? rows_per_page * staticPage : q.first;
  long end = first + rows_per_page;

  bool skip_specials = false;
  const int mode = NestingMode(rep->filter, skip_specials);

  // The rows.
  DataTable* held_dt = table;
  StringTable* held_st = strings;
  DataTable* dt = table;
  StringTable* st = strings;
  DataTable* saved_dt = nullptr;
  StringTable* saved_st = nullptr;
  void* pool = nullptr;
  AnyEntry* rows = nullptr;
  Set_ST(dt, st);
  FilterKey key{};
  key.set = static_cast<uint32_t>(set);
  key.filter = rep->filter;
  key.filter2 = rep->filter2;
  key.filter3 = rep->popFilter;
  key.kind = static_cast<uint32_t>(q.kind);
  std::memcpy(key.text, q.name, sizeof key.text);
  key.key = q.kind ? st->Find(q.name) : 0;
  unsigned long sub_id = key.key;
  unsigned char by_first = 1;
  char scratch[512];
  rep->type = rep->defType;
  if (ErrCount() == 0)
    BuildCalcReport(rep, dt, st, rows, saved_dt, saved_st, pool, set_entry, key, sub_id, q.kind, scratch,
                    static_cast<unsigned char>(mode), by_first);
  unsigned char search_mode = by_first;
  if (q.kind == 16 || q.kind == 18) search_mode = !search_mode;

  const int row_type = static_cast<int>(rep->type);
  const int week1day = CFGLong(cfg::Week1Day, 0);
  alignas(8) unsigned char totals_room[kMaxRecordSize], maxima_room[kMaxRecordSize], sum_room[kMaxRecordSize];
  AnyEntry* totals = reinterpret_cast<AnyEntry*>(totals_room);
  AnyEntry* maxima = reinterpret_cast<AnyEntry*>(maxima_room);
  AnyEntry* cumulative = reinterpret_cast<AnyEntry*>(sum_room);
  long count = 0;
  PageOut o(out + std::strlen(out));
  const bool is_static = rep->staticOutput != 0;
  const bool served = !is_static && context[0] != '@' && context[0] != '+';
  const bool static_bar = is_static && StaticContext(context) && CFGLong(cfg::StaticPages, 0) > 1;
  const long static_pages = CFGLong(cfg::StaticPages, 0);

  if (ErrCount() == 0) {
    CalcTotalMax(totals, maxima, &count, rows, mode, by_first, search_mode, q.search, rep, window, last);
    if (end > count) end = count;

    PageState s{set, context, code, q.kind, q.kind ? q.name : nullptr, q.sort, q.letter, q.search};
    const PageWindow w{first, end, count, rows_per_page, staticPage, static_pages, served, static_bar};

    // The frame's buttons.
    char config_url[64], text_url[kLinkRoom + 512] = "", xls_url[kLinkRoom + 512] = "",
                         full_url[kLinkRoom + 512] = "";
    ButtonDef buttons{};
    if (rep->reportId >= 0) {
      std::snprintf(config_url, sizeof config_url, "/config-report?%d:%02X", set, rep->reportId);
      buttons.config = config_url;
    }
    if (!is_static && context[0] != '@') {
      const int page = first > 0 ? static_cast<int>(first + 1) : 0;
      RepName(text_url, set, context, "reptext", code, s.kind, s.name, s.sort, s.letter, page, s.search);
      RepName(xls_url, set, context, "repxls", code, s.kind, s.name, s.sort, s.letter, page, s.search);
      RepName(full_url, set, context, "fullxls", code, s.kind, s.name, s.sort, s.letter, 0, s.search);
      buttons.text = text_url;
      buttons.spreadsheetPage = xls_url;
      buttons.spreadsheet = full_url;
    }

    o.Skip(PutHeader(o.end(), set, rep->title, nullptr, context, nullptr, nullptr, &buttons, report, set_entry,
                     kFrameReport));
    char clear[kLinkRoom] = "";
    ArtName(clear, kClearImage, set, context);
    if (context[0] != '@' && context[0] != '+') {
      o.Skip(PutRepTabs(o.end(), rep->reportId, rep->title, set, 1, 1, 1, rep->admin, context));
      o.Raw("<img src=\"").Text(clear).Raw("\" height=7 width=1 alt=\"\"><br>\n\n");
    }

    // The sub-heading: the set's title, or the log file of a parse-error report.
    const char* heading_name = page_title;
    if (row_type == kParseError) {
      heading_name = "Unknown";
      AnyEntry* log = held_dt->Find(1, kLogFile | (FLAG_NUMBER << 8), std::strtoul(q.name, nullptr, 10));
      const char* file = log ? held_st->Get(log->log.file_name) : nullptr;
      if (file) heading_name = file;
    }
    o.Skip(PutRepSubHead(o.end(), report, set_entry, rep->title, heading_name, rep->admin, context));

    bool search_box = false;
    if (context[0] != '+') {
      bool has_desc = false, has_name = false;
      for (uint32_t i = 0; i < rep->columnCount; i++) {
        has_desc |= rep->columnSlots[i].what == 49;
        has_name |= rep->columnSlots[i].what == 13;
      }
      const bool description_search = search_mode == 1 && has_desc && !has_name;
      search_box = rows && (!(rows->h.flags & FLAG_NUMBER) || row_type == kHost) &&
                   !(description_search && row_type != kRequest) && (count > 4 || q.search[0]) &&
                   rows->h.type != kPath && !is_static && context[0] != '@';

      // The item line.
      o.Raw("<img src=\"").Text(clear).Raw("\" height=2 width=1 alt=\"\"><br>\n\n");
      if (count > 0) {
        o.RawF("<nobr>Displaying items %ld-%ld of %s</nobr> <nobr>by %s", first + 1,
               staticPage < 0 ? count : end, CommaStr(static_cast<uint32_t>(count)), SortName(rep));
      } else {
        o.Raw("<nobr>No items to display");
      }
      if (q.kind && row_type != kParseError) {
        const char* shown = q.name;
        const char* word = KindWord(q.kind, rep, q.name, &shown);
        o.RawF("</nobr>\n<nobr>with %s of '", word);
        o.Text(shown, 1024).Raw("'");
      }
      if (q.search[0]) {
        char text[256];
        bool negated, regex;
        SearchText(q.search, text, sizeof text, &negated, &regex);
        o.RawF("</nobr> \n<nobr>%smatching %ssearch for: &quot;", negated ? "<b>not</b> " : "",
               regex ? "regex " : "");
        o.Text(text, 1024).Raw("&quot;");
      }
      o.Raw(".</nobr>\n");

      PutPrevNext(o, s, w);
      o.Raw("</td></tr></table>\n\n");

      // The filter form.
      if (rep->hasPopFilter) {
        o.Raw("<FORM METHOD=\"GET\" ACTION=\"");
        PageURL(o, s, "report", 0, false);
        o.Raw("\">\nFilter: ");
        o.Skip(WriteFilterPop(o.end(), "g", static_cast<int>(rep->defType), s.letter, set, rep->filter,
                              rep->filter2));
        o.Raw("<input type=submit value=\"Apply\">\n");
        o.Skip(RepArgs(o.end(), s.kind, s.name, s.sort, 0, 0, s.search));
        o.Raw("</form>\n\n");
        o.Raw("<img src=\"").Text(clear).Raw("\" height=7 width=1 alt=\"\"><br>\n\n");
      }
    }

    // The table and its head.
    o.Raw("<table cellpadding=2 cellspacing=4 border=0 class=\"frame_outer\">\n");
    if (context[0] != '+') {
      o.Raw("<tr class=head><td>\n");
      if (search_box) {
        o.Raw("<FORM METHOD=\"GET\" ACTION=\"");
        PageURL(o, s, "report", 0, false);
        o.Raw("\">\n");
      }
      o.Raw("<table cellpadding=0 cellspacing=0 border=0 width=\"100%\">\n<tr class=head valign=middle>\n");
      o.Skip(PutNote(o.end(), rep->reportId, rep->title, search_box, set_entry, context));
      if (search_box) {
        char search_art[kLinkRoom] = "";
        ArtName(search_art, "search.gif", set, context);
        o.Raw("<td align=right>&#160;<INPUT name=S type=text size=24></td>\n");
        o.Raw("<td><input type=image value=Search alt=\"Search\"\nsrc=\"").Text(search_art);
        o.Raw("\" width=59 height=22 border=0></td>\n");
        o.Skip(RepArgs(o.end(), s.kind, s.name, s.sort, s.letter, 0, nullptr));
      }
      o.Raw("<td></td></tr>\n");
      o.RawF("</table>%s</td></tr>\n", search_box ? "</FORM>" : "");
    }
    o.Raw("<tr><td class=\"frame_inner\"><table width=\"100%\" cellpadding=2 cellspacing=0 border=0>\n\n");

    // Units and the heading row.
    VeryLong bytes{}, recent{};
    if (row_type == kLogFile)
      bytes = maxima->log.bytes_read;
    else if (DTHasHits(row_type))
      bytes = maxima->hitsonly.hits.bytes;
    if ((row_type == kRequest || row_type == kDirectory) && window > 0) {
      HistBytes(&maxima->file.history, &recent);
      VLFract(&recent, 700, static_cast<uint32_t>(window));
    }
    char bytes_unit[kVLUnitNameSize] = "", recent_unit[kVLUnitNameSize] = "";
    int bytes_scale = 0, recent_scale = 0;
    VLScale(&bytes, bytes_unit, &bytes_scale);
    VLScale(&recent, recent_unit, &recent_scale);
    o.Skip(DoHeading(o.end(), rep, bytes_unit, recent_unit, code, rep->cellCount >= 5, context, s.kind, s.name,
                     q.search, s.letter));

    // The rows: those before the first shown are walked for the cumulative record.
    std::memset(cumulative, 0, kMaxRecordSize);
    cumulative->h.type = static_cast<uint8_t>(row_type);
    AnyEntry* cursor = IsPairRow(row_type) ? rows : nullptr;
    AnyEntry** walk = cursor ? &cursor : nullptr;
    const bool has_history = row_type == kRequest || row_type == kDirectory || HasHist(row_type);
    const uint32_t last_hit = has_history ? totals->ext.history.last_time : 0;
    long seen = 0;
    bool overflow = false;
    for (AnyEntry* r = rows; r && seen < end; r = NextRec(r, walk, by_first, mode)) {
      if (skip_specials && !(r->h.flags & FLAG_NUMBER)) {
        const char* name = st->Get(r->h.name);
        if (name && name[0] == '(') continue;
      }
      if (q.search[0] && SearchMatch(r, q.search, search_mode)) continue;
      if (last_hit) EntryNorm(r, last_hit, week1day);
      if (!walk || r == cursor) {
        if (walk)
          cumulative->pair.key2 += ParentHits(r);
        else
          EntrySum(cumulative, r, week1day);
        rep->parentHits = RowHits(r, row_type);
      }
      seen++;
      if (seen <= first) continue;
      rep->rowCount = static_cast<uint32_t>(seen);
      char* row_start = o.end();
      o.Skip(DoLine(o.end(), rep, r, totals, maxima, cumulative, days, span, last, bytes_scale, recent_scale,
                    static_cast<int>(seen - first), context, st, details, false, 0));
      if (o.end() - out >= kMaxPageLength) {
        // The row that crossed the limit goes, so the page never ends inside it.
        *row_start = '\0';
        std::snprintf(ErrStr(), kErrSlotSize, "Output buffer overflow (line %ld/%ld)!", seen - first,
                      end - first);
        overflow = true;
        break;
      }
    }

    if (!overflow) {
      // An empty report says why it is empty.
      if (count == 0 && q.kind == 0) {
        o.RawF("<tr class=one><td>&#160;&#160;&#160;</td>\n<td colspan=%d>", 2 * static_cast<int>(rep->cellCount) - 1);
        o.Skip(ExplainEmpty(saved_dt ? saved_dt : dt, saved_dt ? dt : nullptr, row_type, q.search[0] != 0,
                            rep->filter, rep->filter2, rep->special, set, rep->siteUrl, o.end()));
        o.Raw("</td><td>&#160;</td></tr>\n");
      }
      o.Raw("</table></td></tr>\n\n");

      // The page bar and the export buttons.
      const bool bar = PutPageBar(o, s, w);
      if (served) {
        if (!bar) {
          o.Raw("<tr class=head><td><table cellpadding=0 cellspacing=0 border=0 width=\"100%\">\n");
          o.Raw("<tr class=head valign=top><td></td>");
        }
        o.Raw("<td align=right>\n");
        o.Skip(PutTemplate(o.end(), "%%%spreadsheet-btn%%%spreadsheet-page-btn%%%text-btn%%%config-btn", set,
                           context, nullptr, nullptr, nullptr, nullptr, &buttons, report, set_entry, kFrameReport,
                           false));
        o.Raw("</td>\n");
      }
      if (bar || served) o.Raw("</tr></table></td></tr>\n\n");
      o.Raw("</table><br>\n\n");
      if (ErrCount() == 0) o.Skip(PutFooter(o.end(), set, context, &buttons, report, set_entry, kFrameReport));
      // Rows that stayed below the limit may still leave no room for the
      // bar and the footer; a served page then says so in the same words
      // rather than end as the dispatcher's bare overflow notice.
      if (served && ErrCount() == 0 && o.end() - out > kMaxPageLength)
        std::snprintf(ErrStr(), kErrSlotSize, "Output buffer overflow (line %ld/%ld)!", seen - first,
                      end - first);
    }
  }

  ReleaseCalcReport(rep, dt, st, saved_dt, saved_st, pool);
  return end < count;
}

char* ItemReport(char* out, CGIHeadRec* header, Report* rep, char* code, char* query, const char* context) {
  void* pool = nullptr;
  StringTable* st = nullptr;
  DataTable* dt = nullptr;
  const char* busy = LoadDatabase(&pool, &st, &dt);
  if (busy) {
    // The busy page reloads this very report; the code was decoded from the
    // path, so it is encoded again.
    char again[kSetNameSize + 16 + 3 * 256 + kReturnQuery + 2];
    SetName(again, rep->set, context);
    std::strcat(again, "report/");
    char* at = again + std::strlen(again);
    URLEncodeLimit(at, code ? code : "", 3 * 255 + 1);
    const size_t query_length = query ? std::strlen(query) : 0;
    if (query_length >= 1 && query_length <= kReturnQuery) {
      std::strcat(again, "?");
      std::strcat(again, query);
    }
    return ChkProcess(out, header, busy, rep->set, again, context);
  }
  Set_ST(dt, st);
  SubItemReport(out, header, rep, code, 0, query, context, st, dt);
  UnloadDatabase(pool, st, dt);
  return out + std::strlen(out);
}

namespace {

// The report engine of REPORT, REPTEXT and REPXLS.
char* ReportEngine(PageCall& call, PageKeyword keyword) {
  Report rep;
  if (!call.rest[0] || !SelectReport(&rep, call.set, call.rest, call.admin)) {
    std::snprintf(ErrStr(), kErrSlotSize, "404:Unknown report '%s'.", call.rest);
    return call.buffer;
  }
  if (keyword == kPageRepXls) rep.spreadsheet = 1;
  // Parse errors belong to no sub-report: the first one shows them.
  if (call.set == 0 && rep.type == kParseError) rep.set = 1;
  char code[256];
  StrCopy(code, call.rest, sizeof code);
  char query[1024];
  StrCopy(query, call.query, sizeof query);
  char* end = ItemReport(call.buffer, call.header, &rep, code, query, call.context);
  if (keyword == kPageReport || ErrCount() > 0) return end;
  RemoveHTML(call.buffer, kResponseBufferSize);
  if (keyword == kPageRepText) {
    FormatCols(call.buffer, kTextFormRoom);
    CGIHeader(call.header, kResultUnset, "text/plain", 0, -1, nullptr);
  } else {
    CGIHeader(call.header, kResultUnset, "application/vnd.ms-excel", 0, -1, nullptr);
  }
  return call.buffer + std::strlen(call.buffer);
}

char* ReportPage(PageCall& call) { return ReportEngine(call, kPageReport); }
char* ReportText(PageCall& call) { return ReportEngine(call, kPageRepText); }
char* ReportSheet(PageCall& call) { return ReportEngine(call, kPageRepXls); }

}  // namespace

void InstallReportHandlers() {
  DispatchSetHandler(kPageReport, ReportPage);
  DispatchSetHandler(kPageRepText, ReportText);
  DispatchSetHandler(kPageRepXls, ReportSheet);
}
