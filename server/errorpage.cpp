#include "server/errorpage.h"

#include <cstdio>
#include <cstring>

#include "common/dates.h"
#include "common/errqueue.h"
#include "process/setname.h"
#include "server/frame.h"
#include "server/pageout.h"

namespace {

// Room one message may take on the page, its escapes included.
constexpr long kMessageRoom = 1024;
// Room the redirect target may take.
constexpr int kTargetRoom = 2048;

}  // namespace

char* ErrorPage(char* out, CGIHeadRec* header, const char* context) {
  // The queue is read before the frame is written, so that nothing the frame
  // might queue changes the page or its status.
  char messages[kErrSlots][kErrSlotSize];
  const int count = ErrCount();
  for (int i = 0; i < count; i++) std::snprintf(messages[i], kErrSlotSize, "%s", ErrGet(i));

  *out = '\0';
  char* end = PutHeader(out, 0, "Error", nullptr, context, nullptr, nullptr, nullptr, nullptr, nullptr, kFrameNoPopup);
  PageOut o(end);
  o.Raw("<table width=460><tr><td align=center>\n"
        "<SPAN class=title>Error</SPAN>\n"
        "</td></tr><tr><td align=center height=200><span class=warn>\n\n");
  bool not_found = false, error = false;
  for (int i = 0; i < count; i++) {
    const char* text = messages[i];
    if (std::strncmp(text, "404:", 4) == 0) {
      not_found = true;
      text += 4;
    } else if (std::strncmp(text, "200:", 4) == 0) {
      text += 4;
    } else {
      error = true;
    }
    const long room = PageLimit(o.end()) - o.end();
    if (room > 1) o.Skip(WriteString(o.end(), text, room < kMessageRoom ? room : kMessageRoom));
    o.Raw("<P>\n");
  }
  o.Raw("</span></td></tr></table>\n\n<HR width=480>\n");
  end = PutFooter(o.end(), 0, context, nullptr, nullptr, nullptr, kFrameNoPopup);

  uint32_t date = 0;
  ParseDate("1/1/80", &date);
  CGIHeader(header, not_found ? kResultNotFound : error ? kResultError : kResultOK, "text/html; charset=utf-8",
            date, -1, nullptr);
  return end;
}

char* DoRedirect(char* out, CGIHeadRec* header, int set, const char* path, const char* servedBase) {
  char prefix[kSetNameSize];
  SetName(prefix, set, servedBase);
  char target[kTargetRoom];
  std::snprintf(target, sizeof target, "http://%s%s%s", servedBase, prefix, path);
  // The target becomes a header line: a control byte in it (a CR or LF that
  // came with the request) would end the line or start another.
  char* end = out;
  for (const char* p = target; *p; p++)
    if (static_cast<unsigned char>(*p) >= 32 && *p != 127) *end++ = *p;
  *end = '\0';
  CGIHeader(header, kResultMoved, "text/html; charset=utf-8", GetGMTNow(), end - out, nullptr);
  return end;
}
