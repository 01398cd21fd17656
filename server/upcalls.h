// The few services of the page and configuration layers that this library's
// pages call. They are declared here and defined above, in pages/ and
// admin/; nothing else of those layers is visible from here.
#pragma once

#include <cstdint>

#include "common/webutil.h"

// The busy page shown when the database can't be had in time: `status` is the
// acquisition's message or the run's status text, `returnURL` (may be null)
// the page it reloads after 15 seconds. Returns the end of the page.
char* ChkProcess(char* out, CGIHeadRec* head, const char* status, int set, char* returnURL,
                 const char* context);

// Writes (not appends) the link to catalogue report `report` shown under
// `title` and narrowed to `item` by filter mode `mode`; `type` is the item's
// record type (-1 for none), `limit` the room for the encoded item.
void MakeSelectedURL(char* out, int set, const char* context, int report, int type, const char* title,
                     const char* item, int mode, int limit);

// The colour ("#" and six hex digits) of pie row `row`, or null; a buffer the
// next call overwrites.
const char* PieColor(int row);

// The short title of a report of the catalogue for the set, "" when none.
const char* GetRepTitle(int id, int set);

// Appends a short date and time as the settings ask; returns the end.
char* PutSDateTime(char* out, uint32_t time, bool local);

// Whether overview tab `tab` of the catalogue has anything to show: 1F0 to 1F7
// when a report of their menus is available, 1F8 when the status page is,
// 1FF (the sub-report's settings) for every set but 0; no other id.
bool OverAvailable(int tab, int set, bool staticOutput, bool configPass);

// The report pages' filter pop-up and the filter number of its chosen title.
char* WriteFilterPop(char* buf, const char* name, int type, char current, int set, unsigned by1, unsigned by2);
int ParseFilterPop(const char* title, int type, int set);
