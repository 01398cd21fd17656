#include "process/mergereader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/assert.h"
#include "common/dates.h"
#include "common/filespec.h"
#include "common/numbers.h"
#include "common/pool.h"
#include "common/stream.h"
#include "common/text.h"
#include "common/webutil.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/holder.h"
#include "database/strtable.h"
#include "process/agentcache.h"
#include "process/agents.h"
#include "process/cleaners.h"
#include "process/readahead.h"

const char kTextUnknown[] = "(Unknown)";

namespace {

constexpr int kLogFileKey = kLogFile | (FLAG_NUMBER << 8);
constexpr int kParseErrorKey = kParseError | (FLAG_NUMBER << 8);
constexpr int kServerDownKey = kServerDown | (FLAG_NUMBER << 8);
constexpr uint32_t kLastTime = 0xFFFFFFFEu;  // latest entry time; kLMNoEntry marks an ended log
constexpr int32_t kGapCap = 0x1FFFFFF;

// The log that ends the order when no log was taken.
InputLog empty_log;
InputLog* empty_order[1] = {&empty_log};

// The month cache of the entries read on the processing thread.
LMMonthCache months;
std::atomic<bool> read_ahead{true};

char* Mutable(const char* text) { return const_cast<char*>(text); }

uint32_t MonthStart(int32_t month_index) {
  return MakeGMT(1900 + month_index / 12, month_index % 12, 1, 0, 0, 0);
}

void CacheMonth(LMMonthCache& c, int32_t month_index) {
  if (month_index == c.month) return;
  c.month = month_index;
  c.start = MonthStart(month_index);
  c.next = MonthStart(month_index + 1);
}

void AddBytes(VeryLong* v, uint32_t n) {
  v->lo += n;
  while (v->lo >= kVLUnit) {
    v->lo -= kVLUnit;
    v->hi++;
  }
}

// Stores one Parse Error sample (the log's set, named by the line number).
void StoreSample(const InputLog* il, const char* text, int length) {
  auto* rec = reinterpret_cast<ParseErrorEntry*>(
      lm_DT->Insert(static_cast<int>(il->id & 0xFFFF), kParseErrorKey, il->le->lines));
  if (rec == nullptr) return;
  STID id = length > 0 ? lm_ST->Insert(text, length) : 0;
  lm_ST->Ref(id);
  lm_ST->UnRef(rec->text);
  rec->text = id;
}

// Counts one parse error; true when this one is to be sampled. The sampling
// follows the total kept over all runs, so a log stores at most 500 samples.
bool CountError(LogEntry* le) {
  uint32_t count = ++le->parse_errors;
  return count <= 100 || (count <= 6500 && count % 16 == 0);
}

void UpperCase(char* text) {
  if (text == nullptr) return;
  for (; *text; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

const char* FolderName(uint32_t id) {
  if (id == 0) return nullptr;
  const char* name = lm_ST->Get(id);
  return name != nullptr && name[0] != '\0' ? name : nullptr;
}

// A field the line names is kept unless `prefer` asks for the folder's name;
// an absent one takes the folder's name, or "(Unknown)" without a folder.
// 1 when the folder's name was taken.
uint8_t FieldOrFolder(char** field, bool named, bool prefer, const char* folder) {
  if (folder != nullptr && (!named || prefer)) {
    *field = Mutable(folder);
    return 1;
  }
  if (!named) *field = Mutable(kTextUnknown);
  return 0;
}

// The entry's domain and server from the folder names given (null: none),
// where the settings or absent fields ask for them; bit 0 when the domain
// is the first folder's name, bit 1 when the server is the second's.
uint8_t FieldsOrFolders(LMEntry& e, const char* folder1, bool prefer1, const char* folder2, bool prefer2) {
  const uint8_t domain = FieldOrFolder(&e.domain, e.domain != nullptr && e.domain[0] != '\0', prefer1, folder1);
  const uint8_t server = FieldOrFolder(&e.server, e.server != nullptr, prefer2, folder2);
  return static_cast<uint8_t>(domain | server << 1);
}

// The exclusion lists in the order they are tested.
constexpr int kIgnoreKeys[] = {cfg::ServIgn, cfg::HostIgn, cfg::FileIgn, cfg::UserIgn,
                               cfg::CookIgn, cfg::CodeIgn, cfg::AgentIgn};

uint8_t IgnoreLists() {
  uint8_t bits = 0;
  for (int i = 0; i < 7; i++)
    if (FlListCnt(kIgnoreKeys[i], 0) > 0) bits = static_cast<uint8_t>(bits | 1u << i);
  return bits;
}

// Whether one of the exclusion lists `bits` names (IgnoreLists) matches the
// entry in hand.
bool ExcludedBy(const InputLog& il, unsigned bits) {
  const LMEntry& e = *il.cur;
  const char* const fields[] = {e.domain, e.host, e.path, e.user, e.cookie, e.status_text, e.agent};
  for (int i = 0; i < 7; i++)
    if ((bits >> i & 1) && FlMatchList(kIgnoreKeys[i], 0, fields[i])) return true;
  return false;
}

// Whether an exclusion list the log's settings hold matches the entry in hand.
[[gnu::always_inline]] inline bool Excluded(const InputLog& il) {
  return il.ignore_lists != 0 && ExcludedBy(il, il.ignore_lists);
}

}  // namespace

// Computed in 64 bits and kept within the 32-bit range below kLMNoEntry,
// so no hostile field or offset can wrap it or make it mark an ended log.
bool LMEntryTime(LMEntry& e, LMMonthCache& c) {
  if (e.year <= 1969) {
    e.time = 0;
    e.month_index = 0;
    return true;
  }
  int64_t month_index = static_cast<int64_t>(e.year) * 12 + e.month - 22801;
  if (month_index > static_cast<int64_t>(limit_month)) return false;
  if (month_index < 0) month_index = 0;
  CacheMonth(c, static_cast<int32_t>(month_index));
  int64_t t = static_cast<int64_t>(c.start) + (static_cast<int64_t>(e.day) - 1) * 86400 +
              static_cast<int64_t>(e.hour) * 3600 + static_cast<int64_t>(e.minute) * 60 +
              e.second + time_offset;
  if (t < 0) t = 0;
  if (t > kLastTime) t = kLastTime;
  e.time = static_cast<uint32_t>(t);
  if (e.time < c.start && month_index > 0)
    --month_index;
  else if (c.next != 0 && e.time >= c.next)
    ++month_index;
  e.month_index = static_cast<uint16_t>(month_index);
  return true;
}

namespace {

int32_t CapGap(int64_t value) {
  if (value > kGapCap) return kGapCap;
  if (value < 0) return 0;
  return static_cast<int32_t>(value);
}

// A step back in time of more than 63 minutes: counted always, sampled
// like parse errors.
[[gnu::noinline]] void StepBack(InputLog* il, uint32_t time, uint32_t prev) {
  if (!CountError(il->le)) return;
  char now[kDate822Size], before[kDate822Size], text[2 * kDate822Size + 48];
  PrintGMT(time, now);
  PrintGMT(prev, before);
  int n = std::snprintf(text, sizeof(text), "Date seq. err current %s < previous %s!\n", now, before);
  if (n >= static_cast<int>(sizeof(text))) n = static_cast<int>(sizeof(text)) - 1;
  StoreSample(il, text, n);
}

// A gap of g seconds after prev while the detector warms up: the first gaps
// after a change of agent make its running total.
[[gnu::noinline]] void WarmUp(InputLog* il, int64_t g) {
  STID id = lm_ST->Insert(il->cur->agent);
  if (id == il->agent_id) return;
  il->gap_avg = CapGap(il->gap_avg + g * 64);
  il->warmup--;
  lm_ST->Ref(id);
  lm_ST->UnRef(il->agent_id);
  il->agent_id = id;
}

[[gnu::noinline]] void ServerDown(InputLog* il, int64_t g, uint32_t prev) {
  il->gap_avg = CapGap(((static_cast<int64_t>(il->gap_avg) * 127) >> 7) + (g >> 4));
  auto* rec =
      reinterpret_cast<ServerDownEntry*>(lm_DT->Insert(static_cast<int>(il->id & 0xFFFF), kServerDownKey, prev));
  if (rec != nullptr) rec->gap = static_cast<uint32_t>(g);
}

// Time order and the server-down detector; prev is the log's last time.
// The rare steps are out of line, so this inlines into the entry loops.
[[gnu::always_inline]] inline void CheckSequence(InputLog* il, uint32_t prev) {
  LMEntry& e = *il->cur;
  const uint64_t time = e.time;
  if (time + 180 < prev) {
    if (il->warmup == 0) il->warmup = -2;
    if (time + 3780 < prev) StepBack(il, e.time, prev);
  } else if (time > static_cast<uint64_t>(prev) + 5) {
    const int64_t g = static_cast<int64_t>(time - prev);
    if (il->warmup > 0) {
      WarmUp(il, g);
    } else if (il->warmup < 0) {
      il->warmup++;
    } else if (g * 128 > static_cast<int64_t>(il->gap_avg) * 35 && g > 240) {
      ServerDown(il, g, prev);
    } else {
      il->gap_avg = CapGap(g + ((static_cast<int64_t>(il->gap_avg) * 127) >> 7));
    }
  }
  il->cur_time = e.time;
}

// Folds a default document into its directory (FigureDirAlias) with the
// query setting given.
void DirAlias(char* path, int* length, bool uri_quest) {
  if (path == nullptr || *length <= 0) return;
  const size_t n = strnlen(path, static_cast<size_t>(*length));
  if (!uri_quest) {
    const char* slash = static_cast<const char*>(memrchr(path, '/', n));
    if (slash == nullptr || slash + 1 >= path + n) return;
    if (!FlMatchList(cfg::DirNames, 0, slash + 1)) return;
    const size_t cut = static_cast<size_t>(slash - path) + 1;
    path[cut] = '\0';
    *length = static_cast<int>(cut);
    return;
  }
  size_t split = 0;
  while (split < n && path[split] != '?' && path[split] != ';') ++split;
  const char* slash = static_cast<const char*>(memrchr(path, '/', split));
  if (slash == nullptr) return;
  const size_t start = static_cast<size_t>(slash - path) + 1;
  if (start >= split) return;
  // The component is matched on its own: the query is cut off for the test.
  const char saved = path[split];
  path[split] = '\0';
  const bool match = FlMatchList(cfg::DirNames, 0, path + start);
  path[split] = saved;
  if (!match) return;
  std::memmove(path + start, path + split, n - split);
  path[start + n - split] = '\0';
  *length = static_cast<int>(start + n - split);
}

// The domain and server of the entry in hand from the log's folders where
// the settings or absent fields ask for them.
void FoldersOf(InputLog* il) {
  const uint8_t names = il->rules.folder_names;
  const LogEntry* le = il->le;
  const uint8_t taken = FieldsOrFolders(*il->cur, names & 1 ? FolderName(le->folder1) : nullptr,
                                        il->domain_folder != 0, names & 2 ? FolderName(le->folder2) : nullptr,
                                        il->server_folder != 0);
  il->domain_from_folder = taken & 1;
  il->server_from_folder = taken >> 1;
}

// FoldersOf for a log whose folders have a name: without one LMCleanFields
// did what it would do, and no domain or server comes from a folder.
[[gnu::always_inline]] inline void TakeFolders(InputLog* il) {
  if (il->rules.folder_names != 0) FoldersOf(il);
}

// An entry line at offset of length bytes: counted, and the place after it
// is where the next run resumes.
void TakeEntry(InputLog* il, uint64_t offset, uint32_t length) {
  LogEntry* le = il->le;
  il->entry_offset = offset;
  const uint64_t resume = offset + length;
  le->resume_hi = static_cast<uint32_t>(resume >> 32);
  le->resume_lo = static_cast<uint32_t>(resume);
  ++le->valid_entries;
}

void Widen(LogEntry* le, uint32_t time) {
  if (time < le->earliest_time) le->earliest_time = time;
  if (time > le->latest_time) le->latest_time = time;
}

// The time-order and gap checks of the entry in hand, then the exclusion
// filter: true when the entry goes to the merge, false when it is excluded
// (and counted so).
[[gnu::always_inline]] inline bool Offer(InputLog* il) {
  CheckSequence(il, il->cur_time);
  if (!Excluded(*il)) return true;
  ++il->le->filtered;
  return false;
}

// ReadLog for a log read ahead: the same steps over the lines the thread
// read, with the run's own bookkeeping done here in the same order.
void ReadAhead(InputLog* il) {
  LogEntry* le = il->le;
  LMEntry& e = il->entry;
  for (;;) {
    if (e.length != 0) {
      AddBytes(&le->bytes_read, e.length);
      e.length = 0;
    }
    il->cur = &e;
    if (il->ahead_at == il->ahead_end) il->ahead_at = RATake(il->ahead, &il->ahead_end);
    RALine* l = il->ahead_at++;
    RAPrefetch(il->ahead_at, il->ahead_end);
    if (l->state != il->state_seen) {
      std::memcpy(il->parse_state, l->state, 2 * kStateWords);
      il->state_seen = l->state;
    }
    if (l->kind == kRAEnd) {
      CloseLog(il);
      le->done = 1;
      il->ended = 1;
      return;
    }
    if (l->kind == kRAZeros) {
      e.length = l->length;
      continue;
    }
    if (++le->lines % 4096 == 0) PRQuickYield();
    e.length = l->length;
    if (l->kind == kRASkip) {
      ++le->skipped_lines;
      continue;
    }
    if (l->kind != kRAError) TakeEntry(il, l->offset, l->length);
    if (l->kind != kRAEntry) {
      if (CountError(le)) StoreSample(il, l->sample, static_cast<int>(l->sample_len));
      continue;
    }
    // The entry stays in its batch, which is the merge's until it moves on.
    LMEntry& in_hand = l->entry;
    il->cur = &in_hand;
    in_hand.log_id = il->id;
    in_hand.log = le;
    Widen(le, in_hand.time);
    in_hand.agent_slot = RAAgentSlot(il->ahead, *l);
    if (in_hand.agent_slot != nullptr) in_hand.agent = in_hand.agent_slot->clean;
    TakeFolders(il);
    if (Offer(il)) return;
  }
}

InputLog* NewLogs(unsigned long count) {
  unsigned long blocks = (count + kLMBlock - 1) / kLMBlock;
  lm_logs = static_cast<InputLog**>(MPAlloc(lm_pool, (blocks * sizeof(InputLog*) + 7) & ~7ul));
  for (unsigned long b = 0; b < blocks; ++b) {
    void* place = MPAlloc(lm_pool, (sizeof(InputLog) * kLMBlock + 7) & ~7ul);
    std::memset(place, 0, sizeof(InputLog) * kLMBlock);
    lm_logs[b] = static_cast<InputLog*>(place);
  }
  lm_order = static_cast<InputLog**>(MPAlloc(lm_pool, (count * sizeof(InputLog*) + 7) & ~7ul));
  std::memset(lm_order, 0, count * sizeof(InputLog*));
  return lm_logs[0];
}

}  // namespace

void LMPreLoad(long offset, unsigned long last_time) {
  QEL_CHECK("LogMerge", lm_pool != 0, "lm_pool != 0");
  time_offset = offset;
  lm_count = 0;
  months = LMMonthCache{};
  std::memset(&empty_log, 0, sizeof(empty_log));
  empty_log.cur_time = kLMNoEntry;
  empty_log.cur = &empty_log.entry;
  lm_logs = nullptr;
  lm_order = empty_order;
  ACBegin();

  const uint32_t now = GetGMTNow();
  unsigned long taken = 0;
  for (DataHeader* r = lm_DT->DTSortType(kLogFile, nullptr); r; r = lm_DT->ListNext(r)) {
    auto* log = reinterpret_cast<LogEntry*>(r);
    if ((log->done && !log->cont) || log->earliest_time == kLMNoEntry) continue;
    // In 64 bits: a log whose first entry lies in the first hour of 1970 is taken too.
    if (static_cast<uint64_t>(last_time) + 3600 >= log->earliest_time) {
      log->last_taken = now;
      ++taken;
    } else {
      log->filtered = 1;
    }
  }
  if (taken == 0) return;
  if (taken > kLMMaxLogs) {
    std::printf("Too many log files (%lu/%lu)! Skipping some!\n", taken, kLMMaxLogs);
    taken = kLMMaxLogs;
  }
  lm_count = taken;
  NewLogs(lm_count);
  unsigned long indx = 0;
  for (DataHeader* r = lm_DT->DTSortType(kLogFile, nullptr); r && indx < lm_count;
       r = lm_DT->ListNext(r)) {
    auto* log = reinterpret_cast<LogEntry*>(r);
    if ((log->done && !log->cont) || log->earliest_time == kLMNoEntry) continue;
    if (static_cast<uint64_t>(last_time) + 3600 < log->earliest_time) continue;
    InputLog* il = &lm_logs[indx / kLMBlock][indx % kLMBlock];
    il->id = log->h.name;
    il->entry.log_id = log->h.name;
    il->cur = &il->entry;
    il->cur_time = log->earliest_time;
    lm_order[indx++] = il;
  }
  QEL_CHECK("LogMerge", indx == lm_count, "indx == lm_count");
  LMReCachePtrs();
  // Stable insertion sort: equal times keep catalogue order.
  for (unsigned long i = 1; i < lm_count; ++i) {
    InputLog* il = lm_order[i];
    unsigned long j = i;
    for (; j > 0 && lm_order[j - 1]->cur_time > il->cur_time; --j) lm_order[j] = lm_order[j - 1];
    lm_order[j] = il;
  }
}

void LMReCachePtrs() {
  for (unsigned long i = 0; i < lm_count; ++i) {
    InputLog* ilptr = &lm_logs[i / kLMBlock][i % kLMBlock];
    ilptr->le = reinterpret_cast<LogEntry*>(lm_DT->Find(1, kLogFileKey, ilptr->id));
    QEL_CHECK("LogMerge", ilptr->le != 0, "ilptr->le != 0");
    ilptr->entry.log = ilptr->le;
    ilptr->cur->log = ilptr->le;
  }
}

LMEntry* LMGetEntry() {
  InputLog* first = lm_order[0];
  if (first->cur_time == kLMNoEntry) return nullptr;
  while (first->stream == nullptr) {
    OpenLog(first);
    if (out_of_mem) return nullptr;
    if (first->cur_time != kLMNoEntry) break;
    LMNext();
    first = lm_order[0];
    if (first->cur_time == kLMNoEntry) return nullptr;
  }
  LMEntry& e = *first->cur;
  if (first->domain_from_folder) e.domain = Mutable(lm_ST->Get(first->le->folder1));
  if (first->server_from_folder) e.server = Mutable(lm_ST->Get(first->le->folder2));
  return &e;
}

void LMNext() {
  ReadLog(lm_order[0]);
  for (unsigned long i = 0; i + 1 < lm_count && lm_order[i]->cur_time > lm_order[i + 1]->cur_time;
       ++i) {
    InputLog* il = lm_order[i];
    lm_order[i] = lm_order[i + 1];
    lm_order[i + 1] = il;
  }
}

void LMSetReadAhead(bool on) { read_ahead.store(on, std::memory_order_relaxed); }

bool LMReadAhead() { return read_ahead.load(std::memory_order_relaxed); }

unsigned char LMOutOfMem() { return out_of_mem ? 1 : 0; }

void LMFini() {
  QEL_CHECK("LogMerge", lm_pool != 0, "lm_pool != 0");
  for (unsigned long i = 0; i < lm_count; ++i) {
    InputLog* il = &lm_logs[i / kLMBlock][i % kLMBlock];
    if (il->le == nullptr || il->ended) continue;
    if (il->stream != nullptr) {
      // The entry in hand was read but never used (LMNext was not called for
      // it): the next run starts with it rather than after it.
      if (il->cur_time != kLMNoEntry) {
        il->le->resume_hi = static_cast<uint32_t>(il->entry_offset >> 32);
        il->le->resume_lo = static_cast<uint32_t>(il->entry_offset);
        if (il->le->valid_entries > 0) --il->le->valid_entries;
      }
      CloseLog(il);
    }
    // A log this run did not read to its end stays due: the catalogue passes
    // over a record that is done and has not grown.
    il->le->done = 0;
  }
  lm_count = 0;
  lm_logs = nullptr;
  lm_order = empty_order;
  lm_pool = nullptr;
  ACEnd();
}

void OpenLog(InputLog* il) {
  LogEntry* le = il->le;
  std::printf("Opening log file: ");
  LMPrintName(le);
  std::printf("\n");
  il->temp_pool = MPNew();
  QEL_CHECK("LogMerge", il->temp_pool != 0, "il->temp_pool != 0");
  if (!MPPreAlloc(il->temp_pool, kLMReserve)) {
    out_of_mem = true;
    MPDelete(il->temp_pool);
    il->temp_pool = nullptr;
    return;
  }
  const char* reason = nullptr;
  il->stream = LMOpenLogFile(le, il->temp_pool, &reason);
  if (il->stream == nullptr) {
    std::printf("  Error opening log file (%d open)!\n", lm_open_files);
    MPDelete(il->temp_pool);
    il->temp_pool = nullptr;
    il->cur_time = kLMNoEntry;
    return;
  }
  void* place = MPAlloc(il->temp_pool, (sizeof(ParseLogs) + 7) & ~size_t{7});
  il->parse = new (place) ParseLogs(static_cast<unsigned char>(FlLong(cfg::EuroDateIn, 0) != 0),
                                    static_cast<unsigned char>(FlLong(cfg::URIQuest, 0) != 0));
  QEL_CHECK("LogMerge", il->parse != 0, "il->parse != 0");
  il->parse->SetUserFormat(FlStr(cfg::LogFormat, 0));
  il->rules.lower_paths = FlLong(cfg::Lowercase, 0) != 0;
  il->rules.trim_agents = FlLong(cfg::TrimAgents, 0) != 0;
  il->rules.lower_queries = FlLong(cfg::LowerCGI, 0) != 0;
  il->rules.uri_quest = FlLong(cfg::URIQuest, 0) != 0;
  il->rules.dir_names = FlListCnt(cfg::DirNames, 0) > 0;
  il->domain_folder = FlLong(cfg::UseFolder, 0) != 0;
  il->server_folder = FlLong(cfg::UseSubFol, 0) != 0;
  il->ignore_lists = IgnoreLists();
  il->rules.folder_names = static_cast<uint8_t>((FolderName(le->folder1) != nullptr ? 1 : 0) |
                                                (FolderName(le->folder2) != nullptr ? 2 : 0));
  il->domain_from_folder = 0;
  il->server_from_folder = 0;
  if (le->cont) {
    il->parse->PutState(le->parser_state);
    if (!INSeek(il->stream, LMResume(le))) std::printf("  Seek error on log file.\n");
  }
  il->ahead = nullptr;
  il->ahead_at = il->ahead_end = nullptr;
  RAStart(il);
  il->entry.length = 0;
  il->cur = &il->entry;
  il->cur_time = le->earliest_time;
  il->warmup = 4;
  il->gap_avg = 0;
  il->agent_id = 0;
  ++lm_open_files;
  ReadLog(il);
}

void ReadLog(InputLog* il) {
  if (il->cur_time == kLMNoEntry) return;
  if (il->ahead != nullptr) {
    ReadAhead(il);
    return;
  }
  LogEntry* le = il->le;
  LMEntry& e = il->entry;
  for (;;) {
    if (e.length != 0) {
      INConsume(il->stream, static_cast<int>(e.length));
      AddBytes(&le->bytes_read, e.length);
      e.length = 0;
    }
    uint64_t offset = 0;
    char* line = INPtr(il->stream, &offset);
    int avail = line != nullptr ? INAvail(il->stream) : 0;
    if (avail <= 0) {
      CloseLog(il);
      le->done = 1;
      il->ended = 1;
      return;
    }
    // Zeros (what a crash leaves in a log) are no lines; a run of them goes at once.
    if (line[0] == '\0') {
      int run = 1;
      while (run < avail && line[run] == '\0') ++run;
      e.length = static_cast<uint32_t>(run);
      continue;
    }
    if (++le->lines % 4096 == 0) PRQuickYield();
    // The parser cuts a line it cannot read at its break: look at it first.
    const char first = line[0];
    int rc = il->parse->ParseLine(line, &e, avail);
    // Never consume more than the stream holds, whatever the parser reports.
    if (e.length == 0) e.length = 1;
    if (e.length > static_cast<uint32_t>(avail)) e.length = static_cast<uint32_t>(avail);
    if (rc == kParseHeader) {
      ++le->skipped_lines;
      continue;
    }
    bool error = false;
    if (rc != kParseEntry) {
      if (first == '\n' || first == '\r') {
        ++le->skipped_lines;
        continue;
      }
      error = true;
    } else {
      TakeEntry(il, offset, e.length);
      error = !LMEntryTime(e, months);
    }
    if (error) {
      if (CountError(le)) StoreSample(il, line, LMSampleLength(line, avail));
      continue;
    }
    Widen(le, e.time);
    Normalize(il);
    if (Offer(il)) return;
  }
}

void CloseLog(InputLog* il) {
  if (il->cur_time == kLMNoEntry) return;
  LogEntry* le = il->le;
  if (il->ahead == nullptr && il->parse != nullptr)
    il->parse->GetState(le->parser_state, sizeof(le->parser_state));
  if (il->ahead != nullptr) {
    // The thread read on past the line in hand: the log saves the parser's
    // state after that line.
    RAStop(il);
    static_assert(sizeof(le->parser_state) >= kStateBytes, "the saved state fits its record");
    std::memcpy(le->parser_state, il->parse_state, 2 * kStateWords);
  }
  if (il->parse != nullptr) {
    il->parse->~ParseLogs();
    il->parse = nullptr;
  }
  le->cont = 0;
  if (il->stream != nullptr) {
    if (INWasError(il->stream)) {
      std::printf("Read error on ");
      LMPrintName(le);
      std::printf("!\n");
    }
    INClose(il->stream);
    il->stream = nullptr;
    MPDelete(il->temp_pool);
    il->temp_pool = nullptr;
  }
  il->cur_time = kLMNoEntry;
  il->cur = &il->entry;  // the batches went with the pool
  lm_ST->UnRef(il->agent_id);
  il->agent_id = 0;
  --lm_open_files;
}

void LMCleanFields(LMEntry& e, const LMFieldRules& rules) {
  e.hashed = 0;
  if (e.host != nullptr) {
    uint32_t ip = 0;
    e.host_ip = ValidIPAddr(e.host, &ip) ? ip : 0;
    logfield::CleanHost(e.host);
  } else {
    e.host_ip = 0;
    e.host = Mutable(kTextUnknown);
  }
  if (e.path != nullptr) {
    uint32_t length = CleanFileName(e.path, rules.lower_paths != 0);
    const char* url_path = nullptr;
    if (FileIsURL(e.path, &url_path, &length)) {
      if (e.domain == nullptr) e.domain = e.path;
      e.path = Mutable(url_path);
    }
    int path_len = static_cast<int>(length);
    if (e.path != kTextSlash && rules.dir_names) DirAlias(e.path, &path_len, rules.uri_quest != 0);
    e.path_len = static_cast<uint32_t>(path_len);
  } else {
    e.path = Mutable(kTextUnknown);
    e.path_len = 9;
  }
  UpperCase(e.method);
  UpperCase(e.protocol);
  if (e.language != nullptr) CleanLang(e.language);
  if (e.domain != nullptr) CleanDomain(e.domain);
  if (e.query != nullptr) CleanSearch(e.query, rules.lower_queries != 0);
  if (e.referrer != nullptr) {
    e.ref_query = CleanReferrer(e.referrer, &e.ref_len);
  } else {
    e.ref_query = nullptr;
    e.ref_len = 0;
  }
  if (rules.folder_names == 0) FieldsOrFolders(e, nullptr, false, nullptr, false);
}

void LMHashTexts(LMEntry& e, bool agent) {
  uint8_t hashed = 0;
  if (e.host != nullptr && e.host_ip == 0) {
    e.host_len = static_cast<uint32_t>(std::strlen(e.host));
    e.host_hash = StringTable::Hash(e.host, e.host_len);
    hashed |= kLMHashHost;
  }
  if (e.path != nullptr) {
    e.path_hash = StringTable::Hash(e.path, e.path_len);
    hashed |= kLMHashPath;
  }
  if (agent && e.agent != nullptr) {
    e.agent_hash = StringTable::Hash(e.agent, e.agent_len);
    hashed |= kLMHashAgent;
  }
  if (e.referrer != nullptr && e.ref_len > 0) {
    e.ref_hash = StringTable::Hash(e.referrer, e.ref_len);
    hashed |= kLMHashRef;
  }
  e.method_word = StringTable::ShortWord(e.method);
  e.protocol_word = StringTable::ShortWord(e.protocol);
  e.status_word = StringTable::ShortWord(e.status_text);
  e.hashed = hashed | kLMHashShort;
}

void Normalize(InputLog* il) {
  LMEntry& e = il->entry;
  LMCleanFields(e, il->rules);
  e.agent_slot = nullptr;
  if (e.agent != nullptr) {
    e.agent_slot = ACClean(e.agent, il->rules.trim_agents != 0, &e.agent_len);
    if (e.agent_slot != nullptr) e.agent = e.agent_slot->clean;
  } else {
    e.agent = Mutable(kTextUnknown);
    e.agent_len = 9;
  }
  TakeFolders(il);
}

void FigureDirAlias(char* path, int* length) { DirAlias(path, length, FlLong(cfg::URIQuest, 0) != 0); }
