// The visit tracker. A visit is a run of hits of one Host
// record and agent (or, with session ids, of one session) that ends after
// VisitMin idle minutes. While a run crunches, every open visit is held here;
// the visits still open at its end are saved in "curvisits.gz" and taken up
// again by the next incremental run.
//
// The tracker belongs to the processing thread: one run starts it with
// VisitInit, finds visits with VisitFind / VisitUnique, ends them with
// VisitExpire and stops it with VisitFini, all while it holds the database.
// Nothing here is locked.
//
// It lives in the processing layer because its callers hand it parsed log
// entries (ParseResult) and its settings come from the run's flat view;
// VisitSettingsFromView fills them, tests fill the struct themselves.
//
// Links between visits and to Host records are 32-bit ids: a visit id is its
// place in the tracker (1 up), a host is its DataTable record id, and a request
// set above level 1 is named by a table id. Host records keep the id of their
// newest open visit in `open_visit`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/filespec.h"
#include "common/numbers.h"
#include "database/records.h"
#include "process/visitformat.h"

class DataTable;
class SaveFile;
class StringTable;
struct ParseResult;

// Visit states (`state`).
constexpr uint16_t kVisitCounted = 0;
constexpr uint16_t kVisitIgnoredHere = 2;  // ignored in this sub-report
constexpr uint16_t kVisitIgnoredAll = 3;   // ignored in every sub-report

constexpr int kVisitIdSize = 64;          // session id room with its NUL
constexpr int kVisitMaxLevel = 13;        // request set levels 0..13

// One open visit: 104 bytes, the image the visits file stores (big-endian
// there), followed by `session` when session ids are on.
struct VisitEntry {
  uint32_t next;          // 0 id of the next visit in the active list
  uint32_t host_next;     // 4 id of the next open visit of the same host
  uint32_t host;          // 8 DataTable id of the visit's Host record
  uint32_t host_name;     // 12 sid, or the IPv4 number with host_numeric bit 0
  uint32_t ref_domain;    // 16 sid
  uint32_t page_time;     // 20
  uint32_t last_time;     // 24
  uint32_t agent;         // 28 sid
  uint32_t last_page;     // 32 sid
  uint32_t path[3];       // 36 sids of the first three pages
  uint32_t phrase;        // 48 sid
  uint32_t start_time;    // 52
  VeryLong bytes;         // 56
  uint16_t hits;          // 64
  uint16_t errors;        // 66
  uint16_t month;         // 68
  uint16_t steps;         // 70
  uint16_t page_hits;     // 72
  uint16_t state;         // 74
  uint16_t set;           // 76
  uint16_t unused;        // 78 0 (the request flags before version 0x203)
  uint8_t referred;       // 80
  uint8_t host_numeric;   // 81 the Host record's flags byte
  uint16_t visit_flags;   // 82 bit 0 tag seen, bit 1 user counted, bit 2 robot
  uint32_t campaign;      // 84 sid
  int32_t value;          // 88 hundredths
  uint32_t req_flags;     // 92
  uint16_t unique_count;  // 96 distinct requests in the set
  int16_t req_tbl_level;  // 98 0..13
  uint32_t req_tbl;       // 100 level 1: the sid; above: the table id
};
static_assert(sizeof(VisitEntry) == kVisitRecordSize);
static_assert(offsetof(VisitEntry, set) == kVisitSetAt && offsetof(VisitEntry, campaign) == kVisitOldRecordSize);

// A visit's session id (`session`), present only with session ids on.
inline char* VisitSession(VisitEntry* v) { return reinterpret_cast<char*>(v + 1); }
inline const char* VisitSession(const VisitEntry* v) {
  return reinterpret_cast<const char*>(v + 1);
}

// The settings the tracker reads. Every field is the value of the setting
// named beside it.
struct VisitSettings {
  uint32_t visit_min = 30;   // VisitMin: idle minutes that end a visit
  bool visit_ids = false;    // VisitIDs: visits follow session ids
  bool no_id_ign = false;    // NoIDIgn: ignore visits started without an id
  int host_expire = 0;       // HostExpire: 0 off, 1 31/62 days, 2 7/14, 3 365/730
  int nday_expire = 0;       // NDayExpire: N, 0 off
  bool dns = true;           // DNS: host names are looked up
  // IDCookie of a sub-report (set 0: the global value); null: no cookie name.
  const char* (*id_cookie)(int set) = nullptr;
  FileSpec data_folder;      // folder of "curvisits.gz" and "tempvisits.gz"
};

// The settings from the run's flat view (FilterBuild must have run) and the
// given data folder.
VisitSettings VisitSettingsFromView(const FileSpec& data_folder);

// Called for each visit that ends, with its request set already released; it
// must release the visit's string references (VisitReleaseRefs does only that
// and is the handler until another is set).
using VisitEndHandler = void (*)(VisitEntry* v, StringTable* st);
// Called once the end handler has run for the visits one call ends (an
// expiry pass, a restarted visit), before that call returns: a handler that
// holds some of its counting back until then finishes it here.
using VisitEndsDone = void (*)();
void VisitSetEndHandler(VisitEndHandler handler, VisitEndsDone done = nullptr);
void VisitReleaseRefs(VisitEntry* v, StringTable* st);

// Empties the tracker and starts it in pool over the run's tables with these
// settings (copied); makes the session table with session ids on; with load,
// reads the saved visits (VisitLoad). False when the saved visits were
// refused: the tracker then starts empty.
bool VisitInit(void* pool, bool load, DataTable* dt, StringTable* st, const VisitSettings& settings);
// With save, writes the open visits (VisitSave; false when that failed); drops
// the session table. The tracker is stopped afterwards.
bool VisitFini(bool save);

// The open visit of this hit, found, restarted or made; null only when the
// pool has no memory or host is not a record of the run's table.
VisitEntry* VisitFind(HostEntry* host, uint32_t agent, uint32_t time, const ParseResult* entry,
                      StringTable* st);
// A word beside the open visit, in memory only (never saved), that the crunch
// keeps a string id in (the visit's last referrer); it starts at any value,
// so its user takes it only while it names the text it stands for.
uint32_t* VisitMemo(VisitEntry* v);
// 1 when request is new to the visit (and is added), 0 when it was made before.
int VisitUnique(VisitEntry* v, uint32_t request, StringTable* st);
// Ends every visit idle at time (time 0: every visit).
void VisitExpire(uint32_t time, StringTable* st);
// Attaches every open visit to its Host record again after the tables were rebuilt.
void VisitReindex(DataTable* dt);

// Reads "curvisits.gz" into the empty tracker; a missing file leaves it empty.
// A file that does not belong to the loaded tables (a visit listed twice, a
// text the string table lacks or counts fewer references for than the
// visits use) is refused with a message and false; nothing is loaded then.
[[nodiscard]] bool VisitLoad();
// Writes "curvisits.gz" through a temporary file; false (printed) on failure.
[[nodiscard]] bool VisitSave();
// The same into `file`, staged there (SaveFile::Stage) for the caller to
// rename: the visits' part of a pair save.
[[nodiscard]] bool VisitSaveTo(SaveFile& file);
// Adds a reference in st for every text the saved visits use.
void VisitRef(StringTable* st);
// Removes the saved visits of a deleted sub-report and renumbers the higher
// ones; false (printed) when the file could not be rewritten.
[[nodiscard]] bool VisitDelSet(int set, StringTable* st);
// The session id of an entry for the set (at most 63 characters) into out
// (kVisitIdSize bytes).
void FigureID(char* out, const ParseResult* entry, int set);

// --- Figures (tests, memory report) ---
int VisitOpenCount();    // open visits
int VisitRecordCount();  // records taken from the pool
VisitEntry* VisitGet(uint32_t id);      // null for 0 or an unknown id
VisitEntry* VisitFirstActive();         // the active list in order
VisitEntry* VisitNextActive(const VisitEntry* v);
