// The record type table as data: one row per type, read by the data table,
// the item streams, the merge rules and the page layer.
#include "database/records.h"

namespace {

// Field widths of each record layout, from offset 0. Every layout starts with
// the header: next (4), set (2), type and flags (1 each), name (4).
#define HEADER_RUNS {4, 1}, {2, 1}, {1, 2}, {4, 1}

// Hits is six words; a HitHistory five words, 34 bytes and three halfwords.
constexpr FieldRun kLayoutHeader[] = {HEADER_RUNS, {0, 0}};
// The runs must add up to the row's size, here 12 + 4 = 16, because DTFlipRecord takes the place
// where they end as the start of the FLAG_ACCUM extension. The word is a counter in types such as
// Path but a string id in Parse Error; the swap treats both alike.
constexpr FieldRun kLayoutCount[] = {HEADER_RUNS, {4, 1}, {0, 0}};
// With FLAG_KEY2 the two words are the second key and the count; without it the count stands in
// the first. Both are 4 bytes wide, so one layout of 12 + 8 = 20 bytes serves either form and the
// swap need not look at the flag.
constexpr FieldRun kLayoutPair[] = {HEADER_RUNS, {4, 2}, {0, 0}};
// Five words, 12 + 20 = 32 bytes. `value` is signed and the others are not, but only the width
// matters to the swap.
constexpr FieldRun kLayoutPhrase[] = {HEADER_RUNS, {4, 5}, {0, 0}};
// Hits alone, 12 + 24 = 36 bytes. Several layouts below fold these six words into a longer first
// run, so a change to Hits has to be carried into their counts as well.
constexpr FieldRun kLayoutHits[] = {HEADER_RUNS, {4, 6}, {0, 0}};
// Six words of Hits and the top-level domain id at 36, which ends the record at 40. The id is
// swapped like a counter; it is the type table that marks it as a string.
constexpr FieldRun kLayoutSLD[] = {HEADER_RUNS, {4, 7}, {0, 0}};
// Hits, then the browser id at 36, the platform id at 40 and the visits at 44: nine words, 12 + 36
// = 48 bytes.
constexpr FieldRun kLayoutAgent[] = {HEADER_RUNS, {4, 9}, {0, 0}};
// Nine words reach offset 48, then `last_month` and `host_flags` need a halfword run of their own:
// swapped as one word, they would trade places. `open_visit` has meaning only in memory, but its
// run is needed to bring the sum to 56.
constexpr FieldRun kLayoutHost[] = {HEADER_RUNS, {4, 9}, {2, 2}, {4, 1}, {0, 0}};
// The first run joins the six words of Hits to the five that open HitHistory and ends at 12 + 44 =
// 56. The 34 single bytes reach 90 and keep their order, and three halfwords close the history at
// 96.
constexpr FieldRun kLayoutExt[] = {HEADER_RUNS, {4, 11}, {1, 34}, {2, 3}, {0, 0}};
// The Extension layout up to 96, then the visits as one more word, 100 bytes in all.
constexpr FieldRun kLayoutHitVisit[] = {HEADER_RUNS, {4, 11}, {1, 34}, {2, 3}, {4, 1}, {0, 0}};
// Two words follow the history: the visits at 96 and the robot name's id at 100, ending at 104.
constexpr FieldRun kLayoutBrowser[] = {HEADER_RUNS, {4, 11}, {1, 34}, {2, 3}, {4, 2}, {0, 0}};
// Of the 27 words after the history, two are the ids at 96 and 100 and 25 are the OtherHits list,
// which fills 104 to 204. The halfwords `ref_kind` and `reserved` bring the record to 208.
constexpr FieldRun kLayoutRefer[] = {HEADER_RUNS, {4, 11}, {1, 34}, {2, 3}, {4, 27}, {2, 2}, {0, 0}};
// Five words from 96 to 116, the signed `value` among them, and the 25 words of the OtherHits list
// make the run of 30, ending at 96 + 120 = 216. The list starts 12 bytes later than in a Referrer,
// so the table gives its offset per type.
constexpr FieldRun kLayoutRefDomain[] = {HEADER_RUNS, {4, 11}, {1, 34}, {2, 3}, {4, 30}, {0, 0}};
// FileHistory spans 36 to 132. Its first 60 bytes have the same widths as a HitHistory, and the
// other 36 are nine words. Those nine and the 13 fields from `file_flags` to `goal2_enters` make
// the run of 22, ending at 96 + 88 = 184.
constexpr FieldRun kLayoutFile[] = {HEADER_RUNS, {4, 11}, {1, 34}, {2, 3}, {4, 22}, {0, 0}};
// Three words reach 24, and `last_month` and `req_flags` reach 28. The last run takes the three
// arrays together, 14 months + 14 weeks + 8 days = 36 words, and ends at 28 + 144 = 172.
constexpr FieldRun kLayoutHistory[] = {HEADER_RUNS, {4, 3}, {2, 2}, {4, 36}, {0, 0}};
// Six words of Hits and the twelve from `visits` to `visit_time`, 12 + 72 = 84 bytes.
constexpr FieldRun kLayoutDate[] = {HEADER_RUNS, {4, 18}, {0, 0}};
// The 2048 bytes of log text are a run of width 1, so they keep their order in both forms. The run
// for `padding` takes the sum from 2066 to 2068, the size that kMaxRecordSize allows for.
constexpr FieldRun kLayoutLogHead[] = {HEADER_RUNS, {4, 1}, {2, 1}, {1, 2048}, {2, 1}, {0, 0}};
// Each VeryLong, at 48 and at 64, counts as two words. The words are swapped one by one, so the
// two halves of such a number keep their places in the record. The fifteen words end at 72.
constexpr FieldRun kLayoutSet[] = {HEADER_RUNS, {4, 15}, {0, 0}};
// The parser state of a log is 124 halfwords; the size and resume offset are word pairs.
constexpr FieldRun kLayoutLog[] = {HEADER_RUNS, {4, 20}, {2, 124}, {4, 2}, {1, 4}, {4, 3}, {0, 0}};
// Seven words reach 40, `num_sets` reaches 42, and the six single-byte fields from `dns_state` to
// `cur_month` end at 48. `download_msg` is swapped whether or not `msg_valid` is set.
constexpr FieldRun kLayoutReport[] = {HEADER_RUNS, {4, 7}, {2, 1}, {1, 6}, {0, 0}};
// The same widths as a pair record, 20 bytes, but the word at 16 is the host name's string id. The
// address in `name` is swapped as a word with the header.
constexpr FieldRun kLayoutDNS[] = {HEADER_RUNS, {4, 2}, {0, 0}};
// Two halfwords reach 16 and the 32 mask words end at 144. The record of high-memory choices
// shares the type and therefore this layout: its three choices and 29 unused words also make 32.
constexpr FieldRun kLayoutSetMask[] = {HEADER_RUNS, {2, 2}, {4, 32}, {0, 0}};

#undef HEADER_RUNS

}  // namespace

// name, size, FLAG_ACCUM extension, per set, reserved, layout, string fields, OtherHits offset
const TypeDesc entryTypes[NumberOfTypes] = {
    /*   0 */ {"Header", 12, 0, true, false, kLayoutHeader, {}, 0},
    /*   1 */ {"Request", 184, 300, true, false, kLayoutFile, {{160, kStrAlways}, {172, kStrAlways}}, 0},
    /*   2 */ {"Directory", 184, 300, true, false, kLayoutFile, {{160, kStrAlways}, {172, kStrAlways}}, 0},
    /*   3 */ {"Host", 56, 140, true, false, kLayoutHost, {{40, kStrNotNumericProxy}}, 0},
    /*   4 */ {"Agent", 48, 140, true, false, kLayoutAgent, {{36, kStrAlways}, {40, kStrAlways}}, 0},
    /*   5 */ {"Browser", 104, 140, true, false, kLayoutBrowser, {{100, kStrAlways}}, 0},
    /*   6 */ {"Platform", 100, 140, true, false, kLayoutHitVisit, {}, 0},
    /*   7 */ {"Robot", 100, 140, true, false, kLayoutHitVisit, {}, 0},
    /*   8 */ {"Referrer", 208, 120, true, false, kLayoutRefer, {{96, kStrAlways}, {100, kStrAlways}}, 104},
    /*   9 */ {"Referring Domain", 216, 220, true, false, kLayoutRefDomain, {}, 116},
    /*  10 */ {"Search Engine", 216, 220, true, false, kLayoutRefDomain, {}, 116},
    /*  11 */ {"CGI Argument", 36, 120, true, false, kLayoutHits, {}, 0},
    /*  12 */ {"Extension", 96, 120, true, false, kLayoutExt, {}, 0},
    /*  13 */ {"Top Level Domain", 36, 120, true, false, kLayoutHits, {}, 0},
    /*  14 */ {"Second Level Domain", 40, 120, true, false, kLayoutSLD, {{36, kStrAlways}}, 0},
    /*  15 */ {"Phrase", 32, 100, true, false, kLayoutPhrase, {}, 0},
    /*  16 */ {"Word", 32, 100, true, false, kLayoutPhrase, {}, 0},
    /*  17 */ {"Local Phrase", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  18 */ {"Local Word", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  19 */ {"Code", 36, 120, true, false, kLayoutHits, {}, 0},
    /*  20 */ {"Path", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  21 */ {"Method", 36, 120, true, false, kLayoutHits, {}, 0},
    /*  22 */ {"Protocol", 36, 120, true, false, kLayoutHits, {}, 0},
    /*  23 */ {"Cookie", 36, 120, true, false, kLayoutHits, {}, 0},
    /*  24 */ {"User", 100, 140, true, false, kLayoutHitVisit, {}, 0},
    /*  25 */ {"Request History", 172, 0, true, false, kLayoutHistory, {}, 0},
    /*  26 */ {"Referrer History", 172, 0, true, false, kLayoutHistory, {}, 0},
    /*  27 */ {"Engine/Phrase", 20, 20, true, false, kLayoutPair, {}, 0},
    /*  28 */ {"Request/CGI Argument", 20, 20, true, false, kLayoutPair, {}, 0},
    /*  29 */ {"Internal Referrer", 20, 20, true, false, kLayoutPair, {}, 0},
    /*  30 */ {"Bad Link", 20, 20, true, false, kLayoutPair, {}, 0},
    /*  31 */ {"Failed Referrer", 20, 20, true, false, kLayoutPair, {}, 0},
    /*  32 */ {"FillerD12", 20, 0, true, true, kLayoutPair, {}, 0},
    /*  33 */ {"FillerD11", 20, 0, true, true, kLayoutPair, {}, 0},
    /*  34 */ {"FillerD10", 20, 0, true, true, kLayoutPair, {}, 0},
    /*  35 */ {"FillerD9", 20, 0, true, true, kLayoutPair, {}, 0},
    /*  36 */ {"FillerD8", 20, 0, true, true, kLayoutPair, {}, 0},
    /*  37 */ {"FillerD7", 20, 0, true, true, kLayoutPair, {}, 0},
    /*  38 */ {"FillerD6", 20, 0, true, true, kLayoutPair, {}, 0},
    /*  39 */ {"FillerD5", 20, 0, true, true, kLayoutPair, {}, 0},
    /*  40 */ {"FillerD4", 20, 0, true, true, kLayoutPair, {}, 0},
    /*  41 */ {"FillerD3", 20, 0, true, true, kLayoutPair, {}, 0},
    /*  42 */ {"FillerD2", 20, 0, true, true, kLayoutPair, {}, 0},
    /*  43 */ {"High Memory Three", 20, 20, true, false, kLayoutPair, {}, 0},
    /*  44 */ {"High Memory One", 20, 20, true, false, kLayoutPair, {}, 0},
    /*  45 */ {"High Memory Two", 20, 20, true, false, kLayoutPair, {}, 0},
    /*  46 */ {"Domain", 100, 140, true, false, kLayoutHitVisit, {}, 0},
    /*  47 */ {"Log2 Size", 36, 120, true, false, kLayoutHits, {}, 0},
    /*  48 */ {"Log2 Duration", 36, 120, true, false, kLayoutHits, {}, 0},
    /*  49 */ {"Log2 BPS", 36, 120, true, false, kLayoutHits, {}, 0},
    /*  50 */ {"Log2 Visit Hit", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  51 */ {"Log2 Visit Page", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  52 */ {"Log2 Visit Duration", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  53 */ {"Log2 Visit Size", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  54 */ {"Log2 Visit Host", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  55 */ {"Log2 Visit Error", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  56 */ {"Log2 Visit Unique", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  57 */ {"FillerR23", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  58 */ {"FillerR22", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  59 */ {"FillerR21", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  60 */ {"FillerR20", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  61 */ {"JavaScript", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  62 */ {"FillerR13", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  63 */ {"FillerR12", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  64 */ {"FillerR11", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  65 */ {"FillerR10", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  66 */ {"Track Tag History", 172, 0, true, false, kLayoutHistory, {}, 0},
    /*  67 */ {"Phrase History", 172, 0, true, false, kLayoutHistory, {}, 0},
    /*  68 */ {"FillerR9", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  69 */ {"FillerR8", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  70 */ {"FillerR7", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  71 */ {"FillerR6", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  72 */ {"FillerR5", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  73 */ {"FillerR4", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  74 */ {"FillerR3", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  75 */ {"FillerR2", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  76 */ {"FillerR1", 16, 0, true, true, kLayoutCount, {}, 0},
    /*  77 */ {"Hour", 84, 0, true, false, kLayoutDate, {}, 0},
    /*  78 */ {"Hour/Day", 84, 360, true, false, kLayoutDate, {}, 0},
    /*  79 */ {"Day", 84, 0, true, false, kLayoutDate, {}, 0},
    /*  80 */ {"Day/Week", 84, 360, true, false, kLayoutDate, {}, 0},
    /*  81 */ {"Week", 84, 0, true, false, kLayoutDate, {}, 0},
    /*  82 */ {"Quarter", 84, 0, true, false, kLayoutDate, {}, 0},
    /*  83 */ {"FillerDT1", 84, 0, true, true, kLayoutDate, {}, 0},
    /*  84 */ {"Month", 84, 0, true, false, kLayoutDate, {}, 0},
    /*  85 */ {"Month/Year", 84, 360, true, false, kLayoutDate, {}, 0},
    /*  86 */ {"Year", 84, 0, true, false, kLayoutDate, {}, 0},
    /*  87 */ {"Parse Error", 16, 0, false, false, kLayoutCount, {{12, kStrAlways}}, 0},
    /*  88 */ {"Server Down", 16, 0, false, false, kLayoutCount, {}, 0},
    /*  89 */ {"Screen Size", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  90 */ {"Color Depth", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  91 */ {"Window Width", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  92 */ {"Window Height", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  93 */ {"Java", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  94 */ {"Plugin", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  95 */ {"Cookie", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  96 */ {"Group", 100, 140, true, false, kLayoutHitVisit, {}, 0},
    /*  97 */ {"Server", 100, 140, true, false, kLayoutHitVisit, {}, 0},
    /*  98 */ {"Language", 16, 20, true, false, kLayoutCount, {}, 0},
    /*  99 */ {"Campaign", 32, 100, true, false, kLayoutPhrase, {}, 0},
    /* 100 */ {"Log Header", 2068, 0, false, false, kLayoutLogHead, {}, 0},
    /* 101 */ {"Sub-Report", 72, 160, false, false, kLayoutSet, {{12, kStrAlways}, {16, kStrAlways}}, 0},
    /* 102 */ {"Log File", 364, 0, false, false, kLayoutLog, {{52, kStrAlways}, {56, kStrAlways}, {340, kStrAlways}, {60, kStrAlways}, {360, kStrAlways}}, 0},
    /* 103 */ {"Report", 48, 0, false, false, kLayoutReport, {{36, kStrMsgValid}}, 0},
    /* 104 */ {"DNS Translation", 20, 0, false, false, kLayoutDNS, {{16, kStrAlways}}, 0},
    /* 105 */ {"Set Mask", 144, 0, false, false, kLayoutSetMask, {}, 0},
    /* 106 */ {"FillerS1", 16, 0, true, true, kLayoutCount, {}, 0},
    /* 107 */ {"FillerS2", 16, 0, true, true, kLayoutCount, {}, 0},
    /* 108 */ {"FillerS3", 16, 0, true, true, kLayoutCount, {}, 0},
    /* 109 */ {"FillerS4", 16, 0, true, true, kLayoutCount, {}, 0},
    /* 110 */ {"FillerS5", 16, 0, true, true, kLayoutCount, {}, 0},
    /* 111 */ {"FillerS5", 16, 0, true, true, kLayoutCount, {}, 0},
};
