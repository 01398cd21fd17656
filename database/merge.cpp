// Record merge, record maxima, history shifts and string accounting by type.
#include "database/merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/assert.h"
#include "common/text.h"
#include "database/strtable.h"

namespace {

// Lets the assertions name the records as the rest of the database does.
struct EntryRef {
  // The member is called m only so that the checks in EntrySum and EntryMax can spell out
  // aptr->m.h.type; the record pointers are cast to this type for nothing else.
  AnyEntry m;
};

// The record types that share one merge rule.
enum TypeGroup {
  kNoGroup,
  kFileGroup,
  kHostGroup,
  kAgentGroup,
  kBrowserGroup,
  kHitVisitGroup,
  kReferrerGroup,
  kRefDomainGroup,
  kHitsGroup,
  kExtensionGroup,
  kSLDGroup,
  kPhraseGroup,
  kCountGroup,
  kHistoryGroup,
  kPairGroup,
  kDateGroup,
  kLogLineGroup,
  kLogHeaderGroup,
  kSubReportGroup,
  kLogFileGroup,
  kReportGroup,
  kDNSGroup,
  kSetMaskGroup,
};

// EntrySum, EntryMax and EntryNorm all switch on this result, so moving a type to another group
// changes all three at once. The group also decides through which member of AnyEntry the record is
// read, so types may share a group only if the fields used there have the same layout.
TypeGroup GroupOf(int type) {
  switch (type) {
    case kRequest:
    case kDirectory:
      return kFileGroup;
    case kHost:
      return kHostGroup;
    case kAgent:
      return kAgentGroup;
    case kBrowser:
      return kBrowserGroup;
    case kPlatform:
    case kRobot:
    case kUser:
    case kDomain:
    case kGroup:
    case kServer:
      return kHitVisitGroup;
    case kReferrer:
      return kReferrerGroup;
    case kRefDomain:
    case kSearchEngine:
      return kRefDomainGroup;
    case kCGIArgument:
    case kTopLevelDomain:
    case kCode:
    case kMethod:
    case kProtocol:
    case kCookie:
    case kLog2Size:
    case kLog2Duration:
    case kLog2BPS:
      return kHitsGroup;
    case kExtension:
      return kExtensionGroup;
    case kSecondLevelDomain:
      return kSLDGroup;
    case kPhrase:
    case kWord:
    case kCampaign:
      return kPhraseGroup;
    case kLocalPhrase:
    case kLocalWord:
    case kPath:
    case kLog2VisitHit:
    case kLog2VisitPage:
    case kLog2VisitDuration:
    case kLog2VisitSize:
    case kLog2VisitHost:
    case kLog2VisitError:
    case kLog2VisitUnique:
    case kJavaScript:
    case kScreenSize:
    case kColorDepth:
    case kWindowWidth:
    case kWindowHeight:
    case kJava:
    case kPlugin:
    case kCookieSupport:
    case kLanguage:
      return kCountGroup;
    case kRequestHistory:
    case kReferrerHistory:
    case kTrackTagHistory:
    case kPhraseHistory:
      return kHistoryGroup;
    case kEnginePhrase:
    case kRequestCGIArg:
    case kInternalReferrer:
    case kBadLink:
    case kFailedReferrer:
    case kHighMemoryThree:
    case kHighMemoryOne:
    case kHighMemoryTwo:
      return kPairGroup;
    case kHour:
    case kHourDay:
    case kDay:
    case kDayWeek:
    case kWeek:
    case kQuarter:
    case kMonth:
    case kMonthYear:
    case kYear:
      return kDateGroup;
    case kParseError:
    case kServerDown:
      return kLogLineGroup;
    case kLogHeader:
      return kLogHeaderGroup;
    case kSubReport:
      return kSubReportGroup;
    case kLogFile:
      return kLogFileGroup;
    case kReport:
      return kReportGroup;
    case kDNSTranslation:
      return kDNSGroup;
    case kSetMask:
      return kSetMaskGroup;
    default:
      return kNoGroup;  // free slots and fillers
  }
}

// Counters wrap, the signed values as well (records come from files too).
inline void AddWrapping(int32_t& a, int32_t b) {
  // The addition is done unsigned because signed overflow is undefined: 2147483647 plus 1 becomes
  // -2147483648.
  a = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline void Max(uint32_t& a, uint32_t b) { a = std::max(a, b); }
// Needed beside the unsigned form for signed values: of -5 and 3 this keeps 3, while an unsigned
// comparison would take -5 for a huge number.
inline void Max(int32_t& a, int32_t b) { a = std::max(a, b); }

// The offset counts bytes from the start of the record and must be a multiple of 4 inside the
// record's own type. Loops over offsets depend on the field order in the record layouts, so a
// field inserted there shifts what they touch.
inline uint32_t& Word(AnyEntry* e, int offset) {
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(e) + offset);
}

// The length is in bytes, not words. As memcpy is used, a and b must be separate records.
inline void TakeWords(AnyEntry* a, const AnyEntry* b, int offset, int bytes) {
  memcpy(reinterpret_cast<uint8_t*>(a) + offset, reinterpret_cast<const uint8_t*>(b) + offset, bytes);
}

// Zero stands for "no time yet" and never wins: 0 and 500 give 500, 500 and 0 give 500, 500 and
// 300 give 300.
inline void EarlierNonZero(uint32_t& a, uint32_t b) {
  if (b && (a == 0 || b < a)) a = b;
}

// The string ids a record holds in its fields (key ids excluded).
struct IdList {
  // EntrySum puts two such lists into held[64], so that array has to grow with this one.
  uint32_t ids[32];
  int n = 0;
};

// Callback for DTEachFieldString; arg is the IdList. An id found in two fields is listed twice,
// since each field holds a reference of its own.
void CollectId(uint32_t id, void* arg) {
  auto* list = static_cast<IdList*>(arg);
  if (id && list->n < 32) list->ids[list->n++] = id;
}

// The walk is made with true, as in DTUnRef, so the ids balanced by EntrySum are the same ones
// that DTUnRef would release later.
IdList FieldIds(const AnyEntry* record) {
  IdList list;
  DTEachFieldString(record, true, CollectId, &list);
  return list;
}

// Pair records come in two forms, and the flag in b tells which one applies. With FLAG_KEY2 the
// field key2 is a real second key and count is the counter; without it key2 itself is the counter,
// so 5 and 7 give 12 as a sum and 7 as a maximum.
void PairSum(PairEntry* a, const PairEntry* b, bool max) {
  if (b->h.flags & FLAG_KEY2) {
    a->key2 = b->key2;
    if (max)
      Max(a->count, b->count);
    else
      a->count += b->count;
    // Without the flag a later merge or reader would take the key just stored for a counter.
    a->h.flags |= FLAG_KEY2;
  } else if (max) {
    Max(a->key2, b->key2);  // the count stands at offset 12
  } else {
    a->key2 += b->key2;
  }
}

// Adds b into a. Counters are summed, while descriptive fields mostly take b's value, so b should
// be the newer record. References are not touched here; EntrySum settles them from the ids before
// and after. The helpers get b as non-const, so do not count on it being unchanged.
void SumByType(AnyEntry* a, AnyEntry* b, int week1day) {
  switch (GroupOf(a->h.type)) {
    case kFileGroup: {
      FileEntry& x = a->file;
      FileEntry& y = b->file;
      AddHits(&x.hits, &y.hits);
      // File records pass 1 as the third argument and the other types 0. EntryMax and EntryNorm
      // make the same distinction, and the three must stay in step.
      AddHist(&x.history.hist, &y.history.hist, 1, week1day);
      x.file_flags |= y.file_flags;
      x.enters += y.enters;
      x.exits += y.exits;
      x.one_page += y.one_page;
      x.views += y.views;
      x.view_time += y.view_time;
      x.steps += y.steps;
      x.visits += y.visits;
      x.reloads += y.reloads;
      x.goal1_enters += y.goal1_enters;
      x.goal2_enters += y.goal2_enters;
      // Here a's value has priority and b only fills a gap, unlike the fields that b overwrites.
      if (x.ext == 0) x.ext = y.ext;
      return;
    }
    case kHostGroup: {
      HostEntry& x = a->host;
      const HostEntry& y = b->host;
      // A record already marked as a proxy member takes nothing from b, not even the counters.
      // EntrySum still works after this exit: a's ids are unchanged, so b's references are the
      // ones released.
      if (x.host_flags & HOST_PROXY_MEMBER) return;
      AddHits(&x.hits, &y.hits);
      x.visits += y.visits;
      x.domain = y.domain;
      // Both fields move together so that they describe the same visit; on equal times a keeps its
      // own.
      if (y.last_visit > x.last_visit) {
        x.last_visit = y.last_visit;
        x.last_month = y.last_month;
      }
      // If b brings HOST_PROXY_MEMBER, its figures have been added by now, but later merges into a
      // stop at the test above.
      x.host_flags |= y.host_flags;
      return;
    }
    case kAgentGroup:
      AddHits(&a->agent.hits, &b->agent.hits);
      a->agent.browser = b->agent.browser;
      a->agent.platform = b->agent.platform;
      a->agent.visits += b->agent.visits;
      return;
    case kBrowserGroup:
      // Only this field is special to browsers. The rest is read as a HitVisitEntry after the fall
      // through, which needs hits, history and visits at the same offsets in both types.
      a->browser.robot = b->browser.robot;
      [[fallthrough]];
    case kHitVisitGroup:
      AddHits(&a->hitvisit.hits, &b->hitvisit.hits);
      AddHist(&a->hitvisit.history, &b->hitvisit.history, 0, week1day);
      a->hitvisit.visits += b->hitvisit.visits;
      return;
    case kReferrerGroup:
      AddHits(&a->refer.hits, &b->refer.hits);
      AddHist(&a->refer.history, &b->refer.history, 0, week1day);
      a->refer.ref_domain = b->refer.ref_domain;
      a->refer.local_page = b->refer.local_page;
      MergeOthers(&a->refer.urls, &b->refer.urls);
      a->refer.ref_kind = b->refer.ref_kind;
      return;
    case kRefDomainGroup: {
      RefDomainEntry& x = a->refdomain;
      RefDomainEntry& y = b->refdomain;
      AddHits(&x.hits, &y.hits);
      AddHist(&x.history, &y.history, 0, week1day);
      x.goal2s += y.goal2s;
      x.visit_pages += y.visit_pages;
      x.goal1s += y.goal1s;
      x.hijacks += y.hijacks;
      AddWrapping(x.value, y.value);
      MergeOthers(&x.pages, &y.pages);
      return;
    }
    case kHitsGroup:
      AddHits(&a->hitsonly.hits, &b->hitsonly.hits);
      return;
    case kExtensionGroup:
      AddHits(&a->ext.hits, &b->ext.hits);
      AddHist(&a->ext.history, &b->ext.history, 0, week1day);
      return;
    case kSLDGroup:
      AddHits(&a->sld.hits, &b->sld.hits);
      a->sld.tld = b->sld.tld;
      return;
    case kPhraseGroup:
      a->phrase.count += b->phrase.count;
      a->phrase.goal1s += b->phrase.goal1s;
      a->phrase.visit_pages += b->phrase.visit_pages;
      AddWrapping(a->phrase.value, b->phrase.value);
      a->phrase.goal2s += b->phrase.goal2s;
      return;
    case kCountGroup:
      a->count.count += b->count.count;
      return;
    case kHistoryGroup:
      HistoryAccumulate(&a->history, &b->history, week1day);
      return;
    case kPairGroup:
      PairSum(&a->pair, &b->pair, false);
      return;
    case kDateGroup:
      // Summing raw words is fine for signed fields too, because wrapping addition gives the same
      // bits whatever the sign.
      AddHits(&a->date.hits, &b->date.hits);
      // visits to visit_time: twelve words from offset 36.
      for (int off = 36; off < 84; off += 4) Word(a, off) += Word(b, off);
      return;
    case kLogLineGroup:
      Word(a, 12) = Word(b, 12);
      return;
    case kLogHeaderGroup:
      a->log_head.file_size = b->log_head.file_size;
      a->log_head.head_count = b->log_head.head_count;
      memcpy(a->log_head.head, b->log_head.head, sizeof a->log_head.head);
      return;
    case kSubReportGroup: {
      SetEntry& x = a->set;
      const SetEntry& y = b->set;
      // An empty name or address in b does not wipe out the one a has; the same holds for the next
      // line.
      if (y.site_name) x.site_name = y.site_name;
      if (y.site_url) x.site_url = y.site_url;
      x.visits += y.visits;
      x.hosts += y.hosts;
      x.visit_hits += y.visit_hits;
      x.visit_pages += y.visit_pages;
      x.timed_visits += y.timed_visits;
      x.visit_time += y.visit_time;
      x.repeat_visits += y.repeat_visits;
      VLAdd(&x.between_time, &y.between_time);
      VLAdd(&x.visit_bytes, &y.visit_bytes);
      // Together with the next line this widens the covered span: 500 to 900 merged with 300 to
      // 700 gives 300 to 900.
      EarlierNonZero(x.first_time, y.first_time);
      Max(x.last_time, y.last_time);
      return;
    }
    case kLogFileGroup: {
      // Seven counters, at offsets 12 to 36 inclusive. What follows them describes the log and is
      // replaced instead of added.
      for (int off = 12; off <= 36; off += 4) Word(a, off) += Word(b, off);
      TakeWords(a, b, 40, 24);  // size, modification time, folder 1, folder 2, name
      VLAdd(&a->log.bytes_read, &b->log.bytes_read);
      // From here on the fields are taken from b as one set. A parser state from one record with
      // the hashes or resume values of the other would describe no single point in the log.
      a->log.earliest_time = b->log.earliest_time;
      a->log.latest_time = b->log.latest_time;
      a->log.hash1 = b->log.hash1;
      a->log.hash2 = b->log.hash2;
      memcpy(a->log.parser_state, b->log.parser_state, sizeof a->log.parser_state);
      a->log.folder3 = b->log.folder3;
      a->log.first_entry_time = b->log.first_entry_time;
      a->log.done = b->log.done;
      a->log.cont = b->log.cont;
      a->log.stream_kind = b->log.stream_kind;
      a->log.resume_hi = b->log.resume_hi;
      a->log.resume_lo = b->log.resume_lo;
      a->log.folder4 = b->log.folder4;
      return;
    }
    case kReportGroup:
      // The first 12 bytes of a stay; everything behind them becomes b's.
      TakeWords(a, b, 12, sizeof(ReportEntry) - 12);
      return;
    case kDNSGroup:
      Max(a->dns.lookup_time, b->dns.lookup_time);
      a->dns.host_name = b->dns.host_name;
      return;
    case kSetMaskGroup: {
      SetMaskEntry& x = a->set_mask;
      const SetMaskEntry& y = b->set_mask;
      // Records of set 1 use the bytes from 16 to 35 for other data, so they are replaced here and
      // must not reach the mask merge below.
      if (y.h.set == 1) {
        TakeWords(a, b, 16, 20);  // the high-memory choices
        return;
      }
      // A zero first_set in b means it has nothing to add, and a keeps its sequence and masks.
      if (y.first_set == 0) return;
      x.sequence = y.sequence;
      if (x.first_set != y.first_set) {
        // An unset value takes b's as it is, sign included: 0 and -4 give -4.
        if (x.first_set == 0) {
          x.first_set = y.first_set;
        } else {
          // Two different values leave the smaller magnitude, always without a sign: -3 and 5 give
          // 3, 4 and -4 give 4. Equal values never get here, so -4 and -4 stay -4.
          int first = std::abs(static_cast<int>(x.first_set));
          first = std::min(first, std::abs(static_cast<int>(y.first_set)));
          x.first_set = static_cast<int16_t>(first);
        }
      }
      // The result is the union: a bit set in either record stays set.
      for (int i = 0; i < 32; ++i) x.mask[i] |= y.mask[i];
      return;
    }
    default:
      QEL_CHECK("DataTable", false, "false && \"Invalid type in EntrySum\"");
  }
}

}  // namespace

// Merges b into a; both must have the same type. Without st no references are counted at all. With
// st the references of b's fields are used up, either handed over to a or released, so b must not
// go through DTUnRef afterwards. References of the key ids are outside this accounting and stay
// with the caller.
void EntrySum(AnyEntry* a, AnyEntry* b, int week1day, StringTable* st) {
  const auto* aptr = reinterpret_cast<const EntryRef*>(a);
  const auto* bptr = reinterpret_cast<const EntryRef*>(b);
  QEL_CHECK("DataTable", aptr->m.h.type==bptr->m.h.type, "aptr->m.h.type==bptr->m.h.type");
  if (!st) {
    SumByType(a, b, week1day);
    return;
  }
  // References: a and b each hold one per id before; afterwards a holds one
  // per id it has, and every other reference is released.
  const IdList before_a = FieldIds(a);
  // Both lists must be taken before the merge, which overwrites ids in a.
  const IdList before_b = FieldIds(b);
  SumByType(a, b, week1day);
  const IdList after = FieldIds(a);
  // Every reference held before the merge, duplicates included. If a and b both have id 7 and a
  // keeps it, this holds 7 twice: one is struck out below and the other released. If a had 7 and
  // takes over 9 from b, 9 is struck out and 7 released.
  uint32_t held[64];
  int n = 0;
  for (int i = 0; i < before_a.n; ++i) held[n++] = before_a.ids[i];
  for (int i = 0; i < before_b.n; ++i) held[n++] = before_b.ids[i];
  for (int i = 0; i < after.n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (held[j] == after.ids[i]) {
        held[j] = 0;
        // One field pays for one reference only; without the break the second copy would be struck
        // out too and its reference never released.
        break;
      }
    }
  }
  // Struck entries are passed as 0, so UnRef has to accept id 0.
  for (int j = 0; j < n; ++j) st->UnRef(held[j]);
}

// Raises each figure in a to the larger of the two, using the same groups as EntrySum. There is no
// string table here: id fields such as the domain are overwritten without any reference being
// counted, so the caller must account for them.
void EntryMax(AnyEntry* a, AnyEntry* b, int week1day) {
  const auto* aptr = reinterpret_cast<const EntryRef*>(a);
  const auto* bptr = reinterpret_cast<const EntryRef*>(b);
  QEL_CHECK("DataTable", aptr->m.h.type==bptr->m.h.type, "aptr->m.h.type==bptr->m.h.type");
  switch (GroupOf(a->h.type)) {
    case kFileGroup: {
      FileEntry& x = a->file;
      FileEntry& y = b->file;
      MaxHits(&x.hits, &y.hits);
      MaxHist(&x.history.hist, &y.history.hist, 1, week1day);
      Max(x.enters, y.enters);
      Max(x.exits, y.exits);
      Max(x.one_page, y.one_page);
      Max(x.reloads, y.reloads);
      Max(x.goal1_enters, y.goal1_enters);
      Max(x.goal2_enters, y.goal2_enters);
      Max(x.visits, y.visits);
      return;
    }
    case kHostGroup:
      if (a->host.host_flags & HOST_PROXY_MEMBER) return;
      MaxHits(&a->host.hits, &b->host.hits);
      Max(a->host.visits, b->host.visits);
      a->host.domain = b->host.domain;
      return;
    case kAgentGroup:
      MaxHits(&a->agent.hits, &b->agent.hits);
      a->agent.browser = b->agent.browser;
      a->agent.platform = b->agent.platform;
      Max(a->agent.visits, b->agent.visits);
      return;
    // Browsers need no case of their own here, since robot is left as a has it.
    case kBrowserGroup:
    case kHitVisitGroup:
      MaxHits(&a->hitvisit.hits, &b->hitvisit.hits);
      MaxHist(&a->hitvisit.history, &b->hitvisit.history, 0, week1day);
      Max(a->hitvisit.visits, b->hitvisit.visits);
      return;
    case kReferrerGroup:
      MaxHits(&a->refer.hits, &b->refer.hits);
      MaxHist(&a->refer.history, &b->refer.history, 0, week1day);
      a->refer.ref_domain = b->refer.ref_domain;
      return;
    case kRefDomainGroup:
      MaxHits(&a->refdomain.hits, &b->refdomain.hits);
      MaxHist(&a->refdomain.history, &b->refdomain.history, 0, week1day);
      Max(a->refdomain.goal1s, b->refdomain.goal1s);
      Max(a->refdomain.goal2s, b->refdomain.goal2s);
      Max(a->refdomain.hijacks, b->refdomain.hijacks);
      Max(a->refdomain.value, b->refdomain.value);
      return;
    case kHitsGroup:
      MaxHits(&a->hitsonly.hits, &b->hitsonly.hits);
      return;
    case kExtensionGroup:
      MaxHits(&a->ext.hits, &b->ext.hits);
      MaxHist(&a->ext.history, &b->ext.history, 0, week1day);
      return;
    case kSLDGroup:
      MaxHits(&a->sld.hits, &b->sld.hits);
      a->sld.tld = b->sld.tld;
      return;
    case kPhraseGroup:
      Max(a->phrase.count, b->phrase.count);
      Max(a->phrase.goal1s, b->phrase.goal1s);
      Max(a->phrase.visit_pages, b->phrase.visit_pages);
      Max(a->phrase.value, b->phrase.value);
      Max(a->phrase.goal2s, b->phrase.goal2s);
      return;
    case kCountGroup:
      Max(a->count.count, b->count.count);
      return;
    case kHistoryGroup:
      HistoryMax(&a->history, &b->history, week1day);
      return;
    case kPairGroup:
      // With true PairSum keeps the larger counter; the handling of the second key is the same as
      // for sums.
      PairSum(&a->pair, &b->pair, true);
      return;
    // The twelve fields that the sum treats as raw words are named here, because a comparison,
    // unlike an addition, depends on whether the field is signed.
    case kDateGroup: {
      DateEntry& x = a->date;
      const DateEntry& y = b->date;
      MaxHits(&x.hits, &y.hits);
      Max(x.visits, y.visits);
      Max(x.unique_hosts, y.unique_hosts);
      Max(x.value, y.value);
      Max(x.goal1s, y.goal1s);
      Max(x.leak_pages, y.leak_pages);
      Max(x.leak_graphics, y.leak_graphics);
      Max(x.goal2s, y.goal2s);
      Max(x.one_page, y.one_page);
      Max(x.tracked, y.tracked);
      Max(x.searches, y.searches);
      Max(x.robots, y.robots);
      Max(x.visit_time, y.visit_time);
      return;
    }
    case kLogLineGroup:
      Word(a, 12) = Word(b, 12);
      return;
    case kSubReportGroup:
      Max(a->set.visits, b->set.visits);
      Max(a->set.visit_hits, b->set.visit_hits);
      Max(a->set.visit_pages, b->set.visit_pages);
      Max(a->set.last_time, b->set.last_time);
      a->set.first_time = std::min(a->set.first_time, b->set.first_time);
      return;
    case kLogFileGroup:
      // The word at offset 24, which the sum adds, is left out and keeps a's value.
      for (int off : {12, 16, 20, 28, 32, 36}) Max(Word(a, off), Word(b, off));
      VLMax(&a->log.bytes_read, &b->log.bytes_read);
      EarlierNonZero(a->log.earliest_time, b->log.earliest_time);
      Max(a->log.latest_time, b->log.latest_time);
      return;
    // Set masks have no maximum; a stays as it is, without tripping the check below.
    case kSetMaskGroup:
      return;
    // Log headers, reports and DNS translations have no case above and end here as well, along
    // with unknown types.
    default:
      QEL_CHECK("DataTable", false, "false && \"Invalid type in EntryMax\"");
  }
}

// Brings a record's history to the day of `time`, given in seconds: 259205 / 86400 is day 3. Types
// without a case are left alone, and unlike in EntrySum and EntryMax an unknown type is no error.
void EntryNorm(AnyEntry* record, uint32_t time, int week1day) {
  const int day = static_cast<int>(time / 86400);
  switch (GroupOf(record->h.type)) {
    case kFileGroup:
      NormalizeHist(&record->file.history.hist, day, 1, week1day);
      return;
    case kBrowserGroup:
    case kHitVisitGroup:
    case kReferrerGroup:
    case kRefDomainGroup:
      // Their HitHistory stands at offset 36 like a HitVisitEntry's.
      NormalizeHist(&record->hitvisit.history, day, 0, week1day);
      return;
    default:
      return;
  }
}

// --- String accounting ---

uint32_t Entry_StrSize(const StringTable* st, uint32_t id) {
  // Id 0 means no text and must be caught before the table is asked for it.
  if (id == 0) return 0;
  const uint32_t length = static_cast<uint32_t>(strlen(st->Get(id)));
  const uint32_t refs = static_cast<uint32_t>(st->GetRef(id));
  // Up to two references the text is charged in full, with 10 bytes on top. The test also keeps
  // the divisor below at 2 or more; one reference would otherwise divide by zero.
  if (refs < 3) return length + 10;
  // A shared text is split over its references less one, with refs / 2 added for rounding. A text
  // of 20 bytes with 5 references costs (30 + 2) / 4 = 8 for each use.
  return (length + 10 + refs / 2) / (refs - 1);
}

namespace {

struct SizeSum {
  const StringTable* st;
  uint32_t total;
};

// Has the callback's signature for DTEachFieldString, but EntryStrSize also calls it directly for
// the two keys.
void AddSize(uint32_t id, void* arg) {
  auto* sum = static_cast<SizeSum*>(arg);
  sum->total += Entry_StrSize(sum->st, id);
}

void Release(uint32_t id, void* arg) { static_cast<StringTable*>(arg)->UnRef(id); }

}  // namespace

// The keys are tested first because a name or second key can be a plain number, which must not be
// looked up as a string id. Since shared texts count by share, the result depends on the current
// reference counts and changes as other records come and go.
uint32_t EntryStrSize(const StringTable* st, const AnyEntry* record) {
  SizeSum sum{st, 0};
  if (DTNameIsString(&record->h)) AddSize(record->h.name, &sum);
  if (DTKey2IsString(&record->h)) AddSize(record->h2.key2, &sum);
  DTEachFieldString(record, false, AddSize, &sum);
  return sum.total;
}

// Gives back every reference the record holds, for when it is dropped. The record itself is not
// changed and still shows its ids, so a second call would release them again.
void DTUnRef(const AnyEntry* record, StringTable* st) {
  // This has to come before the name's own release further down, while its text can still be
  // fetched. The loop works on a copy, so releasing ids does not disturb the text being read.
  if (record->h.type == kPath && DTNameIsString(&record->h)) {
    // The name lists the request ids of a visit, each holding a reference.
    const std::string name = st->Get(record->h.name);
    const char* p = name.c_str();
    while (*p) {
      if (*p == ',') {
        ++p;
        continue;
      }
      // Preset to p, so that an unmoved end shows that no digit was read.
      const char* end = p;
      const uint32_t id = ParseBase128(p, &end);
      if (end == p) {
        // Stepping on by one character keeps the loop from hanging on a damaged list.
        ++p;  // not a code digit: nothing to read here
        continue;
      }
      p = end;
      // Zero and ids the table does not know are skipped. An id listed several times is released
      // once for each mention.
      if (id && st->Valid(id)) st->UnRef(id);
    }
  }
  // A numeric name is no string id; releasing it would take a reference from some unrelated text.
  if (DTNameIsString(&record->h)) st->UnRef(record->h.name);
  if (DTKey2IsString(&record->h)) st->UnRef(record->h2.key2);
  DTEachFieldString(record, true, Release, st);
}
