#include "server/errorpage.h"

#include <cstdio>
#include <cstring>

#include "common/dates.h"
#include "common/errqueue.h"
#include "process/setname.h"

char* ErrorPage(char* out, CGIHeadRec* header, const char* context) {
  *out = '\0';
  bool not_found = false, error = false;
  char* end = out + std::sprintf(out,
                                 "<HTML><HEAD><TITLE>Error</TITLE></HEAD>\n<BODY><CENTER>\n"
                                 "<table width=460><tr><td align=center>\n"
                                 "<SPAN class=title>Error</SPAN>\n"
                                 "</td></tr><tr><td align=center height=200><span class=warn>\n\n");
  for (int i = 0, n = ErrCount(); i < n; i++) {
    const char* text = ErrGet(i);
    if (std::strncmp(text, "404:", 4) == 0) {
      not_found = true;
      text += 4;
    } else if (std::strncmp(text, "200:", 4) == 0) {
      text += 4;
    } else {
      error = true;
    }
    end = WriteString(end, text, 1024);
    end += std::sprintf(end, "<P>\n");
  }
  end += std::sprintf(end, "</span></td></tr></table>\n\n<HR width=480>\n</CENTER></BODY></HTML>\n");
  uint32_t date = 0;
  ParseDate("1/1/80", &date);
  CGIHeader(header, not_found ? kResultNotFound : error ? kResultError : kResultOK,
            "text/html; charset=utf-8", date, -1, nullptr);
  return end;
}

char* DoRedirect(char* out, CGIHeadRec* header, int set, const char* path, const char* servedBase) {
  char prefix[kSetNameSize];
  SetName(prefix, set, servedBase);
  int n = std::snprintf(out, 2048, "http://%s%s%s", servedBase, prefix, path);
  CGIHeader(header, kResultMoved, "text/html; charset=utf-8", GetGMTNow(), n, nullptr);
  return out + n;
}
