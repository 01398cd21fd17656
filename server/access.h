// Access control of the page dispatcher: the two login realms and the check
// that a request which changes state comes from one of our own pages.
//
// Realms: the configuration pages need the administrator login (AuthName
// and AuthPass); while none is set they answer only clients on this machine,
// since anyone who can reach the port could otherwise change the settings.
// A sub-report's login (ReportName and ReportPass) opens that sub-report's
// reports and never the configuration.
#pragma once

#include "server/dispatch.h"

// The outcome of the access decision for one request.
struct AccessDecision {
  bool allowed;       // the handler may run
  const char* realm;  // when refused: "configuration" or "reports"
  bool admin;         // the credentials satisfy the administrator login
  bool multi;         // the login found also opens a later sub-report
  int set;            // the sub-report, as the login search may have chosen it
  bool bound;         // the request is bound to that sub-report
};

// Decides for a keyword and the sub-report the URL named (`set`, `bound`,
// whether a number was given) with the request's credentials; `loopback` is
// true for a client on this machine.
AccessDecision DecideAccess(PageKeyword keyword, int set, bool bound, bool number_given,
                            const char* userName, const char* password, bool loopback);

// Keywords of the configuration realm (CONFIG to GREP, and SELECT while
// SubList is off).
bool NeedsAdminLogin(PageKeyword keyword);
// Keywords whose requests change settings, start runs or run tools.
bool ChangesState(PageKeyword keyword);

// True when the request's Origin header, or without one its Referer, is an
// http or https URL whose host and port are `own` ("host" or "host:port" as
// the browser addressed us; no port means 80).
bool FromOwnPage(ServerRequest* request, const char* own);

// The pages of a refusal: "Not Authorized!" (result type 5 with the realm's
// WWW-authenticate line) and "Forbidden!" (result type 8). Return the end.
char* NotAuthorizedPage(char* buffer, CGIHeadRec* header, const char* realm);
char* ForbiddenPage(char* buffer, CGIHeadRec* header);
