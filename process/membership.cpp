/*
 * Decides which sub-reports count a log entry. FigureDateWindows comes first, because both
 * searches index its two arrays by sub-report number. A search starts with previous 0 and is
 * called again with its last result until it returns 0. FigureSet tests the domain list for the
 * entry, while FigureSMSet reads that answer from the bits CalcDomainMask stored; both then apply
 * the same remaining tests. A mask holds only for the Sequence it was computed under, and
 * SetMaskDelete picks out the others.
 */
#include "process/membership.h"

#include "common/dates.h"
#include "common/pool.h"
#include "config/cfgdesc.h"
#include "config/flatview.h"

namespace {

constexpr uint32_t kNoEnd = 0xFFFFFFFFu;
constexpr uint64_t kSecondsPerDay = 86400;

// A time worked out in 64 bits, kept inside what a window can hold: below 0
// starts at 0, at or past the end of 32-bit time has no end.
uint32_t Clamp(int64_t t) {
  if (t < 0) return 0;
  if (t >= static_cast<int64_t>(kNoEnd)) return kNoEnd;
  return static_cast<uint32_t>(t);
}

// An absent, an empty and an unreadable date all give false, so callers treat them alike as not
// set.
bool Parse(int key, int set, uint32_t* time) {
  const char* text = FlStr(key, set);
  return text && *text && ParseDate(text, time);
}

// Capped so that (s - 1) / 32 stays inside the record's mask words.
int SetCount() {
  int n = FlNumSets();
  return n > kSetMaskSets ? kSetMaskSets : n;
}

// Tests 2 to 4 of membership: the set's window, ignore lists and switch.
bool Counts(const ParseResult* e, int s, const uint32_t* first, const uint32_t* last,
            uint32_t t) {
  if (t < first[s] || t >= last[s]) return false;
  if (FlMatchList(cfg::HostIgn, s, e->host) || FlMatchList(cfg::UserIgn, s, e->user) ||
      FlMatchList(cfg::CookIgn, s, e->cookie) || FlMatchList(cfg::CodeIgn, s, e->status_text) ||
      FlMatchList(cfg::AgentIgn, s, e->agent))
    return false;
  return FlLong(cfg::SiteDisable, s) == 0;
}

// Sub-reports count from 1 and bits from 0: s = 33 is bit 0 of word 1.
bool Bit(const SetMaskEntry* m, int s) {
  return (m->mask[(s - 1) / 32] >> ((s - 1) % 32)) & 1;
}

}  // namespace

bool FigureDateWindows(void* pool, bool incremental, uint32_t now, uint32_t** first,
                       uint32_t** last) {
  const int n = FlNumSets();
  *first = static_cast<uint32_t*>(MPAlloc(pool, sizeof(uint32_t) * (n + 1)));
  *last = static_cast<uint32_t*>(MPAlloc(pool, sizeof(uint32_t) * (n + 1)));
  if (!*first || !*last) return false;
  for (int s = 0; s <= n; ++s) {
    uint32_t first_date = 0, last_date = 0;
    const bool has_first = Parse(cfg::FirstDate, s, &first_date);
    const int64_t days = FlLong(cfg::MajorDays, s);
    uint32_t end = kNoEnd;
    if (s == 0 && incremental) {
      end = kNoEnd;
    } else if (Parse(cfg::LastDate, s, &last_date)) {
      // The end is exclusive, so the added day keeps the 24 hours from the last date inside the
      // window.
      end = Clamp(static_cast<int64_t>(last_date) + static_cast<int64_t>(kSecondsPerDay));
    } else if (has_first && days != 0) {
      end = Clamp(static_cast<int64_t>(first_date) + days * static_cast<int64_t>(kSecondsPerDay));
    }
    uint32_t start = 0;
    if (has_first) {
      // A first date past the end is dropped and the window opens at 0.
      start = first_date > end ? 0 : first_date;
    } else if (days != 0) {
      // Without an end the days count back from now: 7 days at now = 1000000 start at 395200.
      const int64_t base = end != kNoEnd ? end : now;
      start = Clamp(base - days * static_cast<int64_t>(kSecondsPerDay));
    }
    (*first)[s] = start;
    (*last)[s] = end;
  }
  return true;
}

int FigureSet(const ParseResult* entry, int previous, const uint32_t* first,
              const uint32_t* last, uint32_t time) {
  const int n = FlNumSets();
  for (int s = previous + 1; s <= n; ++s) {
    if (!FlMatchList(cfg::SServList, s, entry->domain) ||
        !FlMatchList(cfg::SFileList, s, entry->path))
      continue;
    if (Counts(entry, s, first, last, time)) return s;
  }
  return 0;
}

int FigureSMSet(const ParseResult* entry, const SetMaskEntry* mask, int previous,
                const uint32_t* first, const uint32_t* last, uint32_t time) {
  int s;
  if (previous == 0) {
    // A negative first_set marks the only matching sub-report, so a follow-up call can stop at
    // once.
    s = mask->first_set < 0 ? -mask->first_set : mask->first_set;
    if (s == 0) return 0;
  } else {
    if (mask->first_set < 0) return 0;
    s = previous + 1;
  }
  const int n = SetCount();
  while (s <= n) {
    // At a byte boundary the next eight bits share one word, so empty stretches are skipped: from
    // s = 41 an empty byte leads to 49, an empty word to 65.
    if (s % 8 == 1) {
      const uint32_t word = mask->mask[(s - 1) / 32];
      if (word == 0) {
        s = ((s - 1) / 32 + 1) * 32 + 1;  // start of the next word
        continue;
      }
      if (((word >> ((s - 1) % 32)) & 0xFF) == 0) {
        s += 8;
        continue;
      }
    }
    if (Bit(mask, s) && FlMatchList(cfg::SFileList, s, entry->path) &&
        Counts(entry, s, first, last, time))
      return s;
    ++s;
  }
  return 0;
}

void CalcDomainMask(SetMaskEntry* record, const char* domain) {
  record->sequence = static_cast<uint16_t>(FlLong(cfg::Sequence, 0) & 0xFFFF);
  for (uint32_t& w : record->mask) w = 0;
  const int n = SetCount();
  int lowest = 0, count = 0;
  for (int s = 1; s <= n; ++s) {
    if (!FlMatchList(cfg::SServList, s, domain)) continue;
    record->mask[(s - 1) / 32] |= 1u << ((s - 1) % 32);
    if (count++ == 0) lowest = s;
  }
  // Only sub-report 5 matching stores -5; 5 and 9 store 5; none stores 0.
  record->first_set = static_cast<int16_t>(count == 1 ? -lowest : lowest);
}

unsigned char SetMaskDelete(DataHeader* record, void* arg) {
  if (record->type != kSetMask || record->set == 1) return 0;
  // Cut to 16 bits as in CalcDomainMask, or a Sequence above 65535 would never match.
  const uint16_t sequence = static_cast<uint16_t>(*static_cast<int32_t*>(arg) & 0xFFFF);
  return reinterpret_cast<SetMaskEntry*>(record)->sequence != sequence;
}
