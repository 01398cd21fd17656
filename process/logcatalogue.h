// The log catalogue: one Log File record for every log ever found under the
// "logs" folder (and up to four folder levels below it), the first bytes of
// small logs, and sample lines no format fits. At the start of a run LMScan
// brings the catalogue up to date with the disk; each file is recognised
// again by its folders, first entry, size, modification time and the hashes
// of its first two kilobytes, so a log that grew is read on from where the
// last run stopped, a renamed or compressed log is not read twice and a
// duplicate copy is skipped.
//
// Also the state the whole log-merge module shares. One run at a time uses it.
#pragma once

#include <cstdint>

#include "database/records.h"

struct INObj;

class DataTable;
class StringTable;
struct InputLog;

// Deepest folder level below "logs" that holds logs.
constexpr int kLMFolderLevels = 4;
// Logs shorter than this keep their first bytes in a Log Header record.
constexpr uint32_t kLMHeadSize = 2048;
// Lines the first-entry search looks at.
constexpr int kLMHeaderLines = 1000;
// Decoded bytes it looks at, blank ones included.
constexpr uint64_t kLMHeaderBytes = 64u << 20;
// Error sampling of a log without entries.
constexpr int kLMSampleLines = 100000;
constexpr int kLMSamples = 20;
// Longest sampled line.
constexpr int kLMSampleText = 1024;
// Seeds of the two head hashes; they are stored, so they never change.
constexpr uint32_t kLMHashSeed1 = 0x43215432;
constexpr uint32_t kLMHashSeed2 = 0x65437654;
// "No entry found" in a record's earliest entry time.
constexpr uint32_t kLMNoEntry = 0xFFFFFFFF;
// Match code of another file.
constexpr int kLMNoMatch = 99;

// --- Module state ---
extern void* lm_pool;            // the run's pool: LMInit sets it, LMFini clears it
extern DataTable* lm_DT;         // the report database's tables, set by LMScan
extern StringTable* lm_ST;
extern unsigned long lm_count;   // logs the merge reader took
extern InputLog** lm_logs;       // the merge reader's log records
extern InputLog** lm_order;      // the same in merge order
extern int lm_open_files;        // logs open at the moment
extern long time_offset;         // LogOffset in seconds
extern uint32_t limit_month;     // months since January 1900 of next month
extern bool out_of_mem;          // a log could not get its memory

// Starts a run of the module in pool (no run may be under way).
void LMInit(void* pool);
// Brings the catalogue in dt/st up to date with the "logs" folder of the base
// folder.
void LMScan(DataTable* dt, StringTable* st);
// Examines one file and updates or makes its record; null folders are absent
// levels. Every name must be one plain folder or file name; any other (empty,
// ".", "..", holding "/") is never opened.
void LMAddLog(const char* folder1, const char* folder2, const char* folder3,
              const char* folder4, const char* name, unsigned long* next_id);
// Fills a fresh record and head image from the file named by the record's
// folders and name: 1 when it was opened and examined, 0 when it could not be
// opened or sized.
unsigned long LMReadHeader(LogEntry* log, LogHeadEntry* head);
// The match code of a found file against a record: 99 for another file, else
// 1 grown / 4 shrunk into a compressed file / 0 same size, + 2 renamed, + 4
// grown past the head size, + 8 when a file of this scan matched it already.
int LMMatch(LogEntry* old, LogEntry* found, LogHeadEntry* head);
// The record with the lowest code and that code; null and 99 when none fits.
LogEntry* LMFindMatch(LogEntry* found, LogHeadEntry* head, int* code);
// Stores up to 20 sample error lines of a log in which no entry was found.
void LM100Errors(LogEntry* log);
// Prints the log's folders, each followed by "/", and its file name.
void LMPrintName(LogEntry* log);

// Opens the log's file (logs/F1/.../name under the default folder) as an input
// stream in pool. Only plain folder and file names and regular files are
// opened; *message is the reason on failure.
INObj* LMOpenLogFile(const LogEntry* log, void* pool, const char** message);
// True when path (reached through logs/, links followed) lies inside the
// working folder's data/ or config/ folder, where the database, the
// configuration file and its secrets live. Links into logs/ from elsewhere
// are followed; nothing there is read or written through a link.
bool LMInsideOwnFolders(const char* path);
// The reason given for a log or copy refused by LMInsideOwnFolders.
constexpr char kLMOwnFolderMessage[] = "Inside the data or configuration folder";
// The length of a sample line kept with a parse error: the line up to its
// break, at most kLMSampleText bytes and never past the avail bytes held.
int LMSampleLength(const char* line, int avail);

// Predicates for DataTable::DropType; `id` is the number itself, passed as
// the pointer's value.
unsigned char LMMatchName(DataHeader* record, void* id);
unsigned char LMMatchSet(DataHeader* record, void* id);
// True for a Log Header record of a file of kLMHeadSize bytes or more.
unsigned char DropIfLarge(DataHeader* record, void* unused);

// The record's 64-bit size and resume offset.
inline uint64_t LMSize(const LogEntry* log) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(log->size_hi)) << 32) | log->size_lo;
}
inline uint64_t LMResume(const LogEntry* log) {
  return (static_cast<uint64_t>(log->resume_hi) << 32) | log->resume_lo;
}
