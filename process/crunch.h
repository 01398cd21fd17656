// The crunching engine: LogEvent counts one merged log entry into every record
// of one sub-report that it touches (host, agent, visit, request, referrer,
// browser, robot, platform, status, method, protocol, user, language, domain,
// server, domains, extension, phrases, cookies, CGI arguments, page-tag facts,
// groups, dates, histograms and the pair reports), and decides through the
// visit's state whether later hits of the visit are counted at all.
//
// A processing run drives it: CrunchBegin once the database is loaded, the
// flat view built and the run's texts interned (RunStringsInit); then for
// every entry PrePRtoE, the membership test, PRtoE and LogEvent once per
// sub-report in increasing set order; CrunchEnd after the visits are closed.
// Processing thread only, while the run holds the database.
#pragma once

#include <cstdint>

#include "database/records.h"
#include "process/datehits.h"
#include "process/entries.h"
#include "process/mergereader.h"

class DataTable;
class StringTable;

// Pair report slots of the four high-memory reports (user/request,
// referring domain/request, robot/page, phrase/request).
constexpr int kMemSlots = 4;

// Per-run setup. REQUIRES: the flat view is built (FilterBuild) and
// RunStringsInit has run on st. Binds the insert cache to dt, allocates the
// date-hit caches and the per-set tables in pool, reads every per-set setting
// the crunch needs once, finds or makes the Sub-Report record of every set 1
// to FlNumSets() (a new one gets first_time 0xFFFFFFFF), interns and
// references the LeakPage and LeakGraphic texts, works out which sets ignore
// a first page without a query, clears the pair slots and installs
// LogVisitEnd as the visit tracker's end handler. False when the pool or the
// table refused memory.
[[nodiscard]] bool CrunchBegin(void* pool, DataTable* dt, StringTable* st);
// Gives back the references CrunchBegin took and restores the tracker's
// stand-in end handler. REQUIRES: the visits are closed or saved (the end
// handler is no longer needed).
void CrunchEnd();

// The Sub-Report record of set s (1..FlNumSets()), found again after records
// moved; null outside that range. The run writes its site fields through it.
SetEntry* CrunchSetRecord(int set);
// Pair slot 1..4 counts into record type `type` (43, 44 or 45), 0 off.
void CrunchSetMemType(int slot, int type);

// Counts a visit's end on its exit page: `exits` (and `one_page` with
// one_page) on the page's Request record, then, with leave, the ("(Leave)",
// page) internal-referrer pair; the record as InsertEntry(set, kRequest,
// page) gives it and the pair as DualHit counts it, both taken from the
// facts the crunch keeps per request while they name the page.
void CrunchExitPage(int set, uint32_t page, bool one_page, bool leave);

// Counts the entry into sub-report t->set. 0: counted, or dropped for this
// sub-report only; 1: rejected for every remaining sub-report (the caller
// counts it as filtered and stops the walk). REQUIRES: CrunchBegin, and
// PrePRtoE and PRtoE for this entry.
int LogEvent(LogTransaction* t, LMEntry* entry);
