# Computes, with the zoneinfo time zones, what the run schedule must answer:
# for chains of clock readings it prints one line per test,
#   <zone> <packed schedule or "hourly"> <now> <stored time before> <due 0/1> <stored time after>
# The calendar methods take the latest scheduled moment up to the current
# hour in local time; a day past a month's end rolls into the next month and
# a clock time that daylight saving skips is read with the offset in force
# before the change (as the C library's mktime reads it).
from datetime import date, datetime, timedelta, timezone
from zoneinfo import ZoneInfo


def local_moment(zone, year, month0, day, hour):
    year += month0 // 12
    month0 %= 12
    d = date(year, month0 + 1, 1) + timedelta(days=day - 1)
    return int(datetime(d.year, d.month, d.day, hour, tzinfo=zone).timestamp())


def latest(zone, method, dom, weekday, hour, now):
    t = datetime.fromtimestamp(now, zone)
    y, m, d, h = t.year, t.month - 1, t.day, t.hour
    wday = (t.weekday() + 1) % 7
    if method == 1:
        first = hour - 12 if hour > 11 else hour
        if h >= first + 12:
            return local_moment(zone, y, m, d, first + 12)
        if h >= first:
            return local_moment(zone, y, m, d, first)
        return local_moment(zone, y, m, d - 1, first + 12)
    if method == 2:
        return local_moment(zone, y, m, d if hour <= h else d - 1, hour)
    if method == 3:
        back = wday - weekday
        if back < 0 or (back == 0 and hour > h):
            back += 7
        return local_moment(zone, y, m, d - back, hour)
    day = dom + 1
    if d < day or (d == day and hour > h):
        m -= 1
    return local_moment(zone, y, m, day, hour)


def step(last, size, now):
    if last == 0:
        last = now
    if last + size > now:
        return False, last
    return True, last + (now - last) // size * size


def due(zone, packed, last, now):
    method = packed >> 27
    dom = (packed >> 22) & 31
    weekday = (packed >> 19) & 7
    hour = (packed >> 14) & 31
    hours = packed & 0xFFF
    if method == 0:
        return step(last, hours * 3600, now) if hours > 0 else (False, last)
    if method >= 5:
        return False, last
    moment = latest(zone, method, dom, weekday, hour, now)
    if last == 0:
        return False, moment
    if moment <= last:
        return False, last
    return True, moment


def pack(method, dom=0, weekday=0, hour=0, hours=0):
    return method << 27 | dom << 22 | weekday << 19 | hour << 14 | hours


def chain(name, schedule, start, days, stride, first_last=0):
    zone = ZoneInfo(name)
    now = int(datetime(*start, tzinfo=timezone.utc).timestamp())
    stop = now + days * 86400
    last = first_last
    while now <= stop:
        if schedule == "hourly":
            d, after = step(last, 3600, now)
        else:
            d, after = due(zone, schedule, last, now)
        print(name, schedule, now, last, int(d), after)
        last = after
        now += stride


for zone, spring, autumn in (("Europe/Berlin", (2024, 3, 29), (2024, 10, 25)),
                             ("America/New_York", (2024, 3, 8), (2024, 11, 1))):
    for day in (spring, autumn):
        start = day + (0, 7)
        for hour in (0, 1, 2, 3, 23):
            chain(zone, pack(2, hour=hour), start, 5, 1800)  # daily
        for hour in (2, 14, 13, 1):
            chain(zone, pack(1, hour=hour), start, 5, 1800)  # twice a day
        chain(zone, pack(0, hours=5), start, 5, 1800, first_last=1)  # every 5 hours
        chain(zone, pack(0, hours=24), start, 5, 1800)
        chain(zone, "hourly", start, 5, 1337)
        for weekday in (0, 3, 6):
            chain(zone, pack(3, weekday=weekday, hour=2), start, 16, 3600 * 5)  # weekly
    for dom, hour in ((30, 2), (28, 0), (0, 2), (14, 3)):  # monthly
        chain(zone, pack(4, dom=dom, hour=hour), (2024, 1, 20, 0, 13), 110, 3600 * 3)
        chain(zone, pack(4, dom=dom, hour=hour), (2023, 10, 1, 0, 13), 100, 3600 * 3)
    for never in (pack(0), pack(5, hour=2), pack(6), pack(7, hours=3), pack(31)):
        chain(zone, never, (2024, 3, 30, 0, 0), 2, 3600 * 7)
