/*
 * Decides who may have which page, from the configured administrator and sub-report logins, and
 * builds the two refusal pages. DecideAccess tries the administrator login first, then the login
 * of the requested sub-report, or searches the sub-reports when none was requested. Its result
 * carries the realm of a refusal, which NotAuthorizedPage turns into the matching login prompt.
 * Separately, FromOwnPage compares the page a request came from with this server's own address. No
 * state is kept here: each decision reads the configuration afresh.
 */
#include "server/access.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "config/config.h"

namespace {

bool Empty(int key, int set) { return CFGStr(key, set)[0] == '\0'; }

// A configured name matches when it is empty or equals the user exactly.
bool NameMatches(int key, int set, const char* user) {
  const char* wanted = CFGStr(key, set);
  return wanted[0] == '\0' || std::strcmp(wanted, user) == 0;
}

// A configured password matches when it is empty or the given one hashes to it.
bool PassMatches(int key, int set, const char* password) {
  return Empty(key, set) || CFGCheckPass(key, set, password);
}

// A sub-report with neither name nor password accepts any login here, whereas SearchAccepts leaves
// that case to its caller.
bool ReportLoginMatches(int set, const char* user, const char* password) {
  return NameMatches(cfg::ReportName, set, user) && PassMatches(cfg::ReportPass, set, password);
}

// Pages that may be had without choosing a sub-report.
bool OpenWithoutSet(PageKeyword keyword, bool number_given) {
  // With SubList off only these two pages are open; the rest below need it on.
  if (keyword == kPageMain || keyword == kPageIndex) return true;
  if (!CFGLong(cfg::SubList, 0)) return false;
  if (keyword == kPageSelect) return true;
  return (keyword == kPageMenu || keyword == kPageOverview) && !number_given;
}

// Whether sub-report `set` accepts the credentials in the login search.
bool SearchAccepts(int set, const char* user, const char* password, bool open_counts) {
  bool no_name = Empty(cfg::ReportName, set);
  bool no_pass = Empty(cfg::ReportPass, set);
  if (no_name && no_pass) return open_counts;
  // With only a password configured, the user name given is ignored.
  if (!no_name) return std::strcmp(CFGStr(cfg::ReportName, set), user) == 0 &&
                       PassMatches(cfg::ReportPass, set, password);
  return CFGCheckPass(cfg::ReportPass, set, password);
}

// Works on a copy, so the set and flags decided so far stay in the refusal.
AccessDecision Refuse(AccessDecision d, const char* realm) {
  d.allowed = false;
  d.realm = realm;
  return d;
}

// The authority of an http or https URL with its port made explicit, lower
// case, into out; false for any other text.
bool Authority(const char* url, char* out, size_t size) {
  const char* rest;
  const char* default_port;
  if (strncasecmp(url, "http://", 7) == 0) {
    rest = url + 7;
    default_port = ":80";
  } else if (strncasecmp(url, "https://", 8) == 0) {
    rest = url + 8;
    default_port = ":443";
  } else {
    return false;
  }
  size_t n = std::strcspn(rest, "/?#");
  // The 8 spare bytes leave room for the longest port added below, ":443", and the NUL. An '@'
  // would put user text before the host, so such a URL is refused.
  if (n == 0 || n + 8 >= size || std::memchr(rest, '@', n)) return false;
  std::memcpy(out, rest, n);
  out[n] = '\0';
  // A bracketed address holds colons of its own: the port follows the ']'.
  const char* after = out[0] == '[' ? std::strchr(out, ']') : out;
  if (!after || !std::strchr(after, ':')) std::strcat(out, default_port);
  lowcase(out);
  return true;
}

}  // namespace

bool NeedsAdminLogin(PageKeyword keyword) {
  // A range test: it relies on the order of the PageKeyword values from kPageConfig to kPageGrep.
  if (keyword >= kPageConfig && keyword <= kPageGrep) return true;
  return keyword == kPageSelect && !CFGLong(cfg::SubList, 0);
}

// A keyword not listed counts as changing nothing, so a new page that writes must be added here.
bool ChangesState(PageKeyword keyword) {
  switch (keyword) {
    case kPageUpdate:
    case kPageDefine:
    case kPageUndefine:
    case kPageListUp:
    case kPageListDel:
    case kPageAutoSet:
    case kPageAutoMake:
    case kPageRestore:
    case kPageConfAction:
    case kPageProcess:
    case kPageDoTool:
      return true;
    default:
      return false;
  }
}

AccessDecision DecideAccess(PageKeyword keyword, int set, bool bound, bool number_given,
                            const char* user, const char* password, bool loopback) {
  AccessDecision d{true, nullptr, false, false, set, bound};
  // No administrator login means no one has been given the configuration:
  // only this machine has it then, and a sub-report's login never stands in.
  if (!Empty(cfg::AuthName, 0) || !Empty(cfg::AuthPass, 0))
    d.admin = NameMatches(cfg::AuthName, 0, user) && PassMatches(cfg::AuthPass, 0, password);
  else
    d.admin = loopback;

  // Tested after d.admin is set, so even these pages report whether the user is the administrator.
  if (keyword == kPageArt || keyword == kPageFavicon || keyword == kPageRobots ||
      keyword == kPageCSS || keyword == kPageUnknown || d.admin)
    return d;
  if (NeedsAdminLogin(keyword)) return Refuse(d, "configuration");

  int sets = CFGNumSets();
  bool open = OpenWithoutSet(keyword, number_given);
  if (set != 0) {
    if (set <= sets) return ReportLoginMatches(set, user, password) ? d : Refuse(d, "reports");
    // A number above the last sub-report falls back to the login of sub-report 1, and only for
    // open pages.
    return open && ReportLoginMatches(1, user, password) ? d : Refuse(d, "reports");
  }
  bool sub_list = CFGLong(cfg::SubList, 0) != 0;
  // The lowest-numbered sub-report whose login matches wins.
  for (int s = 1; s <= sets; s++) {
    if (Empty(cfg::ReportName, s) && Empty(cfg::ReportPass, s)) continue;
    if (!SearchAccepts(s, user, password, false)) continue;
    d.set = s;
    d.bound = !sub_list;
    // Looks for one more sub-report this user could see. Ones without a login count here: if 1
    // matches, 2 has another login and 3 has none, 3 sets multi.
    if (!sub_list && CFGLong(cfg::ParSubList, 0))
      for (int later = s + 1; later <= sets && !d.multi; later++)
        d.multi = SearchAccepts(later, user, password, true);
    return d;
  }
  // When sub-report 1 has a login, the search has already rejected it, so this lets through only
  // open pages while sub-report 1 has none; d.set stays 0.
  return open && ReportLoginMatches(1, user, password) ? d : Refuse(d, "reports");
}

bool FromOwnPage(ServerRequest* request, const char* own) {
  // Origin is preferred and Referer used only in its absence. With neither, or with an Origin of
  // "null", which Authority rejects, the answer is false.
  const char* source = request->GetAux("Origin", 0);
  if (!source) source = request->GetAux("Referer", 0);
  if (!source) return false;
  char theirs[300], own_url[300], ours[300];
  if (!Authority(source, theirs, sizeof theirs)) return false;
  std::snprintf(own_url, sizeof own_url, "http://%s", own);
  if (!Authority(own_url, ours, sizeof ours)) return false;
  return std::strcmp(theirs, ours) == 0;
}

// Writes the page into buffer, which must have room for all of it, and returns the address of its
// terminating NUL; the length n goes into the header.
char* NotAuthorizedPage(char* buffer, CGIHeadRec* header, const char* realm) {
  int n = std::sprintf(buffer,
                       "<HTML><HEAD><TITLE>Not Authorized!</TITLE></HEAD>\n"
                       "<BODY bgcolor=\"%s\"><CENTER>\n"
                       "<table width=460><tr><td align=center height=200>\n"
                       "<FONT size=7><b>Not Authorized!</b></FONT>\n"
                       "</td></tr></table></CENTER></BODY></HTML>\n",
                       CFGDefStr(cfg::BackColor));
  const char* extra = std::strcmp(realm, "configuration") == 0
                          ? "WWW-authenticate: basic realm=\"configuration\"\r\n"
                          : "WWW-authenticate: basic realm=\"reports\"\r\n";
  CGIHeader(header, kResultNotAuthorized, nullptr, 0, n, extra);
  return buffer + n;
}

char* ForbiddenPage(char* buffer, CGIHeadRec* header) {
  int n = std::sprintf(buffer,
                       "<HTML><HEAD><TITLE>Forbidden!</TITLE></HEAD>\n"
                       "<BODY bgcolor=\"%s\"><CENTER>\n"
                       "<table width=460><tr><td align=center height=200>\n"
                       "<FONT size=7><b>Forbidden!</b></FONT>\n"
                       "<P>Changes are taken only from this server's own pages.\n"
                       "</td></tr></table></CENTER></BODY></HTML>\n",
                       CFGDefStr(cfg::BackColor));
  // No login challenge is passed, unlike in NotAuthorizedPage, so the browser does not ask for a
  // password.
  CGIHeader(header, kResultForbidden, nullptr, 0, n, nullptr);
  return buffer + n;
}
