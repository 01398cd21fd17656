/*
 * Carries out one processing run. Process loads or creates the database, prepares the sub-report
 * records, lets ProcessReport feed the merged log entries to the sub-reports that want them, then
 * closes the visits, saves, and writes and mails reports from the tables still in memory. The
 * static Run holds the pool, tables and cached pointers, so only one run can be active at a time.
 * Records can move or vanish when the tables tidy up or expire, and after such steps the Report
 * pointer is looked up again and caches are reset. SpawnProcess starts the same run on a thread of
 * its own.
 */
#include "process/run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/assert.h"
#include "common/dates.h"
#include "common/filespec.h"
#include "common/numbers.h"
#include "common/pool.h"
#include "common/thread.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/holder.h"
#include "database/records.h"
#include "database/strtable.h"
#include "process/backup.h"
#include "process/crunch.h"
#include "process/dnsphase.h"
#include "process/entries.h"
#include "process/expire.h"
#include "process/logcatalogue.h"
#include "process/membership.h"
#include "process/mergereader.h"
#include "process/runhooks.h"
#include "process/visits.h"

namespace {

constexpr int kDownloadReport = 1152;
constexpr int kPageBuffer = 172032;
constexpr uint32_t kReportEvery = 10;      // seconds between progress lines
constexpr uint32_t kSaveEvery = 21600;     // seconds of crunching between saves
constexpr uint32_t kExpireEvery = 259200;  // seconds of log time between record expiries
constexpr uint32_t kHourlyGrace = 4800;    // a configuration change this recent ends "hourly"
constexpr int kReserveRecords = 750;
constexpr int kReserveTexts = 500;
constexpr uint32_t kNoEntry = 0xFFFFFFFF;

// Run state, valid during one run on the processing thread.
struct Run {
  void* pool = nullptr;          // the run's pool
  void* page = nullptr;          // the page taken from it for the run
  void* db_pool = nullptr;       // the database triple while held
  StringTable* st = nullptr;
  DataTable* dt = nullptr;
  ReportEntry* report = nullptr;  // found again whenever records move
  STID report_name = 0;           // "Report", the Report record's name
  uint32_t* first = nullptr;      // the date windows, index 0 the global one
  uint32_t* last = nullptr;
  int sets = 1;
  bool month_known = false;       // cur_month holds a month of this database
};
Run run;

void Status(const char* text) { std::snprintf(PRStatusStr(), 512, "%s", text); }

void StatusLine(const char* text) {
  std::printf("%s\n", text);
  Status(text);
}

ReportEntry* FindReport() {
  return reinterpret_cast<ReportEntry*>(run.dt->Find(0, kReport, run.report_name));
}

// The Sub-Report records of sets 1..sets, indexed by set number, as the
// monthly expiry wants them.
SetEntry** SetRecords() {
  SetEntry** sets = static_cast<SetEntry**>(MPAlloc(run.pool, (run.sets + 1) * sizeof(SetEntry*)));
  if (!sets) return nullptr;
  sets[0] = nullptr;
  for (int s = 1; s <= run.sets; s++) sets[s] = CrunchSetRecord(s);
  return sets;
}

uint32_t Intern(const char* text) {
  if (!text || !*text) return 0;
  return run.st->Insert(text);
}

// Replaces a record's text id, keeping one reference on the one it holds.
void SetText(uint32_t* field, uint32_t id) {
  if (*field == id) return;
  run.st->Ref(id);
  run.st->UnRef(*field);
  *field = id;
}

// Months since January 1900 of a time.
uint32_t MonthOf(uint32_t time) {
  int year, month;
  ExtractGMT(time, &year, &month, nullptr, nullptr, nullptr, nullptr);
  return static_cast<uint32_t>((year - 1900) * 12 + month);
}

// The month byte of the Report record moves only forward: a month is new when
// it lies 1 to 127 months (modulo 256) after the stored one, so an entry of an
// older month that follows cannot bring the monthly expiry back twice.
bool MonthAdvances(uint16_t month_index) {
  const uint8_t now = static_cast<uint8_t>(month_index & 0xFF);
  if (!run.month_known) return true;
  // The subtraction wraps in a byte: 3 after 250 gives 9 and counts as new, 249 after 250 gives
  // 255 and doesn't, and the same month gives 0.
  const uint8_t ahead = static_cast<uint8_t>(now - run.report->cur_month);
  return ahead >= 1 && ahead <= 127;
}

// For DropType, where a nonzero answer removes the record. A request with an alias is the
// slash-less twin of a directory, which stands for both.
unsigned char IsNotReal(DataHeader* record, void*) {
  return reinterpret_cast<FileEntry*>(record)->alias != 0;
}

unsigned char IsNoHits(DataHeader* record, void*) {
  const Hits& hits = reinterpret_cast<HitsEntry*>(record)->hits;
  return hits.hits == 0 && hits.errors == 0;
}

// An open visit keeps its host even without counts, because the visit may be saved for the next
// run to go on with.
unsigned char HostNoHits(DataHeader* record, void*) {
  const HostEntry* host = reinterpret_cast<HostEntry*>(record);
  return host->hits.hits == 0 && host->hits.errors == 0 && host->open_visit == 0;
}

// Numeric-named records first .. first + count - 1; with count 0 from the
// larger of first and low up to high.
void InsertRecords(int set, int type, int64_t first, int64_t count, int64_t low, int64_t high) {
  if (count == 0) {
    // A span computed as 0 also lands here; with low and high 0 and first at least 1 the new count
    // isn't positive, so nothing is inserted.
    if (first < low) first = low;
    count = high - first + 1;
  }
  for (int64_t n = first; n < first + count; n++)
    if (n > 0) InsertEntry(set, TypeWord(type, FLAG_NUMBER), static_cast<uint32_t>(n));
}

// Needed after the table has moved its records: the parts that cache record addresses have to find
// them again before the next entry.
void PRRebuildPointers() {
  InsertReset();
  run.report = FindReport();
  DateHitReset();
  VisitReindex(run.dt);
  LMReCachePtrs();
}

// Closes the visits (all of them unless keep), fills the gaps of the date
// reports and drops what no report needs.
void FiniReport(bool keep) {
  if (!keep) VisitExpire(0, run.st);
  // The visits still open stay in the tracker's memory until the save, which
  // writes them with the database as one pair.
  VisitFini(false);
  const int week1day = FlLong(cfg::Week1Day, 0);
  uint32_t* hour_cut = static_cast<uint32_t*>(MPAlloc(run.pool, (run.sets + 1) * sizeof(uint32_t)));
  uint32_t* day_cut = static_cast<uint32_t*>(MPAlloc(run.pool, (run.sets + 1) * sizeof(uint32_t)));
  const int cut_sets = hour_cut && day_cut ? run.sets : 0;  // no room: nothing is cut
  for (int s = 0; s <= cut_sets; s++) hour_cut[s] = day_cut[s] = 0;
  for (int s = 1; s <= cut_sets; s++) {
    if (!run.dt->PreAllocate(kReserveRecords)) break;
    SetEntry* set = CrunchSetRecord(s);
    if (!set) continue;
    const uint32_t L = set->last_time, F = set->first_time;
    hour_cut[s] = CutBack(L / 3600, FlLong(cfg::HourMax, s));
    day_cut[s] = CutBack(L / 86400, FlLong(cfg::DayMax, s));
    if (F != kNoEntry) {
      // Starts after the cut, so no record is made just to be dropped below. With a cut of 0, F in
      // hour 2 and L in hour 5 give 5 - 2 + 1 = 4 records, hours 2 to 5.
      const int64_t hour_from = std::max<int64_t>(int64_t{hour_cut[s]} + 1, F / 3600);
      InsertRecords(s, kHour, hour_from, L / 3600 - hour_from + 1, 0, 0);
      const int64_t day_from = std::max<int64_t>(int64_t{day_cut[s]} + 1, F / 86400);
      InsertRecords(s, kDay, day_from, L / 86400 - day_from + 1, 0, 0);
      // With week1day 0, day 2 gives 6 / 7 = 0 and day 3 gives 7 / 7 = 1, so the week turns at day
      // 3; each step of week1day moves the turn one day later.
      const int64_t week_f = (int64_t{F / 86400} + 4 - week1day) / 7;
      const int64_t week_l = (int64_t{L / 86400} + 4 - week1day) / 7;
      InsertRecords(s, kWeek, week_f, week_l - week_f + 1, 0, 0);
      const int64_t month_f = MonthOf(F), month_l = MonthOf(L);
      InsertRecords(s, kMonth, month_f, month_l - month_f + 1, 0, 0);
      // Quarters and years are whole divisions of the month number: 1203 becomes quarter 401 and
      // year 100.
      InsertRecords(s, kQuarter, month_f / 3, month_l / 3 - month_f / 3 + 1, 0, 0);
      InsertRecords(s, kYear, month_f / 12, month_l / 12 - month_f / 12 + 1, 0, 0);
    }
    InsertRecords(s, kHourDay, 1, 24, 0, 0);
    InsertRecords(s, kDayWeek, 1, 7, 0, 0);
    InsertRecords(s, kMonthYear, 1, 12, 0, 0);
  }
  DateCuts hours{hour_cut, cut_sets};
  DateCuts days{day_cut, cut_sets};
  if (cut_sets) {
    run.dt->DropType(kHour, BeforeDate, &hours);
    run.dt->DropType(kDay, BeforeDate, &days);
  }
  run.dt->DropType(kRequest, IsNotReal, nullptr);
  run.dt->DropType(kHost, HostNoHits, nullptr);
  DNSPurge(run.dt);
  run.dt->DropType(kBrowser, IsNoHits, nullptr);
  run.dt->DropType(kAgent, IsNoHits, nullptr);
  run.dt->DropType(kReferrer, IsNoHits, nullptr);
  InsertReset();
  run.report = FindReport();
}

void UpdateMemTime() {
  ReportEntry* r = run.report;
  r->update_time = r->mem_time = GetGMTNow();
  uint32_t second = 0;
  MPStats(run.db_pool, &r->mem_used, &second, &r->mem_physical);
  // mem_low keeps the smallest reading; 0 means none was taken yet.
  if (r->mem_low == 0 || second < r->mem_low) r->mem_low = second;
}

// Saves the database with the open visits as one pair; false (printed) when
// it failed.
bool RunSave() {
  if (const char* failed = SaveDatabase(run.db_pool, run.st, run.dt, VisitSaveTo)) {
    std::printf("%s\n", failed);
    return false;
  }
  return true;
}

// Only marks the shortage and leaves stopping to the caller, so the run can still close and save
// what it has counted so far.
void OutOfMemory() {
  std::printf("Processing aborted, out of memory!\n");
  run.report->out_of_memory = 1;
}

// The chores of every 256th entry; 1 stops the crunch.
int CrunchIdleAbort(uint32_t* next_report, uint32_t* next_save, uint32_t start, uint32_t n) {
  PRQuickYield();
  // Room is asked for ahead of the next 256 entries, so a shortage found here stops the crunch
  // between two entries and not inside one.
  if (!run.dt->PreAllocate(kReserveRecords) || !run.st->PreAllocate(kReserveTexts)) {
    OutOfMemory();
    return 1;
  }
  const uint32_t now = GetGMTNow();
  if (now > *next_report) {
    // next_report grows by 10, so this is true for one report in four: 1000 % 40 is 0, while 1010,
    // 1020 and 1030 give 10, 20 and 30.
    if (*next_report % 40 < 10) run.st->Idle();
    const uint32_t seconds = *next_report > start ? *next_report - start : 1;
    char line[160];
    std::snprintf(line, sizeof line, "Crunched %s entries, %s entries/sec", CommaStr(n), CommaStr(n / seconds));
    StatusLine(line);
    UpdateMemTime();
    *next_report += kReportEvery;
    if (now > *next_save) {
      std::printf("Processing for six hours, saving binary report database.\n");
      // A failed save is printed but doesn't stop the crunch; the next try comes six hours later.
      RunSave();
      *next_save = now + kSaveEvery;
    }
  }
  return 0;
}

// The first sub-report of an entry, by the number of sub-reports.
int FirstSet(LMEntry* entry, SetMaskEntry** mask) {
  *mask = nullptr;
  if (run.sets == 1) return 1;
  // Below 16 sub-reports FigureSet looks at the entry directly; from 16 on, a mask is worked out
  // once per domain and kept in a record for later entries.
  if (run.sets < 16) return FigureSet(entry, 0, run.first, run.last, entry->time);
  AnyEntry* record = InsertEntry(2, kSetMask, Intern(entry->domain));
  QEL_CHECK("Process", record != nullptr, "smptr");
  *mask = reinterpret_cast<SetMaskEntry*>(record);
  if ((*mask)->sequence == 0) CalcDomainMask(*mask, entry->domain);
  return FigureSMSet(entry, *mask, 0, run.first, run.last, entry->time);
}

int NextSet(LMEntry* entry, SetMaskEntry* mask, int set) {
  if (run.sets == 1) return 0;
  if (mask) return FigureSMSet(entry, mask, set, run.first, run.last, entry->time);
  return FigureSet(entry, set, run.first, run.last, entry->time);
}

// The crunch loop over the merged entries.
void ProcessReport() {
  const uint32_t start = GetGMTNow();
  uint32_t next_report = start + kReportEvery;
  uint32_t next_save = start + kSaveEvery;
  run.st->Idle();
  uint32_t n = 0;
  bool expired = false;
  uint32_t expire_time = 0;
  uint32_t last_time = 0;
  bool counted = false;
  LogTransaction t{};
  for (;; n++) {
    if (UserAbort()) break;
    // n starts at 0, so room is secured before the first entry is read.
    if (n % 256 == 0 && CrunchIdleAbort(&next_report, &next_save, start, n)) break;
    LMEntry* entry = LMGetEntry();
    if (!entry) break;
    if (!expired || entry->time > expire_time + kExpireEvery) {
      RecordExpire(entry->time, run.dt, run.st);
      expired = true;
      expire_time = entry->time;
      InsertReset();
      if (run.dt->Idle()) PRRebuildPointers();
    } else if (entry->time && entry->time < expire_time) {
      // When log time steps back, the mark follows. With the mark on day 10 and an entry on day 2,
      // the next expiry comes after day 5 and not after day 13.
      expire_time = entry->time;
    }
    if (PrePRtoE(entry, &t, run.first[0], run.last[0])) {
      if (MonthAdvances(entry->month_index)) {
        run.report->cur_month = static_cast<uint8_t>(entry->month_index & 0xFF);
        run.month_known = true;
        SetEntry** sets = SetRecords();
        PR_MonthlyExpire(run.dt, sets, FlLong(cfg::SingleExpire, 0) != 0);
        InsertReset();
        DateHitReset();
        run.report = FindReport();
      }
      SetMaskEntry* mask;
      t.set = static_cast<int16_t>(FirstSet(entry, &mask));
      if (PRtoE(entry, &t, *run.st)) {
        // Holds the path through all its sub-reports, since a text nothing refers to is freed when
        // a temporary request is released. The id is also kept apart from t, which LogEvent gets
        // by address, so that the UnRef below names the same text.
        run.st->Ref(t.path);
        last_time = t.time;
        counted = true;
        const uint32_t path = t.path;
        while (t.set) {
          // A result of 1 filters the whole entry: it counts once for its log and the remaining
          // sub-reports don't see it.
          if (LogEvent(&t, entry) == 1) {
            if (entry->log) ++entry->log->filtered;
            break;
          }
          t.set = static_cast<int16_t>(NextSet(entry, mask, t.set));
        }
        run.st->UnRef(path);
      }
    }
    // Reached for refused entries as well, so that the loop moves on from them too.
    LMNext();
  }
  if (LMOutOfMem()) OutOfMemory();
  // Skipped when nothing was counted: last_time would be 0, which closes every visit, as
  // FiniReport does on purpose.
  if (counted) VisitExpire(last_time, run.st);
  const uint32_t seconds = GetGMTNow() - start;
  std::printf("Read %s entries in %ld:%02ld!\n", CommaStr(n), static_cast<long>(seconds / 60),
              static_cast<long>(seconds % 60));
}

// Step 10 and 12 of the set-up: the site fields of every Sub-Report record
// and the high-memory report slots.
void SetUpSets() {
  for (int s = 1; s <= run.sets; s++) {
    SetEntry* set = CrunchSetRecord(s);
    if (!set) continue;
    const char* name = FlStr(cfg::SiteName, s);
    SetText(&set->site_name, Intern(*name ? name : " "));
    uint32_t url = 0;
    const char* prefix = FlStr(cfg::LocURLPrefix, s);
    const char* domain = FlStr(cfg::Domain, s);
    if (*prefix) {
      url = Intern(prefix);
    } else if (*domain && std::strlen(domain) <= 300) {
      // The scheme and its separator take 7 bytes and the NUL 1, so 300 bytes of domain need 308
      // of the 310.
      char text[310];
      std::snprintf(text, sizeof text, "http://%s", domain);
      url = Intern(text);
    }
    SetText(&set->site_url, url);
    if (set->first_time == 0) set->first_time = kNoEntry;
  }
  for (int slot = 1; slot <= kMemSlots; slot++) CrunchSetMemType(slot, 0);
  AnyEntry* record = run.dt->Insert(1, kTWSetMask, 1);
  uint32_t choice[3];
  const int keys[3] = {cfg::MemRep1, cfg::MemRep2, cfg::MemRep3};
  const int types[3] = {kHighMemoryOne, kHighMemoryTwo, kHighMemoryThree};
  for (int i = 0; i < 3; i++) {
    int32_t c = FlLong(keys[i], 0);
    // Values outside 0 to 4 become 0, which means no report and leaves the slots alone.
    choice[i] = c > 4 || c < 0 ? 0 : static_cast<uint32_t>(c);
    if (choice[i]) CrunchSetMemType(static_cast<int>(choice[i]), types[i]);
  }
  if (record) {
    MemChoicesEntry* mem = reinterpret_cast<MemChoicesEntry*>(record);
    mem->mem_rep1 = choice[0];
    mem->mem_rep2 = choice[1];
    mem->mem_rep3 = choice[2];
  }
}

// Undoes the set-up of a run. The filters go before the pool they were built in, and the database
// has to be unloaded beforehand, since its handles are wiped with run.
void EndRun() {
  FilterBuild(nullptr);
  if (run.pool) MPDelete(run.pool);
  run = Run{};
}

RunResult Finish(RunResult result) {
  switch (result) {
    case RunResult::kOk: StatusLine("Processing is complete!"); break;
    case RunResult::kQuit: StatusLine("Processing stopped by a quit signal."); break;
    case RunResult::kFailed: break;
  }
  PRStop();
  return result;
}

}  // namespace

RunResult Process(bool incremental, bool hourly, bool email) {
  if (const char* refused = PRStart()) {
    std::printf("Processing didn't start: %s\n", refused);
    return RunResult::kFailed;
  }
  Status("Starting up processing.");
  if (hourly) email = false;
  run = Run{};
  run.pool = MPNew();
  run.page = MPAllocPage(run.pool);
  FilterBuild(run.pool);
  run.sets = FlNumSets();
  SetDatabaseSetCnt(run.sets);

  Status("Downloading logs");
  char download[kDownloadReport];
  DownloadLogs(download, sizeof download);

  Status("Load/initialize binary database");
  InsertReset();
  const uint32_t now = GetGMTNow();
  // 4800 seconds are 80 minutes, so a call made an hour after a configuration change loses its
  // hourly handling.
  if (CFGModTime() + kHourlyGrace >= now) hourly = false;
  bool fresh = !incremental && !hourly;
  const char* failed = nullptr;
  if (fresh) {
    failed = LoadInitDatabase(&run.db_pool, &run.st, &run.dt);
  } else {
    failed = LoadIncrDatabase(&run.db_pool, &run.st, &run.dt);
    if (!failed) {
      STID name = run.st->Find("Report");
      ReportEntry* r = name ? reinterpret_cast<ReportEntry*>(run.dt->Find(0, kReport, name)) : nullptr;
      // A database without a Report record holds nothing to continue; the run uses it as a fresh
      // one.
      if (!r) {
        fresh = true;
      } else if (r->incremental) {
        std::printf("Incremental processing\n");
        run.month_known = true;
      } else {
        // The last run left no incremental mark, so its counts are not to be added to; the run
        // starts over with a new database.
        UnloadDatabase(run.db_pool, run.st, run.dt);
        failed = LoadInitDatabase(&run.db_pool, &run.st, &run.dt);
        fresh = true;
      }
    }
  }
  if (failed) {
    FilterBuild(nullptr);
    MPDelete(run.pool);
    run = Run{};
    std::printf("Process logs: %s\n", failed);
    Status(failed);
    PRStop();
    return RunResult::kFailed;
  }

  // The Report record carries the run's state: without room for it nothing
  // can be counted, and the saved database stays as it is.
  run.report_name = run.st->Insert("Report");
  AnyEntry* report = run.report_name ? run.dt->Insert(0, kReport, run.report_name) : nullptr;
  if (!report || !run.page) {
    std::printf("Processing aborted, out of memory!\n");
    UnloadDatabase(run.db_pool, run.st, run.dt);
    EndRun();
    StatusLine("Processing failed: out of memory before any entry was read!");
    PRStop();
    return RunResult::kFailed;
  }
  run.report = &report->report;

  // Publish the tables to the crunching engine and the visit tracker.
  InsertUseTable(run.dt);
  if (!RunStringsInit(*run.st) || !CrunchBegin(run.pool, run.dt, run.st)) OutOfMemory();
  FileSpec data;
  CFGDataPath(data);
  if (!VisitInit(run.pool, !fresh, run.dt, run.st, VisitSettingsFromView(data)))
    fresh = true;  // the saved visits did not belong to this database
  run.report = FindReport();
  ReportEntry* r = run.report;
  r->num_sets = static_cast<uint16_t>(run.sets);
  // Carries the running time over from earlier runs: start 100 and update 160 at now 1000 give
  // 1000 - 60 = 940. This has to come before update_time is overwritten.
  r->start_time = now - (r->update_time - r->start_time);
  r->update_time = r->mem_time = now;
  r->msg_valid = 1;
  SetText(&r->download_msg, Intern(download));
  r->out_of_memory = 0;
  r->dns_state = 0;
  r->week1day = static_cast<uint8_t>(FlLong(cfg::Week1Day, 0));

  int32_t sequence = FlLong(cfg::Sequence, 0);
  run.dt->DropType(kSetMask, SetMaskDelete, &sequence);
  SetUpSets();
  if (!FigureDateWindows(run.pool, incremental || hourly, now, &run.first, &run.last)) OutOfMemory();

  if (!run.report->out_of_memory) {
    LMInit(run.pool);
    LMScan(run.dt, run.st);
    LMPreLoad(FlLong(cfg::LogOffset, 0) * 60, run.last[0]);
    run.report = FindReport();
    ProcessReport();
    LMFini();
  }
  MPFreePage(run.pool, run.page);
  run.page = nullptr;

  // Taken once, so the DNS pass and the save follow the same answer; both are skipped on a quit,
  // which leaves the stored database as it was last saved.
  const bool quit = UserAbort() != 0;
  const bool keep = incremental || hourly || FlLong(cfg::IncrHourly, 0) != 0;
  // FiniReport still inserts records and closes visits through the engine, so it has to come
  // before CrunchEnd.
  FiniReport(keep);
  CrunchEnd();
  RunStringsRelease(*run.st);
  UpdateMemTime();
  if (!run.report->out_of_memory && FlLong(cfg::DNS, 0) != 0 && !quit)
    ProcessDNSCache(run.dt, run.st, run.report, nullptr, nullptr, true);
  run.report->mem_time = GetGMTNow();
  // Unlike keep, this leaves out hourly, so an hourly call alone doesn't mark the database for
  // continuing.
  run.report->incremental = incremental || FlLong(cfg::IncrHourly, 0) != 0;
  // Copied out, because the Report record is gone once the database is unloaded.
  const bool out_of_memory = run.report->out_of_memory != 0;

  bool saved = false;
  if (!quit) {
    std::printf("Saving binary report database.\n");
    // Saved before the reports, so trouble in writing them can't cost the counts. A failed save
    // doesn't keep the reports from being written.
    saved = RunSave();
  }
  if (FlLong(cfg::WriteReports, 0) && !UserAbort()) {
    StatusLine("Writing reports to files.");
    char* buffer = static_cast<char*>(MPAlloc(run.pool, kPageBuffer));
    if (GetRunHooks().write_reports && buffer)
      GetRunHooks().write_reports(run.db_pool, run.st, run.dt, buffer, 0, 1);
    else
      std::printf("Report writing is not available yet.\n");
  }
  if (email && FlLong(cfg::SendEMail, 0) && !UserAbort()) {
    Status("Sending e-mail reports.");
    char* buffer = static_cast<char*>(MPAlloc(run.pool, kPageBuffer));
    if (GetRunHooks().send_email && buffer)
      GetRunHooks().send_email(run.db_pool, run.st, run.dt, buffer, 0, 1);
    else
      std::printf("E-mail reports are not available yet.\n");
  }
  UnloadDatabase(run.db_pool, run.st, run.dt);
  EndRun();

  // Asked again, since a quit may have come after the save; then the database is up to date and
  // the line below is left out.
  if (UserAbort()) {
    if (!saved) std::printf("The report database was not saved; it is as the last run left it.\n");
    return Finish(RunResult::kQuit);
  }
  if (!saved) {
    StatusLine("Processing failed: the report database could not be saved!");
    PRStop();
    return RunResult::kFailed;
  }
  if (!ProcessDNSStep()) return out_of_memory ? RunResult::kFailed : RunResult::kOk;
  if (!UserAbort()) {
    Status("Backing up report database.");
    PRDoBackup();
  }
  if (UserAbort()) return Finish(RunResult::kQuit);
  if (out_of_memory) {
    StatusLine("Processing ended out of memory; the reports hold what was read before.");
    PRStop();
    return RunResult::kFailed;
  }
  return Finish(RunResult::kOk);
}

namespace {

// Bits packed into the thread's pointer argument, so nothing has to be allocated or kept alive for
// it.
constexpr uintptr_t kFlagEmail = 1;
constexpr uintptr_t kFlagHourly = 2;

// Incremental is read when the thread runs, not when the run was asked for. The result of Process
// is dropped, so the outcome shows only in the printed lines and the status.
void _Process(void* argument) {
  const uintptr_t flags = reinterpret_cast<uintptr_t>(argument);
  Process(CFGLong(cfg::Incremental, 0) != 0, flags & kFlagHourly, flags & kFlagEmail);
  if (GetRunHooks().show_server_name) GetRunHooks().show_server_name();
}

}  // namespace

void SpawnProcess(bool email, bool hourly) {
  const uintptr_t flags = (email ? kFlagEmail : 0) | (hourly ? kFlagHourly : 0);
  if (THSpawn(_Process, reinterpret_cast<void*>(flags), nullptr) == 0) THYield(0, 0);
}
