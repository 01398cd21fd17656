// The result pages of the tools that send the e-mail reports and write the
// static copy on demand.
#include "server/reptabs.h"

#include "common/dates.h"
#include "common/errqueue.h"
#include "common/pool.h"
#include "config/config.h"
#include "database/holder.h"
#include "process/runhooks.h"
#include "server/frame.h"
#include "server/namekeys.h"
#include "server/pageout.h"
#include "server/request.h"
#include "server/upcalls.h"

namespace {

constexpr int kToolsTab = 510;  // the catalogue entry of the Tools page

// Runs the e-mail reports or the static copy for the set and writes the
// result page; a busy database gives the busy page instead.
char* RunTool(char* out, CGIHeadRec* header, int set, const char* context, bool email) {
  void* pool = nullptr;
  StringTable* st = nullptr;
  DataTable* dt = nullptr;
  if (const char* busy = LoadDatabase(&pool, &st, &dt)) return ChkProcess(out, header, busy, set, nullptr, context);
  Set_ST(dt, st);
  void* work = MPNew();
  char* buffer = static_cast<char*>(MPAlloc(work, kResponseBufferSize));
  buffer[0] = '\0';
  const RunHooks& hooks = GetRunHooks();
  if (email) {
    if (!hooks.send_email)
      ErrPrintf("E-mail reports are not available yet.");
    else if (const char* failed = hooks.send_email(pool, st, dt, buffer, set, 0))
      ErrPrintf("%s", failed);
  } else {
    if (!hooks.write_reports)
      ErrPrintf("Report writing is not available yet.");
    else
      hooks.write_reports(pool, st, dt, buffer, set, 0);
  }
  UnloadDatabase(pool, st, dt);
  MPDelete(work);

  CGIHeader(header, kResultOK, "text/html; charset=utf-8", GetGMTNow(), -1, nullptr);
  char* end = PutHeader(out, set, email ? "EMail Sent" : "Static Reports Written", nullptr, context, nullptr,
                        nullptr, nullptr, nullptr, nullptr, kFrameConfig);
  end = PutRepTabs(end, kToolsTab, "Tools", set, true, true, true, true, context);
  PageOut o(end);
  o.Raw("<table width=460><tr><td align=center>\n"
        "<SPAN class=title>Complete</SPAN>\n"
        "</td></tr><tr><td align=center height=200><span class=warn>\n\n")
      .Raw(email ? "EMail has been sent" : "Static HTML reports have been written");
  if (set) o.Raw(" for ").Text(CFGStr(cfg::SiteName, set)).RawF(" (#%d)", set);
  o.Raw("!</span></td></tr></table>\n\n<HR width=480>\n");
  return PutFooter(o.end(), set, context, nullptr, nullptr, nullptr, kFrameConfig);
}

}  // namespace

char* DoEMail(char* out, CGIHeadRec* header, int set, const char* context) {
  return RunTool(out, header, set, context, true);
}

char* DoStatic(char* out, CGIHeadRec* header, int set, const char* context) {
  return RunTool(out, header, set, context, false);
}
