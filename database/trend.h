// Trend measures: how an item's traffic changes. Growth compares the recent
// rate with the long-run rate, interest scores isolated peaks in the daily
// counts, and ExplainHist writes short HTML notes naming the days of spikes,
// rises and falls.
//
// The current period is process-wide: a page sets it with DTSetCur right
// before it sorts or annotates a list, while it holds the report database, so
// two pages never use it at the same time. Before any call every value is 0,
// which makes the daily measures return 0 and write no notes.
#pragma once

#include <cstdint>

#include "database/hitcounters.h"
#include "database/records.h"

// Stores the recent period in seconds, the time of the sub-report's newest
// entry and the number of calendar days its data spans; the daily measures
// then look at min(days - 2, 31) complete days.
void DTSetCur(int32_t cur_dur, uint32_t last_date, int32_t days);
// Whether notes print their dates day first (the EuroDates setting); the page
// layer sets it together with the period.
void DTSetEuroDates(bool euro);

// The stored period values.
int32_t DTCurDur();
uint32_t DTLastDate();
int32_t DTNumDays();

// The current duration of an item first seen at `first_time`: its age rounded
// to whole days, at least one day, at most the recent period.
int32_t DT_CalcCurDur(uint32_t first_time);

// A count of the last three weeks as a rate per week over the current
// duration of an item first seen at first_time.
uint32_t DTCurRate(uint32_t count, uint32_t first_time);

// The interest score of the daily counts; 0 when nothing stands out.
int32_t InterestHist(const HitHistory& h);

// Room ExplainHist needs: three notes with their dates.
constexpr int kExplainSize = 160;
// Writes HTML notes on spikes, rises and falls into out (kExplainSize bytes);
// at most 2 notes when brief is non-zero, else 3; "&#160;" when there is none.
void ExplainHist(const HitHistory& h, uint8_t brief, char* out);

// Growth of hits in hundredths of a percent: the recent rate against the
// long-run rate; 0 for items younger than 28 days and for types without a
// history.
int32_t CalcGrowth(const AnyEntry* e);
// The same for the errors of a Request or Directory record.
int32_t CalcErrGrowth(const FileEntry* e);

// The qsort order of InterestHist: larger first byte first.
int FlipSort(const void* a, const void* b);
