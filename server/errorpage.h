// The error page that replaces a page when its handler queued messages, and
// the redirect answer.
#pragma once

#include "common/webutil.h"

// Writes the error page of this request's queued messages at out (emptied
// first) inside the page frame titled "Error" (no drop-down), each message
// HTML-escaped with a leading "404:" or "200:" cut off. The result type is not
// found when any message began with "404:", else internal error when any had
// neither prefix, else OK; the page is dated 1 January 1980. The queue is left
// as it is. REQUIRES: out lies in a bound page buffer (PageBufferScope).
// Returns the end of the page.
char* ErrorPage(char* out, CGIHeadRec* header, const char* context);

// Answers with a redirect to "http://" + servedBase + the sub-report part of
// `set` + path: result type 3 with the target URL as the page, which the
// request layer sends as the Location. Control bytes (CR and LF among them)
// never reach the target. Returns the end.
char* DoRedirect(char* out, CGIHeadRec* header, int set, const char* path, const char* servedBase);
