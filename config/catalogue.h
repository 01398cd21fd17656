// The report catalogue: every report and page the menus offer (id, option bits,
// short title, default definition and the user's own definition), the twelve
// top menus, the tabs that group related reports, the report groups of the
// configuration pages, a question per report, and title expansion.
#pragma once

#include <cstdint>

// Option bits of a catalogue row.
enum : uint32_t {
  CFR_ADMIN_ONLY = 0x1,   // offered only with configuration access
  CFR_NO_STATIC = 0x2,    // left out of the static HTML copy
  CFR_PAGE = 0x4,         // a page; its definition is a server path
  CFR_NO_REPORT = 0x10,   // menu and tab entries only
  CFR_GEOIP = 0x20,       // needs a GeoIP database
  CFR_ALL_SETS = 0x40,    // a report over all sub-reports
  CFR_LINKS = 0x200,      // a links report in its own definition form
};

struct CFReportRow {
  int32_t id_options;      // id in bits 0-11, option bits above; -1 ends the table
  const char* title;       // at most 24 characters; a leading blank continues the row before
  const char* definition;  // the default definition
};
extern const CFReportRow reports[];
constexpr int kReportRows = 272;

// A menu entry: 0x1000 + m starts top menu m, 0x2000 + t is tab t, 0x4000 + id a
// report; 0xFFFF ends the list.
struct CFMenuEntry {
  uint16_t code;
  uint16_t zero;
  const char* title;
};
extern const CFMenuEntry menu_contents[];
// 0xFF00 + t starts tab t; report ids follow; 0xFFFF ends the list.
extern const uint16_t rep_tabs[];
extern const char* const cfg_titles[21];
struct CFNote {
  int32_t id;  // -1 ends the table
  const char* text;
};
extern const CFNote notes[];
struct CFAltName {
  uint16_t id;  // 0xFFFF ends a list
  const char* title;
};
extern const CFAltName alt_page_names[];
extern const CFAltName alt_cfg_names[];
extern const char* const num_names[21];

// The row of the id (the first whose low 12 bits equal it), or null.
const CFReportRow* _CFReportDef(int id);
// The definition in force: the user's when set (a copy in a buffer of the
// calling thread that its next call overwrites), else the default; null for an
// unknown id.
const char* CFReport(int id);
// The title expanded for the set, in a buffer of the calling thread that its
// next call overwrites; null for an unknown id.
const char* CFRTitle(int id, int32_t set);
// The option bits; negative (0x80000000) for an unknown id.
int32_t CFROptions(int id);
// Sets the user definition (the caller has checked it with ValidReport); a
// definition equal to the default clears it. Non-zero when the catalogue changed.
int CFRSet(int id, const char* definition);
// The user definition of the id, "" when the default applies; a copy in a
// buffer of the calling thread that its next call overwrites.
const char* CFRUserDef(int id);
// Clears every user definition (a load does this first).
void CFRClearUser();
// Titles of top menu m (0-11) and configuration group g (0-20); null otherwise.
const char* CFRGroup(int m);
const char* CFRCfgGroup(int g);
// The id of the n-th row of a group (id / 16) in table order; -1 when none.
int CFRGroupByOffset(int group, int n);
// Entry i of top menu m (its start entry for i < 0); null when there is none.
const CFMenuEntry* _CFMenuDef(int m, int i);
// The report of item i of menu m (a tab's first report); -1 otherwise.
int CFMenuRep(int m, int i);
// The expanded title of an item, in a buffer of the calling thread; null for a
// menu start. REQUIRES: the item exists.
const char* CFMenuTitle(int m, int i, int32_t set);
// Position in rep_tabs of the first report of tab t; 0 when there is none.
int CFRFindTab(int t);
// The report id n places after position, or -1 at a tab start or the end.
int CFRIndxTab(int position, int n);
// Position of the first report of the tab holding the id; 0 when in none.
int CFRFindRep(int id);
// The question a report answers, or null.
const char* CFRNote(int id);

// The title with its placeholders filled for the set (#1 to #12 the user
// filter names, #G and #H the goal labels as given, #N the "at least N"
// number): the title itself when it holds no '#', else buffer (64 bytes).
// The result is plain text: a page escapes it where it writes it.
const char* ExpandName(char* buffer, const char* title, int32_t set);
// The display names of the goal kinds for the set, HTML-escaped, lower-cased
// when asked; in a buffer of the calling thread that its next call overwrites.
const char* Goal1sName(int32_t set, unsigned char lower);
const char* Goal2sName(int32_t set, unsigned char lower);
