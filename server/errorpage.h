// The error page that replaces a page when its handler queued messages, and
// the redirect answer. The full page frame comes with the page kit; until
// then the error page is a plain page of the same messages and statuses.
#pragma once

#include "common/webutil.h"

// Writes the page of this request's queued messages at out (emptied first),
// each HTML-escaped with a leading "404:" or "200:" cut off. The result type is
// not found when any message began with "404:", else internal error when any
// had neither prefix, else OK. Returns the end of the page.
char* ErrorPage(char* out, CGIHeadRec* header, const char* context);

// Answers with a redirect to "http://" + servedBase + the sub-report part of
// `set` + path: result type 3 with the target URL as the page. Returns the end.
char* DoRedirect(char* out, CGIHeadRec* header, int set, const char* path, const char* servedBase);
