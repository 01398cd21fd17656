#include "server/schedule.h"

#include <ctime>

#include "common/assert.h"
#include "config/config.h"
#include "database/holder.h"
#include "process/run.h"

namespace {

uint32_t last_process = 0;  // the latest scheduled moment handled
uint32_t last_hourly = 0;   // the latest hourly run

// The local time of day `days` from the day of `fields`, at `hour`:00:00,
// normalised by the calendar (a day past a month's end rolls into the next
// month; a clock time that daylight saving skips moves as mktime moves it).
uint32_t LocalAt(const struct tm& fields, int year, int month, int day, int hour) {
  struct tm t = fields;
  t.tm_year = year;
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_isdst = -1;
  time_t result = mktime(&t);
  return result < 0 ? 0 : static_cast<uint32_t>(result);
}

// The latest moment of a calendar method not after the current hour.
uint32_t LatestMoment(int method, int day_of_month, int weekday, int hour, uint32_t now) {
  time_t native = now;
  struct tm today;
  localtime_r(&native, &today);
  int y = today.tm_year, m = today.tm_mon, d = today.tm_mday, h = today.tm_hour;
  switch (method) {
    case 1: {  // twice a day
      int first = hour > 11 ? hour - 12 : hour;
      if (h >= first + 12) return LocalAt(today, y, m, d, first + 12);
      if (h >= first) return LocalAt(today, y, m, d, first);
      return LocalAt(today, y, m, d - 1, first + 12);
    }
    case 2:  // daily
      return LocalAt(today, y, m, hour <= h ? d : d - 1, hour);
    case 3: {  // weekly
      int back = today.tm_wday - weekday;
      if (back < 0 || (back == 0 && hour > h)) back += 7;
      return LocalAt(today, y, m, d - back, hour);
    }
    default: {  // monthly
      int day = day_of_month + 1;
      if (d < day || (d == day && hour > h)) m -= 1;
      return LocalAt(today, y, m, day, hour);
    }
  }
}

// Moves *last forward by whole steps to the latest one not after now; true
// when it moved.
bool Step(uint32_t* last, uint32_t step, uint32_t now) {
  if (*last == 0) *last = now;
  if (static_cast<uint64_t>(*last) + step > now) return false;
  *last += (now - *last) / step * step;
  return true;
}

}  // namespace

bool ScheduleDue(uint32_t packed, uint32_t* last, uint32_t now) {
  QEL_CHECK("Schedule", last != nullptr, "last_time");
  int method = static_cast<int>(packed >> 27);
  int day = static_cast<int>((packed >> 22) & 31);
  int weekday = static_cast<int>((packed >> 19) & 7);
  int hour = static_cast<int>((packed >> 14) & 31);
  uint32_t hours = packed & 0xFFF;
  if (method == 0) return hours > 0 && Step(last, hours * 3600, now);
  if (method >= 5) return false;
  uint32_t moment = LatestMoment(method, day, weekday, hour, now);
  if (*last == 0) {
    *last = moment;
    return false;
  }
  if (moment <= *last) return false;
  *last = moment;
  return true;
}

bool HourlyDue(uint32_t* last, uint32_t now) {
  QEL_CHECK("Schedule", last != nullptr, "last_time");
  return Step(last, 3600, now);
}

bool ProcessTimeP(uint32_t* last) {
  return ScheduleDue(static_cast<uint32_t>(CFGLong(cfg::ProcessHours, 0)), last,
                     static_cast<uint32_t>(std::time(nullptr)));
}

bool ProcessHourlyP(uint32_t* last) { return HourlyDue(last, static_cast<uint32_t>(std::time(nullptr))); }

bool MyCGIStartup() {
  if (CFGLong(cfg::AutoProcess, 0)) {
    SpawnProcess(false, false);
    last_process = static_cast<uint32_t>(std::time(nullptr));
  } else {
    last_process = 0;
  }
  return true;
}

void MyCGIIdle() {
  if (ProcessTimeP(&last_process)) {
    last_hourly = last_process;
    PRAbort();
    SpawnProcess(true, false);
    return;
  }
  if (CFGLong(cfg::IncrHourly, 0) && !CFGLong(cfg::Incremental, 0) && ProcessHourlyP(&last_hourly)) {
    PRAbort();
    SpawnProcess(true, true);
  }
}

void MyCGIQuit() {}
