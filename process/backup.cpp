#include "process/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/assert.h"
#include "common/dates.h"
#include "common/errqueue.h"
#include "common/filespec.h"
#include "common/pool.h"
#include "common/savefile.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/holder.h"
#include "database/itemstream.h"
#include "database/records.h"
#include "database/sortkeys.h"
#include "database/strtable.h"
#include "process/visits.h"

namespace {

constexpr int kCopyBuffer = 262144;
constexpr int kFirstSlot = 1;
constexpr int kLastWritten = 8;
constexpr int kLastSlot = 9;
constexpr int kErrorsPerLog = 20;
constexpr const char* kConfigNotSaved = "Error writing configuration file!";
constexpr const char* kVisitsNotSaved = "Write error on current visit file!";

FileSpec DataFolder() {
  FileSpec spec;
  CFGDataPath(spec);
  return spec;
}

FileSpec DataFile(const char* name) {
  FileSpec spec;
  CFGDataPath(spec, name);
  return spec;
}

// Slot file names are built from the validated slot number only.
FileSpec SlotFile(int slot, const char* suffix) {
  char name[64];
  snprintf(name, sizeof name, "back%d-%s", slot, suffix);
  return DataFile(name);
}

FileSpec ConfigFile() {
  FileSpec spec;
  ConfigPath(spec);
  spec.SetName("qelvora.conf");
  return spec;
}

bool ValidSlot(int slot, int last) { return slot >= kFirstSlot && slot <= last; }

// Writes the database copy of a slot: the item stream is made mode 0600 from
// the start (the copy is never readable by others) and renamed over the
// slot's file only when complete, so a failed write leaves the older copy.
bool WriteReportCopy(int slot, void* pool, DataTable* dt, StringTable* st) {
  return DataWriteAll(SlotFile(slot, "report.gz"), pool, dt, st, 0, PRQuickYield, 0600);
}

// Reads the stream header of a slot's database copy: a copy that cannot be
// opened or has no valid header must not replace the database.
bool ReadableCopy(FileSpec& file) {
  gzFile in = file.Gzopen("rb");
  if (in == nullptr) return false;
  uint8_t bytes[kISHeaderSize];
  int got = gzread(in, bytes, sizeof bytes);
  gzclose(in);
  ISHeader header;
  return got > 0 && DataReadHdr(bytes, got, &header);
}

ReportEntry* ReportRecord(DataTable* dt) {
  DataHeader* head = dt->DTSortType(kReport, nullptr);
  return head ? &reinterpret_cast<AnyEntry*>(head)->report : nullptr;
}

// --- Expiry predicates: true drops the record ---

uint32_t HitCount(const DataHeader* record, bool dual) {
  const uint8_t* at = reinterpret_cast<const uint8_t*>(record) +
                      (dual && (record->flags & FLAG_KEY2) ? sizeof(Data2Header) : sizeof(DataHeader));
  uint32_t count;
  memcpy(&count, at, sizeof count);
  return count;
}

unsigned char _expire_one(DataHeader* record, void*) { return HitCount(record, false) == 1; }
unsigned char _expire_dual_one(DataHeader* record, void*) { return HitCount(record, true) == 1; }


unsigned char DropMarked(DataHeader* record, void* arg) {
  return static_cast<std::unordered_set<const DataHeader*>*>(arg)->count(record) != 0;
}

unsigned char DeleteableReg(DataHeader* record, void* arg) {
  return record->set == *static_cast<int*>(arg);
}

unsigned char DeleteableSet(DataHeader* record, void* arg) {
  return record->name == static_cast<uint32_t>(*static_cast<int*>(arg));
}


// A maintenance operation's hold on the database: a lookup phase is asked to
// stop, processing is claimed, the status is shown and the database acquired.
// On every way out a database not given back is unloaded and the claim ends.
class Maintenance {
 public:
  explicit Maintenance(const char* status) {
    PRAbort();
    failed_ = claim_.busy();
    if (failed_) return;
    snprintf(PRStatusStr(), 512, "%s", status);
    Load();
  }
  ~Maintenance() { Unload(); }
  Maintenance(const Maintenance&) = delete;
  Maintenance& operator=(const Maintenance&) = delete;

  // Null once the claim and the database are held, else the failure text.
  const char* failed() const { return failed_; }
  // Acquires the database (again); null or the failure text.
  const char* Load() {
    failed_ = LoadDatabase(&pool, &st, &dt);
    loaded_ = failed_ == nullptr;
    return failed_;
  }
  // Gives the database back unsaved.
  void Unload() {
    if (loaded_) UnloadDatabase(pool, st, dt);
    loaded_ = false;
  }
  // Gives the database back and ends the claim early.
  void End() {
    Unload();
    claim_.Release();
  }
  // Saves and gives back the database and ends the claim; null or the save's failure.
  const char* Finish() {
    const char* result = SaveDatabase(pool, st, dt);
    End();
    return result;
  }

  void* pool = nullptr;
  StringTable* st = nullptr;
  DataTable* dt = nullptr;

 private:
  PRClaim claim_;                  // processing, claimed for the operation
  const char* failed_ = nullptr;   // why the claim or the load failed
  bool loaded_ = false;            // the database is held
};

}  // namespace

unsigned char BeforeDate(DataHeader* record, void* arg) {
  const DateCuts* cuts = static_cast<const DateCuts*>(arg);
  if (record->set < 1 || record->set > cuts->sets) return 0;
  return record->name < cuts->cut[record->set];
}

uint32_t CutBack(uint32_t now, int32_t keep) {
  uint32_t back = keep > 0 ? static_cast<uint32_t>(keep) : 0;
  // A sub-report younger than the limit keeps everything.
  return now > back ? now - back : 0;
}

int PRBackupSlot(uint32_t day) {
  uint32_t d = day % 170;
  if (d == 169) return 8;
  if (d == 84) return 7;
  if (d > 84) d -= 85;
  if (d > 41) d -= 42;
  if (d == 41) return 6;
  if (d == 20) return 5;
  if (d > 20) d -= 21;
  if (d > 9) d -= 10;
  if (d == 9) return 4;
  if (d == 4) return 3;
  if (d > 4) d -= 5;
  return (d & 1) ? 2 : 1;
}

void PRDoBackup() {
  uint32_t today = GetGMTNow() / 86400;
  int slot = PRBackupSlot(today);
  FileSpec report = SlotFile(slot, "report.gz");
  time_t written = report.GetModDate();
  if (written < 0) written = 0;
  if (today > static_cast<uint32_t>(written / 86400)) PRBackup(slot);
}

bool PRBackup(int slot) {
  if (!ValidSlot(slot, kLastWritten)) return false;
  MPScope scope;
  void* work = scope.pool();
  void* buffer = MPAllocPage(work);
  if (buffer == nullptr || !MPPreAlloc(work, 40960)) {
    puts("Out of memory doing backup, skipping!");
    return false;
  }
  void* pool;
  StringTable* st;
  DataTable* dt;
  if (const char* failed = LoadIncrDatabase(&pool, &st, &dt)) {
    printf("Backup failed on load: %s\n", failed);
    return false;
  }
  printf("Backing up report database to slot %d.\n", slot);
  bool ok = WriteReportCopy(slot, work, dt, st);
  if (!ok) {
    // A half-made slot would pair old copies with a failed one: keep the slot whole.
    printf("Backup to slot %d failed, the slot keeps its older copy!\n", slot);
  } else {
    FileSpec visits = DataFile("curvisits.gz");
    FileSpec visits_copy = SlotFile(slot, "visits.gz");
    if (!CopyFile(visits, visits_copy, buffer, kCopyBuffer))
      puts("Error backing up current visits information!");
    PRQuickYield();
    FileSpec config = ConfigFile();
    FileSpec config_copy = SlotFile(slot, "config.conf");
    if (!CopyFile(config, config_copy, buffer, kCopyBuffer))
      puts("Error backing up configuration information!");
  }
  UnloadDatabase(pool, st, dt);
  return ok;
}

void PRRestore(int slot) {
  printf("Restoring backup from slot %d\n", slot);
  auto fail = [](const char* why) {
    printf("Restore failed: %s\n", why);
    snprintf(ErrStr(), 128, "Restore failed: %s", why);
  };
  if (!ValidSlot(slot, kLastSlot)) {
    fail("No such backup slot!");
    return;
  }
  PRClaim claim;
  if (const char* busy = claim.busy()) {
    fail(busy);
    return;
  }
  FileSpec report = SlotFile(slot, "report.gz");
  if (!ReadableCopy(report)) {
    // Checked before the database is emptied, so it stays as it was.
    puts("Restore failed on merge!");
    snprintf(ErrStr(), 128, "Restore failed on merge!");
    return;
  }
  void* pool;
  StringTable* st;
  DataTable* dt;
  if (const char* failed = LoadInitDatabase(&pool, &st, &dt)) {
    fail(failed);
    return;
  }
  snprintf(PRStatusStr(), 512, "Restoring slot %d.", slot);
  uint32_t started = GetGMTNow();
  MPScope scope;
  void* work = scope.pool();
  FilterBuild(work);
  if (!DataMerge(report, dt, st, FlLong(cfg::Week1Day, 0))) {
    puts("Restore failed on merge!");
    snprintf(ErrStr(), 128, "Restore failed on merge!");
    FilterBuild(nullptr);
    UnloadDatabase(pool, st, dt);
    return;
  }
  void* buffer = MPAllocPage(work);
  if (buffer != nullptr) {
    FileSpec config_copy = SlotFile(slot, "config.conf");
    FileSpec config = ConfigFile();
    if (!CopyFile(config_copy, config, buffer, kCopyBuffer))
      puts("Error restoring configuration information!");
    FileSpec visits_copy = SlotFile(slot, "visits.gz");
    FileSpec visits = DataFile("curvisits.gz");
    if (!CopyFile(visits_copy, visits, buffer, kCopyBuffer))
      puts("Error restoring current visits information!");
  } else {
    puts("Error restoring configuration information!");
    puts("Error restoring current visits information!");
  }
  CFGLoad();
  ReportEntry* record = ReportRecord(dt);
  if (record != nullptr && record->incremental) {
    // The next run takes up the saved visits: their texts must survive.
    VisitInit(work, false, dt, st, VisitSettingsFromView(DataFolder()));
    VisitRef(st);
    VisitFini(false);
  }
  FilterBuild(nullptr);
  if (GetGMTNow() - started > 30) puts("Saving the restored database.");
  if (const char* failed = SaveDatabase(pool, st, dt)) {
    fail(failed);
  } else {
    puts("Restore complete!");
  }
  UnloadDatabase(pool, st, dt);
}

int PREmergencyRestore() {
  puts("Database is empty, looking for a suitable backup!");
  FileSpec config = ConfigFile();
  if (!config.IsFile()) return 0;
  int best = 0;
  time_t newest = 0;
  for (int slot = kFirstSlot; slot <= kLastSlot; ++slot) {
    FileSpec copy = SlotFile(slot, "config.conf");
    if (!FilesMatch(copy, config)) continue;
    time_t when = copy.GetModDate();
    if (best == 0 || when > newest) {
      best = slot;
      newest = when;
    }
  }
  if (best == 0) {
    puts("No suitable backup found, resetting.");
    return 0;
  }
  PRRestore(best);
  return 1;
}

const char* PRDisableIncr() {
  Maintenance db("Disabling incremental processing.");
  if (const char* failed = db.failed()) return failed;
  if (ReportEntry* record = ReportRecord(db.dt)) record->incremental = 0;
  const char* result = db.Finish();
  _CFGSet(cfg::Incremental, 0, "0");
  // A setting that did not reach the file would come back at the next load.
  if (!CFGSave() && !result) result = kConfigNotSaved;
  return result;
}

void PR_MonthlyExpire(DataTable* table, SetEntry* const* sets, bool single) {
  if (single) {
    table->DropType(kEnginePhrase, _expire_dual_one, nullptr);
    table->DropType(kPath, _expire_one, nullptr);
    table->DropType(kPhrase, _expire_one, nullptr);
    table->DropType(kWord, _expire_one, nullptr);
    table->DropType(kInternalReferrer, _expire_dual_one, nullptr);
  }
  if (sets == nullptr) return;
  int count = FlNumSets();
  if (count < 1) return;
  MPScope scope;
  void* work = scope.pool();
  size_t bytes = (static_cast<size_t>(count) + 1) * sizeof(uint32_t);
  if (!MPPreAlloc(work, bytes * 2)) return;
  uint32_t* hour_cut = static_cast<uint32_t*>(MPAlloc(work, bytes));
  uint32_t* day_cut = static_cast<uint32_t*>(MPAlloc(work, bytes));
  hour_cut[0] = day_cut[0] = 0;
  for (int s = 1; s <= count; ++s) {
    uint32_t last = sets[s] ? sets[s]->last_time : 0;
    hour_cut[s] = sets[s] ? CutBack(last / 3600, FlLong(cfg::HourMax, s)) : 0;
    day_cut[s] = sets[s] ? CutBack(last / 86400, FlLong(cfg::DayMax, s)) : 0;
  }
  DateCuts hours{hour_cut, count};
  DateCuts days{day_cut, count};
  table->DropType(kHour, BeforeDate, &hours);
  table->DropType(kDay, BeforeDate, &days);
}

void PR_PruneErrors(DataTable* table) {
  table->SortSelect(kParseError, DTByNameNum, nullptr, nullptr);
  DataHeader* record = table->SortSelect(kParseError, DTBySet, DTSortOnly(), nullptr);
  std::unordered_set<const DataHeader*> drop;
  int log = -1;
  int count = 0;
  for (; record != nullptr; record = table->ListNext(record)) {
    if (record->set != log) {
      log = record->set;
      count = 0;
    }
    if (++count > kErrorsPerLog) drop.insert(record);
  }
  if (!drop.empty()) table->DropType(kParseError, DropMarked, &drop);
}

const char* PRMajorExpire() {
  Maintenance db("Expiring database records.");
  if (const char* failed = db.failed()) return failed;
  puts("Expiring database records.");
  PR_MonthlyExpire(db.dt, nullptr, true);
  PR_PruneErrors(db.dt);
  db.dt->Idle();
  db.st->Idle();
  db.Unload();
  if (!PRBackup(1)) {
    // Slot 1 may hold an older copy: restoring it would undo the expiry and
    // lose newer records, so the expired database is saved as it is.
    if (const char* failed = db.Load()) return failed;
    return db.Finish();
  }
  // The restore claims processing itself.
  db.End();
  PRRestore(1);
  return nullptr;
}

const char* PRDeleteSet(int set) {
  // Sub-report 0 is the whole report: "deleting" it would renumber every one.
  if (set < 1 || set > 65535) return "No such sub-report!";
  char status[64];
  snprintf(status, sizeof status, "Deleting sub-report %d.", set);
  Maintenance db(status);
  if (const char* failed = db.failed()) return failed;
  DataTable* dt = db.dt;
  for (int type = 1; type <= 111; ++type)
    if (DTRegSetType(type)) dt->DropType(type, DeleteableReg, &set);
  dt->DropType(kSubReport, DeleteableSet, &set);
  if (set < CFGNumSets()) {
    for (long id = dt->First(); id != 0; id = dt->Next(id)) {
      DataHeader* h = &dt->Get(id)->h;
      if (h->type == kSubReport) {
        if (h->name > static_cast<uint32_t>(set)) h->name -= 1;
      } else if (DTRegSetType(h->type) && h->set > set) {
        h->set -= 1;
      }
    }
    dt->ReIndex();
  }
  // Saved visits left unrenumbered would be counted in the wrong sub-report
  // by the next run: a rewrite that failed is reported, not passed over.
  const bool visits_ok = VisitDelSet(set, db.st);
  const char* result = db.Finish();
  if (!result && !visits_ok) result = kVisitsNotSaved;
  return result;
}

int CopyFile(FileSpec& src, FileSpec& dst, void* buffer, int length) {
  QEL_CHECK("Backup", buffer && length >= 1024, "buffer && length >= 1024");
  int in = open(src.Path(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    printf("File '%s' does not exist, creating!\n", src.Path());
    return 1;
  }
  SaveFile out(dst.Path(), std::string(dst.Path()) + ".tmp", 0600);
  if (!out.ok()) {
    printf("Unable to create '%s' for output!\n", dst.Path());
    close(in);
    return 0;
  }
  char* bytes = static_cast<char*>(buffer);
  bool ok = true;
  for (;;) {
    ssize_t got = read(in, bytes, static_cast<size_t>(length));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) {
        perror("read error");
        ok = false;
      }
      break;
    }
    const size_t before = out.written();
    if (!out.Write(bytes, static_cast<size_t>(got))) {
      perror("write error");
      printf("Write error on '%s' (%ld/%ld)!\n", dst.Path(), static_cast<long>(out.written() - before),
             static_cast<long>(got));
      ok = false;
      break;
    }
  }
  close(in);
  if (ok && !out.Commit()) {
    if (out.step() == SaveStep::kSync) {
      errno = out.error();
      perror("write error");
    } else {
      printf("Unable to create '%s' for output!\n", dst.Path());
    }
    ok = false;
  }
  return ok ? 1 : 0;
}

int FilesMatch(FileSpec& a, FileSpec& b) {
  if (a.GetSize() != b.GetSize()) return 0;
  FILE* fa = fopen(a.Path(), "rb");
  FILE* fb = fopen(b.Path(), "rb");
  int result = 0;
  if (fa != nullptr && fb != nullptr) {
    char ba[2048];
    char bb[2048];
    for (;;) {
      size_t na = fread(ba, 1, sizeof ba, fa);
      size_t nb = fread(bb, 1, sizeof bb, fb);
      if (na != nb || memcmp(ba, bb, na) != 0) break;
      if (na < sizeof ba) {
        result = 1;
        break;
      }
    }
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return result;
}
