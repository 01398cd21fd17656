// The database holder: the one report database of the process (a memory pool
// with a StringTable and a DataTable built in it), handed to one user at a
// time, and the processing-status block through which runs announce what
// they are doing and whether they were asked to stop.
//
// The use state is the lock: 0 not set up, 1 set up with nothing loaded,
// 2 loaded and free, 3 held by one thread. A thread that set state 3 owns
// the database until it gives it back; the mutex beside the state is held
// only while the state is read or changed. A page request that finds the
// database held waits up to 600 ticks; a long run lets it in at its yield
// points (PRQuickYield, ReleaseDatabase) and then takes the database back.
//
// The database library cannot reach the configuration store, so start-up
// wires the two together:
//   SetDatabaseFolder(spec)            with the folder CFGDefPath fills in;
//                                      the files live in its "data/" folder
//                                      (default "./data/");
//   SetDatabaseSetCountSource(CFGNumSets)  the configured number of
//                                      sub-reports (default: 1).
#pragma once

#include <cstdint>

class DataTable;
class FileSpec;
class SaveFile;
class StringTable;

// --- Start-up wiring ---

// `base` is the working folder (a folder path); "report.str" and
// "report.dat" live in base + "data/". Call before the database is first used.
void SetDatabaseFolder(const FileSpec& base);
// `configured` gives the configured number of sub-reports, which
// DatabaseSetCnt answers while no count is cached. Null: 1.
void SetDatabaseSetCountSource(int32_t (*configured)());

// --- Database access ---
// Each returns null on success or the message text.

// Acquires the database, loading it from the data folder on first use; fills
// the three outputs and gives both tables their large limits. Waits up to
// 600 ticks for the current user; then "Unable to acquire database access,
// please try again in a moment!".
[[nodiscard]] const char* LoadDatabase(void** pool, StringTable** st, DataTable** dt);
// The same; used by runs that continue the saved database.
[[nodiscard]] const char* LoadIncrDatabase(void** pool, StringTable** st, DataTable** dt);
// Acquires the database and replaces it by a new pool with empty tables.
[[nodiscard]] const char* LoadInitDatabase(void** pool, StringTable** st, DataTable** dt);
// Gives the database back; the tables stay loaded. Only the thread that
// acquired it may (else a broken invariant). `unused` has no effect.
void UnloadDatabase(void* pool, StringTable* st, DataTable* dt, unsigned char unused = 0);
// When page requests wait, lets them have the database and takes it back
// (retrying until it can, printing "Processing can't reacquire database!
// Trying again." each time). Only the holding thread may call it.
void ReleaseDatabase(void* pool, StringTable* st, DataTable* dt);
// Writes "report.dat" and "report.str" into the data folder as a pair, with
// PRQuickYield between pages: both go to "*.new" files first, and a marker
// file makes the two renames one step that the next load or save completes
// after a crash. Null on success, else "Unable to save the report database!" (the
// tables print their own reasons); the previous pair then stays.
// With `stage_visits`, the open visits saved with these tables join the pair:
// it writes them into the file it is given (a SaveFile of "curvisits.gz" at
// "curvisits.gz.new"), stages it (SaveFile::Stage) and answers false on failure, and "curvisits.gz" is replaced under the same marker, so
// a database and a visits file of different saves are never found together.
// Without it "curvisits.gz" stays as it is (the caller changed no text the
// saved visits hold).
[[nodiscard]] const char* SaveDatabase(void* pool, StringTable* st, DataTable* dt,
                         bool (*stage_visits)(SaveFile& file) = nullptr);
// Prints "Database location is '%s'.\n" with the absolute data folder.
void ShowDatabasePath();

// Caches the number of sub-reports the loaded database was built for: the
// Report record's num_sets (0 without one), -1 when nothing is loaded. Call
// while holding the database or before other threads use it; returns it.
int CacheSetCount();
// The cached count when it is 0 or more, else the configured number.
int DatabaseSetCnt();
void SetDatabaseSetCnt(int count);

// --- Figures (memory report, tests) ---
int DatabaseUseState();  // 0..3 as above
int DatabaseWaiting();   // acquirers currently waiting
bool DatabaseHeldByMe(); // the calling thread holds the database

// For tests only: forgets the database (its pool is deleted), the status
// block and the cached count, as at process start. No thread may hold or
// wait for the database.
void DatabaseHolderReset();

// --- Processing status ---

// The block shared by all threads (524 bytes), allocated by start-up.
struct PRStatusBlock {
  uint32_t stamp;     // seconds since 1970 of the latest PRStatusStr
  uint32_t reserved;  // zero
  uint8_t abort;      // abortable work was asked to stop
  uint8_t in_progress;
  uint8_t abortable;
  uint8_t dns;        // the work is the host-name lookup phase
  char status_text[512];
};
static_assert(sizeof(PRStatusBlock) == 524);

int PRStatusSize();  // 524
// Makes `data` (4-byte aligned, PRStatusSize() bytes) the status block and
// clears it. A second call or a null block is a broken invariant.
void PRStatusInit(void* data);

// What PRStatusStr hands out: a 512-byte buffer of the calling thread that
// starts with the current status line. Its text becomes the status line, whole and under the status lock, when the
// temporary ends at the end of the statement, so write it in that statement:
//   snprintf(PRStatusStr(), 512, "Crunched %s entries", n);
// Without a status block the text goes nowhere.
class PRStatusSlot {
 public:
  PRStatusSlot();
  ~PRStatusSlot();
  PRStatusSlot(const PRStatusSlot&) = delete;
  PRStatusSlot& operator=(const PRStatusSlot&) = delete;
  operator char*() const { return buffer_; }

 private:
  char* buffer_;
};
// Stamps the block with the current time and hands out the slot above.
PRStatusSlot PRStatusStr();

// The status line while work is in progress, else null; a copy of the
// calling thread, valid until its next PRStatus. A stamp more than 300
// seconds old first prints "Status has not been updated in the last five
// minutes!".
const char* PRStatus();
bool PRInProgress();
bool PRIsAbort();
bool PRIsDNS();
void PRAbortable();  // the current work may be stopped by PRAbort
void PRSetDNS();     // the current work is the lookup phase
// Claims processing: "Processing currently in progress!" when it is already
// claimed, else clears dns, abortable and abort and returns null.
const char* PRStart();
void PRStop();

// A claim on processing for one scope: PRStart when made, PRStop on every way
// out (or at Release) when the claim was had.
class PRClaim {
 public:
  PRClaim() : busy_(PRStart()) {}
  ~PRClaim() { Release(); }
  PRClaim(const PRClaim&) = delete;
  PRClaim& operator=(const PRClaim&) = delete;
  // Null when the claim is held, else why it could not be had.
  const char* busy() const { return busy_; }
  // Ends the claim before the scope does (nothing when it is not held).
  void Release() {
    if (!busy_ && held_) PRStop();
    held_ = false;
  }

 private:
  const char* busy_;   // PRStart's answer: null when claimed
  bool held_ = true;   // the claim was not yet released
};
// When the current work is abortable and in progress: sets abort and waits
// up to 599 ticks for it to stop. Otherwise returns at once.
void PRAbort();
// The yield point of long loops of the thread holding the database: at most
// every 30 ticks it yields the processor and lets waiting page requests have
// the database (ReleaseDatabase). A thread that does not hold the database
// only yields the processor.
void PRQuickYield();
