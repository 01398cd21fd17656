// The page frame: the header and footer around every HTML page, built from
// small templates (built-in defaults, or the Header, Footer and Logo settings)
// with %%% macros that this file expands; the page template language hands it
// the names it doesn't know. Also the date of generated pages and the question
// cell that heads a report table.
//
// Templates and the HTML settings are trusted and copied as they are; every
// value a macro writes that isn't HTML by design (titles, site names, colours,
// addresses, URLs) is HTML-escaped. All functions append to the caller's page
// text, within the page buffer bound for this thread (PageBufferScope), and
// return its new end; they keep no state and run on any thread.
#pragma once

#include <cstdint>

struct ReportEntry;
struct SetEntry;

// The four URLs of the frame's buttons, each null when the page has none.
struct ButtonDef {
  const char* config;           // configure this report
  const char* spreadsheetPage;  // this page as a spreadsheet
  const char* spreadsheet;      // the whole report as a spreadsheet
  const char* text;             // this page as text
};

// The drop-down the "popup" macro writes: 2 report pages (the overview list,
// "Overview" chosen); 3 to 12 the overview list with entry (value - 2) chosen;
// 14 none; any other value (0 plain pages, 1 configuration, 13 links report)
// the global list with its first entry chosen.
enum : unsigned {
  kFramePlain = 0,
  kFrameConfig = 1,
  kFrameReport = 2,
  kFrameMainOverview = 3,
  kFrameLinks = 13,
  kFrameNoPopup = 14,
};

// The catalogue ids of the drop-downs.
extern const int overview_list[10];  // "Overview" and the overviews 1 to 9
extern const int global_list[2];     // "Overview" and "Configure"

// The built-in templates (frame_templates.cpp).
extern const char default_head[];
extern const char default_footer[];
extern const char default_logo[];
extern const char my_scripts[];

// The 45 macro names in lookup order, null-ended.
extern const char* const tmp_cmds[];

// Appends the page head: for "@" only the subtitle line; for "+" nothing but
// the user title; otherwise the header template (Header setting, else
// default_head) with headExtra and the page scripts as head extras, then the
// UserTitle setting (HTML) and the subtitle. title and subtitle are plain text.
char* PutHeader(char* out, int set, const char* title, const char* subtitle, const char* context,
                const char* headExtra, const char* bodyExtra, const ButtonDef* buttons, const ReportEntry* report,
                const SetEntry* setEntry, unsigned headerContext);
// Appends the page foot (Footer setting, else default_footer); nothing for "@" and "+".
char* PutFooter(char* out, int set, const char* context, const ButtonDef* buttons, const ReportEntry* report,
                const SetEntry* setEntry, unsigned headerContext);
// Appends `text` with its macros expanded. CR LF becomes LF; "%%%%" writes
// "%%%"; an unknown name loses only its "%%%". A nested expansion (head
// extras, the logo) writes no head-extra and no logo.
char* PutTemplate(char* out, const char* text, int set, const char* context, const char* title,
                  const char* headExtra, const char* headExtra2, const char* bodyExtra, const ButtonDef* buttons,
                  const ReportEntry* report, const SetEntry* setEntry, unsigned headerContext, bool nested);
// Expands the one macro whose name begins at text (just after "%%%") and,
// when consumed is given, stores how many characters of text it used.
char* Put1Template(char* out, const char* text, int set, const char* context, const char* title,
                   const char* headExtra, const char* headExtra2, const char* bodyExtra, const ButtonDef* buttons,
                   const ReportEntry* report, const SetEntry* setEntry, unsigned headerContext, bool nested,
                   int* consumed);
// The date of generated pages: the later of the release date (22 July 2010)
// and the last configuration change.
uint32_t PageModTime();
// Appends the question cell of a report (its note, else fallback): the first
// sentence with a "?" help link (a plain "?" for a negative id or "@"), the
// rest in a second line. setEntry's sub-report chooses the manual's folder.
char* PutNote(char* out, int reportId, const char* fallback, bool narrow, const SetEntry* setEntry,
              const char* context);
