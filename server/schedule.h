// When processing runs start: the first run at start-up, the runs of the
// packed ProcessHours schedule and the hourly incremental runs, tested from
// the main loop's 30-minute step.
//
// The packed schedule (a 32-bit value): method in bits 27-31 (0 every N hours,
// 1 twice a day, 2 daily, 3 weekly, 4 monthly, 5 and above never), day of the
// month less one in bits 22-26, weekday (0 Sunday) in bits 19-21, hour in bits
// 14-18, N in bits 0-11.
#pragma once

#include <cstdint>

// True when a run of the schedule `packed` is due at `now`; updates *last, the
// time of the latest scheduled moment already handled (0: none yet, in which
// case the first call only records it, except for every-N-hours schedules,
// which count from now). Calendar methods work in local time.
bool ScheduleDue(uint32_t packed, uint32_t* last, uint32_t now);
// True when an hour or more has passed since *last (0: now is recorded);
// *last moves forward by whole hours.
bool HourlyDue(uint32_t* last, uint32_t now);

// The same over the ProcessHours setting and the current time.
bool ProcessTimeP(uint32_t* last);
bool ProcessHourlyP(uint32_t* last);

// At the start of serving: starts the first run when AutoProcess is on.
bool MyCGIStartup();
// The 30-minute step: starts a scheduled run when one is due, else an hourly
// incremental run when IncrHourly is on and Incremental is off.
void MyCGIIdle();
// When serving ends; nothing to do.
void MyCGIQuit();
