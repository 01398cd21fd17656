#!/usr/bin/python3
"""Reference calendar for the date tests, from Python's time, calendar,
datetime and email.utils modules.

Reads one query per line and prints one answer line of tab-separated fields:

  utc <t>         year, month 0-11, day, hour, minute, second, weekday 0-6
                  (Sunday 0), the RFC 822 date, the RFC 850 date, the asctime
                  date, "%b %d, %Y %H:%M", "%b %d, %Y %I:%M%p", the four
                  "%m/%d/%y at ..." / "%d/%m/%y at ..." forms (24 h, 12 h),
                  "%m/%d/%y", "%d/%m/%y" and the length of the month that holds
                  the day 12 days before t
  local <t>       the same two "%b %d, %Y" forms and four short forms in local
                  time (the TZ of the environment), then its year, month 0-11,
                  day, hour, minute and second
  make <y> <m> <d> <h> <mi> <s>
                  seconds of those UTC fields (month 0-11, fields out of range
                  carried over), 0 before 1970 or outside 32 bits
"""
import calendar
import datetime
import email.utils
import sys
import time

SHORT = ["%m/%d/%y at %H:%M", "%m/%d/%y at %I:%M%p", "%d/%m/%y at %H:%M", "%d/%m/%y at %I:%M%p"]


def forms(g):
    return [time.strftime("%b %d, %Y %H:%M", g), time.strftime("%b %d, %Y %I:%M%p", g)] + [
        time.strftime(f, g) for f in SHORT]


def utc(t):
    g = time.gmtime(t)
    out = [g.tm_year, g.tm_mon - 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, (g.tm_wday + 1) % 7]
    out.append(email.utils.formatdate(t, usegmt=True))
    out.append(time.strftime("%A, %d-%b-%y %H:%M:%S GMT", g))
    out.append(time.asctime(g))
    out += forms(g)
    out.append(time.strftime("%m/%d/%y", g))
    out.append(time.strftime("%d/%m/%y", g))
    before = datetime.datetime.fromtimestamp(t, datetime.timezone.utc) - datetime.timedelta(days=12)
    out.append(calendar.monthrange(before.year, before.month)[1])
    return out


def make(y, m, d, h, mi, s):
    if y < 1970:
        return [0]
    carry, m = divmod(m, 12)
    # timegm carries days, hours, minutes and seconds itself.
    t = calendar.timegm((y + carry, m + 1, d, h, mi, s, 0, 0, 0))
    return [t if 0 <= t <= 0xFFFFFFFF else 0]


for line in sys.stdin:
    q = line.split()
    if not q:
        continue
    if q[0] == "utc":
        answer = utc(int(q[1]))
    elif q[0] == "local":
        g = time.localtime(int(q[1]))
        answer = forms(g) + [g.tm_year, g.tm_mon - 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec]
    elif q[0] == "make":
        answer = make(*map(int, q[1:7]))
    else:
        answer = ["?"]
    print("\t".join(str(a) for a in answer))
