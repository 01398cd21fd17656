// The small pages around the reports. For now the busy page that the
// database-backed pages show while a processing run holds the database, and
// the style sheet; the main, menu, select, version and status pages come with
// the template pages.
#include "pages/mainpages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/errqueue.h"
#include "pages/overs.h"
#include "server/dispatch.h"
#include "server/frame.h"
#include "server/pageout.h"
#include "server/upcalls.h"

namespace {

// The return URL made safe for the refresh line: what a URL writer keeps
// (quotes, blanks and '<' encoded), and a '%' that starts no escape encoded
// too, so the line can't hold "%%%" for the frame to expand as a macro.
void RefreshLine(char* out, size_t size, const char* returnURL) {
  PageOut o(out, out + size);
  o.Raw("<META HTTP-EQUIV=\"Refresh\" CONTENT=\"15; URL=/");
  char part[2] = "";
  for (const char* p = returnURL; *p; p++) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); };
    if (*p == '%' && !(hex(p[1]) && hex(p[2]))) {
      o.Raw("%25");
      continue;
    }
    part[0] = *p;
    o.URL(part);
  }
  o.Raw("\">\n");
}

char* CSSPage(PageCall& call) { return DoCSS(call.buffer, call.header, call.base); }

}  // namespace

char* ChkProcess(char* out, CGIHeadRec* head, const char* status, int set, char* returnURL,
                 const char* context) {
  char* end = out + std::strlen(out);
  if (status && status[0] == '_') {
    std::snprintf(ErrStr(), kErrSlotSize, "%s", status + 1);
    return end;
  }
  CGIHeader(head, kResultOK, "text/html; charset=utf-8", static_cast<unsigned long>(std::time(nullptr) - 3600),
            -1, nullptr);
  const unsigned frame = set != 0 ? kFrameReport : kFramePlain;
  char refresh[2048] = "";
  if (status && returnURL) RefreshLine(refresh, sizeof refresh, returnURL);
  end = PutHeader(end, set, "Processing", nullptr, context, refresh[0] ? refresh : nullptr, nullptr, nullptr,
                  nullptr, nullptr, frame);
  PageOut o(end);
  if (status) {
    o.Raw("<H2>Processing . . .</H2><P>\n\n").Text(status).Raw("<P>\n\n");
    std::printf("%s\n", status);
  } else {
    o.Raw("<H2>Processing Complete!</H2><P>\n\n");
  }
  return PutFooter(o.end(), set, context, nullptr, nullptr, nullptr, frame);
}

char* DoCSS(char* out, CGIHeadRec* head, const char* context) {
  // Held until the sheet is written, so a change to the user's file can't
  // free the text under this page.
  const OversTemplate sheet = OversGet(-1, 0);
  if (!sheet.text) {
    std::snprintf(ErrStr(), kErrSlotSize, "Couldn't get CSS in DoCSS!");
    return out;
  }
  CGIHeader(head, kResultOK, "text/css", std::max(sheet.date, PageModTime()), -1, nullptr);
  out[0] = '\0';
  return PutTemplate(out, sheet.text, 0, context, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     kFrameNoPopup, false);
}

void InstallMainPageHandlers() { DispatchSetHandler(kPageCSS, CSSPage); }
