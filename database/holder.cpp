// The database holder and the processing-status block.
#include "database/holder.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "common/assert.h"
#include "common/filespec.h"
#include "common/pool.h"
#include "common/savefile.h"
#include "common/thread.h"
#include "database/datatable.h"
#include "database/records.h"
#include "database/strtable.h"

namespace {

constexpr const char* kAcquireFailed =
    "Unable to acquire database access, please try again in a moment!";
constexpr const char* kSaveFailed = "Unable to save the report database!";
constexpr const char* kInProgress = "Processing currently in progress!";
constexpr int32_t kAcquireTicks = 600;
constexpr int32_t kAbortTicks = 599;
constexpr int32_t kYieldTicks = 29;
constexpr uint32_t kStaleSeconds = 300;
constexpr int kStatusText = 512;

// Names of the pair save: both tables are written to "*.new" first; the
// marker says both are complete, so a load that finds it finishes the renames.
constexpr const char* kStrName = "report.str";
constexpr const char* kDatName = "report.dat";
constexpr const char* kStrNew = "report.str.new";
constexpr const char* kDatNew = "report.dat.new";
constexpr const char* kPairMarker = "report.pair";
constexpr const char* kVisitsName = "curvisits.gz";
constexpr const char* kVisitsNew = "curvisits.gz.new";

// The use state and the waiter count are changed under `mu`; they are
// atomics because figures and the hand-over read them without it.
std::mutex mu;
std::condition_variable changed;  // the use state changed
std::atomic<int> inuse{0};
std::atomic<int> waiting{0};
std::atomic<std::thread::id> holder{};
std::atomic<bool> ever_loaded{false};

// Touched only by the thread in state 3 (the lock hands them over).
void* global_pool = nullptr;
StringTable* global_st = nullptr;
DataTable* global_dt = nullptr;

std::atomic<int> set_count{-1};
std::atomic<int32_t (*)()> configured_sets{nullptr};

std::mutex folder_mu;
std::string base_folder = "./";

// The status block; its flags are read by pages without a lock, so every
// access goes through atomic_ref. The status line is copied in and out
// under `status_mu`, so a reader always sees a whole line.
std::atomic<PRStatusBlock*> db_status{nullptr};
std::mutex status_mu;
thread_local char status_scratch[kStatusText];
thread_local char status_copy[kStatusText];
thread_local uint32_t last_yield = 0;
thread_local bool yielded_once = false;

std::atomic_ref<uint8_t> Flag(uint8_t& field) { return std::atomic_ref<uint8_t>(field); }

// Every status call but PRStatusStr needs the block.
PRStatusBlock* Status() {
  PRStatusBlock* block = db_status.load(std::memory_order_acquire);
  QEL_CHECK("DataTable", block != nullptr, "db_status");
  return block;
}

// MPAlloc takes sizes in whole words.
constexpr size_t Words(size_t size) { return (size + 3) & ~static_cast<size_t>(3); }

std::string DataFolderPath() {
  std::lock_guard<std::mutex> hold(folder_mu);
  std::string path = base_folder;
  if (path.empty()) path = "./";
  if (path.back() != '/') path += '/';
  return path + "data/";
}

std::string InData(const char* name) { return DataFolderPath() + name; }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Makes renames and new names in the data folder durable.
bool SyncFolder() {
  int fd = open(DataFolderPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Completes a pair save that a crash interrupted after both new files were
// whole, or throws away the new files of one that never got that far.
void RecoverPair() {
  const std::string marker = InData(kPairMarker);
  const std::string str_new = InData(kStrNew), dat_new = InData(kDatNew);
  const std::string visits_new = InData(kVisitsNew);
  if (Exists(marker)) {
    bool ok = true;
    if (Exists(str_new) && std::rename(str_new.c_str(), InData(kStrName).c_str()) != 0) ok = false;
    if (Exists(dat_new) && std::rename(dat_new.c_str(), InData(kDatName).c_str()) != 0) ok = false;
    if (Exists(visits_new) && std::rename(visits_new.c_str(), InData(kVisitsName).c_str()) != 0) ok = false;
    if (!ok) {
      std::printf("Unable to complete the last database save: %s\n", std::strerror(errno));
      return;
    }
    SyncFolder();
    unlink(marker.c_str());
  } else {
    unlink(str_new.c_str());
    unlink(dat_new.c_str());
    unlink(visits_new.c_str());
    unlink((str_new + ".tmp").c_str());
    unlink((dat_new + ".tmp").c_str());
    unlink((visits_new + ".tmp").c_str());
  }
}

void MakeEmpty() {
  global_pool = MPNew();
  global_st = new (MPAlloc(global_pool, Words(sizeof(StringTable)))) StringTable(global_pool);
  global_dt = new (MPAlloc(global_pool, Words(sizeof(DataTable)))) DataTable(global_pool, *global_st);
}

void LoadFiles() {
  RecoverPair();
  FileSpec str_file;
  str_file.SetPath(InData(kStrName).c_str());
  if (!str_file.IsFile()) {
    // Records without their texts mean nothing: a lone report.dat is ignored.
    MakeEmpty();
    return;
  }
  FileSpec dat_file;
  dat_file.SetPath(InData(kDatName).c_str());
  global_pool = MPNew();
  global_st = new (MPAlloc(global_pool, Words(sizeof(StringTable)))) StringTable(str_file, global_pool, true);
  global_dt = new (MPAlloc(global_pool, Words(sizeof(DataTable))))
      DataTable(dat_file, global_pool, *global_st, true);
}

void Discard() {
  if (!global_pool) return;
  global_dt->~DataTable();
  global_st->~StringTable();
  MPDelete(global_pool);
  global_pool = nullptr;
  global_st = nullptr;
  global_dt = nullptr;
}

const char* Acquire(bool init, void** pool, StringTable** st, DataTable** dt) {
  int found = 0;
  {
    std::unique_lock<std::mutex> lock(mu);
    if (inuse.load() == 0) {
      waiting.store(0);
      inuse.store(1);
    }
    const uint32_t start = FineTime();
    bool counted = false;
    for (;;) {
      found = inuse.load();
      if (found != 3) {
        inuse.store(3);
        holder.store(std::this_thread::get_id());
        if (counted) waiting.fetch_sub(1);
        break;
      }
      if (!counted) {
        waiting.fetch_add(1);
        counted = true;
      }
      if (static_cast<int32_t>(FineTime() - start) >= kAcquireTicks) {
        waiting.fetch_sub(1);
        return kAcquireFailed;
      }
      changed.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  // A hand-over waits for the database to be taken.
  changed.notify_all();
  if (init) {
    Discard();
    MakeEmpty();
  } else if (found == 1) {
    LoadFiles();
  }
  ever_loaded.store(true);
  global_st->AllowLarge(true);
  global_dt->AllowLarge(true);
  if (pool) *pool = global_pool;
  if (st) *st = global_st;
  if (dt) *dt = global_dt;
  return nullptr;
}

void AssertHolder() {
  QEL_CHECK("DataTable", holder.load() == std::this_thread::get_id(),
            "holder.load() == std::this_thread::get_id()");
}

}  // namespace

// --- Start-up wiring ---

void SetDatabaseFolder(const FileSpec& base) {
  std::lock_guard<std::mutex> hold(folder_mu);
  base_folder = base.Path();
}

void SetDatabaseSetCountSource(int32_t (*configured)()) { configured_sets.store(configured); }

// --- Database access ---

const char* LoadDatabase(void** pool, StringTable** st, DataTable** dt) {
  return Acquire(false, pool, st, dt);
}

const char* LoadIncrDatabase(void** pool, StringTable** st, DataTable** dt) {
  return Acquire(false, pool, st, dt);
}

const char* LoadInitDatabase(void** pool, StringTable** st, DataTable** dt) {
  return Acquire(true, pool, st, dt);
}

void UnloadDatabase(void*, StringTable*, DataTable*, unsigned char) {
  AssertHolder();
  {
    std::lock_guard<std::mutex> hold(mu);
    holder.store(std::thread::id());
    inuse.store(2);
  }
  changed.notify_all();
}

void ReleaseDatabase(void* pool, StringTable* st, DataTable* dt) {
  AssertHolder();
  // Read without the mutex: a stale count only delays or hastens one hand-over.
  if (waiting.load() == 0) return;
  UnloadDatabase(pool, st, dt);
  {
    // Up to two tenths of a second for a waiting request to take it.
    std::unique_lock<std::mutex> lock(mu);
    changed.wait_for(lock, std::chrono::milliseconds(200), [] { return inuse.load() != 2; });
  }
  while (Acquire(false, nullptr, nullptr, nullptr) != nullptr) {
    std::printf("Processing can't reacquire database! Trying again.\n");
    THYield(0, 1);
  }
}

const char* SaveDatabase(void*, StringTable* st, DataTable* dt, bool (*stage_visits)(SaveFile& file)) {
  const std::string marker = InData(kPairMarker);
  const std::string str_new = InData(kStrNew), dat_new = InData(kDatNew);
  const std::string visits_new = InData(kVisitsNew);
  // A save whose renames failed left its marker: finish that pair first, so
  // the files on disk match again before new ones are written.
  RecoverPair();
  if (Exists(marker)) return kSaveFailed;
  // The tables (and the visits) are written and staged at their "*.new"
  // names; a failure before the marker removes them again.
  SaveFile dat(InData(kDatName), dat_new, 0660), str(InData(kStrName), str_new, 0660);
  SaveFile visits(InData(kVisitsName), visits_new, 0660);
  if (!dt->Write(dat, PRQuickYield) || !st->Write(str, PRQuickYield) ||
      (stage_visits && !stage_visits(visits)))
    return kSaveFailed;
  // Both new files are whole and on disk: from the marker on, a load finishes
  // the pair instead of mixing an old and a new file.
  int fd = -1;
  bool ok = SyncFolder();
  if (ok) fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0 || fsync(fd) != 0) ok = false;
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok || !SyncFolder()) {
    std::printf("Write error on report database: %s\n", std::strerror(errno));
    unlink(marker.c_str());
    return kSaveFailed;
  }
  // From the marker on the staged files are the pair's, whatever happens next:
  // a failed rename leaves them and the marker, and the next load completes
  // the pair. The renames sync the folder.
  str.Keep();
  dat.Keep();
  if (stage_visits) visits.Keep();
  if (!str.Rename() || !dat.Rename() || (stage_visits && !visits.Rename())) {
    std::printf("Unable to replace the report database files: %s\n",
                (!str.ok() ? str : !dat.ok() ? dat : visits).ErrorText());
    return kSaveFailed;
  }
  unlink(marker.c_str());
  return nullptr;
}

void ShowDatabasePath() {
  std::string base;
  {
    std::lock_guard<std::mutex> hold(folder_mu);
    base = base_folder;
  }
  if (base.compare(0, 2, "./") == 0) {
    char cwd[FS_MAX_PATH + 4];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
      std::string joined = cwd;
      if (joined.empty() || joined.back() != '/') joined += '/';
      joined += base.substr(2);
      if (joined.size() < FS_MAX_PATH) base = joined;
    }
  }
  if (base.empty() || base.back() != '/') base += '/';
  std::printf("Database location is '%sdata/'.\n", base.c_str());
}

int CacheSetCount() {
  int count = -1;
  if (global_dt) {
    count = 0;
    if (STID name = global_st->Find("Report")) {
      if (AnyEntry* report = global_dt->Find(0, kReport, name)) count = report->report.num_sets;
    }
  }
  set_count.store(count);
  return count;
}

int DatabaseSetCnt() {
  int count = set_count.load();
  if (count >= 0) return count;
  int32_t (*configured)() = configured_sets.load();
  return configured ? configured() : 1;
}

void SetDatabaseSetCnt(int count) { set_count.store(count); }

int DatabaseUseState() { return inuse.load(); }
int DatabaseWaiting() { return waiting.load(); }
bool DatabaseHeldByMe() { return holder.load() == std::this_thread::get_id(); }

void DatabaseHolderReset() {
  {
    std::lock_guard<std::mutex> hold(mu);
    QEL_CHECK("DataTable", inuse.load() != 3 && waiting.load() == 0,
              "inuse.load() != 3 && waiting.load() == 0");
    Discard();
    inuse.store(0);
    holder.store(std::thread::id());
    ever_loaded.store(false);
  }
  set_count.store(-1);
  db_status.store(nullptr);
  yielded_once = false;
}

// --- Processing status ---

int PRStatusSize() { return static_cast<int>(sizeof(PRStatusBlock)); }

void PRStatusInit(void* data) {
  QEL_CHECK("DataTable", db_status.load() == nullptr, "!db_status");
  QEL_CHECK("DataTable", data != nullptr, "data");
  QEL_CHECK("DataTable", reinterpret_cast<uintptr_t>(data) % alignof(PRStatusBlock) == 0,
            "reinterpret_cast<uintptr_t>(data) % alignof(PRStatusBlock) == 0");
  std::memset(data, 0, sizeof(PRStatusBlock));
  db_status.store(static_cast<PRStatusBlock*>(data), std::memory_order_release);
}

// The slot starts with the current line, so a caller may add to it.
PRStatusSlot::PRStatusSlot() : buffer_(status_scratch) {
  buffer_[0] = 0;
  PRStatusBlock* block = db_status.load(std::memory_order_acquire);
  if (!block) return;
  std::lock_guard<std::mutex> hold(status_mu);
  std::memcpy(buffer_, block->status_text, kStatusText);
  buffer_[kStatusText - 1] = 0;
}

PRStatusSlot::~PRStatusSlot() {
  PRStatusBlock* block = db_status.load(std::memory_order_acquire);
  if (!block) return;
  std::lock_guard<std::mutex> hold(status_mu);
  std::memcpy(block->status_text, buffer_, kStatusText - 1);
  block->status_text[kStatusText - 1] = 0;
}

PRStatusSlot PRStatusStr() {
  if (PRStatusBlock* block = db_status.load(std::memory_order_acquire))
    std::atomic_ref<uint32_t>(block->stamp).store(static_cast<uint32_t>(std::time(nullptr)));
  return PRStatusSlot();
}

const char* PRStatus() {
  PRStatusBlock* block = Status();
  if (!Flag(block->in_progress).load()) return nullptr;
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  const uint32_t stamp = std::atomic_ref<uint32_t>(block->stamp).load();
  if (now - stamp > kStaleSeconds && static_cast<int32_t>(now - stamp) > 0)
    std::printf("Status has not been updated in the last five minutes!\n");
  std::lock_guard<std::mutex> hold(status_mu);
  std::memcpy(status_copy, block->status_text, kStatusText);
  status_copy[kStatusText - 1] = 0;
  return status_copy;
}

bool PRInProgress() { return Flag(Status()->in_progress).load() != 0; }
bool PRIsAbort() { return Flag(Status()->abort).load() != 0; }
bool PRIsDNS() { return Flag(Status()->dns).load() != 0; }
void PRAbortable() { Flag(Status()->abortable).store(1); }
void PRSetDNS() { Flag(Status()->dns).store(1); }

const char* PRStart() {
  PRStatusBlock* block = Status();
  std::lock_guard<std::mutex> hold(mu);
  if (Flag(block->in_progress).load()) return kInProgress;
  Flag(block->dns).store(0);
  Flag(block->abortable).store(0);
  Flag(block->abort).store(0);
  Flag(block->in_progress).store(1);
  return nullptr;
}

void PRStop() {
  PRStatusBlock* block = Status();
  std::lock_guard<std::mutex> hold(mu);
  Flag(block->in_progress).store(0);
}

void PRAbort() {
  PRStatusBlock* block = Status();
  if (!Flag(block->abortable).load() || !Flag(block->in_progress).load()) return;
  Flag(block->abort).store(1);
  const uint32_t start = FineTime();
  while (Flag(block->in_progress).load() &&
         static_cast<int32_t>(FineTime() - start) < kAbortTicks)
    THYield(0, 1);
}

void PRQuickYield() {
  const uint32_t now = FineTime();
  if (yielded_once && static_cast<int32_t>(now - last_yield) <= kYieldTicks) return;
  THYield(0, 0);
  if (ever_loaded.load() && DatabaseHeldByMe()) ReleaseDatabase(global_pool, global_st, global_dt);
  last_yield = FineTime();
  yielded_once = true;
}
