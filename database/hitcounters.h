// Counter blocks shared by the records of the report database: what was served
// (Hits), recent activity at fixed cost (HitHistory, FileHistory), the long
// history of selected items (HistoryEntry, a whole record, in records.h) and the
// twelve most frequent texts (OtherHits). Their byte layout is part of the
// database file; in memory they are native.
//
// Day numbers are time / 86400. The week of day d with first weekday w (the
// Week1Day setting, 0 = Sunday) is (d - w + 4) / 7 in unsigned arithmetic.
#pragma once

#include <cstdint>

#include "common/numbers.h"

class StringTable;
struct HistoryEntry;

// What was served (24 bytes).
struct Hits {
  uint32_t hits;       // successful hits
  uint32_t pages;      // page hits
  uint32_t downloads;  // download hits
  uint32_t errors;     // failed hits
  VeryLong bytes;      // bytes sent
};
static_assert(sizeof(Hits) == 24);

// Recent activity (60 bytes): three weekly totals and 32 scaled daily counts.
struct HitHistory {
  uint32_t last_time;      // latest hit counted
  uint32_t first_time;     // earliest hit counted; 0 none yet
  uint32_t week_hits[3];   // non-error hits of the week of newest_day and the two before
  uint8_t day_counts[32];  // index = days before newest_day; one unit = 2^day_shift hits
  uint8_t day_shift;
  uint8_t tally_day;       // the day_counts index that `tally` belongs to
  uint16_t tally;          // hits counted toward the next unit of day_counts[tally_day]
  uint16_t newest_day;     // day number of index 0
  uint16_t padding;
};
static_assert(sizeof(HitHistory) == 60);

// The history of Request and Directory records (96 bytes): errors and bytes too.
struct FileHistory {
  HitHistory hist;
  uint32_t week_errors[3];  // indexed like week_hits
  VeryLong week_bytes[3];   // errors included
};
static_assert(sizeof(FileHistory) == 96);

// One slot of an OtherHits list.
struct OtherHit {
  uint32_t id;     // string id, 0 a free slot
  uint32_t count;
};

// The twelve texts with the largest counts (100 bytes). Each id in a stored
// record holds one reference in the string table.
struct OtherHits {
  uint32_t others;    // counts of texts that fell out of the list
  OtherHit top[12];   // largest count first, free slots last
};
static_assert(sizeof(OtherHits) == 100);

constexpr int kOtherSlots = 12;

// The week number of day `day` for weeks starting on `week1day`.
inline uint32_t HistWeek(uint32_t day, int week1day) {
  return (day - static_cast<uint32_t>(week1day) + 4u) / 7u;
}

// --- Hits ---

// a += b, field by field.
void AddHits(Hits* a, const Hits* b);
// a -= b, field by field (the caller keeps b <= a).
void SubHits(Hits* a, const Hits* b);
// Each counter of a becomes the larger of the two; bytes b's when larger.
void MaxHits(Hits* a, const Hits* b);

// --- HitHistory and FileHistory; `full` means h is the start of a FileHistory ---

constexpr uint32_t kHistDaySeconds = 86400;

// 2^shift, the hits one day count stands for; a shift of 32 or more counts as 0.
inline uint32_t HistUnit(unsigned shift) { return shift >= 32 ? 0 : (1u << shift); }

// Shifts h so that index 0 is `day`; nothing when day is not after newest_day.
void NormalizeHist(HitHistory* h, int day, uint8_t full, int week1day);
// Counts one hit of `bytes` at `time`: any time, before, on or after the
// record's newest day. CountHitHist is the same with its common case inline.
void CountHitHistGeneral(HitHistory* h, uint32_t time, uint32_t bytes, uint8_t is_error,
                         uint8_t full, int week1day);
// Halves every day count and doubles the unit (a day count would pass 255).
void HistHalveDays(HitHistory* h);
// Counts one hit of `bytes` at `time`, as CountHitHistGeneral does.
inline void CountHitHist(HitHistory* h, uint32_t time, uint32_t bytes, uint8_t is_error,
                         uint8_t full, int week1day);
// Merges b into a; b is shifted forward in place when it is older than a.
void AddHist(HitHistory* a, HitHistory* b, uint8_t full, int week1day);
// Raises a to b; the older of the two is shifted forward in place.
void MaxHist(HitHistory* a, HitHistory* b, uint8_t full, int week1day);
// The non-error hits of the last three weeks.
uint32_t HistHits(const HitHistory* h);
// The error hits of the last three weeks.
uint32_t HistErrors(const FileHistory* h);
// out = the bytes of the last three weeks.
void HistBytes(const FileHistory* h, VeryLong* out);

// --- OtherHits ---

// Counts `count` for text `id` (0 is ignored). A new text always enters the
// list; it references the id, and releases the id it pushes out of a full list.
void CountOther(OtherHits* o, uint32_t id, uint32_t count, StringTable* st);
// Merges list b into list a, keeping the largest counts; references are not touched.
void MergeOthers(OtherHits* a, const OtherHits* b);

// --- HistoryEntry (records of types 25, 26, 66, 67) ---

// weeks[0] + weeks[1] + weeks[2].
uint32_t HistoryHits(const HistoryEntry* h);
// Counts one hit at `time` in month number `month` (months since January 1900).
void HistoryHit(HistoryEntry* h, uint32_t time, int month, int week1day);
// The same for any time and month; HistoryHit takes the newest day's own hits
// itself, without the slot arithmetic.
void HistoryHitGeneral(HistoryEntry* h, uint32_t time, int month, int week1day);
// Re-bases h so that its newest slots are the day and week of `time` and the
// month `month`, also when that is earlier than before.
void HistoryNormalize(HistoryEntry* h, uint32_t time, int month, int week1day);
// Adds b into a; b is not changed.
void HistoryAccumulate(HistoryEntry* a, const HistoryEntry* b, int week1day);
// Raises every slot of a to b's; b is not changed.
void HistoryMax(HistoryEntry* a, const HistoryEntry* b, int week1day);

// --- The inline part of CountHitHist ---

// v += bytes as VLAddS64 adds it, inline while the sum stays below the low
// word's unit: VLAddS64's carry has nothing to do then.
inline void HistAddBytes(VeryLong* v, uint32_t bytes) {
  const uint64_t lo = uint64_t{v->lo} + bytes;
  if (lo < kVLUnit) {
    v->lo = static_cast<uint32_t>(lo);
    return;
  }
  VLAddS64(v, bytes);
}

// A crunch counts about ten histories per entry, nearly all on the record's
// newest day. There the general path shifts nothing (the day is not after
// newest_day), counts into day index 0 and week index 0 (the newest day's
// week is the newest), so this is that path with back = 0 and weeks = 0
// written out; every other day goes the general way.
inline void CountHitHist(HitHistory* h, uint32_t time, uint32_t bytes, uint8_t is_error,
                         uint8_t full, int week1day) {
  if (time / kHistDaySeconds != h->newest_day) {
    CountHitHistGeneral(h, time, bytes, is_error, full, week1day);
    return;
  }
  if (h->first_time == 0 || h->first_time > time) h->first_time = time;
  if (h->last_time < time) h->last_time = time;
  if (h->tally_day != 0) {
    h->tally = 0;
    h->tally_day = 0;
  }
  ++h->tally;
  if (h->tally == HistUnit(h->day_shift)) {
    if (h->day_counts[0] < 255) {
      ++h->day_counts[0];
      h->tally = 0;
    } else {
      HistHalveDays(h);
    }
  }
  if (!is_error) ++h->week_hits[0];
  if (!full) return;
  FileHistory* f = reinterpret_cast<FileHistory*>(h);
  if (is_error) ++f->week_errors[0];
  HistAddBytes(&f->week_bytes[0], bytes);
}
