// The explanations of an empty report and of a failed request.
#include "server/reptabs.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/pattern.h"
#include "config/config.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "server/explain_tables.h"
#include "server/filters.h"
#include "server/geoip.h"
#include "server/links.h"
#include "server/pageout.h"
#include "server/repdef.h"

namespace {

// The number of records of the type in the table, counted up to `enough`.
int CountUpTo(DataTable* table, int type, int enough) {
  if (!table) return 0;
  int n = 0;
  for (DataHeader* r = table->DTSortType(type, nullptr); r && n < enough; r = table->ListNext(r)) n++;
  return n;
}

bool HasRecord(DataTable* db, DataTable* calculated, int type) {
  return CountUpTo(db, type, 1) > 0 || CountUpTo(calculated, type, 1) > 0;
}

// The setting of user list n's name (1-12).
constexpr int UserNameKey(int n) { return cfg::UName1 + 2 * (n - 1); }

// Whether list key `key` of the set has no item to match.
bool ListEmpty(int key, int set) {
  for (int i = 0;; i++) {
    const char* item = CFGList(key, set, i);
    if (!item) return true;
    if (*item) return false;
  }
}

// The sentence the log files and the record type give, or null.
const char* LogSentence(DataTable* db, DataTable* calculated) {
  DataTable* logs = CountUpTo(db, kLogFile, 1) ? db : calculated;
  bool readable = false, useful = false;
  for (DataHeader* r = logs->DTSortType(kLogFile, nullptr); r; r = logs->ListNext(r)) {
    const LogEntry* log = reinterpret_cast<const LogEntry*>(r);
    if (uint64_t{log->parse_errors} * 10 <= log->lines) readable = true;
    if (uint64_t{log->valid_entries} * 9 >= uint64_t{log->filtered} * 10) useful = true;
  }
  if (!readable) return "Unable to read the log file(s).\n";
  if (!useful) return "Most, or all, log entries were filtered out.\n";
  return nullptr;
}

// The sentence of a report that was switched off or left out on purpose.
const char* MemorySentence(int type, int set) {
  switch (type) {
    case kCookie:
      if (!CFGLong(cfg::Cookies, set)) return "The Cookie report is disabled on the Memory configuration page.\n";
      break;
    case kCGIArgument:
    case kRequestCGIArg:
      if (!CFGLong(cfg::CGIArgs, set))
        return "The CGI Argument report is disabled on the Memory configuration page.\n";
      if (CFGLong(cfg::URIQuest, set)) return "CGI arguments are being included as part of the request.\n";
      break;
    case kEnginePhrase:
      if (!CFGLong(cfg::EngPhrase, set))
        return "The search engine by search prhase reports are disabled on the Memory configuration page.\n";
      break;
    case kInternalReferrer:
    case kBadLink:
    case kFailedReferrer:
      if (!CFGLong(cfg::FileRef, set))
        return "The by Source, by Dest, and Bad Links reports are disabled on the Memory configuration page.\n";
      break;
    case kPath:
      if (!CFGLong(cfg::Paths, set)) return "The Paths : Paths report is disabled on the Memory configuration page.\n";
      break;
    case kGroup:
      return "There is no content group information available.\n";
    case kServerDown:
      return "No gaps in service were detected.\n";
    default:
      break;
  }
  return nullptr;
}

const char* ThresholdSentence(int type, DataTable* calculated) {
  switch (type) {
    case 0: return calculated ? nullptr : "This report is disabled on the Memory configuration page.";
    case kRequestHistory: return "No requests met the threshold.";
    case kReferrerHistory: return "No referring domains met the threshold.";
    case kTrackTagHistory: return "No campaigns met the threshold.";
    case kPhraseHistory: return "No search phrases met the threshold.";
    default: return nullptr;
  }
}

void GeoIPSentence(PageOut& o, const char* edition) {
  o.Raw("This report requires the ")
      .Raw(edition)
      .Raw(", available from <a href=\"")
      .Text(kGeoIPVendorURL)
      .Raw("\">MaxMind</a>, to work.");
}

// Writes what the record type says of its missing information; true when it wrote.
bool WriteTypeSentence(PageOut& o, DataTable* db, DataTable* calculated, int type, char special,
                       uint32_t siteUrl) {
  if (const char* said = ThresholdSentence(type, calculated)) {
    o.Raw(said);
    return true;
  }
  if (type <= 0 || type > 99 || CountUpTo(db, type, 2) >= 2) return false;
  const EmptyInfo* info = empty_infos;
  while (info->info && info->type != type) info++;
  if (!info->info) return false;
  bool at_once = false;
  if (type == kHost && special == 'g') {
    if (GeoIPEdition() < 2) {
      GeoIPSentence(o, "GeoLite or GeoIP Region or City database");
      return true;
    }
    at_once = true;
  } else if (type == kHost && special == 'h' && GeoIPEdition() < 3) {
    GeoIPSentence(o, "GeoLite or GeoIP City database");
    return true;
  } else if ((type == kInternalReferrer || type == kBadLink) && siteUrl == 0) {
    o.Raw("Local domain not correctly defined.");
    return true;
  }
  if (!at_once && info->base && info->base != type &&
      CountUpTo(calculated ? calculated : db, info->base, 2) >= 2)
    return false;
  o.Raw("There is no ").Raw(info->info).Raw(" information in the log file(s).\n");
  return true;
}

}  // namespace

int UserFilterNum(unsigned filter) {
  if (filter == 17 || filter == 18) return static_cast<int>(filter) - 16;
  if (filter >= 39 && filter <= 48) return static_cast<int>(filter) - 36;
  if (filter == 30 || filter == 31) return static_cast<int>(filter) - 29;
  if (filter == 49 || filter == 50) return static_cast<int>(filter) - 46;
  if (filter >= 53 && filter <= 60) return static_cast<int>(filter) - 48;
  return 0;
}

char* ExplainEmpty(DataTable* db, DataTable* calculated, int type, bool searching, unsigned filter,
                   unsigned filter2, char special, int set, uint32_t siteUrl, char* out) {
  char* start = out + std::strlen(out);
  PageOut o(start);
  if (!HasRecord(db, calculated, kReport)) return o.Raw("Invalid binary report database (no report record).\n").end();
  if (!HasRecord(db, calculated, kLogFile)) return o.Raw("No log files were detected in the Logs folder.\n").end();

  if (const char* said = LogSentence(db, calculated))
    o.Raw(said);
  else if (const char* memory = MemorySentence(type, set))
    o.Raw(memory);
  else
    WriteTypeSentence(o, db, calculated, type, special, siteUrl);

  // What the sub-report and the page's filters say outweighs the above.
  const AnyEntry* sub = nullptr;
  for (DataTable* table : {db, calculated})
    if (table && !sub) sub = table->Find(0, kSubReport | (FLAG_NUMBER << 8), static_cast<unsigned long>(set));
  int empty_list = 0;  // the user list a filter tests that has nothing in it
  for (unsigned f : {filter, filter2}) {
    const int n = UserFilterNum(f);
    if (n && !empty_list && ListEmpty(UserListKey(n), set)) empty_list = n;
  }
  const char* replaced = nullptr;
  // Visits count when they end, so an incremental run's sub-report may hold
  // entries in open visits only: it has none when it also has no hit time.
  if (sub && sub->set.visits == 0 && sub->set.last_time == 0) {
    replaced = "No log entries were included in this sub-report.\n";
  } else if (searching) {
    replaced = "Search string not found.";
  } else if (filter == 35) {
    replaced = "Nothing was deemed significant.\n";
  } else if (empty_list) {
    replaced = "";
  } else if ((filter == 15 || filter2 == 15) && ListEmpty(cfg::Ads, set)) {
    replaced = "The 'Featured' filter is not configured (on the Details configuration page).\n";
  }
  if (replaced) {
    *start = '\0';
    PageOut r(start);
    if (empty_list) {
      r.Raw("The '")
          .Text(ConfSetStr(UserNameKey(empty_list), set, nullptr))
          .Raw("' filter is not configured (on the Report Filters configuration page).\n");
    } else {
      r.Raw(replaced);
    }
    return r.end();
  }
  if (o.end() == start) o.Raw("No items to display.");
  return o.end();
}

namespace {

bool RuleMatches(const ProblemRule& rule, const char* request) {
  switch (rule.match) {
    case ProblemMatch::kExact: return std::strcmp(request, rule.pattern) == 0;
    case ProblemMatch::kWildcard: return OPatMatch(rule.pattern, request);
    case ProblemMatch::kPrefix: return strncasecmp(request, rule.pattern, std::strlen(rule.pattern)) == 0;
  }
  return false;
}

// The two referrers of one kind with the most hits that point at the request.
struct Referrers {
  const char* name[2] = {nullptr, nullptr};
  uint32_t hits[2] = {0, 0};
};

Referrers TopReferrers(DataTable* table, StringTable* strings, int type, int set, uint32_t request) {
  Referrers top;
  if (!table || !request) return top;
  for (DataHeader* r = table->DTSortType(type, nullptr); r; r = table->ListNext(r)) {
    const PairEntry* pair = reinterpret_cast<const PairEntry*>(r);
    if (r->set != set || (r->flags & (FLAG_KEY2 | FLAG_NUMBER | FLAG_NUMBER2)) != FLAG_KEY2) continue;
    if (pair->key2 != request || pair->count == 0) continue;
    const char* name = strings->Get(r->name);
    if (pair->count > top.hits[0]) {
      top.name[1] = top.name[0], top.hits[1] = top.hits[0];
      top.name[0] = name, top.hits[0] = pair->count;
    } else if (pair->count > top.hits[1]) {
      top.name[1] = name, top.hits[1] = pair->count;
    }
  }
  return top;
}

// Appends one whole fragment to the explanation, or nothing when it does not
// fit, so a cut never leaves a link open.
class Explanation {
 public:
  Explanation(char* end, const char* limit) : at_(end), limit_(limit) {}
  char* end() const { return at_; }
  // A referrer: a link to `url` when it is one that may be linked, its name
  // abbreviated to `width` as the text.
  void Referrer(const char* name, const char* url, int width, const char* close) {
    char fragment[3 * kLinkRoom];
    fragment[0] = '\0';
    PageOut o(fragment, fragment + sizeof fragment);
    const bool link = url && LinkableURL(url);
    if (link) o.Raw("<a href=\"").URL(url).Raw(close);
    // Abbreviate needs 5 * width + 8 bytes; a name is never written cut.
    if (!o.full() && (fragment + sizeof fragment) - o.end() > 5 * width + 16) o.Skip(Abbreviate(o.end(), width, name, -1));
    if (link) o.Raw("</a>");
    if (!o.full()) Raw(fragment);
  }
  void Raw(const char* text) {
    const size_t n = std::strlen(text);
    if (full_ || static_cast<size_t>(limit_ - at_) <= n) {
      full_ = true;
      return;
    }
    std::memcpy(at_, text, n + 1);
    at_ += n;
  }

 private:
  char* at_;           // the NUL that ends the explanation so far
  const char* limit_;  // one past the last byte it may use
  bool full_ = false;  // a fragment did not fit; nothing more is written
};

}  // namespace

char* ExplainProblem(char* out, int size, Report* rep, StringTable* strings, const char* request) {
  *out = '\0';
  if (size < 1) return out;
  if (!request) request = "";
  const int width = rep->clipWidth > 0 ? rep->clipWidth : 70;
  char* end = size > 200 ? WritePathClip(out, request, size - 200, width) : out;
  Explanation e(end, out + size);
  e.Raw("<br>&#160;&#160;&#160;");
  for (const ProblemRule* rule = problem_rules; rule->pattern; rule++) {
    if (!RuleMatches(*rule, request)) continue;
    if (!rule->url) {
      e.Raw(rule->text);
      return e.end();
    }
    char link[kLinkRoom];
    std::snprintf(link, sizeof link, "<a href=\"%s\">%s</A>", rule->url, rule->text);
    e.Raw(link);
    return e.end();
  }

  const uint32_t id = strings && *request ? strings->Find(request) : 0;
  const Referrers local = TopReferrers(rep->table, strings, kBadLink, rep->set, id);
  const Referrers outside = TopReferrers(rep->table, strings, kFailedReferrer, rep->set, id);
  if (outside.name[0] && outside.hits[0] > local.hits[0]) {
    e.Raw("External refer problem:<br>&#160;&#160;&#160;");
    for (int i = 0; i < 2; i++) {
      if (!outside.name[i] || (i == 1 && uint64_t{outside.hits[1]} * 2 <= outside.hits[0])) break;
      if (i == 1) e.Raw("<br>&#160;&#160;&#160;");
      e.Referrer(outside.name[i], outside.name[i], width, "\">");
    }
    return e.end();
  }
  if (!local.name[0]) {
    e.Raw(std::strchr(request, '#') ? "'#' is not a valid character in URLs" : "No information available");
    return e.end();
  }
  const char* site = strings && rep->siteUrl ? strings->Get(rep->siteUrl) : "";
  e.Raw("Local refer problem:<br>&#160;&#160;&#160;");
  for (int i = 0; i < 2; i++) {
    if (!local.name[i] || (i == 1 && uint64_t{local.hits[1]} * 2 <= local.hits[0])) break;
    if (i == 1) e.Raw("<br>&#160;&#160;&#160;");
    char url[2 * kLinkRoom];
    const bool rooted = local.name[i][0] == '/';
    if (rooted) std::snprintf(url, sizeof url, "%s%s", site, local.name[i]);
    e.Referrer(local.name[i], rooted ? url : nullptr, width,
               i == 1 && rep->embedded ? "\" rel=\"nofollow\">" : "\">");
  }
  return e.end();
}
