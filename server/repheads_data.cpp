// The names the report headings and time-valued row names are written with.
#include "server/repheads.h"
#include "server/repheads_data.h"

// Constant tables that turn small numbers and key letters into the wording of report pages. The
// three name arrays for hours, months and weekdays are picked from by position in FormatDate and
// its helper HourName, so their order must not change. Hours take 24 slots per style: HourName
// wraps the hour into 0 to 23, then adds 24 when MilTime is on, so hour 13 gives "1&#160;PM" at
// index 13 or "1300" at index 37. The record tables further down are keyed by letter, type or
// format instead, and each closes with a zero or null key, which must stay last.
const char* const hour_names[48] = {
    "Midnight",   "1&#160;AM",  "2&#160;AM",  "3&#160;AM", "4&#160;AM",  "5&#160;AM",
    "6&#160;AM",  "7&#160;AM",  "8&#160;AM",  "9&#160;AM", "10&#160;AM", "11&#160;AM",
    "Noon",       "1&#160;PM",  "2&#160;PM",  "3&#160;PM", "4&#160;PM",  "5&#160;PM",
    "6&#160;PM",  "7&#160;PM",  "8&#160;PM",  "9&#160;PM", "10&#160;PM", "11&#160;PM",
    "0000",       "0100",       "0200",       "0300",      "0400",       "0500",
    "0600",       "0700",       "0800",       "0900",      "1000",       "1100",
    "1200",       "1300",       "1400",       "1500",      "1600",       "1700",
    "1800",       "1900",       "2000",       "2100",      "2200",       "2300",
};

// January sits at index 0, and FormatDate reaches it in three ways. A month count since 1900
// splits by 12, so 1209 gives index 9 and year 100, "October 2000". A quarter count splits by 4
// and the remainder is tripled, so 402 gives index 6, "July 2000". A month of the year counts from
// 1 and goes through (value + 11) % 12, so 1 is January and 12 is December, while 0 also lands on
// December.
const char* const heading_months[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

// The week starts on Sunday here because FormatDate takes (value + 6) % 7 of a day counted from 1:
// 1 gives Sunday and 7 gives Saturday. Adding 6 instead of subtracting 1 keeps the unsigned value
// from wrapping at 0, which also shows as Saturday.
const char* const heading_weekdays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};

// The names carry no key of their own, so position alone tells them apart, from Windows at 0 to
// Others at 4. With the size written out, a sixth name would not compile, but dropping one would
// leave a null pointer in the last slot.
const char* const heading_platforms[5] = {"Windows", "Macintosh", "Mobile", "Linux/Unix", "Others"};

// The headings of one text whatever the row: the common rule's re-sort letter
// holds unless noSort clears it.
const PlainHeading plain_headings[] = {
    {.letter = 'P', .single = "Pages"},
    {.letter = 'J', .single = "Down loads", .twoLine = "Down<br>loads"},
    {.letter = 'R', .single = "Errors"},
    {.letter = 'W', .single = "Recent Errors"},
    {.letter = '4', .single = "Requests"},
    {.letter = 'E', .single = "Enters"},
    {.letter = 'X', .single = "Exits"},
    {.letter = 'S', .single = "1&#160;Page Visits", .twoLine = "1&#160;Page<br>Visits", .periodVariant = true},
    {.letter = 'T', .single = "View Time", .twoLine = "View<br>Time", .periodVariant = true},
    {.letter = 'Y',
     .single = "Total View Time",
     .twoLine = "Total&#160;&#160;<br>View&#160;Time",
     .periodVariant = true},
    {.letter = 'K', .single = "Avg. Steps", .twoLine = "Avg.<br>Steps"},
    {.letter = 'V', .single = "Visits"},
    {.letter = 'U', .single = "Unique Hosts", .twoLine = "Unique<br>Hosts"},
    {.letter = 'O', .single = "Reloads"},
    {.letter = 'Q', .single = "Views"},
    {.letter = 'M', .single = "Duration HH:MM:SS", .twoLine = "Duration<br>HH:MM:SS"},
    {.letter = '*', .single = "Hijacks"},
    {.letter = 'e', .single = "Interest"},
    {.letter = 'l', .single = "Leakage"},
    {.letter = '1', .single = "Tracked Visits"},
    {.letter = '2', .single = "Search Visits"},
    {.letter = '3', .single = "Robot Visits"},
    {.letter = 't', .single = "Lines"},
    {.letter = 'g', .single = "Requests"},
    {.letter = 'c', .single = "Parse Errors"},
    {.letter = 'x', .single = "Filtered"},
    {.letter = 's', .single = "Skipped"},
    {.letter = 'z', .single = "Not in any Report", .twoLine = "Not&#160;in&#160;any<BR>Report"},
    {.letter = 'b', .single = "Bytes Read"},
    {.letter = 'o', .single = "Size on Disk"},
    {.letter = 'r', .single = "Rank"},
    {.letter = 'n', .single = "Unique Values", .noSort = true},
    {.letter = 'G', .single = "Exists"},
    {.letter = '/', .single = "Log File Name", .noSort = true},
    {.letter = 0},
};

// Date headings of the name column with format "D", by row type; a row type
// not listed is headed "Date".
const DateHeading date_headings[] = {
    {.type = 78, .single = "Time of Day", .twoLine = "Time<br>of&#160;Day", .variant = '1'},
    {.type = 80, .single = "Day of the Week", .twoLine = "Day&#160;of<br>the&#160;Week", .variant = '2'},
    {.type = 81, .single = "Week Starting", .twoLine = "Week<br>Starting", .variant = '4'},
    {.type = 82, .single = "Quarter Starting", .twoLine = "Quarter<br>Starting", .variant = '5'},
    {.type = 85, .single = "Month of the Year", .twoLine = "Month&#160;of<br>the&#160;Year", .variant = '3'},
    {.type = 86, .single = "Year", .twoLine = "Year", .variant = '6'},
    {.type = 0},
};

// Format wordings by format letter; "%s" is the heading text.
const FormatWording format_wordings[] = {
    {.formats = "Pd", .single = "%%&#160;of %s", .twoLine = "%%&#160;of<br>%s", .plainFor = "likj"},
    {.formats = "t", .single = "%%&#160;of all %s", .twoLine = "%%&#160;of<br>all<br>%s"},
    {.formats = "M", .single = "%%&#160;of max %s", .twoLine = "%%&#160;of<br>max<br>%s", .plainFor = "j"},
    {.formats = "F", .single = "Cum. %%&#160;of %s", .twoLine = "Cum.<br>%%&#160;of<br>%s", .sort = kNoSort},
    {.formats = "e", .single = "%s %%&#160;of Enters", .twoLine = "%s&#160;%%&#160;of<br>Enters", .sort = kNoSort},
    {.formats = "p", .single = "%s %%&#160;of Parent", .twoLine = "%s&#160;%%&#160;of<br>Parent", .sort = kNoSort},
    {.formats = "E", .single = "%s /Day", .twoLine = "%s<br>/Day"},
    {.formats = nullptr},
};
