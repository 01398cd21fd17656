// Internals of the visit tracker shared by its parts: the tracker itself
// (process/visits.cpp), its file (process/visitfile.cpp) and record expiry
// (process/expire.cpp). Nothing outside these files includes it.
#pragma once

#include <cstdint>
#include <vector>

#include "common/assert.h"
#include "process/visits.h"

namespace visit_detail {

inline constexpr const char* kAssert = "Visits";
inline constexpr int kMaxSets = 1000;

// Most entries a request-set level holds, and its table's slots - 1.
inline constexpr uint32_t kReqLimit[kVisitMaxLevel + 1] = {0,    1,    8,    32,   64,    128,   256,
                                                           512,  1024, 2048, 4096, 8192, 16384, 43690};
inline constexpr uint32_t kReqMask[kVisitMaxLevel + 1] = {0,    0,    15,   63,   127,   255,   511,
                                                          1023, 2047, 4095, 8191, 16383, 32767, 65535};

struct Tracker {
  bool running = false;
  void* pool = nullptr;
  DataTable* dt = nullptr;
  StringTable* st = nullptr;
  VisitSettings settings;
  std::vector<VisitEntry*> visits;  // id - 1 -> record
  uint32_t active = 0, last_active = 0, free = 0;
  int count = 0, act_count = 0;
  std::vector<uint32_t*> tables;                 // table id - 1 -> slots
  std::vector<uint32_t> tbl_free[kVisitMaxLevel + 1];  // free table ids per level
  std::vector<uint32_t> tbl_unused;              // ids of level-13 tables given back
  void* ht = nullptr;
  uint32_t expire_time = 0, expire_floor = 0;
  VisitEndHandler on_end = VisitReleaseRefs;
  VisitEndsDone on_done = nullptr;
  // Host record addresses with their ids (see HostIdOf): a host's new visit
  // nearly always follows an ended one of the same host, whose id is known.
  struct HostIdSlot {
    const HostEntry* host;  // null: empty
    uint32_t id;
  };
  static constexpr uint32_t kHostIdBits = 13;
  HostIdSlot host_ids[1u << kHostIdBits] = {};
  const DataTable* host_ids_table = nullptr;  // the table the slots are of
  uint32_t host_ids_moves = 0;                // its Moves() when they were valid
};

// The one tracker of the processing thread (a plain global: T() runs several
// times per entry).
extern Tracker tracker;
inline Tracker& T() { return tracker; }

// A visit's id (its place in the tracker, 1 up).
uint32_t IdOf(const VisitEntry* v);
// The record of a visit id, null for 0 or an unknown id (VisitGet; inline,
// as every list step takes one).
inline VisitEntry* RecordOf(uint32_t id) {
  const Tracker& t = T();
  return id >= 1 && id <= t.visits.size() ? t.visits[id - 1] : nullptr;
}
// The slots of a request-set table by its id.
inline uint32_t* Table(uint32_t id) {
  const Tracker& t = T();
  QEL_CHECK(kAssert, id >= 1 && id <= t.tables.size() && t.tables[id - 1],
            "id >= 1 && id <= T().tables.size() && T().tables[id - 1]");
  return t.tables[id - 1];
}
// A cleared record with its id; null when the pool has no memory.
VisitEntry* NewRecord();
// The id of a Host record of the tracker's table, as its IdOf gives it (0 or
// less: not a record of it), from the slots of HostIdOf while they hold it.
long HostIdOf(const HostEntry* host);
// Forgets every kept host id (the table was rebuilt or replaced).
void ForgetHostIds();
// Drops v's request set, releasing its references in st (null: none).
void ReleaseSet(VisitEntry* v, StringTable* st);
// Stores request in the set without a reference; 1 new, 0 present. A set that
// cannot grow reports the request new without keeping it.
int AddToSet(VisitEntry* v, uint32_t request, bool* stored);
// Puts v at the end of the active list.
void AppendActive(VisitEntry* v);
// Enters v into the session table unless a visit with its id and set is there
// already (only a damaged visits file holds two): that one keeps the id.
void EnterSession(VisitEntry* v);

}  // namespace visit_detail
