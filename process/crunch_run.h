// The state one processing run's crunch shares between the engine's files:
// the tables, the pair slots, and every setting the per-entry code reads,
// copied out of the flat view once per run so the hot path only indexes.
//
// Processing thread only; valid from CrunchBegin to CrunchEnd.
#pragma once

#include <cstdint>

#include "database/records.h"

class DataTable;
class StringTable;

// What one sub-report (or, at index 0, the global level) is set to.
struct CrunchSetOpts {
  SetEntry* record;          // the Sub-Report record; refreshed when records move
  uint32_t leak_page;        // sid of LeakPage, 0 none (referenced)
  uint32_t leak_graphic;     // sid of LeakGraphic, 0 none (referenced)
  const char* req_tag;       // ReqTag, null when empty
  const char* loc_search;    // LocSearch, null when empty
  const char* track_tag;     // TrackTag, null when empty
  const char* goal_value_tag;  // GoalValueTag, null when empty
  int32_t page_value;        // PageValue, hundredths
  int32_t goal1_value;       // Goal1Value
  int32_t goal2_value;       // Goal2Value
  int32_t grp_value[12];     // Grp1Value .. Grp12Value
  int32_t dir_strip;         // directories SDirStrip and its companions remove
  uint8_t robot_ign;         // RobotIgn
  uint8_t browser_ign;       // BrowserIgn
  uint8_t goal_enter;        // GoalEnter
  uint8_t no_val_robots;     // NoValRobots
  uint8_t query_ignore;      // VQueryIgn matches "(None)"
  uint8_t has_vquery_ign;    // VQueryIgn is not empty
  uint8_t has_ref_ign;       // RefIgn is not empty
  uint8_t has_aliases;       // ALReqFrom is not empty
  uint8_t renames_requests;  // req_tag or has_aliases: a request's name may change after the robots test
  uint8_t has_goals;         // Goal, GoalTwo or a group pattern is not empty
};

struct CrunchRun {
  DataTable* dt = nullptr;
  StringTable* st = nullptr;
  int num_sets = 0;
  uint32_t moves = 0;          // dt->Moves() when the Sub-Report pointers were found
  int memtypes[5] = {};        // pair slots 1..4: record type, 0 off
  uint32_t str_enter = 0;      // "(Enter)" (referenced)
  uint32_t str_leave = 0;      // "(Leave)" (referenced)
  uint32_t str_filtered = 0;   // "(Filtered)"
  CrunchSetOpts* sets = nullptr;  // 0 .. num_sets
  // Global settings.
  bool pre_local_ref = false, cgi_args = false, cookies = false, file_ref = false;
  bool eng_phrase = false, paths = false, dir_alias = false, clust_tran = false;
  bool lowercase = false, uri_quest = false, alias_query = false, has_word_exclude = false;
  int dns = 0;
  int week1day = 0;
  uint32_t file_thresh = 0;
  uint32_t phrase_thresh = 0;
};

extern CrunchRun crunch;

// The set's options; sets outside the run give the global level's.
inline const CrunchSetOpts& CrOpts(int set) {
  return crunch.sets[set >= 0 && set <= crunch.num_sets ? set : 0];
}
// A list setting matched the way its items are kept: compiled patterns or
// plain wildcard items.
bool CrListMatch(int key, int set, const char* text);
