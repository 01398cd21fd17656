// Growth, interest and the spike notes of the daily counts.
#include "database/trend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/dates.h"
#include "common/numbers.h"

namespace {

// The current period. Relaxed atomics: one page sets them and then reads them
// while it holds the database; they only need to be free of data races.
std::atomic<int32_t> cur_dur{0};
std::atomic<uint32_t> last_date{0};
std::atomic<int32_t> num_days{0};
std::atomic<bool> euro_dates{false};

constexpr int kHistoryOffset = 36;  // HitHistory right after the Hits block

bool IsHistoryType(int type) {
  return type == kRequestHistory || type == kReferrerHistory || type == kTrackTagHistory ||
         type == kPhraseHistory;
}

int Sign(int v) { return (v > 0) - (v < 0); }

// Rates per 100 days and the growth between them.
int32_t Growth(uint32_t first, uint32_t total, uint32_t recent) {
  const int32_t age = static_cast<int32_t>(DTLastDate() - first);
  if (age <= 2419199) return 0;
  const uint32_t long_rate = MultDiv(total, 8640000, age);
  const uint32_t short_rate = MultDiv(recent, 8640000, DT_CalcCurDur(first));
  if (long_rate == 0) return 0;
  if (long_rate > short_rate)
    return -static_cast<int32_t>(MultDiv(long_rate - short_rate, 10000, long_rate));
  return static_cast<int32_t>(MultDiv(short_rate - long_rate, 10000, long_rate));
}

}  // namespace

void DTSetCur(int32_t dur, uint32_t last, int32_t days) {
  cur_dur.store(dur, std::memory_order_relaxed);
  last_date.store(last, std::memory_order_relaxed);
  num_days.store(days - 2 < 31 ? days - 2 : 31, std::memory_order_relaxed);
}

void DTSetEuroDates(bool euro) { euro_dates.store(euro, std::memory_order_relaxed); }

int32_t DTCurDur() { return cur_dur.load(std::memory_order_relaxed); }
uint32_t DTLastDate() { return last_date.load(std::memory_order_relaxed); }
int32_t DTNumDays() { return num_days.load(std::memory_order_relaxed); }

int32_t DT_CalcCurDur(uint32_t first_time) {
  // Signed 64-bit so that an item stamped after last_date counts as one day old.
  int64_t age = static_cast<int64_t>(DTLastDate()) - first_time;
  age = (age + 43200) / 86400 * 86400;
  if (age < 86400) age = 86400;
  const int64_t dur = DTCurDur();
  return static_cast<int32_t>(age < dur ? age : dur);
}

uint32_t DTCurRate(uint32_t count, uint32_t first_time) {
  return MultDiv(count, 604800, DT_CalcCurDur(first_time));
}

int FlipSort(const void* a, const void* b) {
  return static_cast<int>(*static_cast<const uint8_t*>(b)) -
         static_cast<int>(*static_cast<const uint8_t*>(a));
}

int32_t InterestHist(const HitHistory& h) {
  const int n = DTNumDays();
  if (n < 8) return 0;
  // (count, mark) pairs for days 1..n; the running day 0 is never looked at.
  struct Pair {
    uint8_t count;
    int8_t mark;
  } pairs[31];
  const uint8_t* c = h.day_counts;
  for (int i = 1; i <= n; ++i) {
    int mark = 0;
    if (i + 1 <= n) mark += Sign(c[i] - c[i + 1]);
    if (i - 1 >= 1) mark += Sign(c[i] - c[i - 1]);
    pairs[i - 1] = {c[i], static_cast<int8_t>(mark)};
  }
  qsort(pairs, n, sizeof(Pair), FlipSort);
  const int top = pairs[0].count;
  if (top < 10) return 0;
  int running = 0;
  int drop = 0;
  for (int g = 0; g < n;) {
    int end = g;
    while (end < n && pairs[end].count == pairs[g].count) running += pairs[end++].mark;
    const int next = end < n ? pairs[end].count : pairs[g].count;
    if (running <= 5) drop += pairs[g].count - next;
    g = end;
  }
  const int32_t score = (drop * 1000 + top / 2) / top;
  if (score < 500) return 0;
  return score * (Log2(top) + h.day_shift);
}

void ExplainHist(const HitHistory& h, uint8_t brief, char* out) {
  out[0] = 0;
  const int n = DTNumDays();
  const uint8_t* c = h.day_counts;
  int notes = 0;
  int top = 0;
  for (int i = 1; i <= n; ++i)
    if (c[i] > top) top = c[i];
  if (n >= 1 && top >= 10) {
    const int high = top / 8 + top / 2;
    const int low = top / 8 + top / 4;
    const int limit = brief ? 2 : 3;
    char* end = out;
    auto note = [&](const char* what, int day) {
      char date[kDateSize];
      const uint32_t when = (static_cast<uint32_t>(h.newest_day) - day) * 86400u;
      if (euro_dates.load(std::memory_order_relaxed))
        PrintEuroDate(when, date);
      else
        PrintDate(when, date);
      end += snprintf(end, out + kExplainSize - end, "<nobr>%s on %s</nobr><br>", what, date);
      ++notes;
    };
    // From the oldest day toward the newest; prev is the day just walked past.
    int i = n - 1;
    int prev = c[n];
    while (i > 0 && notes < limit) {
      const int cur = c[i];
      if (prev <= low) {
        int cand = 0;
        if (cur >= high) {
          cand = i;
        } else if (cur > low && i > 1 && c[i - 1] >= high) {
          cand = --i;
        }
        if (!cand) {
          prev = c[i];
          --i;
          continue;
        }
        if (i > 1 && c[i - 1] <= low) {
          note("Spike", i);
          prev = c[i - 1];
          i -= 2;
        } else if (i > 2 && c[i - 2] <= low) {
          note("Spike", i);
          prev = c[i - 2];
          i -= 3;
        } else {
          note("Rise", i);
          prev = c[i];
          --i;
        }
        continue;
      }
      if (prev < high || cur >= high) {
        // Still between, or still high: nothing turned.
      } else if (cur <= low) {
        note("Fall", i);
      } else {
        if (i == 1) break;
        if (c[i - 1] <= low) {
          --i;
          note("Fall", i);
        }
      }
      prev = c[i];
      --i;
    }
  }
  if (notes == 0) strcpy(out, "&#160;");
}

int32_t CalcGrowth(const AnyEntry* e) {
  if (IsHistoryType(e->h.type))
    return Growth(e->history.first_time, e->history.total, HistoryHits(&e->history));
  // Types without a HitHistory after their Hits block have no recent rate.
  if (DTItemSize(&e->h) < kHistoryOffset + static_cast<int>(sizeof(HitHistory))) return 0;
  HitHistory hist;
  memcpy(&hist, reinterpret_cast<const uint8_t*>(e) + kHistoryOffset, sizeof hist);
  return Growth(hist.first_time, e->hitsonly.hits.hits, HistHits(&hist));
}

int32_t CalcErrGrowth(const FileEntry* e) {
  return Growth(e->history.hist.first_time, e->hits.errors, HistErrors(&e->history));
}
