// The report drop-down of a page and its "calculated" note: the two page-kit
// services that go with report identity and write into a page.
#pragma once

struct ReportEntry;
struct SetEntry;

// Appends the drop-down form "pop<popupNumber>" of the listed catalogue
// reports that are available to the requester (ReportAvailable), each option
// the report's link and short title; firstTitle (may be null) heads the list
// as an empty choice; `selected` is the 1-based position chosen (0: the first
// title). Nothing is written, and "No reports specified in PutPopup!" is
// printed, when no listed report is available. Returns the new end.
char* PutRepPopup(char* out, int popupNumber, const char* firstTitle, const int* reportIds, int count, int selected,
                  int set, unsigned char admin, const char* context);
// Appends the span of the set's data in days, its first and last times and
// the time the database was calculated; nothing unless both records are given.
char* PutCalculated(char* out, const ReportEntry* report, const SetEntry* setEntry, const char* context);
