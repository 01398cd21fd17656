/*
 * Decides which records of a report table are shown. IsFilter is the main path: it drops records
 * of another sub-report and proxy members, runs up to three numbered filters through SubFilter and
 * Keeps, then applies the drill-down choice in Selected. The sense flips along the way: Keeps,
 * Selected, FilterSelect and MatchSet answer true to keep a record, while IsFilter, SubFilter and
 * SearchMatch answer true to leave it out. Strings and related records come from CurStrings and
 * CurTable, so those must belong to the table that holds the record.
 */
#include "server/filters.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/dates.h"
#include "common/pattern.h"
#include "common/text.h"
#include "config/config.h"
#include "config/flatview.h"
#include "config/translate.h"
#include "config/vocabulary.h"
#include "database/datatable.h"
#include "database/sortkeys.h"
#include "database/strtable.h"
#include "database/trend.h"
#include "process/browsers.h"
#include "process/cleaners.h"
#include "process/domains.h"
#include "server/classify.h"
#include "server/geoip.h"
#include "server/namekeys.h"
#include "server/reptabs.h"

namespace {

// Translation kinds the selections read.
constexpr int kTranDomainRegion = 100;
constexpr int kTranIndexer = 114;

// The Hits counters, after the second key when there is one.
int CountBase(const DataHeader* r) { return (r->flags & FLAG_KEY2) ? 16 : 12; }
// A second key pushes the counter four bytes further on, to byte 16 instead of 12, so reading at a
// fixed offset would take the wrong word for one of the two layouts.
uint32_t HitsOf(const DataHeader* r) { return RecordWord(r, CountBase(r)); }
// Errors: only the types with the Hits counters have them.
uint32_t ErrorsOf(const DataHeader* r) {
  // A record with a second key always answers 0 here, so the filters that require errors (4, 6, 25
  // and 26) drop every such record.
  if (r->flags & FLAG_KEY2 || !DTHasHits(r->type)) return 0;
  return RecordWord(r, 24);
}

bool IsRequestKind(const DataHeader* r) { return r->type == kRequest || r->type == kRequestHistory; }

// The page kind of a Request or Request History record: 1 page, 2 graphic,
// 4 download, 8 other.
unsigned PageKind(const AnyEntry* r) {
  if (r->h.type == kRequest) return r->file.file_flags & 0xF;
  return r->history.req_flags & 0xF;
}

// The referrer kind, or -1 for a record that is no Referrer.
int RefKind(const AnyEntry* r) { return r->h.type == kReferrer ? r->refer.ref_kind : -1; }
// RefKind gives -1 for other record types, so they pass; only Referrer records of kind 0 or 1
// fail.
bool NotLocalRef(const AnyEntry* r) { return RefKind(r) < 0 || RefKind(r) >= 2; }

// Id 0, an absent string table and a missing string all become "", so callers can compare the
// result without a null test.
const char* StringOf(uint32_t id) {
  StringTable* st = CurStrings();
  const char* text = st && id ? st->Get(id) : nullptr;
  return text ? text : "";
}

// Hits of the kind wanted, for records without a second key.
bool HitsOfKind(const AnyEntry* r, bool (*wanted)(unsigned kind)) {
  // Having no hits fails before the kind is looked at. Records that are not requests have no page
  // kind, so for them any hit is enough.
  if (!HitsOf(&r->h)) return false;
  return !IsRequestKind(&r->h) || wanted(PageKind(r));
}

bool ExtOn(int set, int key, const char* name) { return MatchList(set, key, FigureExtension(name)); }

// Values below 1 become 5, so the callers' casts to unsigned never see a negative number.
int FilterN(int set) {
  const int32_t n = CFGLong(cfg::FilterN, set);
  return n < 1 ? 5 : n;
}

bool NonPage(const AnyEntry* r, int set, const char* name, const char* second) {
  // With a second key, the first name must be neither a page nor in parentheses and the second
  // must be a page. Without one, the record's own page kind decides.
  if (r->h.flags & FLAG_KEY2)
    return !ExtOn(set, cfg::PageExt, name) && name[0] != '(' && ExtOn(set, cfg::PageExt, second);
  return HitsOfKind(r, [](unsigned k) { return k != 1; });
}

bool IsEngine(const char* host) { return SrchEngTran(host) != nullptr; }

// The host a search-engine selection looks at.
const char* EngineHost(const AnyEntry* r, const char* name, bool fromName) {
  // A Referrer is judged by its stored domain, because its name need not be a bare host.
  if (!fromName && r->h.type == kReferrer) return StringOf(r->refer.ref_domain);
  return name;
}

// The start and the last second of a time-period record's period, false for a
// record that is no whole period.
bool PeriodOf(const DataHeader* r, uint32_t* start, uint32_t* last) {
  // The bounds are worked out in 64 bits, so a large period number cannot wrap around before the
  // range test at the end.
  const uint32_t n = r->name;
  uint64_t from, to;
  switch (r->type) {
    case kHour: from = uint64_t{n} * 3600; to = from + 3600; break;
    case kDay: from = uint64_t{n} * 86400; to = from + 86400; break;
    case kWeek: {
      // Weeks are numbered as processing numbers them: week n holds day
      // 7n - 4 + Week1Day (days since 1970) as its first.
      const int64_t day = int64_t{7} * n - 4 + CFGLong(cfg::Week1Day, 0);
      // With Week1Day 0, week 1 starts on day 3, which is 4 January 1970, while week 0 would start
      // on day -4 and has no valid start.
      if (day < 0) return false;
      from = static_cast<uint64_t>(day) * 86400;
      to = from + 604800;
      break;
    }
    case kQuarter: {
      // The number counts quarters from 1900: 401 is year 2000, quarter 1, so April up to 1 July.
      // Months count from 0, and the last quarter asks MakeGMT for month 12, which has to mean
      // January of the next year. The month case below relies on the same carry.
      const int year = 1900 + static_cast<int>(n / 4), quarter = static_cast<int>(n % 4);
      from = MakeGMT(year, quarter * 3, 1, 0, 0, 0);
      to = MakeGMT(year, quarter * 3 + 3, 1, 0, 0, 0);
      break;
    }
    case kMonth: {
      const int year = 1900 + static_cast<int>(n / 12), month = static_cast<int>(n % 12);
      from = MakeGMT(year, month, 1, 0, 0, 0);
      to = MakeGMT(year, month + 1, 1, 0, 0, 0);
      break;
    }
    case kYear:
      from = MakeGMT(1900 + static_cast<int>(n), 0, 1, 0, 0, 0);
      to = MakeGMT(1901 + static_cast<int>(n), 0, 1, 0, 0, 0);
      break;
    default:
      return false;
  }
  if (to <= from || to > 0xFFFFFFFFull) return false;
  *start = static_cast<uint32_t>(from);
  *last = static_cast<uint32_t>(to - 1);
  return true;
}

// Filter 29: a time period passes when the set's data covers it whole.
bool CompletePeriod(const DataHeader* r, int set) {
  // Records without a period, and sets whose sub-report record cannot be found, pass, since there
  // is nothing to measure them against.
  uint32_t start, last;
  if (!PeriodOf(r, &start, &last)) return true;
  DataTable* table = CurTable();
  const AnyEntry* sub = table ? table->Find(0, kSubReport | (FLAG_NUMBER << 8), static_cast<unsigned long>(set)) : nullptr;
  if (!sub) return true;
  // Both ends are inclusive. Day 10 runs from 864000 to 950399, so it passes only if the data
  // starts by 864000 and reaches at least 950399.
  return start >= sub->set.first_time && last <= sub->set.last_time;
}

// Filter 27: the log the record came from is one of the sub-report's folders.
bool InSubReport(const AnyEntry* r, int set) {
  // Whenever the folder cannot be determined the record stays: folders not in use, no log entry
  // found, or no folder name. A log file record is tested itself; any other record finds its log
  // through its own set number.
  if (!CFGLong(cfg::UseFolder, set)) return true;
  const AnyEntry* log = r;
  if (r->h.type != kLogFile) {
    DataTable* table = CurTable();
    log = table ? table->Find(1, kLogFile | (FLAG_NUMBER << 8), r->h.set) : nullptr;
  }
  if (!log || !log->log.folder1) return true;
  const char* folder = StringOf(log->log.folder1);
  return !folder[0] || MatchList(set, cfg::SServList, folder);
}

// True when numbered filter n keeps the record.
bool Keeps(const AnyEntry* r, int set, unsigned n) {
  const DataHeader* h = &r->h;
  char nb[16], sb[16];
  const char* name = RecordName(h, nb);
  // RecordName may hand out a HostName buffer; the second name takes the other.
  const char* second = RecordSecondName(h, sb);
  const uint32_t hits = HitsOf(h), errors = ErrorsOf(h);
  const bool key2 = h->flags & FLAG_KEY2;
  switch (n) {
    case 0: return true;
    case 1:
      // For records with two keys the first name's extension stands in for the page kind, and a
      // name in parentheses counts as a page here but never as a graphic in filter 8.
      if (key2) return ExtOn(set, cfg::PageExt, name) || name[0] == '(';
      return HitsOfKind(r, [](unsigned k) { return k == 1; });
    case 2: return HitsOfKind(r, [](unsigned k) { return k == 4; });
    case 3: return hits > 1 && NotLocalRef(r);
    case 4: return errors > 0;
    case 5: return hits > 0;
    case 6: return errors > 0 && hits == 0;
    case 7: return NotLocalRef(r);
    case 8:
      if (key2) return ExtOn(set, cfg::GraphicsExt, name) && name[0] != '(';
      return HitsOfKind(r, [](unsigned k) { return k == 2; });
    case 9: return HitsOfKind(r, [](unsigned k) { return k == 8; });
    case 10: return HitsOfKind(r, [](unsigned k) { return k != 2; });
    case 11: return RefKind(r) == 1 && hits > 1;
    case 12:
      // A numeric name is an address that was never turned into text, so it fails along with the
      // two placeholder names.
      return !(h->flags & FLAG_NUMBER) && std::strcmp(name, "(Unresolved)") != 0 &&
             std::strcmp(name, "(Unknown)") != 0;
    case 13: return hits >= static_cast<uint32_t>(FilterN(set)) && NotLocalRef(r);
    case 14: return name[0] != '(';
    case 15: return MatchList(set, cfg::Ads, name);
    case 16: return h->type == kHost && (r->host.host_flags & HOST_ROBOTS_TXT);
    case 19: return DTHijackCount(h) > 0;
    case 20: return hits > 2;
    case 21: return MatchList(set, cfg::Goal, name);
    // The type test must come first, because the reload counter exists only in the layout these
    // two types share.
    case 22: return (h->type == kRequest || h->type == kDirectory) && r->file.reloads > 0 && hits > 0;
    case 23: return DTGoal1Count(h) > 0;
    case 24:
    case 33: return NonPage(r, set, name, second);
    case 25: return errors > 1 && NotLocalRef(r);
    case 26: return errors > 0 && (RefKind(r) < 0 || RefKind(r) == 1);
    case 27: return InSubReport(r, set);
    case 29: return CompletePeriod(h, set);
    case 32:
    case 36:
    case 51:
    case 67: return true;  // structural: the page engine reads them
    case 34:
    case 37: {
      // These two filters split the same records: 37 keeps the search engines and 34 the rest.
      // Both need at least two hits, and a Referrer must also be of kind 2 or higher.
      if (hits <= 1) return false;
      bool engine;
      if (h->type == kReferrer) {
        if (RefKind(r) < 2) return false;
        engine = IsEngine(StringOf(r->refer.ref_domain));
      } else {
        engine = IsEngine(name);
      }
      return n == 37 ? engine : !engine;
    }
    case 35:
      // The size test guards the read after it: the history is touched only when the record is
      // long enough to hold it.
      return HasHist(h->type) && DTItemSize(h) >= 36 + static_cast<int>(sizeof(HitHistory)) &&
             InterestHist(r->ext.history) != 0;
    case 38: return DTGoal1Count(h) >= static_cast<uint32_t>(FilterN(set));
    case 52: return CFGTranNil(kTranIndexer, name) != nullptr;
    case 61:
      // A browser record with no robot string reads as "", which differs from "(None)", so it
      // passes 61 and fails 62.
      if (h->type == kBrowser) return std::strcmp(StringOf(r->browser.robot), "(None)") != 0;
      return std::strstr(name, "Robots") != nullptr;
    case 62:
      if (h->type == kBrowser) return std::strcmp(StringOf(r->browser.robot), "(None)") == 0;
      return std::strstr(name, "Robots") == nullptr;
    case 63: return MatchList(set, cfg::GoalTwo, name);
    case 64: return DTGoal2Count(h) > 0;
    case 65: return DTGoal2Count(h) >= static_cast<uint32_t>(FilterN(set));
    case 66: return !SLDNotISP(name);
    // Two filter numbers can share one user list and differ only in the name tested: 39 and 49
    // both map to list 3, the first for the name and the second for the second name. A number with
    // no list is reported and keeps the record.
    default: break;
  }
  // The user lists: 17, 18 and 39 to 48 test the name, 30, 31 and from 49 on the second name.
  if (const int list = UserFilterNum(n)) return MatchList(set, UserListKey(list), n == 30 || n == 31 || n >= 49 ? second : name);
  std::printf("Invalid filter type (%u)!\n", n);
  return true;
}

// A search-engine name that begins with the text as a whole entry.
bool EngineLeads(const char* host, const char* text) {
  // The text must end where the engine's name ends or at a comma: "Foo" matches "Foo" and
  // "Foo,Web" but not "Foobar".
  const char* engine = SrchEngTran(host);
  if (!engine) return false;
  const size_t length = std::strlen(text);
  return std::strncmp(engine, text, length) == 0 && (engine[length] == '\0' || engine[length] == ',');
}

// Null on either side means no match, so the lookups in Selected can pass their results straight
// in.
bool Equal(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The GeoIP answer for a numeric name, or the stand-in for a text name.
const char* GeoOf(const DataHeader* h, int detail, const char* none) {
  if (!(h->flags & FLAG_NUMBER)) return none;
  const char* answer = GeoIP(h->name, detail);
  return answer ? answer : none;
}

// True when the drill-down selection keeps the record.
bool Selected(const AnyEntry* r, int kind, unsigned long key, const char* text) {
  const DataHeader* h = &r->h;
  char nb[16];
  const char* name = RecordName(h, nb);
  switch (kind) {
    case 1:
      if (!IsStrLead(text, name)) return false;
      // Selecting "/" keeps only top-level names: "/a.html" stays and "/docs/a.html" goes. The
      // empty-name test keeps name + 1 inside the string.
      return std::strcmp(text, "/") != 0 || !name[0] || !std::strchr(name + 1, '/');
    case 2: return h->type == kReferrer && r->refer.ref_domain == key;
    case 3: return h->set == std::strtoul(text, nullptr, 10);
    case 4:
    // Kinds 4 to 7 compare a raw word at byte 40 or 36 without looking at the type, so the kind
    // must suit the records being listed.
    case 7: return RecordWord(h, 40) == key;
    case 5:
    case 6: return RecordWord(h, 36) == key;
    case 8: return h->type == kRequest && r->file.ext == key;
    case 9: return Equal(SrchEngTran(EngineHost(r, name, false)), text);
    case 10: return IsStrLead(text, name);
    case 11: return Equal(CFGTran(kTranDomainRegion, name), text);
    case 12: return h->type == kBrowser && Equal(BrowserSimple(&r->browser, CurStrings()), text);
    case 13: return Equal(PlatformSimple(name), text);
    case 14: return Equal(BrowserVersion(name), text);
    case 15: return Equal(GeoOf(h, 1, "a9"), text);
    // The number flag is tested because an address could have the same value as a string id.
    case 16: return !(h->flags & FLAG_NUMBER) && h->name == key;
    case 17: return Equal(GeoOf(h, 2, "a9"), text);
    case 18: return (h->flags & FLAG_KEY2) && r->h2.key2 == key;
    case 19: return EngineLeads(EngineHost(r, name, false), text);
    case 20: return Equal(SrchEngTran(name), text);
    case 21: return EngineLeads(name, text);
    case 22: {
      if (h->type != kAgent) return false;
      char label[kBlendLabelSize];
      int platform_class = 0;
      return BlendBrowPlat(StringOf(r->agent.browser), StringOf(r->agent.platform), label, &platform_class) &&
             Equal(label, text);
    }
    case 23: {
      char sld[kSLDSize];
      SLDfromURL(sld, name);
      return Equal(sld, text);
    }
    case 24: return Equal(GeoOf(h, 3, "Unknown"), text);
    default: return true;
  }
}

}  // namespace

// The first item that decides wins, so order matters: an excluding item placed before an including
// one rejects a text that both match. A list that runs out undecided, or is empty, does not match.
bool MatchList(int set, int key, const char* text) {
  if (!text) text = "";
  for (int i = 0;; i++) {
    const char* item = CFGList(key, set, i);
    if (!item) return false;
    if (int decided = FlItemMatch(item, text)) return decided > 0;
  }
}

bool SubFilter(const AnyEntry* record, int set, unsigned n) { return !Keeps(record, set, n); }

bool IsFilter(const AnyEntry* record, int set, unsigned filter, unsigned filter2, unsigned filter3,
              int kind, unsigned long key, const char* text) {
  const DataHeader* h = &record->h;
  // Parse errors, service gaps and log files are not tied to one sub-report here, so their set
  // number is not compared.
  if (h->type != kParseError && h->type != kServerDown && h->type != kLogFile && h->set != set) return true;
  if (h->type == kHost && (record->host.host_flags & HOST_PROXY_MEMBER)) return true;
  for (unsigned n : {filter, filter2, filter3})
    if (n && SubFilter(record, set, n)) return true;
  // Empty text switches the drill-down off even for kinds that compare only the key, so callers
  // must pass some text with those too.
  if (!text || !text[0] || kind <= 0 || kind > kSelectionKinds) return false;
  return !Selected(record, kind, key, text);
}

// The callback form of IsFilter with the answer reversed: nonzero keeps the record. filterKey must
// point to a FilterKey.
unsigned char FilterSelect(DataHeader* record, void* filterKey) {
  const FilterKey* k = static_cast<const FilterKey*>(filterKey);
  return !IsFilter(reinterpret_cast<const AnyEntry*>(record), static_cast<int>(k->set), k->filter, k->filter2,
                   k->filter3, static_cast<int>(k->kind), k->key, k->text);
}

unsigned char MatchSet(DataHeader* record, void* set) { return record->set == *static_cast<const int*>(set); }

// True means the record is left out. A plain pattern leaves out the names that do not match, and a
// leading '~' leaves out those that do.
bool SearchMatch(const AnyEntry* record, const char* pattern, int useName) {
  if (!pattern) pattern = "";
  bool negate = false;
  if (*pattern == '~') {
    negate = true;
    pattern++;
  }
  const DataHeader* h = &record->h;
  char nb[16];
  const char* text;
  // This returns before the pattern is used, so '~' does not bring numeric records back. Hosts are
  // exempt because their address can be written as text.
  if ((h->flags & FLAG_NUMBER) && h->type != kHost) return true;  // numbers are never searched
  if (h->type == kHost && (h->flags & FLAG_NUMBER))
    text = HostName(h->name, 1);
  else if ((h->flags & FLAG_KEY2) && !useName)
    text = RecordSecondName(h, nb);
  else
    text = RecordName(h, nb);
  const bool match = PatEasyMatch(pattern, text);
  return negate ? match : !match;
}
