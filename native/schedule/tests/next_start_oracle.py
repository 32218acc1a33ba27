#!/usr/bin/env python3
"""Writes the next starts that dateutil's recurrence rules give for a table of UTC time triggers.

Each line: type p1 p2 p3 begin start after expected, where type is the record's schedule type (0 daily,
1 weekly, 2 monthlydate, 3 monthlydow), p1 to p3 its extras (daily: interval; weekly: interval, weekday mask;
monthlydate: day mask, month mask; monthlydow: weekday mask, week mask, month mask), begin YYYYMMDD (0: none),
start HHMMSS, after and expected in seconds since 1970 (expected -1: no start). Masks hold a set bit for each
excluded weekday (bit 0 Sunday), day (bit 31: the month's last day), week or month; an interval n means every
(n + 1)-th day or week.
"""
import sys
from datetime import datetime, timezone

from dateutil import rrule

UTC = timezone.utc
WEEKDAYS = [rrule.SU, rrule.MO, rrule.TU, rrule.WE, rrule.TH, rrule.FR, rrule.SA]

# type, p1, p2, p3, begin (y, m, d) or None, start (h, m, s)
RECORDS = [
    (0, 0, 0, 0, None, (9, 0, 0)),
    (0, 1, 0, 0, (2024, 2, 27), (9, 0, 0)),
    (0, 6, 0, 0, (2024, 12, 30), (23, 30, 0)),
    (0, 2, 0, 0, None, (0, 0, 0)),
    (1, 0, 0x41, 0, (2024, 1, 1), (8, 15, 0)),
    (1, 1, 0x7D, 0, (2024, 1, 3), (9, 0, 0)),
    (1, 2, 0x3E, 0, (2024, 2, 29), (18, 0, 0)),
    (1, 3, 0x7E, 0, None, (6, 0, 0)),
    (2, 0xBFFFFFFF, 0, 0, None, (9, 0, 0)),
    (2, 0x3FFFFFFF, 0, 0, None, (9, 0, 0)),
    (2, 0xFFFFBFFE, 0, 0, (2024, 3, 10), (12, 0, 0)),
    (2, 0x7FFFFFFF, 0xAAA, 0, None, (23, 59, 59)),
    (2, 0xEFFFFFFF, 0, 0, None, (9, 0, 0)),
    (2, 0xDFFFFFFF, 0x002, 0, None, (9, 0, 0)),
    (3, 0x7D, 0xFE, 0, None, (9, 0, 0)),
    (3, 0x7D, 0xEF, 0, None, (9, 0, 0)),
    (3, 0x3E, 0xFD, 0x0F0, None, (7, 30, 0)),
    (3, 0x77, 0xCF, 0, (2024, 6, 1), (9, 0, 0)),
    (3, 0x00, 0xF7, 0x800, None, (9, 0, 0)),
]

AFTER = [
    (2024, 1, 31, 10, 0, 0),
    (2024, 2, 28, 23, 59, 59),
    (2024, 2, 29, 9, 0, 0),
    (2024, 3, 31, 8, 59, 59),
    (2024, 6, 2, 18, 0, 0),
    (2024, 12, 31, 23, 30, 0),
    (2025, 2, 28, 12, 0, 0),
    (2025, 6, 15, 0, 0, 0),
    (2026, 10, 31, 9, 0, 1),
]


def clear_bits(mask, count):
    return [bit for bit in range(count) if not (mask >> bit) & 1]


def rule(kind, p1, p2, p3, begin, start):
    if begin:
        dtstart = datetime(*begin, *start, tzinfo=UTC)
    elif kind == 1:
        dtstart = datetime(1970, 1, 4, *start, tzinfo=UTC)  # weeks count from the first Sunday
    else:
        dtstart = datetime(1970, 1, 1, *start, tzinfo=UTC)
    if kind == 0:
        return rrule.rrule(rrule.DAILY, interval=p1 + 1, dtstart=dtstart)
    if kind == 1:
        days = [WEEKDAYS[d] for d in clear_bits(p2, 7)]
        return rrule.rrule(rrule.WEEKLY, interval=p1 + 1, byweekday=days, wkst=rrule.SU, dtstart=dtstart)
    if kind == 2:
        days = [d + 1 for d in clear_bits(p1, 31)] + ([-1] if not (p1 >> 31) & 1 else [])
        months = [m + 1 for m in clear_bits(p2, 12)]
        return rrule.rrule(rrule.MONTHLY, bymonthday=days, bymonth=months, dtstart=dtstart)
    weeks = [k + 1 for k in clear_bits(p2, 4)] + [-(k + 1) for k in clear_bits(p2 >> 4, 4)]
    days = [WEEKDAYS[d](n) for d in clear_bits(p1, 7) for n in weeks]
    months = [m + 1 for m in clear_bits(p3, 12)]
    return rrule.rrule(rrule.MONTHLY, byweekday=days, bymonth=months, dtstart=dtstart)


def main():
    lines = []
    for kind, p1, p2, p3, begin, start in RECORDS:
        recurrence = rule(kind, p1, p2, p3, begin, start)
        for after in AFTER:
            moment = datetime(*after, tzinfo=UTC)
            found = recurrence.after(moment)
            expected = int(found.timestamp()) if found else -1
            begin_text = "%04d%02d%02d" % begin if begin else "0"
            lines.append("%d %u %u %u %s %02d%02d%02d %d %d" %
                         (kind, p1, p2, p3, begin_text, *start, int(moment.timestamp()), expected))
    with open(sys.argv[1], "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
