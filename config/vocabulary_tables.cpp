// The rows of the layout vocabulary: columns, sorts, filters and the group
// masks of every data type.
#include "config/vocabulary.h"

// Holds the layout vocabulary as four constant tables and no functions. Rows of columns, sorts and
// filters have one shape: two 32-bit group masks, a short code, a name and a display label;
// type_groups gives two masks in the same form for each data type number. A row and a type belong
// together where they share a bit in the same word. The three row tables end with an all-null row,
// so rows must go before it. Column codes are two case-sensitive characters. A repeated code
// depends on the masks: "LS" is a phrase, a source or a log text, and no type shares bits with two
// of them.
const ColumnSpec columns[] = {
    {0xFFFFFFFF, 0xFFFFFFFF, "..", "", "Blank"},
    {0xFBFF7FED, 0x0, "rN", "line", "Line number in report"},
    {0x1, 0x0, "NI", "host-name", "Host Name"},
    {0x1, 0x0, "Ni", "host-ip", "Host Name as IP addr"},
    {0x4, 0x0, "NS", "name", "Name"},
    {0x4, 0x0, "Ns", "name-limit", "Name, length limited"},
    {0x2400000, 0x1, "NG", "name-local", "Name with local Link"},
    {0x2400000, 0x1, "Ng", "name-loc-nodup", "Name with local Link, blank if same"},
    {0x2800000, 0x1, "NK", "name-nodup", "Name, blank if same"},
    {0x100, 0x0, "NN", "log-line", "Line number"},
    {0x10000, 0x10, "ND", "date", "Date"},
    {0x1000, 0x0, "NL", "name-link", "Name with Link"},
    {0x801000, 0x0, "Nl", "name-link-nodup", "Name with link, blank if same"},
    {0x10000000, 0x0, "NW", "group", "Group Name"},
    {0x2000, 0x0, "NY", "paths", "Paths"},
    {0x4000, 0x0, "NC", "name-drill", "Name with drill down"},
    {0x4000, 0x0, "Nc", "name-drill-nodup", "Name with drill down, blank if same"},
    {0x4000, 0x0, "Na", "name-alt-drill", "Name with alternate drill down"},
    {0x800, 0x1, "DS", "description", "Description"},
    {0x80000000, 0x1, "DC", "description-drill", "Description with drill down"},
    {0x0, 0x1, "DK", "description-nodup", "Description, blank if same"},
    {0x8000, 0x0, "NH", "range", "Range for histogram"},
    {0x4000000, 0x0, "NU", "time-range", "Time range for histogram"},
    {0x800000, 0x0, "LS", "phrase", "Search Phrase"},
    {0x800000, 0x0, "LC", "phrase-drill", "Phrase with drill down"},
    {0x800000, 0x0, "LK", "phrase-nodup", "Phrase, blank if same"},
    {0x800000, 0x0, "Lc", "phrase-drill-nodup", "Phrase with drill down, blank if same"},
    {0x0, 0x40, "Lj", "phrase-link", "Phrase with link to engine"},
    {0x2000000, 0x1, "LS", "source", "Source"},
    {0x2000000, 0x1, "LK", "source-nodup", "Source, blank if same"},
    {0x2000000, 0x1, "LG", "source-local", "Source with local Link"},
    {0x2000000, 0x1, "Lg", "source-loc-nodup", "Source with local Link, blank if same"},
    {0x2000000, 0x1, "LC", "source-drill", "Source with drill down"},
    {0x2000000, 0x1, "Lc", "source-drill-nodup", "Source with drill down, blank if same"},
    {0x2800000, 0x1, "nn", "unique-values", "Unique values"},
    {0x2, 0x0, "HN", "hits", "Hits"},
    {0x2, 0x0, "HP", "pcnt-hits", "Percent of Hits"},
    {0x2, 0x0, "Ht", "pcnt-all-hits", "Percent of All Hits"},
    {0x2, 0x0, "HM", "pcnt-max-hits", "Percent of Max Hits"},
    {0x2, 0x0, "HF", "cum-pcnt-hits", "Cumulative Percent of Hits"},
    {0x2800000, 0x0, "Hp", "hits-pcnt-par", "Hits Percent of Parent"},
    {0x8, 0x0, "HE", "hits-day", "Hits per Day"},
    {0x2, 0x0, "HB", "hits-bar", "Hits Bar Chart"},
    {0x2, 0x0, "Hf", "hits-bar-flip", "Hits Flipped Bar Chart"},
    {0x40, 0x0, "IN", "cur-hits-week", "Recent Hits per Week"},
    {0x40, 0x0, "IP", "pcnt-cur-hits", "Percent of Recent Hits"},
    {0x40, 0x0, "IE", "cur-hits-day", "Recent Hits per Day"},
    {0x40, 0x0, "IB", "cur-hits-bar", "Recent Hits Bar Chart"},
    {0x40, 0x0, "If", "cur-hits-bar-flip", "Recent Hits  Flipped Bar Chart"},
    {0x0, 0x1, "Hq", "date-hits", "Crawl Date - Hits"},
    {0x10, 0x0, "PN", "pages", "Page Hits"},
    {0x10, 0x0, "PP", "pcnt-pages", "Percent of Page Hits"},
    {0x20, 0x0, "PE", "pages-day", "Page Hits per Day"},
    {0x10, 0x0, "PB", "pages-bar", "Page Hits Bar Chart"},
    {0x10, 0x0, "Pf", "pages-bar-flip", "Page Hits Flipped Bar Chart"},
    {0x10, 0x0, "JN", "downs", "Downloads"},
    {0x10, 0x0, "JP", "pcnt-downs", "Percent of Downloads"},
    {0x20, 0x0, "JE", "downs-day", "Downloads per Day"},
    {0x10, 0x0, "JB", "downs-bar", "Downloads Bar Chart"},
    {0x10, 0x0, "Jf", "downs-bar-flip", "Downloads Flipped Bar Chart"},
    {0x10, 0x0, "RN", "errors", "Errors"},
    {0x10, 0x0, "RP", "pcnt-errors", "Percent of Errors"},
    {0x20, 0x0, "RE", "errors-day", "Errors per Day"},
    {0x10, 0x0, "RB", "errors-bar", "Errors Bar Chart"},
    {0x10, 0x0, "Rf", "errors-bar-flip", "Errors Flipped Bar Chart"},
    {0x80, 0x0, "WN", "cur-errors-week", "Recent Errors per Week"},
    {0x80, 0x0, "WP", "pcnt-cur-errors", "Percent of Recent Errors"},
    {0x80, 0x0, "WE", "cur-errors-day", "Recent Errors per Day"},
    {0x80, 0x0, "WB", "cur-errors-bar", "Recent Errors Bar Chart"},
    {0x80, 0x0, "Wf", "cur-errors-bar-flip", "Recent Errors Flipped Bar Chart"},
    {0x10, 0x0, "4N", "requests", "Requests"},
    {0x10, 0x0, "4P", "pcnt-requests", "Percent of Requests"},
    {0x10, 0x0, "BV", "bytes", "Bytes"},
    {0x10, 0x0, "BP", "pcnt-bytes", "Percent of Bytes"},
    {0x10, 0x0, "Bt", "pcnt-all-bytes", "Percent of All Bytes"},
    {0x20, 0x0, "BE", "bytes-day", "Bytes per Day"},
    {0x10, 0x0, "Bh", "bytes-hit", "Bytes per Hit"},
    {0x10, 0x0, "BB", "bytes-bar", "Bytes Bar Chart"},
    {0x10, 0x0, "Bf", "bytes-bar-flip", "Bytes Flipped Bar Chart"},
    {0x20, 0x0, "BR", "bits-sec", "Bits per Second"},
    {0x80, 0x0, "CV", "cur-bytes-week", "Recent Bytes per Week"},
    {0x80, 0x0, "CP", "pcnt-cur-bytes", "Percent of Recent Bytes"},
    {0x80, 0x0, "CE", "cur-bytes-day", "Recent Bytes per Day"},
    {0x80, 0x0, "CB", "cur-bytes-bar", "Recent Bytes Bar Chart"},
    {0x80, 0x0, "Cf", "cur-bytes-bar-flip", "Recent Bytes Flipped Bar Chart"},
    {0x80, 0x0, "CR", "cur-bits-sec", "Recent Bits per Second"},
    {0x20000000, 0x0, "mV", "bytes-14-months", "Bytes over the last fourteen months"},
    {0x8200040, 0x0, "FD", "first-date", "First Hit Date"},
    {0x8200040, 0x0, "FQ", "first-date-time", "First Hit Date and Time"},
    {0x8000040, 0x0, "AD", "last-date", "Last Hit Date"},
    {0x8000040, 0x0, "AQ", "last-date-time", "Last Hit Date and Time"},
    {0x1, 0x0, "AD", "last-date", "Last Visit Date"},
    {0x1, 0x0, "AQ", "last-date-time", "Last Visit Date and Time"},
    {0x80, 0x0, "EN", "enters", "Enters"},
    {0x80, 0x0, "EP", "pcnt-enters", "Percent of Enters"},
    {0x80, 0x0, "EE", "enters-day", "Enters per Day"},
    {0x80, 0x0, "EB", "enters-bar", "Enters Bar Chart"},
    {0x80, 0x0, "Ef", "enters-bar-flip", "Enters Flipped Bar Chart"},
    {0x80, 0x0, "EX", "enters-hits", "Enters Percent of Hits"},
    {0x80, 0x0, "XN", "exits", "Exits"},
    {0x80, 0x0, "XP", "pcnt-exits", "Percent of Exits"},
    {0x80, 0x0, "XE", "exits-day", "Exits per Day"},
    {0x80, 0x0, "XB", "exits-bar", "Exits Bar Chart"},
    {0x80, 0x0, "Xf", "exits-bar-flip", "Exits Flipped Bar Chart"},
    {0x80, 0x0, "XX", "exits-hits", "Exits Percent of Hits"},
    {0x480, 0x0, "SN", "1-page", "One Page Visits"},
    {0x80, 0x0, "SP", "pcnt-1-page", "Percent of One Page Visits"},
    {0x480, 0x0, "SZ", "1-page-pcnt-visits", "One Page Visits % of Visits"},
    {0x80, 0x0, "Se", "1-page-pcnt-enters", "One Page Visits % of Enters"},
    {0x80, 0x0, "SE", "1-page-day", "One Page Visits per Day"},
    {0x80, 0x0, "SB", "1-page-bar", "One Page Visits Bar Chart"},
    {0x80, 0x0, "Sf", "1-page-bar-flip", "One Page Visits Flipped Bar Chart"},
    {0x480, 0x0, "TT", "avg-view", "Average View Duration"},
    {0x480, 0x0, "YT", "total-view", "Total View Duration"},
    {0x1000000, 0x0, "KN", "steps-visit", "Average Steps per Visit"},
    {0x80, 0x0, "ON", "reloads", "Reloads"},
    {0x80, 0x0, "OX", "reloads-pcnt-hits", "Reloads Percent of Hits"},
    {0x80, 0x0, "QN", "views", "Views"},
    {0x100480, 0x0, "^N", "goal1s", "#G"},
    {0x100480, 0x0, "^P", "pcnt-goal1s", "Percent of #G"},
    {0x100400, 0x0, "^B", "goal1s-bar", "#G Bar Chart"},
    {0x100400, 0x0, "^f", "goal1s-bar-flip", "#G Flipped Bar Chart"},
    {0x100000, 0x0, "^X", "goal1s-pcnt-hits", "#G Percent of Hits"},
    {0x100000, 0x0, "^b", "goal1s-pcnt-hits-bar", "#G Percent of Hits Bar Chart"},
    {0x400, 0x0, "^Z", "goal1s-pcnt-visits", "#G Percent of Visits"},
    {0x400, 0x0, "^v", "goal1s-pcnt-vis-bar", "#G Percent of Visits Bar Chart"},
    {0x100480, 0x0, "~N", "goal2s", "#H"},
    {0x100480, 0x0, "~P", "pcnt-goal2s", "Percent of #H"},
    {0x100400, 0x0, "~B", "goal2s-bar", "#H Bar Chart"},
    {0x100400, 0x0, "~f", "goal2s-bar-flip", "#H Flipped Bar Chart"},
    {0x100000, 0x0, "~X", "goal2s-pcnt-hits", "#H Percent of Hits"},
    {0x100000, 0x0, "~b", "goal2s-pcnt-hits-bar", "#H Percent of Hits Bar Chart"},
    {0x400, 0x0, "~Z", "goal2s-pcnt-visits", "#H Percent of Visits"},
    {0x400, 0x0, "~v", "goal2s-pcnt-vis-bar", "#H Percent of Visits Bar Chart"},
    {0x400, 0x0, "1N", "track-visits", "Tracked Visits"},
    {0x400, 0x0, "1E", "track-visits-day", "Tracked Visits per Day"},
    {0x400, 0x0, "1Z", "track-visits-pcnt-visits", "Tracked Visits % of Visits"},
    {0x400, 0x0, "2N", "srch-visits", "Search Visits"},
    {0x400, 0x0, "2E", "srch-visits-day", "Search Visits per Day"},
    {0x400, 0x0, "2Z", "srch-visits-pcnt-visits", "Search Visits % of Visits"},
    {0x400, 0x0, "3N", "robot-visits", "Robot Visits"},
    {0x400, 0x0, "3E", "robot-visits", "Robot Visits per Day"},
    {0x400, 0x0, "3Z", "robot-visits-pcnt-visits", "Robot Visits % of Visits"},
    {0x40, 0x0, "eN", "interest", "Interest"},
    {0x40, 0x0, "$S", "behavior", "Behavior"},
    {0x200040, 0x0, "iP", "growth", "Growth"},
    {0x200040, 0x0, "ir", "growth-trend", "Growth Trend"},
    {0x80, 0x0, "kP", "err-growth", "Error Growth"},
    {0x80, 0x0, "kr", "err-growth-trend", "Error Growth Trend"},
    {0x100, 0x0, "LS", "log-text", "Text of line with parse error"},
    {0x20000, 0x0, "VN", "visits", "Visits"},
    {0x20000, 0x0, "VP", "pcnt-visits", "Percent of Visits"},
    {0x20000, 0x0, "Vt", "pcnt-all-visits", "Percent of all Visits"},
    {0x20000, 0x0, "Vd", "pcnt-visits-nd", "Percent of Visits (no decimal)"},
    {0x20000, 0x0, "VE", "visits-day", "Visits per Day"},
    {0x20000, 0x0, "VB", "visits-bar", "Visits Bar Chart"},
    {0x20000, 0x0, "Vf", "visits-bar-flip", "Visits Flipped Bar Chart"},
    {0x80, 0x0, "VN", "visits", "Visits"},
    {0x80, 0x0, "VP", "pcnt-visits", "Percent of Visits"},
    {0x80, 0x0, "VE", "visits-day", "Visits per Day"},
    {0x80, 0x0, "VB", "visits-bar", "Visits Bar Chart"},
    {0x80, 0x0, "Vf", "visits-bar-flip", "Visits Flipped Bar Chart"},
    {0x400, 0x0, "UN", "unique", "Unique Hosts"},
    {0x400, 0x0, "UB", "unique-bar", "Unique Hosts Bar Chart"},
    {0x400, 0x0, "Uf", "unique-bar-flip", "Unique Hosts Flipped Bar Chart"},
    {0x100400, 0x0, "vN", "value", "Value"},
    {0x100400, 0x0, "vP", "pcnt-value", "Percent of Value"},
    {0x100400, 0x0, "vB", "value-bar", "Value Bar Chart"},
    {0x100400, 0x0, "vf", "value-bar-flip", "Value Flipped Bar Chart"},
    {0x100400, 0x0, "vE", "value-day", "Value per Day"},
    {0x100400, 0x0, "qN", "value-hit", "Value per Hit"},
    {0x400, 0x0, "uN", "value-visit", "Value per Visit"},
    {0x100400, 0x0, "yN", "value-goal1", "Value per #G"},
    {0x100400, 0x0, "_N", "value-goal2", "Value per #H"},
    {0x400, 0x0, "lP", "leakage", "Leakage"},
    {0x400, 0x0, "lB", "leakage-bar", "Leakage Bar Chart"},
    {0x400, 0x0, "lf", "leakage-bar-flip", "Leakage Flipped Bar Chart"},
    {0x10000, 0x0, "MT", "duration", "Duration"},
    {0x40000, 0x0, "*N", "hijacks", "Hijacked Graphics Visits"},
    {0x40000, 0x0, "*X", "hijacks-pcnt-visits", "Hijack Percentage of Visits"},
    {0x40000, 0x0, "0V", "hijack-bytes", "Hijack Bytes"},
    {0x40000, 0x0, "0t", "hijack-pcnt-all-bytes", "Hijack Percent of All Bytes"},
    {0x40, 0x0, "$o", "hits-mini-graph", "Graph of Requests Over Time"},
    {0x40, 0x0, "$O", "hits-mini-graph-lab", "Graph of Requests Over Time, Labeled"},
    {0x200000, 0x0, "dN", "hits-8-days", "Hits over the last eight days"},
    {0x200000, 0x0, "wN", "hits-14-weeks", "Hits over the last fourteen weeks"},
    {0x200000, 0x0, "mN", "hits-14-months", "Hits over the last fourteen months"},
    {0x8000000, 0x0, "tN", "log-lines", "Lines"},
    {0x8000000, 0x0, "gN", "log-valid", "Valid Entries"},
    {0x8000000, 0x0, "cA", "log-corrupt", "Parse Errors"},
    {0x8000000, 0x0, "xN", "log-filtered", "Filtered Entries"},
    {0x8000000, 0x0, "sN", "log-skipped", "Skipped Lines"},
    {0x8000000, 0x0, "zN", "log-not-in-any", "Not in any Report"},
    {0x8000000, 0x0, "bV", "log-bytes-read", "Bytes Read"},
    {0x8000000, 0x0, "oV", "log-size-disk", "Size on Disk"},
    {0x8000000, 0x0, "Gr", "log-exists", "File Exists"},
    {0x8010000, 0x0, "/J", "log-name", "Log File Name"},
    {0x0, 0x8, "jP", "platform-pcnt-4", "Platform Percentages"},
    {0x0, 0x8, "jM", "platform-pcnt-2", "Brief Platform Percentages"},
    {0x200, 0x0, "ZS", "details", "Display Detail Items"},
    {0, 0, nullptr, nullptr, nullptr},
};

// Same row shape as the columns, but with one-character codes, a separate set from the filter
// codes: "O" is Reloads here and Not a Page among the filters. Five codes, H, L, V, d and n, stand
// on two rows each and are told apart by masks alone. Type 114 has masks {0x804, 0x1}: it shares
// nothing with 0x2 of "Hits, Most" but shares 0x1 in the second word with "Crawl Date", so "H"
// means the crawl date there. Widening a mask on one of these rows can make a code ambiguous for a
// type. The null row must stay last.
const ColumnSpec sorts[] = {
    {0x2, 0x0, "H", "hits", "Hits, Most"},
    {0x0, 0x1, "H", "hits", "Crawl Date"},
    {0x2, 0x0, "D", "reverse-hits", "Hits, Least"},
    {0x40, 0x0, "p", "hits-day", "Hits per Day"},
    {0x40, 0x0, "I", "cur-hits", "Recent Hits"},
    {0x10, 0x0, "P", "pages", "Page Hits"},
    {0x10, 0x0, "J", "downs", "Downloads"},
    {0x10, 0x0, "R", "errors", "Errors"},
    {0x80, 0x0, "W", "cur-errors", "Recent Errors"},
    {0x200040, 0x0, "F", "first-date", "First Hit Date"},
    {0x8000000, 0x0, "!", "first-date", "First Hit Date"},
    {0x8000041, 0x0, "A", "last-date", "Last Hit Date"},
    {0x10, 0x0, "B", "bytes", "Bytes"},
    {0x80, 0x0, "C", "cur-bytes", "Recent Bytes"},
    {0x5005, 0x0, "N", "name", "Name"},
    {0x4, 0x0, "$", "reverse-name", "Name, Backwards"},
    {0x4, 0x0, "G", "name-len", "Length of Name"},
    {0x80, 0x0, "E", "enters", "Visit Enters"},
    {0x80, 0x0, "X", "exits", "Visit Exits"},
    {0x480, 0x0, "S", "1-page", "One Page Visits"},
    {0x480, 0x0, "T", "avg-view", "Average View Time"},
    {0x480, 0x0, "Y", "total-view", "Total View Time"},
    {0x1000000, 0x0, "K", "avg-steps", "Average Steps per Visit"},
    {0x10100, 0x10, "L", "date", "Date"},
    {0x0, 0x10, "/", "reverse-date", "Date, Backwards"},
    {0x40000000, 0x0, "h", "day-week", "Day of the Week"},
    {0x4008000, 0x0, "L", "range", "Range"},
    {0x20000, 0x0, "V", "visits", "Visits"},
    {0x80, 0x0, "V", "visits", "Visits"},
    {0x400, 0x0, "1", "track-visits", "Tracked Visits"},
    {0x400, 0x0, "2", "srch-visits", "Search Visits"},
    {0x400, 0x0, "U", "uniques", "Unique Hosts"},
    {0x80, 0x0, "O", "reloads", "Reloads"},
    {0x80, 0x0, "Q", "views", "Views"},
    {0x10000, 0x0, "M", "duration", "Duration"},
    {0x100480, 0x0, "^", "goal1s", "#G"},
    {0x100480, 0x0, "~", "goal2s", "#H"},
    {0x100400, 0x0, "m", "goal1s-pcnt", "#G Percentage"},
    {0x100400, 0x0, "-", "goal2s-pcnt", "#H Percentage"},
    {0x40000, 0x0, "*", "hijacks", "Hijacks"},
    {0x40000, 0x0, "w", "pcnt-hijacks", "Hijack Percentage"},
    {0x40000, 0x0, "0", "hijack-bytes", "Hijack Bytes"},
    {0x100400, 0x0, "v", "value", "Value"},
    {0x100400, 0x0, "q", "value-hit", "Value per Hit"},
    {0x400, 0x0, "u", "value-visit", "Value per Visit"},
    {0x100400, 0x0, "y", "value-goal1", "Value per #G"},
    {0x100400, 0x0, "_", "value-goal2", "Value per #H"},
    {0x400, 0x0, "l", "leakage", "Leakage"},
    {0x40, 0x0, "e", "interest", "Interest"},
    {0x200040, 0x0, "i", "growth", "Growth"},
    {0x200040, 0x0, "j", "reverse-growth", "Shrinkage"},
    {0x80, 0x0, "k", "err-growth", "Error Growth"},
    {0x80, 0x0, "f", "reverse-err-growth", "Error Shrinkage"},
    {0x800000, 0x0, "d", "phrase", "Phrase"},
    {0x2000000, 0x1, "d", "dest", "Destination"},
    {0x10, 0x0, "r", "graphics-others", "Non Page/Download Hits"},
    {0x800000, 0x0, "n", "sname-hits", "Phrases by Hits"},
    {0x2000000, 0x1, "n", "sname-hits", "Destination by Hits"},
    {0x8000000, 0x0, "t", "log-lines", "Lines"},
    {0x8000000, 0x0, "g", "log-valid", "Valid Entries"},
    {0x8000000, 0x0, "c", "log-corrupt", "Parse Errors"},
    {0x8000000, 0x0, "x", "log-filtered", "Filtered Entries"},
    {0x8000000, 0x0, "s", "log-skipped", "Skipped Lines"},
    {0x8000000, 0x0, "z", "log-not-in-any", "Not in any Report"},
    {0x8000000, 0x0, "b", "log-size", "File Size"},
    {0x8000000, 0x0, "o", "log-size-disk", "Size on Disk"},
    {0x800, 0x1, "a", "description", "Description"},
    {0, 0, nullptr, nullptr, nullptr},
};

// Each code occurs once here, unlike in the other two tables. The first two rows have every mask
// bit set, so they overlap any type that has a bit at all. The codes of the twelve numbered lists
// do not follow from the list number: the name lists use H, I, then d to m, and the second-name
// lists use U, V, n, o, then r to y, because p and q belong to other rows. Map a list number to
// its code through this table, not by counting letters. Labels keep markers such as #G, #H and #N
// as plain text.
const ColumnSpec filters[] = {
    {0xFFFFFFFF, 0xFFFFFFFF, "-", "", "Don't Show Popup"},
    {0xFFFFFFFF, 0xFFFFFFFF, "0", "", "None"},
    {0x2400000, 0x0, "1", "pages", "Pages"},
    {0x2400000, 0x0, "O", "non-page", "Not a Page"},
    {0x400000, 0x0, "2", "downs", "Downloads"},
    {0x400000, 0x0, "8", "graphics", "Graphics"},
    {0x400000, 0x0, "A", "non-graphic", "Not a Graphic"},
    {0x400000, 0x0, "9", "others", "Others"},
    {0x41000, 0x0, "3", "external-ref-2", "External Referrers With More Than One Hit"},
    {0x0, 0x20, ")", "sld-not-isp", "SLD known to not be an ISP"},
    {0x2, 0x0, "5", "hits", "Has Hits"},
    {0x2, 0x0, "K", "three", "Three or More Hits"},
    {0x2, 0x0, "D", "five", "#N or More Hits"},
    {0x10, 0x0, "4", "errors", "Has Errors"},
    {0x10, 0x0, "6", "only-errors", "Only Errors"},
    {0x1000, 0x0, "7", "external-ref", "External Referrers"},
    {0x1000, 0x0, "B", "local-ref", "Local Referrers"},
    {0x5, 0x0, "C", "resolved", "Ignore (Unresolved) and (Unknown)"},
    {0x4, 0x0, "E", "known", "Ignore (Unknown), (None), (Invalid), etc"},
    {0x400000, 0x0, "F", "featured", "Featured"},
    {0x1, 0x0, "G", "robots-txt", "Accessed 'robots.txt'"},
    {0x0, 0x2, "z", "brow-robot", "Known or Likely Robots"},
    {0x0, 0x2, "!", "brow-browser", "Known Browsers"},
    {0x40000, 0x0, "J", "hijacks", "Has Hijacks"},
    {0x80, 0x0, "M", "reloads", "Has Reloads"},
    {0x400000, 0x0, "L", "goal1", "#G"},
    {0x100480, 0x0, "N", "goal1s", "Has #G"},
    {0x100480, 0x0, "c", "five-goal1s", "At Least #N #G"},
    {0x400000, 0x0, "$", "goal2", "#H"},
    {0x100480, 0x0, "*", "goal2s", "Has #H"},
    {0x100480, 0x0, "(", "five-goal2s", "At Least #N #H"},
    {0x41000, 0x0, "P", "failed-ref", "Failed Referrer"},
    {0x1000, 0x0, "Q", "failed-loc-ref", "Failed Local Refer"},
    {0x8010000, 0x0, "R", "in-sub-report", "Log Included in Sub-report"},
    {0x0, 0x4, "T", "complete", "Complete Period in Report"},
    {0x2800000, 0x0, "W", "nest-1", "Show Only the First Sub-item"},
    {0x2800000, 0x0, "X", "nest-1-non-page", "Show Only First, Not Page"},
    {0x2800000, 0x0, "a", "nest-0", "No Nested Items"},
    {0x40, 0x0, "Z", "important", "Important"},
    {0xC1000, 0x0, "b", "search-engine", "Search Engines"},
    {0xC1000, 0x0, "Y", "non-search-engine", "No Search Engines"},
    {0x4, 0x0, "H", "name-user-one", "Name on #1 List"},
    {0x4, 0x0, "I", "name-user-two", "Name on #2 List"},
    {0x4, 0x0, "d", "name-user-three", "Name on #3 List"},
    {0x4, 0x0, "e", "name-user-four", "Name on #4 List"},
    {0x4, 0x0, "f", "name-user-five", "Name on #5 List"},
    {0x4, 0x0, "g", "name-user-six", "Name on #6 List"},
    {0x4, 0x0, "h", "name-user-seven", "Name on #7 List"},
    {0x4, 0x0, "i", "name-user-eight", "Name on #8 List"},
    {0x4, 0x0, "j", "name-user-nine", "Name on #9 List"},
    {0x4, 0x0, "k", "name-user-ten", "Name on #10 List"},
    {0x4, 0x0, "l", "name-user-eleven", "Name on #11 List"},
    {0x4, 0x0, "m", "name-user-twelve", "Name on #12 List"},
    {0x2800000, 0x1, "U", "sname-user-one", "Second Name on #1 List"},
    {0x2800000, 0x1, "V", "sname-user-two", "Second Name on #2 List"},
    {0x2800000, 0x1, "n", "sname-user-three", "Second Name on #3 List"},
    {0x2800000, 0x1, "o", "sname-user-four", "Second Name on #4 List"},
    {0x2800000, 0x1, "r", "sname-user-five", "Second Name on #5 List"},
    {0x2800000, 0x1, "s", "sname-user-six", "Second Name on #6 List"},
    {0x2800000, 0x1, "t", "sname-user-seven", "Second Name on #7 List"},
    {0x2800000, 0x1, "u", "sname-user-eight", "Second Name on #8 List"},
    {0x2800000, 0x1, "v", "sname-user-nine", "Second Name on #9 List"},
    {0x2800000, 0x1, "w", "sname-user-ten", "Second Name on #10 List"},
    {0x2800000, 0x1, "x", "sname-user-eleven", "Second Name on #11 List"},
    {0x2800000, 0x1, "y", "sname-user-twelve", "Second Name on #12 List"},
    {0x2800000, 0x0, "p", "nest-all", "Show All Sub-items"},
    {0x0, 0x1, "q", "search-indexer", "Search Indexer"},
    {0x0, 0x80, "_", "skip-specials", "Don't display special items"},
    {0, 0, nullptr, nullptr, nullptr},
};

// Indexed by data type number, so a row's place is its meaning: inserting one in the middle would
// give each later type its neighbour's masks. Word order matters too, as 0x40 in the first word is
// another group than 0x40 in the second. Type 27, {0x804006, 0x40}, has 0x800000, 0x4000, 0x4 and
// 0x2, which reach the phrase, drill-down, name and hits rows, and is the one type reaching
// "phrase-link". Types 47 to 56 use only bits that the "rN" column mask 0xFBFF7FED leaves out. An
// all-zero row overlaps nothing, not even the full-mask rows.
const uint32_t type_groups[kDataTypes][2] = {
    {0x0, 0x0},  // 0
    {0x14048FE, 0x0},  // 1
    {0x604006, 0x0},  // 2
    {0x8002083B, 0x0},  // 3
    {0x2403E, 0x8},  // 4
    {0x2407E, 0x2},  // 5
    {0x2407E, 0x2},  // 6
    {0x2087E, 0x0},  // 7
    {0x527E, 0x0},  // 8
    {0x114427E, 0x0},  // 9
    {0x114427E, 0x0},  // 10
    {0x3E, 0x0},  // 11
    {0x487E, 0x0},  // 12
    {0x483E, 0x0},  // 13
    {0x403E, 0x20},  // 14
    {0x110400E, 0x0},  // 15
    {0x110000E, 0x0},  // 16
    {0x6, 0x0},  // 17
    {0x6, 0x0},  // 18
    {0x83E, 0x0},  // 19
    {0x200A, 0x0},  // 20
    {0x83E, 0x0},  // 21
    {0x83E, 0x0},  // 22
    {0x3E, 0x0},  // 23
    {0x2407E, 0x0},  // 24
    {0x600006, 0x0},  // 25
    {0x284006, 0x0},  // 26
    {0x804006, 0x40},  // 27
    {0x800806, 0x0},  // 28
    {0x2004006, 0x0},  // 29
    {0x2004006, 0x0},  // 30
    {0x804006, 0x0},  // 31
    {0x0, 0x0},  // 32
    {0x0, 0x0},  // 33
    {0x0, 0x0},  // 34
    {0x0, 0x0},  // 35
    {0x0, 0x0},  // 36
    {0x0, 0x0},  // 37
    {0x0, 0x0},  // 38
    {0x0, 0x0},  // 39
    {0x0, 0x0},  // 40
    {0x0, 0x0},  // 41
    {0x0, 0x0},  // 42
    {0x2004006, 0x0},  // 43
    {0x2004006, 0x0},  // 44
    {0x2004006, 0x0},  // 45
    {0x2007E, 0x0},  // 46
    {0x8012, 0x0},  // 47
    {0x4000012, 0x0},  // 48
    {0x8012, 0x0},  // 49
    {0x8002, 0x0},  // 50
    {0x8002, 0x0},  // 51
    {0x4000002, 0x0},  // 52
    {0x8002, 0x0},  // 53
    {0x8002, 0x0},  // 54
    {0x8002, 0x0},  // 55
    {0x8002, 0x0},  // 56
    {0x0, 0x0},  // 57
    {0x0, 0x0},  // 58
    {0x0, 0x0},  // 59
    {0x0, 0x0},  // 60
    {0x6, 0x0},  // 61
    {0x0, 0x0},  // 62
    {0x0, 0x0},  // 63
    {0x0, 0x0},  // 64
    {0x0, 0x0},  // 65
    {0x204006, 0x0},  // 66
    {0x204006, 0x0},  // 67
    {0x0, 0x0},  // 68
    {0x0, 0x0},  // 69
    {0x0, 0x0},  // 70
    {0x0, 0x0},  // 71
    {0x0, 0x0},  // 72
    {0x0, 0x0},  // 73
    {0x0, 0x0},  // 74
    {0x0, 0x0},  // 75
    {0x0, 0x0},  // 76
    {0x2043A, 0x14},  // 77
    {0x20412, 0x10},  // 78
    {0x2043A, 0x14},  // 79
    {0x40020412, 0x10},  // 80
    {0x2043A, 0x14},  // 81
    {0x2043A, 0x14},  // 82
    {0x0, 0x10},  // 83
    {0x2043A, 0x14},  // 84
    {0x20412, 0x10},  // 85
    {0x2043A, 0x14},  // 86
    {0x100, 0x0},  // 87
    {0x10000, 0x0},  // 88
    {0x6, 0x0},  // 89
    {0x6, 0x0},  // 90
    {0x6, 0x0},  // 91
    {0x6, 0x0},  // 92
    {0x6, 0x0},  // 93
    {0x6, 0x80},  // 94
    {0x6, 0x0},  // 95
    {0x1002007A, 0x0},  // 96
    {0x2007E, 0x0},  // 97
    {0x806, 0x0},  // 98
    {0x110000E, 0x0},  // 99
    {0x8000483E, 0x0},  // 100
    {0x4040FE, 0x0},  // 101
    {0x8000000, 0x0},  // 102
    {0x114407E, 0x0},  // 103
    {0x2002407E, 0x0},  // 104
    {0x400206, 0x0},  // 105
    {0x0, 0x0},  // 106
    {0x0, 0x0},  // 107
    {0x0, 0x0},  // 108
    {0x0, 0x0},  // 109
    {0x0, 0x0},  // 110
    {0x0, 0x0},  // 111
    {0x0, 0x0},  // 112
    {0x24416, 0x0},  // 113
    {0x804, 0x1},  // 114
    {0x2004006, 0x0},  // 115
};
