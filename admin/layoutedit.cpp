// The layout editor. For now only the filter pop-up of the report pages and
// the filter number of a title chosen in it; the editor pages come with the
// configuration pages.
#include <cstring>

#include "config/config.h"
#include "config/reportdef.h"
#include "config/vocabulary.h"
#include "server/pageout.h"
#include "server/upcalls.h"

namespace {

// The filters the pop-up never offers: the structural ones and those that
// read a list the set has left empty (the current filter stays offered).
char* BuildFilterSkips(char* out, const char* base, char current, int set) {
  std::strcpy(out, base);
  char* at = out + std::strlen(out);
  auto skip = [&](int key, char letter) {
    if (letter != current && !CFGList(key, set, 0)) *at++ = letter;
  };
  skip(cfg::Ads, 'F');
  skip(cfg::Goal, 'L');
  static const int kUserLists[12] = {cfg::User1, cfg::User2, cfg::User3, cfg::User4,  cfg::User5,  cfg::User6,
                                     cfg::User7, cfg::User8, cfg::User9, cfg::User10, cfg::User11, cfg::User12};
  for (int n = 0; n < 12; n++) {
    skip(kUserLists[n], "HIdefghijklm"[n]);
    skip(kUserLists[n], "UVnorstuvwxy"[n]);
  }
  *at = '\0';
  return at;
}

bool KnownType(int type) { return type >= 0 && type < kDataTypes; }

}  // namespace

char* WriteFilterPop(char* buf, const char* name, int type, char current, int set, unsigned by1, unsigned by2) {
  char* end = buf + std::strlen(buf);
  if (!KnownType(type)) return end;
  char skips[64];
  char* at = BuildFilterSkips(skips, "3JKMRTWXap", current, set);
  if (by1) *at++ = FlByToChar(static_cast<int>(by1));
  if (by2) *at++ = FlByToChar(static_cast<int>(by2));
  *at = '\0';
  const char selected[2] = {current, '\0'};
  return WriteSelect(end, PageLimit(end) - end, name, filters + 1, type_groups[type][0], type_groups[type][1],
                     selected, skips, set);
}

int ParseFilterPop(const char* title, int type, int set) {
  if (!KnownType(type)) return 0;
  const char* tag = GetSelect(filters + 1, title, type, set, 0);
  if (!tag || std::strlen(tag) != 1 || std::strchr("WXap", tag[0]) || !ValidFilter(type, tag)) return 0;
  return FlCharToBy(tag[0]);
}
