// The standard sort keys, the sort-number table and the list sorts.
#include "database/sortkeys.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/numbers.h"
#include "common/text.h"
#include "common/thread.h"
#include "database/strtable.h"
#include "database/trend.h"

namespace {

// --- Field access ---
// Keys read some words at fixed offsets whatever the type; a word beyond the
// record reads as 0, so a key applied to a short type never reads past it.

uint32_t U(const DataHeader* r, int offset) {
  // The whole word must fit: with a 40-byte record offset 36 is read and offset 37 or more gives
  // 0. DTItemSize must therefore know the type of every record passed to a key.
  if (offset + 4 > DTItemSize(r)) return 0;
  uint32_t v;
  // Copying the bytes avoids any alignment or aliasing demand on the record's address.
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(r) + offset, 4);
  return v;
}
int32_t S(const DataHeader* r, int offset) { return static_cast<int32_t>(U(r, offset)); }
// Each half has its own bounds check, so a pair that straddles the end of a record keeps its first
// word and reads the second as 0.
VeryLong VL(const DataHeader* r, int offset) { return {U(r, offset), U(r, offset + 4)}; }

// Offsets of the shared blocks: Hits at 12, the history after it at 36.
constexpr int kHits = 12, kPages = 16, kDownloads = 20, kErrors = 24, kBytes = 28;
// The week offsets each start a run of three: hits at 44, 48 and 52, errors at 96, 100 and 104,
// and two-word byte counts at 108, 116 and 124.
constexpr int kHistFirst = 40, kWeekHits = 44, kWeekErrors = 96, kWeekBytes = 108;

// The range test depends on the order of the type constants: a type placed between kHour and kYear
// is treated as a date by every key that asks.
bool IsDate(int t) { return t >= kHour && t <= kYear; }
bool IsPhrase(int t) { return t == kPhrase || t == kWord || t == kCampaign; }
bool IsRefDom(int t) { return t == kRefDomain || t == kSearchEngine; }
bool IsLongHistory(int t) {
  return t == kRequestHistory || t == kReferrerHistory || t == kTrackTagHistory ||
         t == kPhraseHistory;
}
// Also built on ranges of type constants, so a type added inside one of them is taken to have Hits
// counters at offset 12.
bool HasHits(int t) {
  return (t >= kRequest && t <= kSecondLevelDomain) || t == kCode ||
         (t >= kMethod && t <= kUser) || (t >= kDomain && t <= kLog2BPS) || IsDate(t) ||
         t == kGroup || t == kServer;
}

// FLAG_KEY2 moves the count one word on, from 12 to 16, so the flag must be tested for each record
// and not once for a list.
uint32_t HitCount(const DataHeader* r) {
  return (r->flags & FLAG_KEY2) ? U(r, 16) : U(r, 12);
}
uint32_t HistHitsOf(const DataHeader* r) {
  return U(r, kWeekHits) + U(r, kWeekHits + 4) + U(r, kWeekHits + 8);
}
uint32_t HistErrorsOf(const DataHeader* r) {
  return U(r, kWeekErrors) + U(r, kWeekErrors + 4) + U(r, kWeekErrors + 8);
}
VeryLong HistBytesOf(const DataHeader* r) {
  VeryLong sum{0, 0};
  for (int i = 0; i < 3; ++i) {
    // Pairs lie 8 bytes apart; the sum is built in a local value, so the record is not changed.
    VeryLong w = VL(r, kWeekBytes + 8 * i);
    VLAdd(&sum, &w);
  }
  return sum;
}
uint32_t CurRate(uint32_t count, const DataHeader* r) {
  return DTCurRate(count, U(r, kHistFirst));
}
int32_t Percent(uint32_t part, uint32_t whole) {
  uint32_t out;
  CntPercent(part, whole, &out);
  return static_cast<int32_t>(out);
}
// value / divisor by unsigned division when the divisor is not 0.
int32_t PerUnit(int32_t value, uint32_t divisor) {
  // Without a divisor the value stands undivided, so a record with value 50 and no count ranks as
  // 50 per unit.
  if (!divisor) return value;
  return static_cast<int32_t>(static_cast<uint32_t>(value) / divisor);
}

// Equality gives true, which lets the earlier record keep its place in a merge. T decides the
// signedness: words read with U compare unsigned, those read with S compare signed.
template <typename T>
unsigned char More(T a, T b) { return a >= b; }
template <typename T>
unsigned char Fewer(T a, T b) { return a <= b; }
// More first; on equal values more (or with fewer_tie, fewer) of the tie word.
template <typename T>
unsigned char MoreThen(T a, T b, uint32_t ta, uint32_t tb, bool fewer_tie = false) {
  // The tie words matter only when the main values are equal. With values 5 and 5 and tie words 3
  // and 7 the result is 0, or 1 with fewer_tie. Equal tie words give 1 either way.
  if (a != b) return a > b;
  return fewer_tie ? ta <= tb : ta >= tb;
}

unsigned char VLMore(const VeryLong& a, const VeryLong& b) { return VLGE(&a, &b); }

int32_t RecentChange(const DataHeader* r) {
  // The complete history must fit behind offset 36. A shorter record counts as no change and ranks
  // level with others that have 0.
  if (DTItemSize(r) < 36 + static_cast<int>(sizeof(HitHistory))) return 0;
  HitHistory h;
  std::memcpy(&h, reinterpret_cast<const uint8_t*>(r) + 36, sizeof h);
  return InterestHist(h);
}
int32_t ErrGrowth(const DataHeader* r) {
  // CalcErrGrowth gets the record as a FileEntry, so a record smaller than that structure must be
  // turned away before the cast.
  if (DTItemSize(r) < static_cast<int>(sizeof(FileEntry))) return 0;
  return CalcErrGrowth(reinterpret_cast<const FileEntry*>(r));
}
// The value is read as signed, so a negative one ranks below 0. Its place depends on the type:
// 112, 24 or 44.
int32_t Value(const DataHeader* r) {
  if (r->type == kRefDomain) return S(r, 112);
  if (IsPhrase(r->type)) return S(r, 24);
  return S(r, 44);
}

}  // namespace

uint32_t DTCalcViews(const FileEntry* e) {
  // Ten hits with four reloads give 6; three hits with three reloads give 1, so a request that was
  // hit at all never shows zero views.
  if (e->hits.hits > e->reloads) return e->hits.hits - e->reloads;
  return e->hits.hits ? 1 : 0;
}

unsigned char DTByHits(DataHeader* a, DataHeader* b) {
  const uint32_t ca = HitCount(a), cb = HitCount(b);
  if (ca != cb) return ca > cb;
  // Reached only when both counts are equal, so ca == 0 means neither record has hits; the one
  // with more errors then leads. Testing the type of a alone is enough because a list holds one
  // type.
  if (ca == 0 && HasHits(a->type)) return U(a, kErrors) >= U(b, kErrors);
  return 1;
}
unsigned char DTByRHits(DataHeader* a, DataHeader* b) {
  const uint32_t ca = U(a, 12), cb = U(b, 12);
  if (ca != cb) return ca < cb;
  // Mirrors the tie rule of DTByHits: among records without hits, fewer errors come first.
  if (ca == 0 && HasHits(a->type)) return U(a, kErrors) <= U(b, kErrors);
  return 1;
}
unsigned char DTByCurHits(DataHeader* a, DataHeader* b) {
  // Equal current rates fall back to the total hits.
  return MoreThen(CurRate(HistHitsOf(a), a), CurRate(HistHitsOf(b), b), U(a, kHits), U(b, kHits));
}
unsigned char DTByPages(DataHeader* a, DataHeader* b) {
  return MoreThen(U(a, kPages), U(b, kPages), U(a, kHits), U(b, kHits));
}
unsigned char DTByDowns(DataHeader* a, DataHeader* b) { return More(U(a, kDownloads), U(b, kDownloads)); }
unsigned char DTByNPageNDown(DataHeader* a, DataHeader* b) {
  // The subtraction is unsigned, so pages and downloads together must not exceed hits, or the
  // difference wraps to a huge count. 10 hits with 4 pages and 1 download rank as 5.
  return More(U(a, kHits) - U(a, kPages) - U(a, kDownloads),
              U(b, kHits) - U(b, kPages) - U(b, kDownloads));
}
unsigned char DTByErrs(DataHeader* a, DataHeader* b) {
  const uint32_t ea = U(a, kErrors), eb = U(b, kErrors), ha = U(a, kHits), hb = U(b, kHits);
  // Records with more errors than hits form a group ahead of all others: 3 errors with 1 hit stand
  // before 50 errors with 900 hits. Inside a group more errors lead, and on equal errors fewer
  // hits.
  const bool ga = ea > ha, gb = eb > hb;
  if (ga != gb) return ga;
  return MoreThen(ea, eb, ha, hb, true);
}
unsigned char DTByCurErrs(DataHeader* a, DataHeader* b) {
  const uint32_t ha = CurRate(HistHitsOf(a), a), hb = CurRate(HistHitsOf(b), b);
  const uint32_t ea = CurRate(HistErrorsOf(a), a), eb = CurRate(HistErrorsOf(b), b);
  // The grouping of DTByErrs applied to current rates, but here equal rates already put a record
  // in the leading group. Full ties are settled by DTByErrs on the total counts.
  const bool ga = ea >= ha, gb = eb >= hb;
  if (ga != gb) return ga;
  if (ea != eb) return ea > eb;
  return DTByErrs(a, b);
}
unsigned char DTByRequests(DataHeader* a, DataHeader* b) {
  return More(U(a, kHits) + U(a, kErrors), U(b, kHits) + U(b, kErrors));
}
unsigned char DTByBytes(DataHeader* a, DataHeader* b) { return VLMore(VL(a, kBytes), VL(b, kBytes)); }
unsigned char DTByCurBytes(DataHeader* a, DataHeader* b) {
  VeryLong ra = HistBytesOf(a), rb = HistBytesOf(b);
  // Both sums are scaled in place by the same 604800 over each record's own duration, which makes
  // histories of different length comparable. Equal results fall back to total bytes.
  VLFract(&ra, 604800, DT_CalcCurDur(U(a, kHistFirst)));
  VLFract(&rb, 604800, DT_CalcCurDur(U(b, kHistFirst)));
  const int c = VLCmp(&ra, &rb);
  if (c) return c > 0;
  return DTByBytes(a, b);
}
unsigned char DTByBytesPerHit(DataHeader* a, DataHeader* b) {
  VeryLong ra = VL(a, kBytes), rb = VL(b, kBytes);
  VLFract(&ra, 1, U(a, kHits));
  VLFract(&rb, 1, U(b, kHits));
  return VLMore(ra, rb);
}
unsigned char DTByHijackBytes(DataHeader* a, DataHeader* b) {
  VeryLong ra = VL(a, kBytes), rb = VL(b, kBytes);
  // The bytes are scaled by the share of the word at 108 in the hits, so that only this part of a
  // record's traffic is ranked.
  VLFract(&ra, U(a, 108), U(a, kHits));
  VLFract(&rb, U(b, 108), U(b, kHits));
  return VLMore(ra, rb);
}
unsigned char DTByHijacks(DataHeader* a, DataHeader* b) { return More(U(a, 108), U(b, 108)); }
unsigned char DTByHijackPercent(DataHeader* a, DataHeader* b) {
  // On equal percentages more hits lead, so a share reached over 500 hits stands before the same
  // share over 2.
  return MoreThen(Percent(U(a, 108), U(a, kHits)), Percent(U(b, 108), U(b, kHits)), U(a, kHits),
                  U(b, kHits));
}

namespace {
// The first-date word moves with the type: 72 in log files, 16 in the long histories, 40
// elsewhere. A new record layout needs its own case here and in Newest.
uint32_t Oldest(const DataHeader* r) {
  if (r->type == kLogFile) return U(r, 72);
  if (IsLongHistory(r->type)) return U(r, 16);
  return U(r, kHistFirst);
}
uint32_t Newest(const DataHeader* r) {
  if (r->type == kLogFile) return U(r, 76);
  if (r->type == kHost) return U(r, 44);
  return U(r, 36);
}
uint32_t Visits(const DataHeader* r) {
  if (IsDate(r->type) || r->type == kHost) return U(r, 36);
  if (r->type == kAgent) return U(r, 44);
  if (r->type == kRequest) return U(r, 164);
  return U(r, 96);
}
uint32_t HitsPerWeek(const DataHeader* r) {
  // The factor 604800 is the same for both records, so it sets how finely integer rates are told
  // apart and not which rate is higher.
  return MultDiv(U(r, kHits), 604800, static_cast<int32_t>(DTLastDate() - U(r, kHistFirst)));
}
// Stops at 0 where unsigned subtraction would wrap: 10 and 4 give 6, while 3 and 4 give 0.
uint32_t LessOnePage(uint32_t v, uint32_t one) { return v > one ? v - one : 0; }
}  // namespace

// The larger date word comes first in this key as in DTByNewest, so the record with the latest
// first date leads.
unsigned char DTByOldest(DataHeader* a, DataHeader* b) { return More(Oldest(a), Oldest(b)); }
unsigned char DTByNewest(DataHeader* a, DataHeader* b) { return More(Newest(a), Newest(b)); }
unsigned char DTByHitsPerDay(DataHeader* a, DataHeader* b) { return More(HitsPerWeek(a), HitsPerWeek(b)); }
unsigned char DTByVisits(DataHeader* a, DataHeader* b) { return More(Visits(a), Visits(b)); }
unsigned char DTByUnique(DataHeader* a, DataHeader* b) { return More(U(a, 40), U(b, 40)); }
unsigned char DTByTrackVisits(DataHeader* a, DataHeader* b) { return More(U(a, 68), U(b, 68)); }
unsigned char DTBySrchVisits(DataHeader* a, DataHeader* b) { return More(U(a, 72), U(b, 72)); }
unsigned char DTByRobotVisits(DataHeader* a, DataHeader* b) { return More(U(a, 76), U(b, 76)); }
unsigned char DTByReloads(DataHeader* a, DataHeader* b) { return More(U(a, 168), U(b, 168)); }
unsigned char DTByViews(DataHeader* a, DataHeader* b) {
  // Follows the rule of DTCalcViews but reads through U, so a record too short for the word at 168
  // counts as having no reloads.
  auto views = [](const DataHeader* r) {
    const uint32_t hits = U(r, kHits), reloads = U(r, 168);
    return hits > reloads ? hits - reloads : (hits ? 1u : 0u);
  };
  return More(views(a), views(b));
}
unsigned char DTByDuration(DataHeader* a, DataHeader* b) { return More(S(a, 12), S(b, 12)); }
unsigned char DTByEnter(DataHeader* a, DataHeader* b) {
  // The word at 144, which DTBySingle ranks by for types other than dates, is taken off the
  // entries here and off the exits in DTByExit.
  return More(LessOnePage(U(a, 136), U(a, 144)), LessOnePage(U(b, 136), U(b, 144)));
}
unsigned char DTByExit(DataHeader* a, DataHeader* b) {
  return More(LessOnePage(U(a, 140), U(a, 144)), LessOnePage(U(b, 140), U(b, 144)));
}
unsigned char DTBySingle(DataHeader* a, DataHeader* b) {
  // The offset comes from a alone and is used for both records, which is correct only within a
  // list of one type.
  const int off = IsDate(a->type) ? 64 : 144;
  return More(U(a, off), U(b, off));
}
unsigned char DTByTotTime(DataHeader* a, DataHeader* b) {
  const int off = IsDate(a->type) ? 80 : 152;
  return More(U(a, off), U(b, off));
}
unsigned char DTByTime(DataHeader* a, DataHeader* b) {
  const bool request = a->type == kRequest;
  const int num = request ? 152 : 80, div = request ? 148 : 36;
  const uint32_t da = U(a, div), db = U(b, div);
  // Records without a divisor go last, and among themselves keep their order.
  if (!da || !db) return db == 0;
  // Integer division makes close averages equal: 59 / 10 and 50 / 10 both give 5, and such records
  // keep their input order.
  return More(U(a, num) / da, U(b, num) / db);
}
unsigned char DTBySteps(DataHeader* a, DataHeader* b) {
  // Returns the divisor and hands back the step count through the pointer. The 64-bit types keep
  // hits plus errors and the later multiplication by 10 from overflowing.
  auto parts = [](const DataHeader* r, uint64_t* steps) -> uint64_t {
    if (IsPhrase(r->type)) {
      *steps = U(r, 20);
      return U(r, 12);
    }
    if (IsRefDom(r->type)) {
      *steps = U(r, 100);
      return U(r, kHits);
    }
    *steps = U(r, 156);
    return static_cast<uint64_t>(U(r, kHits)) + U(r, kErrors);
  };
  uint64_t sa, sb;
  const uint64_t da = parts(a, &sa), db = parts(b, &sb);
  // Records with a zero divisor go to the front, the opposite of DTByTime. Two of them give 1 and
  // so keep their order.
  if (!da) return 1;
  if (!db) return 0;
  // Averages are compared in rounded tenths: 7 steps over 3 give (70 + 1) / 3 = 23, that is 2.3.
  // Differences smaller than a tenth may count as ties.
  return More((sa * 10 + da / 2) / da, (sb * 10 + db / 2) / db);
}

namespace {
// Where a goal count lies: Referring Domain and Search Engine, date records,
// Request, or (other) the fixed word with the word at 12 breaking ties.
// The offset of a goal count by the record's type.
int GoalOffset(int t, int refdom, int date, int request, int other) {
  if (IsRefDom(t)) return refdom;
  if (IsDate(t)) return date;
  if (t == kRequest) return request;
  return other;
}
unsigned char ByGoal(DataHeader* a, DataHeader* b, int refdom, int date, int request, int other) {
  const int t = a->type;
  const int at = GoalOffset(t, refdom, date, request, other);
  if (IsRefDom(t) || IsDate(t) || t == kRequest) return More(U(a, at), U(b, at));
  // With equal goal counts the record with the smaller word at 12 leads: 5 goals out of 20 stand
  // before 5 out of 300.
  return MoreThen(U(a, other), U(b, other), U(a, 12), U(b, 12), true);
}
unsigned char ByGoalPercent(DataHeader* a, DataHeader* b, int refdom, int date, int phrase) {
  const int t = a->type;
  int part, whole;
  if (IsRefDom(t)) {
    part = refdom;
    whole = kHits;
  } else if (IsDate(t)) {
    part = date;
    whole = 36;
  } else if (IsPhrase(t)) {
    part = phrase;
    whole = 12;
  } else {
    // Types without a percentage here, requests among them, answer 1 for every pair, which leaves
    // the list in its input order.
    return 1;
  }
  return MoreThen(Percent(U(a, part), U(a, whole)), Percent(U(b, part), U(b, whole)), U(a, 12),
                  U(b, 12));
}
// Value and divisor must come from the same layout, so both are picked by type together. PerUnit
// returns the value undivided when the goal count is 0.
int32_t ValuePer(const DataHeader* r, int refdom, int phrase, int other) {
  if (r->type == kRefDomain) return PerUnit(S(r, 112), U(r, refdom));
  if (IsPhrase(r->type)) return PerUnit(S(r, 24), U(r, phrase));
  return PerUnit(S(r, 44), U(r, other));
}
}  // namespace

bool DTHasHits(int type) { return HasHits(type); }
// GoalOffset sends every unlisted type to its last offset. This test keeps the count functions
// from reading an unrelated word there as goals.
static bool HasGoals(int t) { return IsRefDom(t) || IsDate(t) || t == kRequest || IsPhrase(t); }
uint32_t DTGoal1Count(const DataHeader* r) {
  // The four offsets repeat those of DTByGoal1s, and DTGoal2Count repeats DTByGoal2s. Change them
  // in pairs, or filters and sort order will disagree.
  return HasGoals(r->type) ? U(r, GoalOffset(r->type, 104, 48, 176, 16)) : 0;
}
uint32_t DTGoal2Count(const DataHeader* r) {
  return HasGoals(r->type) ? U(r, GoalOffset(r->type, 96, 60, 180, 28)) : 0;
}
uint32_t DTHijackCount(const DataHeader* r) { return U(r, 108); }

unsigned char DTByGoal1s(DataHeader* a, DataHeader* b) { return ByGoal(a, b, 104, 48, 176, 16); }
unsigned char DTByGoal2s(DataHeader* a, DataHeader* b) { return ByGoal(a, b, 96, 60, 180, 28); }
unsigned char DTByGoal1Percent(DataHeader* a, DataHeader* b) { return ByGoalPercent(a, b, 104, 48, 16); }
unsigned char DTByGoal2Percent(DataHeader* a, DataHeader* b) { return ByGoalPercent(a, b, 96, 60, 28); }
unsigned char DTByValue(DataHeader* a, DataHeader* b) { return More(Value(a), Value(b)); }
unsigned char DTByValueHits(DataHeader* a, DataHeader* b) {
  return More(PerUnit(Value(a), U(a, 12)), PerUnit(Value(b), U(b, 12)));
}
unsigned char DTByValueVisits(DataHeader* a, DataHeader* b) {
  // The words at 44 and 36 are used whatever the type, unlike DTByValue, which chooses by type.
  return More(PerUnit(S(a, 44), U(a, 36)), PerUnit(S(b, 44), U(b, 36)));
}
unsigned char DTByValueGoal1s(DataHeader* a, DataHeader* b) {
  return More(ValuePer(a, 104, 16, 48), ValuePer(b, 104, 16, 48));
}
unsigned char DTByValueGoal2s(DataHeader* a, DataHeader* b) {
  return More(ValuePer(a, 96, 28, 60), ValuePer(b, 96, 28, 60));
}
unsigned char DTByLeakage(DataHeader* a, DataHeader* b) {
  return More(Percent(U(a, 56), U(a, 52)), Percent(U(b, 56), U(b, 52)));
}
unsigned char DTByRecentChange(DataHeader* a, DataHeader* b) {
  return MoreThen(RecentChange(a), RecentChange(b), U(a, kHits), U(b, kHits));
}
unsigned char DTByGrowth(DataHeader* a, DataHeader* b) {
  return MoreThen(CalcGrowth(reinterpret_cast<AnyEntry*>(a)), CalcGrowth(reinterpret_cast<AnyEntry*>(b)),
                  U(a, kHits), U(b, kHits));
}
unsigned char DTByRGrowth(DataHeader* a, DataHeader* b) {
  const int32_t ga = CalcGrowth(reinterpret_cast<AnyEntry*>(a));
  const int32_t gb = CalcGrowth(reinterpret_cast<AnyEntry*>(b));
  // Not simply the negation of DTByGrowth: that would give 0 for equal records and make a merge
  // swap them. Here both the main test and the tie are reversed, and equality still gives 1.
  if (ga != gb) return ga < gb;
  return U(a, kHits) <= U(b, kHits);
}
unsigned char DTByErrGrowth(DataHeader* a, DataHeader* b) {
  return MoreThen(ErrGrowth(a), ErrGrowth(b), U(a, kErrors), U(b, kErrors));
}
unsigned char DTByRErrGrowth(DataHeader* a, DataHeader* b) {
  const int32_t ga = ErrGrowth(a), gb = ErrGrowth(b);
  if (ga != gb) return ga < gb;
  return U(a, kErrors) <= U(b, kErrors);
}
// Compares the stored name numbers, not the texts they may stand for.
unsigned char DTByNameNum(DataHeader* a, DataHeader* b) { return Fewer(a->name, b->name); }
unsigned char DTByRNameNum(DataHeader* a, DataHeader* b) { return More(a->name, b->name); }
unsigned char DTBySet(DataHeader* a, DataHeader* b) { return Fewer(a->set, b->set); }
unsigned char DTByLogLines(DataHeader* a, DataHeader* b) { return More(U(a, 12), U(b, 12)); }
unsigned char DTByLogValid(DataHeader* a, DataHeader* b) { return More(U(a, 16), U(b, 16)); }
unsigned char DTByLogErrs(DataHeader* a, DataHeader* b) { return More(U(a, 20), U(b, 20)); }
unsigned char DTByLogFiltered(DataHeader* a, DataHeader* b) { return More(U(a, 28), U(b, 28)); }
unsigned char DTByLogSkipped(DataHeader* a, DataHeader* b) { return More(U(a, 32), U(b, 32)); }
unsigned char DTByLogNotIn(DataHeader* a, DataHeader* b) { return More(U(a, 36), U(b, 36)); }
unsigned char DTByLogSize(DataHeader* a, DataHeader* b) { return VLMore(VL(a, 64), VL(b, 64)); }
unsigned char DTByLogDisk(DataHeader* a, DataHeader* b) {
  auto disk = [](const DataHeader* r) {
    // The word at 40 is the upper half: 1 there and 0 at 44 make 4294967296. The joined number is
    // compared as signed.
    return static_cast<int64_t>((static_cast<uint64_t>(U(r, 40)) << 32) | U(r, 44));
  };
  return More(disk(a), disk(b));
}
// Smallest word first, whereas DTByOldest reads the same word of a log file and puts the largest
// first.
unsigned char DTByLogDate(DataHeader* a, DataHeader* b) { return Fewer(U(a, 72), U(b, 72)); }

// --- Name keys supplied by the page layer ---

namespace {
struct NameKeySlots {
  std::atomic<DTCompare> by_name{nullptr}, by_rname{nullptr}, by_sname{nullptr},
      by_day_of_week{nullptr}, by_name_len{nullptr}, by_description{nullptr},
      by_hist_col{nullptr};
} name_keys;

unsigned char Call(const std::atomic<DTCompare>& key, DataHeader* a, DataHeader* b) {
  // The slot is loaded anew for every comparison, so replacing a key while a sort runs would mix
  // two orders in one list. The acquire load pairs with the release store in DTSetNameKeys.
  const DTCompare f = key.load(std::memory_order_acquire);
  return f ? f(a, b) : 1;
}
}  // namespace

void DTSetNameKeys(const DTNameKeys& keys) {
  // Seven separate stores, not one atomic switch: a thread sorting meanwhile could see some new
  // keys and some old. A key left at its null default clears its slot.
  name_keys.by_name.store(keys.by_name, std::memory_order_release);
  name_keys.by_rname.store(keys.by_rname, std::memory_order_release);
  name_keys.by_sname.store(keys.by_sname, std::memory_order_release);
  name_keys.by_day_of_week.store(keys.by_day_of_week, std::memory_order_release);
  name_keys.by_name_len.store(keys.by_name_len, std::memory_order_release);
  name_keys.by_description.store(keys.by_description, std::memory_order_release);
  name_keys.by_hist_col.store(keys.by_hist_col, std::memory_order_release);
}

unsigned char ByName(DataHeader* a, DataHeader* b) { return Call(name_keys.by_name, a, b); }
unsigned char ByRName(DataHeader* a, DataHeader* b) { return Call(name_keys.by_rname, a, b); }
unsigned char BySName(DataHeader* a, DataHeader* b) { return Call(name_keys.by_sname, a, b); }
// A function with an address of its own, so DTSort does not match it with DTByHits and takes the
// merge sort instead of the buckets.
unsigned char ByHitsSName(DataHeader* a, DataHeader* b) { return DTByHits(a, b); }
unsigned char ByDayOfWeek(DataHeader* a, DataHeader* b) { return Call(name_keys.by_day_of_week, a, b); }
unsigned char ByNameLen(DataHeader* a, DataHeader* b) { return Call(name_keys.by_name_len, a, b); }
unsigned char ByDescription(DataHeader* a, DataHeader* b) { return Call(name_keys.by_description, a, b); }
unsigned char ByHistCol(DataHeader* a, DataHeader* b) { return Call(name_keys.by_hist_col, a, b); }

// The position is the sort number (0 is DTByHits, 12 is ByName, 65 is ByHistCol), so entries must
// not be moved or removed. An entry too few would compile and leave a null at the end, with which
// DTSort does nothing.
const DTCompare sort_funct[kSortKeys] = {
    DTByHits,        DTByCurHits,      DTByPages,          DTByDowns,        DTByErrs,
    DTByCurErrs,     DTByRequests,     DTByOldest,         DTByNewest,       DTByBytes,
    DTByCurBytes,    DTByHijackBytes,  ByName,             DTByEnter,        DTByExit,
    DTBySingle,      DTByTime,         DTByTotTime,        DTBySteps,        DTByNameNum,
    DTByVisits,      DTByUnique,       DTByReloads,        DTByViews,        DTByDuration,
    DTByGoal1s,      DTByGoal2s,       DTByHijacks,        DTByRecentChange, DTByValue,
    DTByValueHits,   DTByValueVisits,  DTByValueGoal1s,    DTByValueGoal2s,  DTByLeakage,
    DTByTrackVisits, DTBySrchVisits,   DTByRobotVisits,    DTByGrowth,       DTByErrGrowth,
    DTByLogLines,    DTByLogValid,     DTByLogErrs,        DTByLogFiltered,  DTByLogSkipped,
    DTByLogNotIn,    DTByLogSize,      DTByLogDisk,        DTByRHits,        DTByRNameNum,
    DTByLogDate,     ByRName,          BySName,            DTByHijackPercent, DTByGoal1Percent,
    DTByNPageNDown,  ByHitsSName,      ByDayOfWeek,        ByNameLen,        DTByRGrowth,
    DTByHitsPerDay,  DTByRErrGrowth,   ByDescription,      DTByBytesPerHit,  DTByGoal2Percent,
    ByHistCol,
};

// --- Sorting ---

int DTMerge(DTSortItem* items, int a, int b, DTCompare cmp) {
  int head = -1;
  // tail points at the place where the next index is to be written, first head and later the link
  // of the last item taken, so the first item needs no special case.
  int* tail = &head;
  while (a >= 0 && b >= 0) {
    // a holds the records that came earlier: it wins every tie.
    if (cmp(items[a].rec, items[b].rec)) {
      *tail = a;
      // Step to the successor now, because the next write through tail overwrites this link.
      a = items[a].link;
    } else {
      *tail = b;
      b = items[b].link;
    }
    tail = &items[*tail].link;
  }
  *tail = a >= 0 ? a : b;
  // The remainder was attached in one step with its own -1 at the end, so both inputs must be
  // properly ended lists. Two empty lists give -1.
  return head;
}

namespace {

// The bottom-up merge with a binary counter of `slots` runs, shared by the
// merge sort and the name sort. Each input element is one run (a record, or a
// sorted run of the name sort).
template <typename Merge>
struct Counter {
  // At most 33, the size of run.
  int slots;
  // Merges in slots above this index yield the processor; smaller ones are too frequent for it.
  int yield_depth;
  // Slot k holds the head of a run built from 2^k inputs, or -1 when free. Lower slots always hold
  // later input than higher ones.
  int run[33];
  Merge merge;

  Counter(int n, int depth, Merge m) : slots(n), yield_depth(depth), merge(m) {
    std::fill(run, run + 33, -1);
  }
  // Works like adding 1 to a binary number. With three inputs taken, slots 0 and 1 are full; the
  // fourth merges with slot 0, the result with slot 1, and the run of four lands in slot 2.
  void Add(int carry) {
    int k = 0;
    while (k < slots - 1 && run[k] >= 0) {
      // The stored run came earlier and must be the first argument, since the merges give ties to
      // the first. Swapping them would make the sort unstable.
      carry = merge(run[k], carry);
      run[k] = -1;
      if (k > yield_depth) THQuickYield();
      ++k;
    }
    if (run[k] >= 0) {  // the top slot absorbs the carry
      carry = merge(run[k], carry);
      THQuickYield();
    }
    run[k] = carry;
  }
  int Finish() {
    int result = -1;
    // Goes from the latest run to the earliest, each older run again as first argument. After 7
    // inputs, 5-6 merges with 7, then 1-4 with that result.
    for (int k = 0; k < slots; ++k)
      if (run[k] >= 0) result = result < 0 ? run[k] : merge(run[k], result);
    return result;
  }
};

}  // namespace

int DTSortMerge(DTSortItem* items, int head, DTCompare cmp) {
  auto merge = [items, cmp](int a, int b) { return DTMerge(items, a, b, cmp); };
  Counter<decltype(merge)> counter(33, 16, merge);
  while (head >= 0) {
    const int item = head;
    // Read the successor before the link is cut; the cut turns the item into a run of one.
    head = items[item].link;
    items[item].link = -1;
    counter.Add(item);
  }
  return counter.Finish();
}

// Spreads the items over 256 buckets by the word at the given offset and chains the buckets
// together. cmp is called only for the last bucket; in the others, items keep their input order.
// The word and the direction must therefore agree with what cmp sorts by.
int DTSortBins(DTSortItem* items, int head, DTCompare cmp, int word, uint8_t descending) {
  int first[256], last[256];
  std::fill(first, first + 256, -1);
  std::fill(last, last + 256, -1);
  while (head >= 0) {
    const int item = head;
    head = items[item].link;
    items[item].link = -1;
    const uint32_t v = U(items[item].rec, word);
    // Values 0 to 254 have a bucket each, so those are already in order; 255 and 100000 share the
    // last one.
    const int bucket = v < 255 ? static_cast<int>(v) : 255;
    if (last[bucket] >= 0)
      items[last[bucket]].link = item;
    else
      first[bucket] = item;
    last[bucket] = item;
  }
  // Only this bucket holds different values and needs real sorting. An empty one stays -1.
  first[255] = DTSortMerge(items, first[255], cmp);
  if (first[255] >= 0) {
    // Sorting changed which item is at the end, so the recorded last is found again by walking the
    // chain.
    last[255] = first[255];
    while (items[last[255]].link >= 0) last[255] = items[last[255]].link;
  }
  int result = -1;
  int* tail = &result;
  for (int i = 0; i < 256; ++i) {
    // Descending output starts with bucket 255, where the largest values are.
    const int b = descending ? 255 - i : i;
    if (first[b] < 0) continue;
    *tail = first[b];
    // Jumps straight to the end of the bucket, so joining costs one step per bucket and not per
    // item.
    tail = &items[last[b]].link;
  }
  *tail = -1;
  return result;
}

int DTMergeName(DTSortItem* items, int a, int b) {
  int head = -1;
  int* tail = &head;
  while (a >= 0 && b >= 0) {
    // b goes first only when strictly smaller, so equal texts keep the earlier item in front, as
    // in DTMerge.
    if (IsStrCmp(items[a].text, items[b].text) > 0) {
      *tail = b;
      b = items[b].link;
    } else {
      *tail = a;
      a = items[a].link;
    }
    tail = &items[*tail].link;
  }
  *tail = a >= 0 ? a : b;
  return head;
}

// Cuts the list into blocks of up to 512, sorts each in an array, relinks it and feeds it to the
// counter as one run. Slot k thus stands for up to 512 * 2^k items. The text pointers are used
// until the last merge, so the strings behind them must stay in place throughout.
int DTSortName(DTSortItem* items, int head, StringTable* st) {
  auto merge = [items](int a, int b) { return DTMergeName(items, a, b); };
  Counter<decltype(merge)> counter(25, 9, merge);
  int run[512];
  while (head >= 0) {
    int n = 0;
    while (head >= 0 && n < 512) {
      DTSortItem& item = items[head];
      // A numeric name is no string id: it sorts as the empty text.
      item.text = (item.rec->flags & FLAG_NUMBER) || !st ? "" : st->Get(item.rec->name);
      run[n++] = head;
      // The old link is needed here to reach the next item; relinking the block overwrites it
      // afterwards.
      head = item.link;
    }
    // The standard sort needs a strict less-than. The database keys return true on equality and
    // could not be passed here.
    std::stable_sort(run, run + n, [items](int a, int b) {
      return IsStrCmp(items[a].text, items[b].text) < 0;
    });
    for (int i = 0; i < n; ++i) items[run[i]].link = i + 1 < n ? run[i + 1] : -1;
    // The outer loop runs only while an item is left, so the block has at least one entry and
    // run[0] is its head.
    counter.Add(run[0]);
  }
  return counter.Finish();
}

void DTSort(std::vector<DTSortItem>& items, DTCompare cmp, StringTable* st) {
  const int n = static_cast<int>(items.size());
  if (n == 0 || !cmp) return;
  // Links are rebuilt from the array order, so whatever an earlier sort left in them does not
  // matter.
  for (int i = 0; i < n; ++i) items[i].link = i + 1 < n ? i + 1 : -1;
  DTSortItem* v = items.data();
  // The first record decides the method for the whole list, which must therefore hold a single
  // type.
  const int type = v[0].rec->type;
  int head;
  int word = 0;
  // Each case pairs a key with the offset where that key reads its count for that type. Changing
  // an offset in a key means changing it here too; word stays 0 when buckets do not apply.
  if (cmp == DTByHits && (type == kHost || type == kAgent || type == kSecondLevelDomain ||
                          type == kPhrase || type == kPath))
    word = 12;
  else if (cmp == DTByPages && type == kSecondLevelDomain)
    word = 16;
  else if (cmp == DTByGoal1s && type == kPhrase)
    word = 16;
  else if (cmp == DTByErrs && type == kHost)
    word = 24;
  else if (cmp == DTByVisits && type == kHost)
    word = 36;
  if (word) {
    // Descending, because the keys chosen above put larger counts first.
    head = DTSortBins(v, 0, cmp, word, 1);
  } else if (cmp == ByName && type != kHost && !(v[0].rec->flags & FLAG_NUMBER) &&
             !(type >= kEnginePhrase && type <= kHighMemoryTwo)) {
    // This path orders by the texts from st and never calls the supplied by_name key; that key
    // serves only the ByName lists that go to the merge sort.
    head = DTSortName(v, 0, st);
  } else {
    head = DTSortMerge(v, 0, cmp);
  }
  std::vector<DTSortItem> sorted;
  sorted.reserve(n);
  // Copies along the chain into a second array, as moving items within v would break the indices
  // still to be followed. The copied links refer to the old positions and mean nothing afterwards.
  for (int i = head; i >= 0; i = v[i].link) sorted.push_back(v[i]);
  items.swap(sorted);
}
