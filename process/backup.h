// Backups of the report database in rotating slots, restoring one, record
// expiry and removing one sub-report.
//
// Slot N (1 to 9) is three files in the data folder under the default folder:
// "backN-report.gz" (the database as an item stream), "backN-visits.gz" (a
// copy of "curvisits.gz") and "backN-config.conf" (a plain copy of the
// configuration file). Slots 1 to 8 are written, slot 9 only read. Every slot
// file is written under a temporary name with mode 0600 (the configuration
// holds secrets) and renamed into place only when complete.
//
// The maintenance operations that change the database claim processing
// (PRStart), hold the database while they work, save it and give it back;
// they answer null or the text of the failure.
#pragma once

#include <cstdint>

class DataTable;
class FileSpec;
struct DataHeader;
struct SetEntry;

// The slot written on day number `day` (days since 1970): 1 to 8.
int PRBackupSlot(uint32_t day);

// Backs up into today's slot unless it was already written today.
void PRDoBackup();
// Backs up into slot 1..8 under the caller's claim on processing; true when
// the database copy was written (the slot's older copy stays otherwise).
bool PRBackup(int slot);
// Replaces the database by the copy in slot 1..9; failures are printed and
// queued as messages. A slot whose database copy cannot be read leaves the
// database as it was.
void PRRestore(int slot);
// Restores the newest slot whose configuration copy equals the current
// configuration file; 1 when one was restored.
int PREmergencyRestore();
// Clears the Report record's incremental flag and the Incremental setting.
const char* PRDisableIncr();

// Cuts of the Hour or Day records, indexed by sub-report number 1..sets.
struct DateCuts {
  const uint32_t* cut;
  int sets;
};
// Drop predicate (arg: DateCuts*): a record of a sub-report in 1..sets whose
// numeric name lies below that sub-report's cut.
unsigned char BeforeDate(DataHeader* record, void* arg);
// The period number `keep` periods before `now`; 0 when keep reaches past 0
// (a sub-report younger than the limit keeps everything).
uint32_t CutBack(uint32_t now, int32_t keep);

// Drops single-hit phrases, words, paths and internal referrers (with
// `single`), and, with `sets` (indexed by sub-report number 1..FlNumSets(),
// entries may be null), the Hour and Day records older than HourMax hours and
// DayMax days before each sub-report's last entry. Needs the flat view.
void PR_MonthlyExpire(DataTable* table, SetEntry* const* sets, bool single);
// Keeps the 20 Parse Error records of the lowest line numbers of every log.
void PR_PruneErrors(DataTable* table);
// Expires and compacts the whole database, then rebuilds it through slot 1.
const char* PRMajorExpire();
// Drops every record of sub-report `set` and renumbers the higher ones.
const char* PRDeleteSet(int set);

// Copies src to dst through a temporary file (mode 0600) renamed over dst,
// in blocks of `length` bytes (at least 1024) of `buffer`. 1 on success; a
// missing source counts as copied and leaves dst alone; 0 on failure.
int CopyFile(FileSpec& src, FileSpec& dst, void* buffer, int length);
// 1 when both files exist and hold the same bytes.
int FilesMatch(FileSpec& a, FileSpec& b);
