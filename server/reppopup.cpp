/*
 * Appends a jump menu of report links, and a line on the time span of a set's data, to page text
 * already in out. Both functions look for the terminating NUL first, so out must hold a string,
 * even an empty one. They write on from there through a PageOut and return the new end for the
 * next writer. The menu checks each id for availability before building its link; the line takes
 * its times from the two records.
 */
#include "server/reppopup.h"

#include <cstdio>
#include <cstring>

#include "common/numbers.h"
#include "config/config.h"
#include "database/records.h"
#include "server/links.h"
#include "server/pageout.h"
#include "server/repdef.h"
#include "server/upcalls.h"

char* PutRepPopup(char* out, int popupNumber, const char* firstTitle, const int* reportIds, int count, int selected,
                  int set, unsigned char admin, const char* context) {
  PageOut o(out + std::strlen(out));
  char name[24];
  std::snprintf(name, sizeof name, "pop%d", popupNumber);
  const bool is_static = StaticContext(context);
  bool opened = false;
  for (int i = 0; i < count; i++) {
    if (!ReportAvailable(reportIds[i], set, is_static, admin)) continue;
    // Opening the form only at the first available report leaves the page untouched when there is
    // none.
    if (!opened) {
      opened = true;
      o.Raw("<form method=get><table cellpadding=0 cellspacing=0 border=0>\n<tr><td>\n");
      o.RawF("<select name=\"%s\" onchange=\"self.location.href=this.form.%s.options[this.form.%s.selectedIndex]"
             ".value;\">\n", name, name, name);
      if (firstTitle) o.RawF("<option value=\"\"%s>", selected == 0 ? " selected" : "").Text(firstTitle).Raw("</option>\n");
    }
    char link[kLinkRoom] = "";
    PutRepLink(link, reportIds[i], set, context);
    const char* title = GetRepTitle(reportIds[i], set);
    if (!title) title = "";
    // selected counts positions in reportIds, skipped ones included: with the first id
    // unavailable, 2 still marks the second id.
    o.RawF("<option%s value=\"", i + 1 == selected ? " selected" : "").Text(link).Raw("\">");
    if (title[0] == ' ') o.Raw("&#160;&#160;&#160;"), title++;
    o.Text(title).Raw("</option>\n");
  }
  if (!opened) {
    std::printf("No reports specified in PutPopup!\n");
    return o.end();
  }
  o.Raw("</select></td>\n<td><input type=submit name=\"Go\" value=\"Go\"\n");
  // Returning false stops the button from also submitting the form once the script has changed the
  // location.
  o.RawF("onclick=\"self.location.href=this.form.%s.options[this.form.%s.selectedIndex].value;return false;\"></td>\n",
         name, name);
  o.Raw("</tr></table></form>\n");
  return o.end();
}

char* PutCalculated(char* out, const ReportEntry* report, const SetEntry* setEntry, const char* context) {
  char* end = out + std::strlen(out);
  if (!report || !setEntry) return end;
  const uint32_t first = setEntry->first_time, last = setEntry->last_time;
  uint32_t hundredths = 0;
  // 864 seconds are a hundredth of a day: a span of 129600 gives 150, or 1.5 days at two decimals.
  // When last is not after first the count stays 0, since the unsigned subtraction would wrap.
  if (first != 0xFFFFFFFFu && last != 0 && last > first) hundredths = (last - first) / 864;
  char days[32];
  PrintComma(days, hundredths, 2, CFGLong(cfg::EuroDecimal, 0) ? 1 : 0);
  PageOut o(end);
  o.Raw("<span class=calc> &#160; ").Raw(days).Raw(" days from ");
  end = PutSDateTime(o.end(), first, false);
  // PutSDateTime writes into the buffer directly, so o must move to the returned end before adding
  // more.
  o.Skip(end);
  o.Raw(" to ");
  o.Skip(PutSDateTime(o.end(), last, false));
  o.Raw(context && context[0] == '@' ? "<br> " : " - ").Raw("<nobr>Calculated ");
  o.Skip(PutSDateTime(o.end(), report->update_time, true));
  o.Raw(" &#160;</nobr></span>\n");
  return o.end();
}
