/*
 * Turns a report definition into a sorted list of rows and walks that list. Where the rows are not
 * stored records, BuildCalcReport swaps the caller's tables for temporary ones in a memory pool,
 * merges source records into them and hands back the originals as the saved pair. NextRec,
 * PairGroupSize and CalcTotalMax then work on the result through two table pointers kept per
 * thread, so a thread can have one build open at a time. ReleaseCalcReport ends it, puts the
 * caller's tables back and makes the rows invalid.
 */
#include "server/calcreport.h"

#include <algorithm>
#include <memory>

#include <cstdio>
#include <cstring>

#include "common/errqueue.h"
#include "common/numbers.h"
#include "common/pool.h"
#include "common/text.h"
#include "config/cfgdesc.h"
#include "config/config.h"
#include "config/translate.h"
#include "config/vocabulary.h"
#include "database/datatable.h"
#include "database/hitcounters.h"
#include "database/merge.h"
#include "database/sortkeys.h"
#include "database/strtable.h"
#include "process/browsers.h"
#include "process/cleaners.h"
#include "process/domains.h"
#include "server/classify.h"
#include "server/codetables.h"
#include "server/filters.h"
#include "server/geoip.h"
#include "server/namekeys.h"
#include "server/repdef.h"

namespace {

// Packs the flags above the low byte that holds the type, the form Insert and Find take for
// records keyed by a number: flags 1 with type 5 give 261.
constexpr int TW(int type, int flags) { return flags * 256 + type; }

// The tables the last build on this thread made its rows in, and the table
// its pair records live in, for NextRec.
thread_local DataTable* rows_table = nullptr;
// Stays null when PairGroup did not run, which NextRec and PairGroupSize take as a list without
// nested pair records.
thread_local DataTable* pair_table = nullptr;

// Every type with a history keeps it right after the counters.
HitHistory* HistoryOf(AnyEntry* r) { return &r->ext.history; }

// Types whose records carry two keys and one count. The types 32 to 42 lie between the two ranges
// and do not belong.
bool IsPairType(int type) { return (type >= 27 && type <= 31) || (type >= 43 && type <= 45); }

// The format must hold exactly one %s, as text is the only argument; a longer message is cut to
// the slot size.
void Queue(const char* format, const char* text) {
  std::snprintf(ErrStr(), kErrSlotSize, format, text);
}

void OutOfMemory() { std::snprintf(ErrStr(), kErrSlotSize, "Out of memory creating report!"); }

// One build's state: the caller's outputs and what the steps share.
struct Build {
  Report* rep;
  // The tables are references, so a step that exchanges them changes the caller's own variables.
  // ReleaseCalcReport depends on that to find what to delete and what to restore.
  DataTable*& dt;
  StringTable*& st;
  DataTable*& saved_dt;
  StringTable*& saved_st;
  void*& pool;
  FilterKey& key;
  unsigned long& sub_id;
  char* scratch;
  int week1day;
  bool failed = false;

  // Makes the temporary tables current, keeping the caller's as the saved
  // ones; own_strings false shares the caller's string table.
  void MakeTemporary(bool own_strings, bool intern_sub) {
    // There is room for one exchange only: a second call in the same build would overwrite the
    // saved pointer to the caller's table. Select the source records before calling this, and walk
    // them through a pointer taken earlier, because dt means the temporary table from here on.
    saved_dt = dt;
    pool = MPNew();
    if (own_strings) {
      saved_st = st;
      st = new StringTable(pool);
    }
    dt = new DataTable(pool, *st);
    Set_ST(dt, st);
    // String ids belong to one string table. The sub-key therefore has to be interned again in the
    // new strings before finished rows can be compared with it.
    if (intern_sub && key.kind && key.text[0]) {
      key.key = st->Insert(key.text);
      sub_id = key.key;
    }
  }
  // The temporary record of the report's set named `text` (interned in the
  // current strings), with the source merged in; null after a failure.
  AnyEntry* Merge(AnyEntry* source, const char* text) {
    // Insert finds or creates, so sources that map to the same text add up in one row. A text that
    // gets id 0 yields null without setting failed: the caller drops that source and goes on,
    // while a failed row insert ends the build.
    const uint32_t id = st->Insert(text);
    AnyEntry* row = id ? dt->Insert(rep->set, source->h.type, id) : nullptr;
    if (!row) {
      if (id) OutOfMemory(), failed = true;
      return nullptr;
    }
    EntrySum(row, source, week1day);
    return row;
  }
  // Like Merge, but the row is keyed by the number itself, so no string is interned and every null
  // means failure.
  AnyEntry* MergeNumber(AnyEntry* source, uint32_t number) {
    AnyEntry* row = dt->Insert(rep->set, TW(source->h.type, FLAG_NUMBER), number);
    if (!row) {
      OutOfMemory(), failed = true;
      return nullptr;
    }
    EntrySum(row, source, week1day);
    return row;
  }
};

// The source records of one type, filtered but unsorted, from the caller's table.
DataHeader* Select(DataTable* dt, int type, FilterKey& key) {
  return dt->SortSelect(type, nullptr, FilterSelect, &key);
}

const char* NameOf(StringTable* st, const DataHeader* r) { return st->Get(r->name); }

// The merged fields that name strings of the caller's table mean nothing in a
// temporary string table, so rows made from other records' strings drop them.
void ClearFileStrings(AnyEntry* r) {
  r->file.ext = 0;
  r->file.alias = 0;
}

// --- Specials ---

bool RunSpecial(Build& b, int type) {
  Report* rep = b.rep;
  const char special = rep->special;
  // Both are taken before MakeTemporary redirects b.st and b.dt; source records and their names
  // must still be read through these.
  StringTable* held_st = b.st;
  DataTable* held = b.dt;
  // Formats in two stages: the doubled percent sign survives the first as %s, so for 'A' Queue
  // receives "Invalid type (%s) for special 'A'!" and fills in the type name.
  auto wrong = [&]() {
    char format[64];
    std::snprintf(format, sizeof format, "Invalid type (%%s) for special '%c'!", special);
    Queue(format, CFGTypeName(type));
    return false;
  };
  switch (special) {
    case 'A': {
      if (type != kAgent) return wrong();
      DataHeader* src = Select(held, kAgent, b.key);
      b.MakeTemporary(true, false);
      for (; src && !b.failed; src = held->ListNext(src)) {
        AgentEntry* a = reinterpret_cast<AgentEntry*>(src);
        // Class 4 stands if BlendBrowPlat does not set another.
        int klass = 4;
        if (!BlendBrowPlat(held_st->Get(a->browser), held_st->Get(a->platform), b.scratch, &klass))
          continue;
        const uint32_t id = b.st->Insert(b.scratch);
        AnyEntry* row = id ? b.dt->Insert(rep->set, kAgent, id) : nullptr;
        if (!row) return OutOfMemory(), b.failed = true;
        row->agent.visits += a->visits;
        // The five class words from the hits on: hits, pages, downloads,
        // errors and bytes.hi, the byte total's first word (Others).
        uint32_t* words = &row->agent.hits.hits;
        // Keeps the index inside the five words; any other value would write outside them. An
        // agent with 7 visits in class 1 adds 7 to the pages word.
        if (klass < 0 || klass > 4) klass = 4;
        words[klass] += a->visits;
      }
      return true;
    }
    case 'B':
    case 'V': {
      if (type != kBrowser) return wrong();
      DataHeader* src = Select(held, kBrowser, b.key);
      b.MakeTemporary(true, false);
      for (; src && !b.failed; src = held->ListNext(src)) {
        AnyEntry* e = reinterpret_cast<AnyEntry*>(src);
        const char* name = special == 'B' ? BrowserSimple(&e->browser, held_st)
                                          : BrowserVersion(NameOf(held_st, src));
        StrCopy(b.scratch, name, 512);
        // One row can gather many browser records, so it keeps no robot value from any of them.
        if (AnyEntry* row = b.Merge(e, b.scratch)) row->browser.robot = 0;
      }
      return true;
    }
    case 'P': {
      if (type != kPlatform) return wrong();
      DataHeader* src = Select(held, kPlatform, b.key);
      b.MakeTemporary(true, false);
      for (; src && !b.failed; src = held->ListNext(src)) {
        StrCopy(b.scratch, PlatformSimple(NameOf(held_st, src)), 512);
        b.Merge(reinterpret_cast<AnyEntry*>(src), b.scratch);
      }
      return true;
    }
    case 'L': {
      if (type != kLanguage) return wrong();
      DataHeader* src = Select(held, kLanguage, b.key);
      b.MakeTemporary(true, false);
      for (; src && !b.failed; src = held->ListNext(src)) {
        char code[8];
        StrCopy(code, NameOf(held_st, src), sizeof code);
        // Shortens a code such as "en-us" to "en" for the second lookup, which is tried only when
        // the full code has no translation. Testing the first two characters keeps the third index
        // inside the string.
        if (code[0] && code[1] && code[2] == '-') code[2] = 0;
        const char* name = CFGTranNil(98, NameOf(held_st, src));
        if (!name) name = CFGTranNil(98, code);
        StrCopy(b.scratch, name ? name : "(Unknown)", 512);
        // Cuts a trailing qualifier, so "English (British)" is merged under "English" with the
        // other variants.
        if (char* cut = std::strstr(b.scratch, " (")) *cut = 0;
        b.Merge(reinterpret_cast<AnyEntry*>(src), b.scratch);
      }
      return true;
    }
    case 'Q': {
      if (type != kHour && type != kHourDay) return wrong();
      DataHeader* src = Select(held, type, b.key);
      // The rows are keyed by numbers, so the caller's string table can stay in use.
      b.MakeTemporary(false, false);
      for (; src && !b.failed; src = held->ListNext(src)) {
        // Rounds down to the start of a block of six. For kHour, 12 to 17 all give 12. The
        // kHourDay names are shifted by one around the division, so 13 to 18 all give 13.
        const uint32_t n = type == kHour ? src->name / 6 * 6 : (src->name - 1) / 6 * 6 + 1;
        b.MergeNumber(reinterpret_cast<AnyEntry*>(src), n);
      }
      return true;
    }
    case 'G':
    case 'R':
    case 'g':
    case 'h': {
      if (type != kHost) return wrong();
      GeoIPLoad();
      bool resolved_only = false;
      if (special == 'G') {
        // Filter 12 is taken out of the key and applied in the loop instead: hosts stored by name,
        // and addresses whose lookup begins with "--", are then left out.
        for (uint32_t* f : {&b.key.filter, &b.key.filter2, &b.key.filter3})
          if (*f == 12) *f = 0, resolved_only = true;
      }
      const uint32_t kind = b.key.kind;
      // For 'G', 'g' and 'h' the sub-key names a result of the grouping and not a host. It is
      // lifted while the hosts are selected and put back to judge the finished rows.
      if (special != 'R') b.key.kind = 0;
      DataHeader* src = Select(held, kHost, b.key);
      b.key.kind = kind;
      b.MakeTemporary(true, special != 'R');
      // Returning here leaves the temporary table empty, so the report has no rows with these
      // editions.
      if (special == 'h' && GeoIPEdition() <= 2) return true;
      for (; src && !b.failed; src = held->ListNext(src)) {
        const bool numeric = src->flags & FLAG_NUMBER;
        const char* name = nullptr;
        if (special == 'G') {
          if (numeric) {
            name = GeoIP(src->name, 1);
            if (resolved_only && name && std::strncmp(name, "--", 2) == 0) continue;
          } else if (!resolved_only) {
            // Hosts stored by name have no address to look up and share one row.
            name = "a9";
          }
        } else if (special == 'R') {
          name = CFGTran(100, numeric ? GeoIP(src->name, 1) : "--");
        } else if (numeric) {
          name = GeoIP(src->name, special == 'g' ? 2 : 3);
          // Lets through only names shaped like "US-CA", with a hyphen in third place. The length
          // has to be tested before that character is read.
          if (special == 'g' && (!name || std::strlen(name) < 3 || name[2] != '-')) continue;
        }
        if (!name || !*name) continue;
        StrCopy(b.scratch, name, 512);
        if (AnyEntry* row = b.Merge(reinterpret_cast<AnyEntry*>(src), b.scratch))
          row->host.domain = 0;
      }
      return true;
    }
    case 'e': {
      if (type == 103) return true;  // the search-engine type applies it
      if (type != kReferrerHistory) return wrong();
      // The histories are brought to the set's last time before any are merged; without a last
      // time the step is skipped.
      if (rep->setEntry && rep->setEntry->last_time)
        NormAll(held, rep->set, kReferrerHistory, rep->setEntry->last_time, b.week1day);
      DataHeader* src = Select(held, kReferrerHistory, b.key);
      b.MakeTemporary(true, true);
      for (; src && !b.failed; src = held->ListNext(src)) {
        const char* engine = SrchEngTran(NameOf(held_st, src));
        if (!engine) continue;
        StrCopy(b.scratch, engine, 512);
        // Drops everything from the first comma, so "Engine,de" and "Engine" meet in one row.
        if (char* comma = std::strchr(b.scratch, ',')) *comma = 0;
        b.Merge(reinterpret_cast<AnyEntry*>(src), b.scratch);
      }
      return true;
    }
    case 'D': {
      if (type != kFailedReferrer) return wrong();
      DataHeader* src = held->SortSelect(kFailedReferrer, ByULName, FilterSelect, &b.key);
      b.MakeTemporary(true, true);
      for (; src && !b.failed; src = held->ListNext(src)) {
        SLDfromURL(b.scratch, NameOf(held_st, src));
        if (!b.scratch[0]) continue;
        const uint32_t id = b.st->Insert(b.scratch);
        AnyEntry* row = id ? b.dt->Insert(rep->set, kFailedReferrer, id) : nullptr;
        if (!row) return OutOfMemory(), b.failed = true;
        // These rows are parents without pair records. Their total goes into key2, the field
        // PairGroup also uses for a parent's total: two referrers of one domain with counts 4 and
        // 6 leave 10.
        row->pair.key2 += reinterpret_cast<AnyEntry*>(src)->pair.count;
      }
      rep->nestedRows = 1;
      return true;
    }
    case 'C': {
      if (type != kRequestCGIArg) return wrong();
      // The raw arguments are read with a copy of the key that has no filters and no sub-key. The
      // real key stays intact for PairGroup, which applies it to the pairs made here.
      FilterKey all = b.key;
      all.filter = all.filter2 = all.filter3 = all.kind = 0;
      DataHeader* src = Select(held, kRequestCGIArg, all);
      b.MakeTemporary(true, true);
      for (; src && !b.failed; src = held->ListNext(src)) {
        StrCopy(b.scratch, CFGDispTran(rep->set, kRequestCGIArg, NameOf(held_st, src)), 512);
        char* eq = std::strchr(b.scratch, '=');
        // Splits "a=b" into name "a" and second key "b". Arguments without an equals sign, without
        // a name or without a value ("a", "=b", "a=") make no pair.
        if (!eq || eq == b.scratch || !eq[1]) continue;
        *eq = 0;
        Data2Header k{};
        k.set = static_cast<uint16_t>(rep->set);
        // The pairs are stored under this type because PairGroup selects exactly it for special
        // 'C'.
        k.type = kInternalReferrer;
        k.flags = FLAG_KEY2;
        k.name = b.st->Insert(b.scratch);
        k.key2 = b.st->Insert(eq + 1);
        AnyEntry* row = k.name && k.key2 ? b.dt->Insert(&k) : nullptr;
        if (!row) return OutOfMemory(), b.failed = true;
        row->pair.count += reinterpret_cast<AnyEntry*>(src)->pair.count;
      }
      return true;
    }
    case 'M':
      return true;  // handled before the dispatch: it changes the type
    default:
      return false;
  }
}

// --- Calculated types ---

void SubReportList(Build& b) {
  Report* rep = b.rep;
  DataTable* held = b.dt;
  const int report_type = rep->type;
  b.MakeTemporary(true, true);
  const int sets = CFGNumSets();
  if (sets < 1) return;
  // Indexed by sub-report number from 1, hence the extra slot. The trailing parentheses zero the
  // array, and 0 marks a sub-report that is not listed.
  std::unique_ptr<uint32_t[]> names(new uint32_t[sets + 1]());
  for (DataHeader* r = held->DTSortType(kSubReport, nullptr); r; r = held->ListNext(r)) {
    const int s = static_cast<int>(r->name);
    if (s < 1 || s > sets || CFGLong(cfg::SiteDisable, s)) continue;
    // Without admin, a sub-report is listed only if each login part it has set equals that of the
    // report being viewed. A part left empty does not restrict the listing.
    if (!rep->admin) {
      const char* name = CFGStr(cfg::ReportName, s);
      const char* pass = CFGStr(cfg::ReportPass, s);
      const char* own_name = CFGStr(cfg::ReportName, rep->set);
      const char* own_pass = CFGStr(cfg::ReportPass, rep->set);
      if (name && *name && std::strcmp(name, own_name ? own_name : "") != 0) continue;
      if (pass && *pass && std::strcmp(pass, own_pass ? own_pass : "") != 0) continue;
    }
    names[s] = b.st->Insert(b.saved_st->Get(reinterpret_cast<SetEntry*>(r)->site_name));
  }
  // Titles key the rows, so equal ones would merge. Going down from the last number compares each
  // title with earlier ones that are still unaltered: three sub-reports named "Shop" become
  // "Shop", "Shop (#2)" and "Shop (#3)".
  for (int s = sets; s >= 2; --s) {
    if (!names[s]) continue;
    const char* text = b.st->Get(names[s]);
    for (int t = s - 1; t >= 1; --t) {
      if (names[t] && std::strcmp(b.st->Get(names[t]), text) == 0) {
        char title[520];
        // Cutting the text at 503 characters leaves 16 for the suffix, so the number and its
        // closing bracket always fit.
        std::snprintf(title, sizeof title, "%.503s (#%d)", text, s);
        names[s] = b.st->Insert(title);
        break;
      }
    }
  }
  // The row type is also written to rep->type, because CalcType returns that field to
  // BuildCalcReport when this function is done.
  const int row_type = report_type == 104 ? kDomain : kYear;
  rep->type = row_type;
  for (DataHeader* r = held->DTSortType(row_type, nullptr); r && !b.failed; r = held->ListNext(r)) {
    if (r->set < 1 || r->set > sets || !names[r->set]) continue;
    // Each row is stored under the report's own set, so from here on the sub-report is known only
    // by its title.
    AnyEntry* row = b.dt->Insert(rep->set, row_type, names[r->set]);
    if (!row) return OutOfMemory(), void(b.failed = true);
    EntrySum(row, reinterpret_cast<AnyEntry*>(r), b.week1day);
  }
  if (row_type == kDomain) {
    // The rows come from several sub-reports, so no single set's last time fits; the newest
    // history among them serves as the reference.
    uint32_t latest = 0;
    for (DataHeader* r = b.dt->DTSortType(kDomain, nullptr); r; r = b.dt->ListNext(r))
      latest = std::max(latest, reinterpret_cast<AnyEntry*>(r)->hitvisit.history.last_time);
    NormAll(b.dt, rep->set, kDomain, latest, b.week1day);
  }
  // A sub-report without records still gets its (empty) row.
  for (int s = 1; s <= sets && !b.failed; ++s) {
    if (names[s] && !b.dt->Insert(rep->set, row_type, names[s])) OutOfMemory(), b.failed = true;
  }
}

}  // namespace

namespace {

// Types 101 and 2 (directories), 103 (search engines), 105 (pages with the
// domains that referred to them) and 100 (world regions). Returns the row type.
int CalcType(Build& b, int type, FilterKey& key) {
  Report* rep = b.rep;
  DataTable* held = b.dt;
  StringTable* held_st = b.st;
  const uint32_t last = rep->setEntry ? rep->setEntry->last_time : 0;
  switch (type) {
    case 101:
    case kDirectory: {
      const int src_type = type == 101 ? kRequest : kRequestHistory;
      if (last) NormAll(held, rep->set, src_type, last, b.week1day);
      int depth = CFGLong(cfg::DirDepth, rep->set);
      if (key.kind == 10 && key.text[0]) {
        // A directory sub-key fixes the depth by its slashes. "/a/b/" has three, so pages are cut
        // at depth 3 whatever DirDepth says, and the rows can match the key.
        depth = 0;
        for (const char* p = key.text; *p; ++p) depth += *p == '/';
      }
      DataHeader* src = Select(held, src_type, key);
      b.MakeTemporary(true, true);
      for (; src && !b.failed; src = held->ListNext(src)) {
        DirName(b.scratch, NameOf(held_st, src), depth, 512);
        AnyEntry* row = b.Merge(reinterpret_cast<AnyEntry*>(src), b.scratch);
        if (row && src_type == kRequest) ClearFileStrings(row);
      }
      return src_type;
    }
    case 103: {
      if (last) NormAll(held, rep->set, kRefDomain, last, b.week1day);
      DataHeader* src = Select(held, kRefDomain, key);
      b.MakeTemporary(true, true);
      for (; src && !b.failed; src = held->ListNext(src)) {
        const char* engine = SrchEngTran(NameOf(held_st, src));
        if (!engine) continue;
        StrCopy(b.scratch, engine, 512);
        if (rep->special == 'e')
          if (char* comma = std::strchr(b.scratch, ',')) *comma = 0;
        AnyEntry* row = b.Merge(reinterpret_cast<AnyEntry*>(src), b.scratch);
        // The referred pages name strings of the caller's table.
        if (row) std::memset(&row->refdomain.pages, 0, sizeof row->refdomain.pages);
      }
      return kRefDomain;
    }
    case 105: {
      if (last) NormAll(held, rep->set, kRefDomain, last, b.week1day);
      DataHeader* src = Select(held, kRefDomain, key);
      // The page ids in the slots are used directly as row names, which works only while the
      // caller's string table is shared.
      b.MakeTemporary(false, false);
      rep->dropRefs = 1;
      for (; src && !b.failed; src = held->ListNext(src)) {
        RefDomainEntry* d = reinterpret_cast<RefDomainEntry*>(src);
        if (!d->hits.hits) continue;
        // Turns the relation round: each page in a domain's top slots becomes a row, and the
        // domain is counted under it. A domain holding page P with count 5 adds 5 to the hits of
        // P's row and to its own entry there.
        for (const OtherHit& slot : d->pages.top) {
          if (!slot.id) continue;
          AnyEntry* row = b.dt->Insert(rep->set, kRefDomain, slot.id);
          if (!row) return OutOfMemory(), b.failed = true, kRefDomain;
          CountOther(&row->refdomain.pages, d->h.name, slot.count, b.st);
          row->refdomain.hits.hits += slot.count;
        }
      }
      return kRefDomain;
    }
    case kLogHeader: {  // world regions of the top-level domains
      DataHeader* src = Select(held, kTopLevelDomain, key);
      b.MakeTemporary(true, false);
      for (; src && !b.failed; src = held->ListNext(src)) {
        StrCopy(b.scratch, CFGTran(100, NameOf(held_st, src)), 512);
        b.Merge(reinterpret_cast<AnyEntry*>(src), b.scratch);
      }
      return kTopLevelDomain;
    }
    default:
      SubReportList(b);
      return rep->type;
  }
}

// Groups the pair records of row type `type` under parent rows.
DataHeader* PairGroup(Build& b, int type, unsigned char mode, unsigned char& by_first) {
  Report* rep = b.rep;
  FilterKey& key = b.key;
  const DTCompare sort = rep->sort;
  bool first;
  DTCompare select;
  // Decides whether pairs are grouped by their first key or by key2. Sub-key kinds 16 and 18 fix
  // the side; otherwise the sort does, with BySName and ByHitsSName grouping by key2. Whatever
  // order is selected must leave the pairs of one group next to each other, since the loop below
  // opens a new parent whenever the key changes.
  if (key.kind == 16) {
    first = true;
    select = sort == BySName ? BySULName : ByULName;
  } else if (key.kind == 18) {
    first = false;
    select = sort == BySName || sort == ByHitsSName || sort == DTByHits ? BySULName : ByULName;
  } else {
    first = !(sort == BySName || sort == ByHitsSName);
    select = first ? ByULName : BySULName;
    ReportColumn* c = rep->columnSlots;
    if (rep->columnCount >= 2) {
      // Puts the first two columns in the order of the grouping. Only their contents change places
      // and the formats stay put, except that an 'l' format in the first column is replaced by 'K'
      // and 'L' over the two.
      const char w0 = KeyByCDef(c[0].what), w1 = KeyByCDef(c[1].what);
      if (!first && (w0 == 'N' || w0 == 'D') && w1 == 'L') {
        std::swap(c[0].what, c[1].what);
        if (HowByCFormat(c[0].how) == 'l') {
          c[0].how = CFormatByHow('K');
          c[1].how = CFormatByHow('L');
        }
      } else if (first && w0 == 'L' && (w1 == 'N' || w1 == 'D')) {
        std::swap(c[0].what, c[1].what);
      }
    }
  }
  by_first = first;
  // Early filters judge the pair records, the others the parent rows.
  uint32_t* filters[3] = {&key.filter, &key.filter2, &key.filter3};
  uint32_t late[3] = {}, early[3] = {};
  for (int i = 0; i < 3; ++i) {
    (EarlyFilter(*filters[i]) ? early : late)[i] = *filters[i];
    *filters[i] = early[i];
  }
  DataHeader* pairs;
  // Special 'C' has already built its pairs in the temporary table, so the parents join them
  // there. Otherwise the pairs stay in the caller's table and the parents go into a new one that
  // shares its strings.
  if (rep->special == 'C') {
    pairs = b.dt->SortSelect(kInternalReferrer, select, FilterSelect, &key);
    pair_table = b.dt;
  } else {
    pairs = b.dt->SortSelect(type, select, FilterSelect, &key);
    pair_table = b.dt;
    b.MakeTemporary(false, false);
  }
  rep->dropRefs = 1;
  for (int i = 0; i < 3; ++i) *filters[i] = late[i];
  // One exchange has taken place on either path by now, so the saved table is the caller's, where
  // the request records are.
  DataTable* held = b.saved_dt;
  // Selects the reports in which a parent shows the hits of its own request record instead of the
  // sum of its pairs.
  const bool request_counts =
      (type == kInternalReferrer && rep->filter != 1) ||
      (!first && type != 27 && type != 29 && type != 30 && type != 31 && rep->defType != 45 &&
       rep->special != 'C');
  uint32_t group = 0;
  AnyEntry* parent = nullptr;
  bool parent_from_request = false;
  for (DataHeader* p = pairs; p && !b.failed; p = pair_table->ListNext(p)) {
    const AnyEntry* pr = reinterpret_cast<AnyEntry*>(p);
    const uint32_t k = first ? p->name : pr->h2.key2;
    if (type != kInternalReferrer && b.st->Get(k)[0] == '(') continue;
    // Relies on the sort order: if the pairs of a key were scattered, a later run would reset the
    // parent's first-pair position.
    if (!parent || k != group) {
      group = k;
      parent = b.dt->Insert(rep->set, type, k);
      if (!parent) return OutOfMemory(), b.failed = true, nullptr;
      // In a parent row this field holds the position of the group's first pair and not a count.
      // NextRec and PairGroupSize reach the pairs through it.
      parent->pair.count = static_cast<uint32_t>(pair_table->IdOf(p));
      parent_from_request = false;
      if (request_counts) {
        if (AnyEntry* req = held->Find(rep->set, kRequest, k)) {
          parent->pair.key2 = req->file.hits.hits;
          parent_from_request = true;
        }
      }
    }
    // Pairs of 3 and 5 give a total of 8. If a request record with 20 hits was found, the total
    // stays 20.
    if (!parent_from_request) parent->pair.key2 += pr->pair.count;
  }
  // The sub-key has already picked the pairs; the parents are judged by the late filters alone.
  key.kind = 0;
  rep->nestedRows = first;
  DataHeader* rows = b.dt->SortSelect(type, sort == BySName ? ByName : sort, FilterSelect, &key);
  // Only small groups at the head of the list are passed over here, so that rows starts on a group
  // worth showing. Later ones are left to NextParent.
  if (mode != 3)
    while (rows && ParentHits(reinterpret_cast<AnyEntry*>(rows)) <= 2) rows = b.dt->ListNext(rows);
  return rows;
}

}  // namespace

// Works in two stages. A special may first replace the current table with merged rows; then the
// type picks CalcType, PairGroup or a plain filtered selection over whichever table is current.
// Afterwards dt and st may be temporary, and rows is null when nothing matched or the build
// failed.
void BuildCalcReport(Report* rep, DataTable*& dt, StringTable*& st, AnyEntry*& rows,
                     DataTable*& savedDt, StringTable*& savedSt, void*& pool, SetEntry* setRec,
                     FilterKey& key, unsigned long& subId, int /*subKind*/, char* scratch,
                     unsigned char mode, unsigned char& byFirst) {
  // ReleaseCalcReport takes a saved table as the sign that an exchange took place, so all of these
  // must be cleared before any step can return.
  savedDt = nullptr;
  savedSt = nullptr;
  pool = nullptr;
  rows = nullptr;
  rep->rowTable = nullptr;
  if (setRec && !rep->setEntry) rep->setEntry = setRec;
  // Its counterpart CFGDispFini is called by ReleaseCalcReport, so a release is due even when no
  // table was exchanged.
  CFGDispPrep(rep->type);
  Build b{rep, dt, st, savedDt, savedSt, pool, key, subId, scratch, CFGLong(cfg::Week1Day, 0)};
  // A pointer left from an earlier build on this thread would send the walkers looking for pairs
  // that do not belong to these rows.
  pair_table = nullptr;
  int type = rep->type;
  const uint32_t last = setRec ? setRec->last_time : 0;
  static constexpr char kSpecials[] = "ABCDGLMPQRVegh";
  if (rep->special == 'M') {
    type = MapHMType(dt, rep->type);
    // No type means that there is nothing to list. The report gets type 0, for which CalcTotalMax
    // returns zeroed results.
    if (!type) {
      rep->type = 0;
      rows_table = dt;
      return;
    }
  } else if (rep->special && rep->special != '0' && !std::strchr(kSpecials, rep->special)) {
    // This is only printed; the build carries on without a special step.
    std::printf("Invalid special '%c'!\n", rep->special);
  } else if (rep->special && rep->special != '0') {
    RunSpecial(b, type);
  }
  if (!b.failed) {
    if (type == 101 || type == kDirectory || type == 105 || type == 103 || type == 104 ||
        type == 113 || type == kLogHeader) {
      rep->type = type;
      type = CalcType(b, type, key);
      // The finished rows are only sorted. Where filters apply to these types, CalcType has
      // already used them on the source records.
      if (!b.failed) rows = reinterpret_cast<AnyEntry*>(dt->DTSortType(type, rep->sort));
    } else if (!IsPairType(type) || rep->special == 'D') {
      // Special 'D' takes this path although its type is a pair type: its rows are already merged
      // and must not be grouped again.
      if (type < NumberOfTypes) {
        if (last) NormAll(dt, rep->set, type, last, b.week1day);
        rows = reinterpret_cast<AnyEntry*>(dt->SortSelect(type, rep->sort, FilterSelect, &key));
      } else {
        type = 0;
      }
    } else if (type >= 27 && type <= 45) {
      rows = reinterpret_cast<AnyEntry*>(PairGroup(b, type, mode, byFirst));
    }
  }
  rep->type = type;
  // Holds the caller's table when the rows come from a temporary one, and null otherwise.
  rep->rowTable = savedDt;
  rows_table = dt;
  // The defined type is tested because special 'M' may have replaced 114 with one of the memory
  // types by now.
  if (rep->defType == 114)
    SetDescType(114);
  else if (type == kHost)
    SetDescType(rep->special == 'g' ? 101 : 13);
  else
    SetDescType(type);
}

// Undoes the exchange in reverse: the temporary tables go before the pool they were given, and the
// caller's pointers are back before Set_ST ties that table to its strings. Without an exchange
// only the walkers' state and the display preparation are reset. Copy anything needed from the
// rows beforehand.
void ReleaseCalcReport(Report* rep, DataTable*& dt, StringTable*& st, DataTable*& savedDt,
                       StringTable*& savedSt, void*& pool) {
  if (savedDt) {
    // Set by the builds whose rows are named by ids of strings that already existed. Such rows are
    // dropped while the table and its strings are both still there.
    if (rep->dropRefs) dt->DropType(rep->type, DropAll, nullptr);
    delete dt;
    dt = savedDt;
    savedDt = nullptr;
    // Null here means that the build shared the caller's strings, and deleting st would then
    // destroy the caller's own table.
    if (savedSt) {
      delete st;
      st = savedSt;
      savedSt = nullptr;
    }
    MPDelete(pool);
    pool = nullptr;
    rep->rowTable = nullptr;
    rep->dropRefs = 0;
    Set_ST(dt, st);
  }
  rows_table = pair_table = nullptr;
  CFGDispFini();
}

// Splits a filter number into a walking mode and the filter that remains: 33 becomes mode 1 with
// filter 24, 51 becomes mode 3 with filter 0, and numbers not listed stay as they are with mode 0.
// In NextRec, mode 1 gives a parent and at most its first pair, mode 2 parents alone, mode 3
// everything, and mode 0 leaves out totals and counts of 2 or less.
int NestingMode(uint32_t& filter, bool& skipSpecials) {
  skipSpecials = false;
  switch (filter) {
    case 32: filter = 0; return 1;
    case 33: filter = 24; return 1;
    case 36: filter = 0; return 2;
    case 51: filter = 0; return 3;
    case 67: filter = 0; skipSpecials = true; return 0;
    default: return 0;
  }
}

namespace {

// Whether pair record r belongs to the group of parent row.
bool InGroup(const AnyEntry* r, const AnyEntry* parent, unsigned char by_first) {
  // Parent rows can share a table with the pairs, so they are turned away before the keys are
  // compared.
  if (!r || IsParentRow(r)) return false;
  return (by_first ? r->h.name : r->h2.key2) == parent->h.name;
}

// Except in modes 2 and 3, parents with a total of 2 or less are stepped over: after 5, the totals
// 2, 1 and 4 lead straight to 4.
AnyEntry* NextParent(AnyEntry* from, int mode) {
  DataHeader* p = rows_table->ListNext(&from->h);
  if (mode != 2 && mode != 3)
    while (p && ParentHits(reinterpret_cast<AnyEntry*>(p)) <= 2) p = rows_table->ListNext(p);
  return reinterpret_cast<AnyEntry*>(p);
}

}  // namespace

// Without a cursor this is a plain list step. With one, the cursor stays on the parent while its
// pairs are returned and moves only when the next parent is, so a caller recognises a parent by
// comparing the record with the cursor. At the end both the result and the cursor are null.
AnyEntry* NextRec(AnyEntry* current, AnyEntry** cursor, unsigned char byFirstKey, int mode) {
  if (!current || !rows_table) return nullptr;
  if (!cursor || !*cursor) return reinterpret_cast<AnyEntry*>(rows_table->ListNext(&current->h));
  if (!pair_table) {
    // Rows of a pair type with no pair records under them (failed referrers
    // by domain) are each a parent of their own: the cursor follows every
    // row, so the walkers add every row into their totals.
    *cursor = reinterpret_cast<AnyEntry*>(rows_table->ListNext(&current->h));
    return *cursor;
  }
  AnyEntry* parent = *cursor;
  AnyEntry* next = nullptr;
  if (mode != 2) {
    if (IsParentRow(current)) {
      AnyEntry* first = pair_table->Get(ParentFirstPair(current));
      if (InGroup(first, current, byFirstKey) && (mode == 3 || first->pair.count > 2)) next = first;
    } else if (mode != 1) {
      for (DataHeader* p = pair_table->ListNext(&current->h); p; p = pair_table->ListNext(p)) {
        AnyEntry* r = reinterpret_cast<AnyEntry*>(p);
        // Groups are contiguous in the sorted list, so the first record of another group ends the
        // search.
        if (!InGroup(r, parent, byFirstKey)) break;
        if (mode == 3 || r->pair.count > 2) {
          next = r;
          break;
        }
      }
    }
  }
  if (next) return next;
  next = NextParent(parent, mode);
  *cursor = next;
  return next;
}

// Counts all pairs of the group, including those NextRec leaves out for their low count. Gives 0
// for null, for a pair record and for a build without pairs.
uint32_t PairGroupSize(const AnyEntry* parent, unsigned char byFirstKey) {
  if (!parent || !pair_table || !IsParentRow(parent)) return 0;
  uint32_t n = 0;
  for (const AnyEntry* r = pair_table->Get(ParentFirstPair(parent)); InGroup(r, parent, byFirstKey);
       r = reinterpret_cast<const AnyEntry*>(pair_table->ListNext(&r->h)))
    ++n;
  return n;
}

// Makes one pass in NextRec's order, so the mode must be the one the rows are shown with. Rows for
// which SearchMatch returns nonzero are left out of everything, and *count includes nested pairs
// as well as parents.
void CalcTotalMax(AnyEntry* totals, AnyEntry* maxima, long* count, AnyEntry* rows, int mode,
                  unsigned char byFirst, unsigned char searchMode, char* search, Report* rep,
                  int window, unsigned long last) {
  const int type = rep->type;
  const int week1day = CFGLong(cfg::Week1Day, 0);
  // Both arguments must have kMaxRecordSize bytes of storage, whatever the report's type.
  std::memset(totals, 0, kMaxRecordSize);
  std::memset(maxima, 0, kMaxRecordSize);
  totals->h.type = maxima->h.type = static_cast<uint8_t>(type);
  *count = 0;
  AnyEntry* cursor = type >= 27 && type <= 45 ? rows : nullptr;
  AnyEntry** walk = cursor ? &cursor : nullptr;
  const bool recent = window > 0 && (type == kRequest || type == kDirectory || HasHist(type));
  const bool files = type == kRequest || type == kDirectory;
  if (type == 0) return;
  for (AnyEntry* r = rows; r; r = NextRec(r, walk, byFirst, mode)) {
    if (search && *search && SearchMatch(r, search, searchMode)) continue;
    ++*count;
    // The parent's total already covers its pairs, so adding them would count them twice.
    if (walk && r != cursor) continue;  // a pair record under its parent
    if (walk) {
      // A parent row has no counters of its own beyond its group total.
      totals->pair.key2 += ParentHits(r);
      if (ParentHits(r) > maxima->pair.key2) maxima->pair.key2 = ParentHits(r);
      continue;
    }
    EntrySum(totals, r, week1day);
    EntryMax(maxima, r, week1day);
    if (!recent) continue;
    HitHistory* th = HistoryOf(totals);
    HitHistory* mh = HistoryOf(maxima);
    const HitHistory* h = HistoryOf(r);
    const uint32_t hits = HistHits(h);
    int own = window;
    const int64_t first = h->first_time;
    // A window of 700 spans 700 * 864 = 604800 seconds, one week. A record first seen inside the
    // window is measured over its own shorter span; adding 432 rounds that to the nearest unit, so
    // 86400 seconds give 100.
    if (first > static_cast<int64_t>(last) - int64_t{window} * 864) {
      own = Cur100s(last, static_cast<int>((last - first + 432) / 864), rep->weekStart);
      // EntrySum has already added the real hits, so only the difference is added here. With 10
      // hits, a window of 700 and an own span of 350, the scaled figure is 20 and 10 more are
      // added.
      th->week_hits[0] += MultDiv(hits, window, own) - hits;
    }
    // The maxima compare rates per 700 units, so young and old records are on the same scale: 10
    // hits over 350 count as 20.
    const uint32_t rate = MultDiv(hits, 700, own);
    if (rate > mh->week_hits[0]) mh->week_hits[0] = rate;
    if (!files) continue;
    const uint32_t errs = HistErrors(&r->file.history);
    totals->file.history.week_errors[0] += MultDiv(errs, window, own) - errs;
    const uint32_t err_rate = MultDiv(errs, 700, own);
    if (err_rate > maxima->file.history.week_errors[0]) maxima->file.history.week_errors[0] = err_rate;
    VeryLong bytes, extra;
    HistBytes(&r->file.history, &bytes);
    extra = bytes;
    // With equal spans the scaled bytes match the original, and there is no difference to add.
    if (own != window) {
      VLFract(&extra, window, own);
      VLSub(&extra, &bytes);
      VLAdd(&totals->file.history.week_bytes[0], &extra);
    }
    VLFract(&bytes, 700, own);
    if (VLGT(&bytes, &maxima->file.history.week_bytes[0])) maxima->file.history.week_bytes[0] = bytes;
  }
  if (!recent || walk) return;
  HitHistory* th = HistoryOf(totals);
  // The sum, corrections included, is read before the first slot is overwritten with the weekly
  // figure: 140 hits over a window of 1400 become 70. The other slots are cleared so that the
  // figure stands in one place.
  th->week_hits[0] = MultDiv(HistHits(th), 700, window);
  th->week_hits[1] = th->week_hits[2] = 0;
  if (!files) return;
  FileHistory& fh = totals->file.history;
  fh.week_errors[0] = MultDiv(HistErrors(&fh), 700, window);
  fh.week_errors[1] = fh.week_errors[2] = 0;
  VeryLong bytes;
  HistBytes(&fh, &bytes);
  VLFract(&bytes, 700, window);
  fh.week_bytes[0] = bytes;
  fh.week_bytes[1] = fh.week_bytes[2] = VeryLong{};
}

// Finds which of the three memory slots was given this report's kind and returns that slot's type.
// With slots 2, 4 and 1, report 115 is kind 4 and gives kHighMemoryTwo. The first match wins. An
// unsuitable report type queues a message, while a missing record or unassigned kind returns 0
// silently.
int MapHMType(DataTable* dt, int reportType) {
  int kind;
  switch (reportType) {
    case 44: kind = 1; break;
    case 45: kind = 2; break;
    case 114: kind = 3; break;
    case 115: kind = 4; break;
    default:
      Queue("Invalid type (%s) for special 'M'!", CFGTypeName(reportType));
      return 0;
  }
  const AnyEntry* r = dt->Find(1, TW(kSetMask, FLAG_NUMBER), 1);
  if (!r) return 0;
  const uint32_t slots[3] = {r->mem_choices.mem_rep1, r->mem_choices.mem_rep2,
                             r->mem_choices.mem_rep3};
  static constexpr int kTypes[3] = {kHighMemoryOne, kHighMemoryTwo, kHighMemoryThree};
  for (int i = 0; i < 3; ++i)
    if (slots[i] == static_cast<uint32_t>(kind)) return kTypes[i];
  return 0;
}

// Tells PairGroup which filters apply to single pairs. 0 counts as early, so an unused filter
// leaves its late slot at 0 too. A number missing here is applied to the parent rows instead.
bool EarlyFilter(unsigned f) {
  return f == 0 || f == 1 || f == 8 || f == 17 || f == 18 || f == 21 || f == 24 || f == 30 ||
         f == 31 || (f >= 39 && f <= 50) || (f >= 52 && f <= 60) || f == 63;
}

// Answers 1 for every record, so that DropType removes the whole type.
unsigned char DropAll(DataHeader*, void*) { return 1; }
