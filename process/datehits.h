// Date records and visit accounting. Every counted hit adds to the nine date
// records of its sub-report (hour, hour of day, day, day of week, week, month,
// month of year, quarter, year) through per-set caches; every ended visit adds
// its exit page, path, totals, histograms, value, phrase, referring domain,
// campaign, entry goals and agent, and its visit counters to the nine date
// records.
//
// Processing thread only, while the run holds the database.
#pragma once

#include <cstdint>

struct VisitEntry;
class StringTable;

// Allocates the date-hit caches for sets 0 to FlNumSets() in pool and clears
// them. False when the pool refused.
[[nodiscard]] bool DateHitRealloc(void* pool);
// Forgets every cached date record. The caches also notice by themselves
// when the table moved or dropped records since they were filled.
void DateHitReset();

// Counts one hit into the set's nine date records; leak_page and leak_graphic
// are 0 or 1, kind the request kind, error a status of 400 or above. While
// the caches hold a set's records, nothing else may change their hit
// counters (nothing does while a run crunches) unless DateHitReset follows.
void DoDateHits(int set, uint32_t time, int month, uint32_t bytes, int leak_page,
                int leak_graphic, int kind, bool error);
// On: every hit is counted with each counter's limit checked, also where
// the records are far from their limits (tests compare both ways).
void DateHitCheckEveryLimit(bool on);
// Counts one visit into the nine date records of its start (time, month);
// prev_time and prev_month are the host's previous visit (0 for none).
void DoDateFamily(int set, uint32_t time, int month, uint32_t prev_time, int prev_month,
                  int goal1, int goal2, int32_t value, int one_page, int tracked, int search,
                  int robot, uint32_t secs);

// The same, held back where it can be: the counts of visits of one start
// are summed and added to its records at the next ReleaseDateFamily (or
// sooner, as the start changes), with the same result. REQUIRES: the table
// neither moves nor drops records, and nothing else reads or writes the
// visit counters of date records, until ReleaseDateFamily.
void HoldDateFamily(int set, uint32_t time, int month, uint32_t prev_time, int prev_month,
                    int goal1, int goal2, int32_t value, int one_page, int tracked, int search,
                    int robot, uint32_t secs);
// Adds every held visit count to its records (DateHitReset does too).
void ReleaseDateFamily();

// Closes the view time of the visit's current page at time.
void LogViewDuration(VisitEntry* v, uint32_t time);
// The end-of-visit accounting; ends by releasing the visit's references.
// The visit tracker's end handler while a run crunches, with
// ReleaseDateFamily as its ends-done handler: the date records' visit
// counts are held until then (HoldDateFamily).
void LogVisitEnd(VisitEntry* v, StringTable* st);
// The configured value in hundredths of a visit with these request flags and
// page hits in the set (group, page and goal values), saturated at INT32_MAX.
int32_t CalcValue(uint32_t flags, uint32_t pages, int set);
