#include "server/reptabs.h"

#include <cstdio>
#include <cstring>

#include "config/catalogue.h"
#include "server/links.h"
#include "server/pageout.h"
#include "server/repdef.h"
#include "server/upcalls.h"

namespace {

// A catalogue entry whose option word is exactly this (a page that is no
// report) is an overview tab: OverAvailable decides whether it shows.
constexpr int32_t kOverviewTabOptions = CFR_PAGE | CFR_NO_REPORT;
constexpr int kLastPosition = 999;  // SubRepTabs' `last` for "to the end of the tab"
// Room for the reports of one tab; the catalogue's largest tab holds 11.
constexpr int kMaxTabs = 64;

bool TabAvailable(int id, int set, bool staticOutput, bool admin) {
  if (CFROptions(id) == kOverviewTabOptions) return OverAvailable(id, set, staticOutput, admin);
  return ReportAvailable(id, set, staticOutput, admin);
}

// The short title of a tab's report, without the leading blank that continues
// a menu row; the page's own title when the catalogue has none.
void TabTitle(char* out, size_t size, int id, int set, const char* pageTitle) {
  const char* title = CFRTitle(id, set);
  if (title && *title == ' ') title++;
  if (!title || !*title) title = pageTitle ? pageTitle : "";
  std::snprintf(out, size, "%s", title);
}

// The link of a tab's report: its page path, the sub-report's settings for
// "#S", else its report page.
void TabLink(char* out, int id, int set, const char* context) {
  out[0] = '\0';
  const char* definition = CFReport(id);
  if (definition && std::strcmp(definition, "#S") == 0) {
    char* end = CmdName(out, "", context);
    char prefix[kSetNameSize];
    SetName(prefix, set, context);
    PageOut o(end, out + kLinkRoom);
    o.Raw(prefix).RawF("config?%d", set);
    if (StaticContext(context)) o.Raw(".html");
    return;
  }
  PutRepLink(out, id, set, context);
}

// The image that opens a tab: the left end for the first tab of a row, else a
// divider, each in its marked form where the marked tab lies on its side.
void TabImage(PageOut& o, bool first, bool marked, bool afterMarked, const char* alt, int set, const char* context) {
  const char* name;
  if (first)
    name = marked ? "tab_left_sel.gif" : "tab_left.gif";
  else
    name = marked ? "tab_div_lsel.gif" : afterMarked ? "tab_div_rsel.gif" : "tab_div.gif";
  char art[kLinkRoom] = "";
  ArtName(art, name, set, context);
  o.RawF("<td rowspan=%d><IMG SRC=\"", first ? 5 : 2)
      .Text(art)
      .RawF("\" width=%d height=%d alt=\"%s\"></td>\n", first ? 31 : 29, first ? 24 : 21, alt);
}

void SpacerImage(PageOut& o, int set, const char* context) {
  char art[kLinkRoom] = "";
  ArtName(art, "clear.gif", set, context);
  o.Text(art);
}

// One tab of a row: a report of the tab, or the page's own when id is -1.
struct Tab {
  int id;
  bool marked;
};

}  // namespace

char* SubRepTabs(char* out, int reportId, const char* title, int set, int first, int last, bool menuTab,
                 bool overviewTab, bool markCurrent, bool admin, const char* context) {
  if (!context) context = "";
  const bool is_static = StaticContext(context);
  const int tab = reportId >= 0 ? CFRFindRep(reportId) : 0;
  Tab tabs[kMaxTabs];
  int count = 0;
  if (!tab) {
    // A page in no catalogue tab has a tab of its own, always marked.
    tabs[count++] = {.id = -1, .marked = true};
  } else {
    for (int n = first; n < last && count < kMaxTabs; n++) {
      const int id = CFRIndxTab(tab, n);
      if (id < 0) break;
      if (markCurrent && id == reportId)
        tabs[count++] = {.id = id, .marked = true};
      else if (TabAvailable(id, set, is_static, admin))
        tabs[count++] = {.id = id, .marked = false};
    }
  }
  // A row with nothing to draw writes nothing.
  if (count == 0 && !menuTab && !overviewTab) return out + std::strlen(out);

  PageOut o(out + std::strlen(out));
  o.Raw("\n<table cellpadding=0 cellspacing=0 border=0>\n<tr valign=bottom>\n");
  int drawn = 0;
  bool last_marked = false;
  char link[kLinkRoom];
  for (int i = 0; i < 2; i++) {
    const bool menu = i == 0;
    if (!(menu ? menuTab : overviewTab)) continue;
    TabImage(o, drawn == 0, false, false, drawn == 0 ? "&lt;" : "|", set, context);
    CmdSetName(link, set, menu ? "menu" : "overview", context);
    o.Raw("<td valign=middle height=20 bgcolor=\"#CCCCCC\"><A class=tabs HREF=\"")
        .Text(link)
        .Raw(menu ? "\">Menu</A></td>\n" : "\">Overview</A></td>\n");
    drawn++;
  }
  char name[kReportTitle * 2];
  for (int i = 0; i < count; i++) {
    const Tab& t = tabs[i];
    if (t.id < 0)
      std::snprintf(name, sizeof name, "%s", title ? title : "");
    else
      TabTitle(name, sizeof name, t.id, set, title);
    TabImage(o, drawn == 0, t.marked, last_marked, "|", set, context);
    if (t.marked) {
      o.Raw(t.id < 0 ? "<td class=tabs valign=middle height=20>\n" : "<td class=tabs valign=middle height=20>")
          .Text(name)
          .Raw("</td>\n");
    } else {
      TabLink(link, t.id, set, context);
      o.Raw("<td valign=middle height=20 bgcolor=\"#CCCCCC\"><A class=tabs HREF=\"")
          .Text(link)
          .Raw("\">")
          .Text(name)
          .Raw("</A></td>\n");
    }
    last_marked = t.marked;
    drawn++;
  }
  char art[kLinkRoom] = "";
  ArtName(art, last_marked ? "tab_right_sel.gif" : "tab_right.gif", set, context);
  o.Raw("<td rowspan=5><IMG SRC=\"").Text(art).Raw("\" width=31 height=24 alt=\"&gt;\"></td>\n</tr>\n");
  o.Raw("<tr>\n");
  for (int i = 0; i < drawn; i++) {
    o.Raw("<td height=1 bgcolor=\"#000000\">\n<IMG width=1 height=1 SRC=\"");
    SpacerImage(o, set, context);
    o.Raw("\" alt=\"\"></td>\n");
  }
  o.Raw("</tr>\n");
  for (const char* colour : {"#E7E0E0", "#EDD6D6", "#E6D6D6"}) {
    o.RawF("<tr><td height=1 bgcolor=\"%s\" colspan=%d>\n<IMG width=1 height=1 SRC=\"", colour, 2 * drawn - 1);
    SpacerImage(o, set, context);
    o.Raw("\" alt=\"\"></td></tr>\n");
  }
  o.Raw("</table>\n\n");
  return o.end();
}

char* PutRepTabs(char* out, int reportId, const char* title, int set, bool menuTab, bool overviewTab,
                 bool markCurrent, bool admin, const char* context) {
  if (!context) context = "";
  const bool is_static = StaticContext(context);
  const int tab = reportId >= 0 ? CFRFindRep(reportId) : 0;
  int shown[kMaxTabs];  // positions of the available reports
  int count = 0, width = 0, current = 0, positions = 0;
  if (tab) {
    char name[kReportTitle * 2];
    for (int id; (id = CFRIndxTab(tab, positions)) >= 0; positions++) {
      if (id == reportId) current = positions;
      if (!TabAvailable(id, set, is_static, admin)) continue;
      if (count < kMaxTabs) shown[count] = positions;
      count++;
      TabTitle(name, sizeof name, id, set, title);
      width += static_cast<int>(std::strlen(name)) + 4;
    }
  } else {
    count = 1;
  }
  const int reports = count < kMaxTabs ? count : kMaxTabs;
  if (menuTab) count++;
  if (overviewTab) count++;
  const int h = (count + 1) / 2 - (menuTab || overviewTab ? 1 : 0);
  if ((count < 8 && !(count > 3 && width > 80)) || !tab || h < 1 || h >= reports)
    return SubRepTabs(out, reportId, title, set, 0, kLastPosition, menuTab, overviewTab, markCurrent, admin, context);

  // Two rows, the second starting at the h-th available report (reports left
  // out must not shift the split), the current report's row drawn for it.
  const int split = shown[h];
  const bool current_first = current < split;
  char* end = SubRepTabs(out, current_first ? reportId : CFRIndxTab(tab, 0), title, set, 0, split, menuTab,
                         overviewTab, current_first && markCurrent, admin, context);
  PageOut o(end);
  o.Raw("<img src=\"");
  SpacerImage(o, set, context);
  o.Raw("\" height=5 width=1 alt=\"\"><br>\n");
  return SubRepTabs(o.end(), current_first ? CFRIndxTab(tab, split) : reportId, title, set, split, kLastPosition,
                    false, false, !current_first && markCurrent, admin, context);
}
