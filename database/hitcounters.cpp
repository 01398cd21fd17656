// Counting into and merging the counter blocks of the records.
#include "database/hitcounters.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "database/records.h"
#include "database/strtable.h"

namespace {


inline FileHistory* Full(HitHistory* h) { return reinterpret_cast<FileHistory*>(h); }

// Moves a counter array `by` places toward its old end, zeros at the new end.
// Inline: a record's first hit of a day ages three to five of them, mostly
// by one place (the day after its newest), a move of a fixed length the
// compiler writes out, where any other length costs a block move's call.
template <typename T, size_t N>
[[gnu::always_inline]] inline void AgeArray(T (&slots)[N], int64_t by) {
  if (by <= 0) return;
  if (by == 1) {
    T moved[N];
    std::memcpy(moved, slots, sizeof slots);
    std::memcpy(slots + 1, moved, sizeof slots - sizeof(T));
    slots[0] = T{};
    return;
  }
  if (by >= static_cast<int64_t>(N)) {
    std::fill(std::begin(slots), std::end(slots), T{});
    return;
  }
  // One block move: a new day shifts 32 day counts, one at a time they cost
  // more than the rest of the hit.
  std::copy_backward(std::begin(slots), std::end(slots) - by, std::end(slots));
  std::fill(std::begin(slots), std::begin(slots) + by, T{});
}

// Moves a counter array `by` places toward its new end (slot i takes slot
// i + by), zeros at the old end.
template <typename T, size_t N>
void RejuvenateArray(T (&slots)[N], int64_t by) {
  if (by <= 0) return;
  if (by >= static_cast<int64_t>(N)) {
    std::fill(std::begin(slots), std::end(slots), T{});
    return;
  }
  std::copy(std::begin(slots) + by, std::end(slots), std::begin(slots));
  std::fill(std::end(slots) - by, std::end(slots), T{});
}

}  // namespace

// --- Hits ---

void AddHits(Hits* a, const Hits* b) {
  a->hits += b->hits;
  a->pages += b->pages;
  a->downloads += b->downloads;
  a->errors += b->errors;
  VLAdd(&a->bytes, &b->bytes);
}

void SubHits(Hits* a, const Hits* b) {
  a->hits -= b->hits;
  a->pages -= b->pages;
  a->downloads -= b->downloads;
  a->errors -= b->errors;
  VLSub(&a->bytes, &b->bytes);
}

void MaxHits(Hits* a, const Hits* b) {
  a->hits = std::max(a->hits, b->hits);
  a->pages = std::max(a->pages, b->pages);
  a->downloads = std::max(a->downloads, b->downloads);
  a->errors = std::max(a->errors, b->errors);
  VLMax(&a->bytes, &b->bytes);
}

// --- HitHistory ---

void HistHalveDays(HitHistory* h) {
  for (uint8_t& c : h->day_counts) c >>= 1;
  ++h->day_shift;
}

namespace {

// NormalizeHist, inline in the counting of a hit.
[[gnu::always_inline]] inline void Normalize(HitHistory* h, int day, uint8_t full, int week1day) {
  const int s = day - static_cast<int>(h->newest_day);
  if (s < 1) return;
  if (s < 32) {
    AgeArray(h->day_counts, s);
    if (h->day_shift > 0) {
      bool small = true;
      for (int i = s; i < 32; ++i) small = small && h->day_counts[i] < 128;
      if (small) {
        for (uint8_t& c : h->day_counts) c <<= 1;
        --h->day_shift;
      }
    }
  } else {
    std::fill(std::begin(h->day_counts), std::end(h->day_counts), 0);
    h->day_shift = 0;
  }
  const int tally_day = h->tally_day + s;
  h->tally_day = tally_day > 31 ? 0 : static_cast<uint8_t>(tally_day);
  const uint32_t weeks = HistWeek(static_cast<uint32_t>(day), week1day) - HistWeek(h->newest_day, week1day);
  if (weeks >= 1) {
    AgeArray(h->week_hits, weeks);
    if (full) {
      AgeArray(Full(h)->week_errors, weeks);
      AgeArray(Full(h)->week_bytes, weeks);
    }
  }
  h->newest_day = static_cast<uint16_t>(day);
}

}  // namespace

void NormalizeHist(HitHistory* h, int day, uint8_t full, int week1day) { Normalize(h, day, full, week1day); }

void CountHitHistGeneral(HitHistory* h, uint32_t time, uint32_t bytes, uint8_t is_error,
                         uint8_t full, int week1day) {
  if (h->first_time == 0 || h->first_time > time) h->first_time = time;
  if (h->last_time < time) h->last_time = time;
  const uint32_t d = time / kHistDaySeconds;
  if (d > h->newest_day) Normalize(h, static_cast<int>(d), full, week1day);
  const uint32_t back = h->newest_day - d;  // d is not after newest_day now
  if (back < 32) {
    if (back != h->tally_day) h->tally = 0;
    h->tally_day = static_cast<uint8_t>(back);
    ++h->tally;
    if (h->tally == HistUnit(h->day_shift)) {
      if (h->day_counts[back] < 255) {
        ++h->day_counts[back];
        h->tally = 0;
      } else {
        HistHalveDays(h);
      }
    }
  }
  // Most hits fall on the record's newest day, whose week is the newest.
  const uint32_t weeks =
      back == 0 ? 0 : HistWeek(h->newest_day, week1day) - HistWeek(d, week1day);
  if (weeks > 2) return;
  if (!is_error) ++h->week_hits[weeks];
  if (!full) return;
  if (is_error) ++Full(h)->week_errors[weeks];
  HistAddBytes(&Full(h)->week_bytes[weeks], bytes);
}

void AddHist(HitHistory* a, HitHistory* b, uint8_t full, int week1day) {
  if (b->first_time && (a->first_time == 0 || b->first_time < a->first_time)) a->first_time = b->first_time;
  if (b->last_time > a->last_time) a->last_time = b->last_time;
  if (a->newest_day < b->newest_day)
    NormalizeHist(a, b->newest_day, full, week1day);
  else if (b->newest_day < a->newest_day)
    NormalizeHist(b, a->newest_day, full, week1day);
  for (int i = 0; i < 3; ++i) a->week_hits[i] += b->week_hits[i];
  if (full) {
    for (int i = 0; i < 3; ++i) {
      Full(a)->week_errors[i] += Full(b)->week_errors[i];
      VLAdd(&Full(a)->week_bytes[i], &Full(b)->week_bytes[i]);
    }
  }
  // A tally names a day_counts slot; one from outside the 32 days counts nothing.
  if (a->tally_day == b->tally_day && a->tally_day < 32) {
    uint32_t tally = static_cast<uint32_t>(a->tally) + b->tally;
    for (uint32_t unit = HistUnit(a->day_shift); unit && tally >= unit; unit = HistUnit(a->day_shift)) {
      if (a->day_counts[a->tally_day] < 255) {
        ++a->day_counts[a->tally_day];
        tally -= unit;
      } else {
        HistHalveDays(a);
      }
    }
    a->tally = static_cast<uint16_t>(tally);
  }
  uint64_t v[32];
  uint64_t m = 0;
  for (int i = 0; i < 32; ++i) {
    v[i] = (static_cast<uint64_t>(a->day_counts[i]) << std::min<unsigned>(a->day_shift, 40)) +
           (static_cast<uint64_t>(b->day_counts[i]) << std::min<unsigned>(b->day_shift, 40));
    m = std::max(m, v[i]);
  }
  unsigned s = 0;
  while ((m >> s) > 255) ++s;
  for (int i = 0; i < 32; ++i) a->day_counts[i] = static_cast<uint8_t>(v[i] >> s);
  a->day_shift = static_cast<uint8_t>(s);
}

void MaxHist(HitHistory* a, HitHistory* b, uint8_t full, int week1day) {
  if (b->first_time && (a->first_time == 0 || b->first_time < a->first_time)) a->first_time = b->first_time;
  if (a->last_time < b->last_time) {
    NormalizeHist(a, static_cast<int>(b->last_time / kHistDaySeconds), full, week1day);
    a->last_time = b->last_time;
  } else {
    NormalizeHist(b, static_cast<int>(a->last_time / kHistDaySeconds), full, week1day);
  }
  if (b->day_shift > a->day_shift) {
    memcpy(a->day_counts, b->day_counts, sizeof a->day_counts);
    a->day_shift = b->day_shift;
    a->tally = b->tally;
  }
}

uint32_t HistHits(const HitHistory* h) { return h->week_hits[0] + h->week_hits[1] + h->week_hits[2]; }

uint32_t HistErrors(const FileHistory* h) {
  return h->week_errors[0] + h->week_errors[1] + h->week_errors[2];
}

void HistBytes(const FileHistory* h, VeryLong* out) {
  *out = h->week_bytes[0];
  VLAdd(out, &h->week_bytes[1]);
  VLAdd(out, &h->week_bytes[2]);
}

// --- OtherHits ---

void CountOther(OtherHits* o, uint32_t id, uint32_t count, StringTable* st) {
  if (id == 0) return;
  int p = -1;
  for (int i = 0; i < kOtherSlots; ++i) {
    if (o->top[i].id == id) {
      o->top[i].count += count;
      p = i;
      break;
    }
    if (o->top[i].id == 0) {
      o->top[i] = {id, count};
      if (st) st->Ref(id);
      p = i;
      break;
    }
  }
  if (p < 0) {
    // A newcomer always enters, in place of the last entry.
    OtherHit& last = o->top[kOtherSlots - 1];
    o->others += last.count;
    if (st) {
      st->Ref(id);
      st->UnRef(last.id);
    }
    last = {id, count};
    p = kOtherSlots - 1;
  }
  while (p > 0 && o->top[p - 1].count < o->top[p].count) {
    std::swap(o->top[p - 1], o->top[p]);
    --p;
  }
}

void MergeOthers(OtherHits* a, const OtherHits* b) {
  a->others += b->others;
  bool handled[kOtherSlots] = {};
  for (int j = 0; j < kOtherSlots; ++j) {
    if (b->top[j].id == 0) {
      handled[j] = true;
      continue;
    }
    for (OtherHit& slot : a->top) {
      if (slot.id == b->top[j].id) {
        slot.count += b->top[j].count;
        handled[j] = true;
        break;
      }
    }
  }
  // Largest first, free slots last.
  std::stable_sort(std::begin(a->top), std::end(a->top), [](const OtherHit& x, const OtherHit& y) {
    if ((x.id == 0) != (y.id == 0)) return y.id == 0;
    return x.count > y.count;
  });
  for (int j = 0; j < kOtherSlots; ++j) {
    if (handled[j]) continue;
    for (int k = 0; k < kOtherSlots; ++k) {
      if (a->top[k].id == 0 || a->top[k].count < b->top[j].count) {
        for (int m = kOtherSlots - 1; m > k; --m) a->top[m] = a->top[m - 1];
        a->top[k] = b->top[j];
        break;
      }
    }
  }
}

// --- HistoryEntry ---

uint32_t HistoryHits(const HistoryEntry* h) { return h->weeks[0] + h->weeks[1] + h->weeks[2]; }

namespace {

// Slot indexes of a time for the three arrays.
struct HistoryIndex {
  int64_t day, week, month;
};

HistoryIndex IndexOf(uint32_t time, int month, int week1day) {
  const uint32_t day = time / kHistDaySeconds;
  return {day, HistWeek(day, week1day), month};
}

template <size_t N>
[[gnu::always_inline]] inline void CountInto(uint32_t (&slots)[N], int64_t d) {
  if (d < 0) {
    AgeArray(slots, -d);
    ++slots[0];
  } else if (d < static_cast<int64_t>(N)) {
    ++slots[d];
  }
}

template <size_t N>
void Rebase(uint32_t (&slots)[N], int64_t d) {
  if (d < 0)
    AgeArray(slots, -d);
  else
    RejuvenateArray(slots, d);
}

}  // namespace

void HistoryHitGeneral(HistoryEntry* h, uint32_t time, int month, int week1day) {
  if (h->last_time == 0) {
    h->first_time = time;
    h->total = 1;
    h->days[0] = 1;
    h->weeks[0] = 1;
    h->months[0] = 1;
  } else {
    ++h->total;
    if (time < h->first_time) h->first_time = time;
    const HistoryIndex old = IndexOf(h->last_time, h->last_month, week1day);
    const HistoryIndex now = IndexOf(time, month, week1day);
    CountInto(h->days, old.day - now.day);
    CountInto(h->weeks, old.week - now.week);
    CountInto(h->months, old.month - now.month);
  }
  if (h->last_time < time) {
    h->last_month = static_cast<int16_t>(month);
    h->last_time = time;
  }
}

void HistoryHit(HistoryEntry* h, uint32_t time, int month, int week1day) {
  // Nearly every hit falls on the day and month of the record's newest
  // slots (a record that has one): their day, week and month differences
  // are 0, so the general path counts it into slot 0 of each array and
  // leaves last_time and last_month as they are unless time is later.
  if (h->last_time != 0 && h->last_time - time / kHistDaySeconds * kHistDaySeconds < kHistDaySeconds &&
      month == h->last_month) {
    ++h->total;
    if (time < h->first_time) h->first_time = time;
    ++h->days[0];
    ++h->weeks[0];
    ++h->months[0];
    if (h->last_time < time) h->last_time = time;
    return;
  }
  HistoryHitGeneral(h, time, month, week1day);
}

void HistoryNormalize(HistoryEntry* h, uint32_t time, int month, int week1day) {
  const HistoryIndex old = IndexOf(h->last_time, h->last_month, week1day);
  const HistoryIndex now = IndexOf(time, month, week1day);
  Rebase(h->days, old.day - now.day);
  Rebase(h->weeks, old.week - now.week);
  Rebase(h->months, old.month - now.month);
  h->last_time = time;
  h->last_month = static_cast<int16_t>(month);
}

namespace {

// Brings a and a copy of b to the same newest slots; returns the copy.
HistoryEntry Align(HistoryEntry* a, const HistoryEntry* b, bool take_first, int week1day) {
  HistoryEntry copy = *b;
  if (a->last_time == 0) {
    a->last_time = copy.last_time;
    a->last_month = copy.last_month;
    if (take_first)
      a->first_time = copy.first_time;
    else
      a->req_flags = copy.req_flags;
  }
  if (copy.first_time && (a->first_time == 0 || copy.first_time < a->first_time))
    a->first_time = copy.first_time;
  if (a->last_time < copy.last_time)
    HistoryNormalize(a, copy.last_time, copy.last_month, week1day);
  else if (copy.last_time < a->last_time)
    HistoryNormalize(&copy, a->last_time, a->last_month, week1day);
  return copy;
}

}  // namespace

void HistoryAccumulate(HistoryEntry* a, const HistoryEntry* b, int week1day) {
  const HistoryEntry c = Align(a, b, false, week1day);
  a->total += c.total;
  for (int i = 0; i < 14; ++i) a->months[i] += c.months[i];
  for (int i = 0; i < 14; ++i) a->weeks[i] += c.weeks[i];
  for (int i = 0; i < 8; ++i) a->days[i] += c.days[i];
}

void HistoryMax(HistoryEntry* a, const HistoryEntry* b, int week1day) {
  const HistoryEntry c = Align(a, b, true, week1day);
  a->total = std::max(a->total, c.total);
  for (int i = 0; i < 14; ++i) a->months[i] = std::max(a->months[i], c.months[i]);
  for (int i = 0; i < 14; ++i) a->weeks[i] = std::max(a->weeks[i], c.weeks[i]);
  for (int i = 0; i < 8; ++i) a->days[i] = std::max(a->days[i], c.days[i]);
}
