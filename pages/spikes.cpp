// Spike detection. For now only the link to a report narrowed to one item,
// which the report cells' drill-downs share; the spike search and its
// explanations come with the graph pages.
#include <cstdio>
#include <cstring>

#include "common/webutil.h"
#include "config/catalogue.h"
#include "process/setname.h"
#include "server/upcalls.h"

void MakeSelectedURL(char* out, int set, const char* context, int report, int type, const char* title,
                     const char* item, int mode, int limit) {
  char folder[kSetNameSize];
  SetName(folder, set, context);
  // The catalogue's definition from its selector on: ".TSF..." with the type
  // letter at 1 and the filter letter at 3.
  char selector[256] = "";
  if (const char* definition = CFReport(report)) {
    if (const char* dot = std::strchr(definition, '.')) {
      std::snprintf(selector, sizeof selector, "%s", dot);
    }
  }
  if (std::strlen(selector) > 3) {
    // A narrowed list shows every item: a referrer list keeps its single-hit
    // external referrers, a pair report shows all its pair records.
    if (selector[3] == '3' && type == 9 && selector[1] != 'X') selector[3] = '7';
    if (selector[3] == '0' && type >= 27 && type <= 45) selector[3] = 'p';
  }
  int n = std::snprintf(out, 1024, "/%s%s/_%s%s?M=%d&N=", folder, report > 511 ? "links" : "report",
                        title ? title : "", selector, mode);
  if (n < 0) n = 0;
  if (n > 1023) n = 1023;
  CGIEncodeLimit(out + n, item ? item : "", limit);
}
