// The value step of a report cell: what each column-definition letter picks
// from the row, the totals, maxima and cumulative records and the set's own
// record. Fields are read by the record's type; a type that holds no such
// field reads 0, so a column the vocabulary would never offer shows zeros.
#include <cstdio>
#include <cstring>

#include "common/assert.h"
#include "database/sortkeys.h"
#include "database/trend.h"
#include "server/calcreport.h"
#include "server/namekeys.h"
#include "server/repcells_parts.h"
#include "server/repdef.h"

namespace {

// Offsets shared by many types: the Hits block at 12 and the HitHistory at 36.
constexpr int kHitsAt = 12, kPagesAt = 16, kDownloadsAt = 20, kErrorsAt = 24, kBytesAt = 28;
// CellHistory adds this to the start of the record, and the weekly hit counts at 44 lie 8 bytes
// into the history. In host and date records the word at 36 is the visit count instead, so the
// offset is valid only for the types in HasRecent.
constexpr int kHistoryAt = 36;

// A range test, so it depends on the date types having consecutive codes from kHour to kYear; a
// type numbered between them would be read through r->date.
bool IsDate(int t) { return t >= kHour && t <= kYear; }
bool IsFile(int t) { return t == kRequest || t == kDirectory; }
bool IsPhrase(int t) { return t == kPhrase || t == kWord || t == kCampaign; }
// These types keep their first and last times in the record's history member, not in a HitHistory,
// so FirstTime and LastTime test them before calling CellHistory.
bool IsLongHistory(int t) {
  return t == kRequestHistory || t == kReferrerHistory || t == kTrackTagHistory || t == kPhraseHistory;
}
// Guards the cast in CellHistory. A type may be listed only if its record holds a HitHistory at
// kHistoryAt; otherwise other fields would be read as times and weekly counts.
bool HasRecent(int t) {
  switch (t) {
    case kRequest: case kDirectory: case kBrowser: case kPlatform: case kRobot: case kReferrer:
    case kRefDomain: case kSearchEngine: case kExtension: case kUser: case kDomain: case kGroup:
    case kServer:
      return true;
    default:
      return false;
  }
}

VeryLong Bytes(const AnyEntry* r, int offset) {
  return {CellWord(r, offset), CellWord(r, offset + 4)};
}
VeryLong HitBytes(const AnyEntry* r) {
  return DTHasHits(r->h.type) ? Bytes(r, kBytesAt) : VeryLong{};
}
// The type check keeps a record without a Hits block from having unrelated words read as counts.
uint32_t HitField(const AnyEntry* r, int offset) {
  return DTHasHits(r->h.type) ? CellWord(r, offset) : 0;
}
uint32_t Errors(const AnyEntry* r) { return HitField(r, kErrorsAt); }

// The three weekly counts of a history at `offset` (hits 44, errors 96).
uint32_t Weekly(const AnyEntry* r, int offset) {
  // Reads three words in a row: offset 44 adds those at 44, 48 and 52.
  return CellWord(r, offset) + CellWord(r, offset + 4) + CellWord(r, offset + 8);
}
VeryLong WeeklyBytes(const AnyEntry* r) {
  VeryLong sum{};
  // Weekly byte amounts are read only from request and directory records; other types return the
  // zero sum.
  if (!IsFile(r->h.type)) return sum;
  for (int i = 0; i < 3; ++i) VLAdd(&sum, &r->file.history.week_bytes[i]);
  return sum;
}

// The result is signed and carries two implied decimals, which the 'v' column declares; the
// callers split off the sign with Signed or drop negatives with Positive.
int32_t Value(const AnyEntry* r) {
  const int t = r->h.type;
  if (t == kRefDomain || t == kSearchEngine) return r->refdomain.value;
  if (IsPhrase(t)) return r->phrase.value;
  if (IsDate(t)) return r->date.value;
  return 0;
}

uint32_t FirstTime(const AnyEntry* r) {
  const int t = r->h.type;
  if (t == kLogFile) return r->log.earliest_time;
  if (IsLongHistory(t)) return r->history.first_time;
  const HitHistory* h = CellHistory(r);
  return h ? h->first_time : 0;
}
uint32_t LastTime(const AnyEntry* r) {
  const int t = r->h.type;
  if (t == kLogFile) return r->log.latest_time;
  // A host has a field for its last visit only; FirstTime has no such case and gives 0 for it.
  if (t == kHost) return r->host.last_visit;
  if (IsLongHistory(t)) return r->history.last_time;
  const HitHistory* h = CellHistory(r);
  return h ? h->last_time : 0;
}

uint32_t SinglePage(const AnyEntry* r) {
  const int t = r->h.type;
  if (IsFile(t)) return r->file.one_page;
  if (IsDate(t)) return r->date.one_page;
  // The comparison keeps the unsigned difference from wrapping: 100 visits with 80 timed give 20,
  // while 80 visits with 100 timed give 0.
  if (t == kSubReport) return r->set.visits > r->set.timed_visits ? r->set.visits - r->set.timed_visits : 0;
  return 0;
}
uint32_t ViewTime(const AnyEntry* r) {
  const int t = r->h.type;
  if (IsFile(t)) return r->file.view_time;
  if (IsDate(t)) return r->date.visit_time;
  if (t == kSubReport) return r->set.visit_time;
  return 0;
}
// The divisor that goes with ViewTime in the 'T' column. Both functions must cover the same types
// with matching fields, or the average would mix unrelated figures.
uint32_t TimedViews(const AnyEntry* r) {
  const int t = r->h.type;
  if (IsFile(t)) return r->file.views;
  if (IsDate(t)) return r->date.visits;
  if (t == kSubReport) return r->set.timed_visits;
  return 0;
}

// Average steps in tenths: (steps * 10 + n / 2) / n.
uint32_t Steps(const AnyEntry* r) {
  const int t = r->h.type;
  // 64-bit operands keep steps * 10 from overflowing for large 32-bit counts.
  uint64_t steps, n;
  if (IsPhrase(t)) {
    steps = r->phrase.visit_pages;
    n = r->phrase.count;
  } else if (t == kRefDomain || t == kSearchEngine) {
    steps = r->refdomain.visit_pages;
    n = r->refdomain.hits.hits;
  } else if (IsFile(t)) {
    steps = r->file.steps;
    // Widened before the addition, so hits plus errors cannot wrap at 32 bits.
    n = uint64_t{r->file.hits.hits} + r->file.hits.errors;
  } else {
    return 0;
  }
  // Adding half the divisor rounds to the nearest tenth: 8 steps over 3 give (80 + 1) / 3 = 27,
  // shown as 2.7. A zero count gives 0 instead of a division by zero.
  return n ? static_cast<uint32_t>((steps * 10 + n / 2) / n) : 0;
}

// DTCalcViews takes a file record, so the type has to be checked before r->file is passed.
uint32_t Views(const AnyEntry* r) { return IsFile(r->h.type) ? DTCalcViews(&r->file) : 0; }

// The value divided by a count (0 counting as 1), keeping its sign.
int32_t ValuePer(int32_t value, uint32_t count) {
  if (!count) return value;
  // Both sides are widened to signed 64 bits, because dividing by an unsigned count would turn a
  // negative value into a huge positive one. The result is cut toward zero: -7 over 2 gives -3.
  return static_cast<int32_t>(static_cast<int64_t>(value) / static_cast<int64_t>(count));
}

// Sets a signed value: its magnitude and the sign flag.
void Signed(CellValue* v, int64_t value) {
  // The sign goes into its own flag because value is unsigned: -250 is stored as 250 with negative
  // set. A magnitude beyond 32 bits is held at 0xFFFFFFFF instead of wrapping.
  v->negative = value < 0;
  const int64_t m = value < 0 ? -value : value;
  v->value = m > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(m);
}
// The total and max fields have no sign flag, so a negative figure there counts as 0.
uint32_t Positive(int32_t value) { return value > 0 ? static_cast<uint32_t>(value) : 0; }

// The pair records listed under a parent row.
uint32_t GroupSize(const CellCall& c) {
  if (!IsParentRow(c.row)) return 0;
  return PairGroupSize(c.row, c.rep->nestedRows);
}

// Size on disk of a log: a signed 64-bit count, negative counting as 0.
VeryLong DiskSize(const AnyEntry* r) {
  VeryLong v{};
  if (r->h.type != kLogFile) return v;
  // The halves are joined as unsigned numbers and only then read as signed, so a negative high
  // half needs no signed shift. A high half of 1 with a low half of 0 gives 4294967296.
  const int64_t n = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(r->log.size_hi)) << 32) |
                                         r->log.size_lo);
  if (n > 0) VLAddS64(&v, n);
  return v;
}

}  // namespace

uint32_t CellWord(const AnyEntry* r, int offset) { return RecordWord(&r->h, offset); }

uint32_t CellHits(const AnyEntry* r) {
  // A pair record's count follows its second key; everything else counts at 12.
  return (r->h.flags & FLAG_KEY2) ? CellWord(r, 16) : CellWord(r, kHitsAt);
}

uint32_t CellVisits(const AnyEntry* r) {
  const int t = r->h.type;
  if (IsFile(t)) return r->file.visits;
  // In these records the visit count takes the place where other types have their HitHistory.
  if (t == kHost || IsDate(t)) return CellWord(r, 36);
  if (t == kAgent) return r->agent.visits;
  // In these types the visits are at 96, but in a request or directory record the same offset
  // starts the weekly error counts, which is why files are handled first by field name.
  if (t == kBrowser || t == kPlatform || t == kRobot || t == kUser || t == kDomain || t == kGroup ||
      t == kServer)
    return CellWord(r, 96);
  if (t == kSubReport) return r->set.visits;
  return 0;
}

uint32_t CellEnters(const AnyEntry* r) { return IsFile(r->h.type) ? r->file.enters : 0; }

const HitHistory* CellHistory(const AnyEntry* r) {
  // The pointer leads into the record itself, so it is valid only as long as the record is.
  return HasRecent(r->h.type) ? reinterpret_cast<const HitHistory*>(
                                    reinterpret_cast<const uint8_t*>(r) + kHistoryAt)
                              : nullptr;
}

bool CellWeekend(const AnyEntry* r) {
  if (r->h.type == kDay) {
    // Day 0 gives 4, day 2 gives 6 for Saturday and day 3 gives 0 for Sunday.
    const uint32_t weekday = (r->h.name + 4) % 7;  // 1 January 1970 was a Thursday
    return weekday == 0 || weekday == 6;
  }
  // Day/Week rows are numbered from 1, so the weekend is 1 and 7 here, not 0 and 6.
  if (r->h.type == kDayWeek) return r->h.name == 1 || r->h.name == 7;
  return false;
}

// Expects a freshly initialized v: the cases set only the fields they need and rely on the
// defaults for the rest. The totals, maxima, cumulative and set records may be null, and their
// figures then stay 0.
void CellValueOf(const CellCall& c, CellValue* v) {
  const AnyEntry* row = c.row;
  const AnyEntry* tot = c.totals;
  const AnyEntry* max = c.maxima;
  const SetEntry* set = c.rep->setEntry;
  const int t = c.rowType;
  // The common shape: the same field of the row, the totals and the maxima.
  auto same = [&](uint32_t (*field)(const AnyEntry*)) {
    v->value = field(row);
    v->total = tot ? field(tot) : 0;
    v->max = max ? field(max) : 0;
  };
  auto bytes = [&](VeryLong (*field)(const AnyEntry*)) {
    v->isBytes = true;
    v->bytes = field(row);
    if (tot) v->bytesTotal = field(tot);
    if (max) v->bytesMax = field(max);
  };
  // Recent counts: the row's three weeks as a rate per week; the totals and
  // maxima already hold rates per week.
  auto recent = [&](int offset) {
    // A row without a history leaves the value, total and maximum at 0, which shows as zero and
    // not as an empty cell.
    if (!CellHistory(row) && !(offset == 96 && IsFile(t))) return;
    // 700 hundredths of a day are one week. With a window of 2100, three full weeks, 90 hits
    // become 90 * 700 / 2100 = 30 a week.
    v->value = MultDiv(Weekly(row, offset), 700, c.recentWindow);
    v->total = tot ? Weekly(tot, offset) : 0;
    v->max = max ? Weekly(max, offset) : 0;
  };
  // The letters are case-sensitive and often unrelated across case: 'V' gives visits and 'v' the
  // signed value.
  switch (c.what) {
    case 'H':
      same(CellHits);
      // This is the only column that fills cum.
      if (c.cumulative) v->cum = CellHits(c.cumulative);
      if (set) v->all = set->visit_hits;
      break;
    case 'I': recent(44); break;
    case 'P':
      same([](const AnyEntry* r) { return HitField(r, kPagesAt); });
      if (set) v->all = set->visit_pages;
      break;
    case 'J': same([](const AnyEntry* r) { return HitField(r, kDownloadsAt); }); break;
    case 'R': same(Errors); break;
    // The type check is needed because offset 96 holds the visit count in several other types that
    // do have a history.
    case 'W': if (IsFile(t)) recent(96); break;
    case '4': same([](const AnyEntry* r) { return CellHits(r) + Errors(r); }); break;
    case 'F': same(FirstTime); break;
    case 'A': same(LastTime); break;
    case 'B':
      bytes(HitBytes);
      if (set) v->bytesAll = set->visit_bytes;
      break;
    case 'C': {
      v->isBytes = true;
      VeryLong b = WeeklyBytes(row);
      // Scales a copy of the row's sum to one week, as recent does for counts; the totals and
      // maxima below are taken as they are, being weekly rates already.
      VLFract(&b, 700, c.recentWindow);
      v->bytes = b;
      if (tot) v->bytesTotal = WeeklyBytes(tot);
      if (max) v->bytesMax = WeeklyBytes(max);
      break;
    }
    case '0':
      bytes([](const AnyEntry* r) {
        VeryLong b = HitBytes(r);
        // Takes the part of the bytes that matches the hijack count's share of the hits: 1000
        // bytes with 20 out of 50 hits give 400.
        VLFract(&b, DTHijackCount(&r->h), CellHits(r));
        return b;
      });
      if (set) v->bytesAll = set->visit_bytes;
      break;
    // The value is a string id, or the number itself when the record has FLAG_NUMBER; ValueText in
    // the name step makes that distinction.
    case 'N':
    case 'D':
      // A parent row names its group only when the groups are by first key.
      if (IsParentRow(row) && ((t >= 27 && t <= 31) || (t >= 43 && t <= 45)) && !c.rep->nestedRows) {
        v->none = true;
      } else if (t == kHost && (row->h.flags & FLAG_NUMBER)) {
        v->none = true;  // the host name formats show the address
      } else {
        v->value = row->h.name;
      }
      break;
    case 'E':
      same([](const AnyEntry* r) {
        // Entries that were also the whole visit are taken out, since 'S' counts them: 30 entries
        // with 12 single-page ones give 18. If the single-page count is the larger, the result is
        // 0 and does not wrap.
        const uint32_t e = CellEnters(r), one = SinglePage(r);
        return e > one ? e - one : 0u;
      });
      break;
    case 'X':
      same([](const AnyEntry* r) {
        if (!IsFile(r->h.type)) return 0u;
        // The same subtraction for exits, with the same floor at 0.
        return r->file.exits > r->file.one_page ? r->file.exits - r->file.one_page : 0u;
      });
      break;
    case 'S': same(SinglePage); break;
    case 'T': {
      const uint32_t n = TimedViews(row);
      if (!n) {
        // Without timed views there is no average, so the cell is marked as having nothing to
        // show, and the division below is not reached.
        v->none = true;
        break;
      }
      v->value = ViewTime(row) / n;
      // The totals figure is the average over the totals record, not a sum of the rows' averages;
      // a record without timed views gives 0.
      auto avg = [](const AnyEntry* r) { return TimedViews(r) ? ViewTime(r) / TimedViews(r) : 0u; };
      v->total = tot ? avg(tot) : 0;
      v->max = max ? avg(max) : 0;
      break;
    }
    case 'Y': same(ViewTime); break;
    case 'K':
      same(Steps);
      // Steps works in tenths, so a value of 25 stands for 2.5.
      v->decimals = 1;
      break;
    case 'L':
      // The second key is tested first, and ValueText uses the same order to choose between
      // FLAG_NUMBER2 and FLAG_NUMBER. The two must agree, or an id would be printed as a number or
      // a number looked up as a string.
      if (row->h.flags & FLAG_KEY2) {
        v->value = row->h2.key2;
      } else if (t == kParseError) {
        v->value = row->parse_error.text;
      } else if (IsParentRow(row) && ((t >= 27 && t <= 31) || (t >= 43 && t <= 45))) {
        // The mirror of the 'N' case: a parent row has its name in 'N' when nestedRows is set and
        // in 'L' when it is not, so the name appears in only one of the two.
        if (c.rep->nestedRows) v->none = true;
        else v->value = row->h.name;
      } else {
        v->none = true;
      }
      break;
    case 'V':
      same(CellVisits);
      if (set) v->all = set->visits;
      break;
    case 'U':
      same([](const AnyEntry* r) { return IsDate(r->h.type) ? r->date.unique_hosts : 0u; });
      if (set) v->all = set->hosts;
      break;
    case 'O': same([](const AnyEntry* r) { return IsFile(r->h.type) ? r->file.reloads : 0u; }); break;
    case 'Q': same(Views); break;
    case 'M': same([](const AnyEntry* r) { return r->h.type == kServerDown ? r->server_down.gap : 0u; }); break;
    case '^': same([](const AnyEntry* r) { return DTGoal1Count(&r->h); }); break;
    case '~': same([](const AnyEntry* r) { return DTGoal2Count(&r->h); }); break;
    case '*': same([](const AnyEntry* r) { return DTHijackCount(&r->h); }); break;
    case 'e':
      same([](const AnyEntry* r) {
        const HitHistory* h = CellHistory(r);
        // A negative interest figure is shown as 0, because this column does not use the sign
        // flag.
        return h ? Positive(InterestHist(*h)) : 0u;
      });
      break;
    case 'v':
      // The row keeps its sign, while negative totals and maxima become 0. With two decimals a
      // value of 1250 stands for 12.50.
      Signed(v, Value(row));
      v->total = tot ? Positive(Value(tot)) : 0;
      v->max = max ? Positive(Value(max)) : 0;
      v->decimals = 2;
      break;
    case 'q':
    case 'u':
    case 'y':
    case '_': {
      // Divides a record's value by its own count, so the total is the overall average. A count of
      // 0 leaves the value undivided through ValuePer.
      auto per = [&](const AnyEntry* r) {
        uint32_t n;
        switch (c.what) {
          case 'q': n = CellHits(r); break;
          case 'u': n = CellVisits(r); break;
          case 'y': n = DTGoal1Count(&r->h); break;
          default: n = DTGoal2Count(&r->h); break;
        }
        return ValuePer(Value(r), n);
      };
      Signed(v, per(row));
      v->total = tot ? Positive(per(tot)) : 0;
      v->max = max ? Positive(per(max)) : 0;
      v->decimals = 2;
      break;
    }
    case 'l':
      if (IsDate(t)) {
        // The subtraction is done in 64 bits so that it can go below zero: 5 pages less 8 graphics
        // give a magnitude of 3 with negative set. The total and maximum take the page count
        // alone.
        Signed(v, int64_t{row->date.leak_pages} - row->date.leak_graphics);
        v->total = tot ? tot->date.leak_pages : 0;
        v->max = max ? max->date.leak_pages : 0;
      }
      break;
    case '1': same([](const AnyEntry* r) { return IsDate(r->h.type) ? r->date.tracked : 0u; }); break;
    case '2': same([](const AnyEntry* r) { return IsDate(r->h.type) ? r->date.searches : 0u; }); break;
    case '3': same([](const AnyEntry* r) { return IsDate(r->h.type) ? r->date.robots : 0u; }); break;
    case 'i':
      Signed(v, CalcGrowth(row));
      // The total is a fixed figure here, not one read from the totals record, and max stays 0.
      v->total = 10000;
      break;
    case 'k':
      if (IsFile(t)) Signed(v, CalcErrGrowth(&row->file));
      v->total = 10000;
      break;
    case 't': case 'g': case 'c': case 'x': case 's': case 'z': {
      static constexpr char kLetters[] = "tgcxsz";
      static constexpr int kOffsets[] = {12, 16, 20, 28, 32, 36};
      // The letter's position in kLetters selects the offset: 'c' is at index 2 and reads the word
      // at 20. Both arrays must keep the same order, and kLetters must hold each case label above,
      // since strchr would otherwise return null.
      const int off = kOffsets[std::strchr(kLetters, c.what) - kLetters];
      // The null test sits inside the lambda, so the totals and maxima can be passed without a
      // check of their own.
      auto word = [&](const AnyEntry* r) { return r && r->h.type == kLogFile ? CellWord(r, off) : 0u; };
      v->value = word(row);
      v->total = word(tot);
      v->max = word(max);
      break;
    }
    case 'b':
      bytes([](const AnyEntry* r) { return r->h.type == kLogFile ? r->log.bytes_read : VeryLong{}; });
      break;
    case 'o':
      v->isBytes = true;
      // Tells the output step that this amount has a unit chosen for the cell alone and not the
      // table's common byte scale.
      v->ownScale = true;
      v->bytes = DiskSize(row);
      if (tot) v->bytesTotal = DiskSize(tot);
      if (max) v->bytesMax = DiskSize(max);
      break;
    // Comes from the report and not from the row, so the figure is the same on all its rows.
    case 'r': v->value = c.rep->rowCount; break;
    case 'n':
      // A row that is no parent, or of a type outside these ranges, shows nothing instead of a
      // count of 0.
      if (IsParentRow(row) && ((t >= 27 && t <= 31) || (t >= 43 && t <= 45) || t == 114 || t == 115))
        v->value = GroupSize(c);
      else
        v->none = true;
      break;
    case 'G': v->value = t == kLogFile ? row->log.seen : 0; break;
    case 'j':
      // The fifth share, Others; the multi-cell step writes the first four.
      v->value = t == kAgent ? row->agent.hits.bytes.hi : 0;
      // The share is measured against the row's own visits and not against the totals record.
      v->total = CellVisits(row);
      break;
    case 'd':
    case 'w':
    case 'm':
      // History series: the multi-cell step writes them and gives the last.
      break;
    // No figure is picked for these letters. For '$' the name step writes its notes straight from
    // the row's history and does not look at the value.
    case '/':
    case '$':
    case 'Z':
      v->none = true;
      break;
    // An invalid column code, which arrives as 0, also ends here and shows nothing.
    default:
      v->none = true;
      break;
  }
}
