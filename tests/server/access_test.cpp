// The access decision, the own-page check and the dispatcher's keyword and
// prefix reading, through real requests where the answer's status matters.
#include "server/access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text.h"
#include "config/config.h"
#include "page_fixture.h"

namespace qel_test {
namespace {

// Takes the place of a real page handler: it writes what the dispatcher decided about the request
// as plain text, so a test can read the decision from the answer's body. The returned pointer
// stands on the terminating NUL, just past the text.
char* Passed(PageCall& call) {
  std::string out = "passed set=" + std::to_string(call.set) + " admin=" + std::to_string(call.admin) +
                    " multi=" + std::to_string(call.multi) + " bound=" + std::to_string(call.bound) +
                    " rest=" + call.rest;
  std::strcpy(call.buffer, out.c_str());
  return call.buffer + out.size();
}

// Four pages get Passed as their handler, so a body that starts with "passed" proves the request
// got through the access decision. Other pages keep the handlers they had.
class AccessTest : public PageServer {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base class's one of the same name, and the framework calls only this
    // one, so the base set-up has to be called here by hand.
    PageServer::SetUpTestSuite();
    DispatchSetHandler(kPageConfig, Passed);
    DispatchSetHandler(kPageMenu, Passed);
    DispatchSetHandler(kPageMain, Passed);
    DispatchSetHandler(kPageProcess, Passed);
  }
  // Takes "name:pass" and returns a whole header line with its line end, ready to be handed to Get
  // as extra headers.
  static std::string Basic(const std::string& credentials) {
    char code[512];
    Base64Encode(code, credentials.c_str());
    return "Authorization: Basic " + std::string(code) + "\r\n";
  }
  // Sub-reports with logins: "name:pass" pairs, empty for none.
  static void Logins(const std::vector<std::string>& sets) {
    // Starts again with as many sub-reports as there are entries. Entry i becomes sub-report i +
    // 1, because index 0 holds the settings that belong to no single sub-report, such as AuthName.
    CFGReset(static_cast<int>(sets.size()));
    for (size_t i = 0; i < sets.size(); i++) {
      size_t colon = sets[i].find(':');
      // An entry without a colon leaves that sub-report with no login. ":only" does have one, at
      // position 0, so it sets an empty name and the password "only".
      if (colon == std::string::npos) continue;
      CFGSet("ReportName", static_cast<int>(i + 1), sets[i].substr(0, colon).c_str());
      CFGSet("ReportPass", static_cast<int>(i + 1), sets[i].substr(colon + 1).c_str());
    }
  }
};

TEST_F(AccessTest, AdministratorLogin) {
  CFGSet("AuthName", 0, "admin");
  CFGSet("AuthPass", 0, "s3cret");
  CFGSet("ReportName", 1, "site");
  CFGSet("ReportPass", 1, "sitepw");
  std::string reply = Get("/config");
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 401 Not Authorized");
  // The line ends on both sides pin this as one complete header line with nothing added to it.
  EXPECT_NE(reply.find("\r\nWWW-authenticate: basic realm=\"configuration\"\r\n"), std::string::npos) << reply;
  EXPECT_NE(Body(reply).find("<FONT size=7><b>Not Authorized!</b></FONT>"), std::string::npos);
  // The refusal must also show up in the access log with the same status.
  EXPECT_NE(AccessLine("/config").find("\" 401 "), std::string::npos);

  reply = Get("/config", Basic("admin:s3cret"));
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
  // The 17 characters end inside the word "admin", so this checks that the handler ran for set 1
  // and leaves the admin value to other tests.
  EXPECT_EQ(Body(reply).substr(0, 17), "passed set=1 admi") << reply;
  EXPECT_EQ(StatusLine(Get("/config", Basic("admin:wrong"))), "HTTP/1.0 401 Not Authorized");
  // The sub-report's login opens its reports, never the configuration.
  EXPECT_EQ(StatusLine(Get("/config", Basic("site:sitepw"))), "HTTP/1.0 401 Not Authorized");
  EXPECT_EQ(StatusLine(Get("/menu", Basic("site:sitepw"))), "HTTP/1.0 200 OK");
  // The realm depends on the page: the menu asks for a login to "reports", the configuration page
  // for one to "configuration".
  reply = Get("/menu");
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 401 Not Authorized");
  EXPECT_NE(reply.find("realm=\"reports\""), std::string::npos);
  // Open to all: art, robots, the unknown-request page.
  EXPECT_EQ(StatusLine(Get("/robots.txt")), "HTTP/1.0 200 OK");
  // A 404 without a login shows that an unknown request is answered as such and not met with a
  // login prompt.
  EXPECT_EQ(StatusLine(Get("/nosuch")), "HTTP/1.0 404 File Not Found");
  EXPECT_EQ(StatusLine(Get("/art/ball.gif")), "HTTP/1.0 200 OK");
}

// Requests through the test server come from loopback, so the remote client is tried by calling
// DecideAccess directly. Its last argument says whether the client is on this machine.
TEST_F(AccessTest, WithoutAnAdministratorLoginOnlyThisMachineConfigures) {
  Logins({"site:sitepw"});
  // A client elsewhere: no login at all can open the configuration.
  for (const char* pass : {"", "sitepw"}) {
    // An empty password goes with an empty name, so the two rounds are no login at all and the
    // sub-report's correct login.
    AccessDecision d = DecideAccess(kPageConfig, 1, true, false, pass[0] ? "site" : "", pass, false);
    EXPECT_FALSE(d.allowed) << pass;
    EXPECT_STREQ(d.realm, "configuration");
    EXPECT_FALSE(d.admin);
  }
  // The login refused above is valid for the menu, but it doesn't make its user an administrator.
  AccessDecision d = DecideAccess(kPageMenu, 1, true, false, "site", "sitepw", false);
  EXPECT_TRUE(d.allowed);
  EXPECT_FALSE(d.admin);
  // This machine is the administrator (the requests here come from loopback).
  d = DecideAccess(kPageConfig, 1, true, false, "", "", true);
  EXPECT_TRUE(d.allowed);
  EXPECT_TRUE(d.admin);
  EXPECT_EQ(StatusLine(Get("/config")), "HTTP/1.0 200 OK");
  // No logins at all: everyone reads the reports.
  CFGReset(1);
  EXPECT_TRUE(DecideAccess(kPageMenu, 1, true, false, "", "", false).allowed);
  // Having no logins opens the reports only; a page such as the tools stays closed to a client
  // elsewhere.
  EXPECT_FALSE(DecideAccess(kPageTools, 1, true, false, "", "", false).allowed);
}

// With set 0 the request names no sub-report, so DecideAccess looks for one whose login fits and
// returns its number in d.set.
TEST_F(AccessTest, LoginSearchBindsTheSubReport) {
  Logins({"a:pa", "b:pb", "b:pb"});
  CFGSet("ParSubList", 0, "0");
  AccessDecision d = DecideAccess(kPageMenu, 0, false, false, "b", "pb", false);
  EXPECT_TRUE(d.allowed);
  // Sub-reports 2 and 3 have the same login; the lower number wins.
  EXPECT_EQ(d.set, 2);
  EXPECT_TRUE(d.bound);
  EXPECT_FALSE(d.multi);
  CFGSet("ParSubList", 0, "1");
  d = DecideAccess(kPageMenu, 0, false, false, "b", "pb", false);
  EXPECT_EQ(d.set, 2);
  EXPECT_TRUE(d.multi);
  // SubList lifts the binding, yet the search result stays: set is still 2 while bound turns
  // false.
  CFGSet("SubList", 0, "1");
  d = DecideAccess(kPageMenu, 0, false, false, "b", "pb", false);
  EXPECT_EQ(d.set, 2);
  EXPECT_FALSE(d.bound);
  // No sub-report accepts: MAIN stays open when sub-report 1's login
  // matches, which here it does not.
  EXPECT_FALSE(DecideAccess(kPageMain, 0, false, false, "x", "y", false).allowed);
  // A sub-report named by the request is not swapped for one that fits the login: a:pa belongs to
  // 1, so it is refused for 2 and accepted for 1.
  EXPECT_FALSE(DecideAccess(kPageMenu, 2, true, true, "a", "pa", false).allowed);
  EXPECT_TRUE(DecideAccess(kPageMenu, 1, true, true, "a", "pa", false).allowed);
  // A password-only sub-report accepts any name with its password.
  Logins({"a:pa", ":only"});
  // The search passes sub-report 1, whose name and password both differ, and stops at 2, where the
  // name is not compared.
  d = DecideAccess(kPageMenu, 0, false, false, "whoever", "only", false);
  EXPECT_TRUE(d.allowed);
  EXPECT_EQ(d.set, 2);
}

// No logins are set and the requests are local, hence admin=1 throughout. A prefix selects a
// sub-report by number or by its SetKey after "~" or "."; an unknown key gives set 0 and no error.
// Keywords ignore case and may run straight into a digit, so "/menu2" is the menu with rest "2",
// but "/menu-x" is unknown. Error texts leave out the prefix and show the decoded request with its
// markup escaped.
TEST_F(AccessTest, PrefixAndKeyword) {
  Logins({"", "", ""});
  CFGSet("SetKey", 2, "shop");
  struct Case {
    const char* uri;
    const char* body;  // what MENU was handed, or the start of the error
  } cases[] = {
      {.uri = "/2/menu/x", .body = "passed set=2 admin=1 multi=0 bound=1 rest=x"},
      {.uri = "/~shop/MENU", .body = "passed set=2 admin=1 multi=0 bound=1 rest="},
      {.uri = "/.shop/Menu/", .body = "passed set=2 admin=1 multi=0 bound=1 rest="},
      {.uri = "/~nokey/menu", .body = "passed set=0 admin=1 multi=0 bound=0 rest="},
      {.uri = "/menu2", .body = "passed set=0 admin=1 multi=0 bound=0 rest=2"},
      {.uri = "/", .body = "passed set=0 admin=1 multi=0 bound=0 rest="},
      {.uri = "/menu-x", .body = "Unknown request &#39;menu-x&#39;."},
      {.uri = "/3/report/", .body = "Unknown request &#39;report/&#39;."},
      {.uri = "/%3Cb%3E", .body = "Unknown request &#39;&#60;b&#62;&#39;."},
  };
  for (const Case& c : cases) {
    // The expected text is searched for inside the body because an error message is only part of
    // its page.
    std::string body = Body(Get(c.uri));
    EXPECT_NE(body.find(c.body), std::string::npos) << c.uri << ": " << body;
  }
}

// The notice replaces the page's own output but keeps status 200, and it applies only to the
// sub-report that is switched off: number 1 still reaches its handler.
TEST_F(AccessTest, SwitchedOffSubReportShowsTheNotice) {
  Logins({"", ""});
  CFGSet("SiteDisable", 2, "1");
  std::string reply = Get("/2/menu");
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
  EXPECT_NE(Body(reply).find("Reports are disabled!"), std::string::npos) << reply;
  EXPECT_EQ(Body(Get("/1/menu")).substr(0, 12), "passed set=1");
}

// These local requests need no login, so a 403 here comes from the own-page check; a missing login
// would give 401.
TEST_F(AccessTest, StateChangesNeedOurOwnPage) {
  std::string own = "localhost:" + std::to_string(port_);
  EXPECT_EQ(StatusLine(Get("/process")), "HTTP/1.0 403 Forbidden");
  // The Referer's host and port equal the Host header, which marks the request as coming from one
  // of the server's own pages.
  EXPECT_EQ(StatusLine(Get("/process", "Host: " + own + "\r\nReferer: http://" + own + "/menu\r\n")),
            "HTTP/1.0 200 OK");
  EXPECT_EQ(StatusLine(Get("/process", "Host: " + own + "\r\nReferer: http://other.example/\r\n")),
            "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(StatusLine(Get("/config")), "HTTP/1.0 200 OK");  // looking changes nothing
}

TEST(OwnPageTest, OriginAndRefererForms) {
  // Only GetAux matters to this test; the other overrides return fixed values to complete the
  // interface. Both pointers must be set before use, and null stands for a header that was not
  // sent.
  struct FakeRequest : ServerRequest {
    const char* origin;
    const char* referer;
    unsigned char IsOK() override { return 1; }
    uint32_t GetIP() override { return 0; }
    const char* GetURI() override { return "/"; }
    uint32_t GetIfModDate() override { return 0; }
    const char* GetAux(const char* name, int) override {
      return std::strcmp(name, "Origin") == 0 ? origin : std::strcmp(name, "Referer") == 0 ? referer : nullptr;
    }
    long GetDataSize() override { return 0; }
    unsigned char GetData(Writer&) override { return 1; }
    unsigned char WriteHeader(unsigned char, const char*, long, unsigned long, const char*) override { return 1; }
    unsigned char WriteData(const void*, long) override { return 1; }
    void Abort() override {}
  };
  // Host names compare without regard to case, and a missing port counts as 80 for http, so
  // "host.example" equals "host.example:80". For https without a port that match fails. Origin
  // decides when both headers are present, even if the Referer would fit. A user name in the
  // address, a scheme like ftp, or no header at all means refusal.
  struct Case {
    const char* origin;
    const char* referer;
    const char* own;
    bool ok;
  } cases[] = {
      {.origin = "http://Host.Example:9000", .referer = nullptr, .own = "host.example:9000", .ok = true},
      {.origin = "http://host.example", .referer = nullptr, .own = "host.example:80", .ok = true},
      {.origin = "http://host.example", .referer = nullptr, .own = "host.example", .ok = true},
      {.origin = nullptr, .referer = "http://host.example:9000/config?x", .own = "host.example:9000", .ok = true},
      {.origin = "http://evil.example", .referer = "http://host.example:9000/", .own = "host.example:9000", .ok = false},
      {.origin = "https://host.example:9000", .referer = nullptr, .own = "host.example:9000", .ok = true},
      {.origin = "https://host.example", .referer = nullptr, .own = "host.example", .ok = false},
      {.origin = nullptr, .referer = "http://user@host.example:9000/", .own = "host.example:9000", .ok = false},
      {.origin = nullptr, .referer = "ftp://host.example:9000/", .own = "host.example:9000", .ok = false},
      {.origin = nullptr, .referer = nullptr, .own = "host.example:9000", .ok = false},
      {.origin = "http://[::1]:9000", .referer = nullptr, .own = "[::1]:9000", .ok = true},
  };
  for (const Case& c : cases) {
    FakeRequest r;
    r.origin = c.origin;
    r.referer = c.referer;
    EXPECT_EQ(FromOwnPage(&r, c.own), c.ok) << (c.origin ? c.origin : "-") << " " << (c.referer ? c.referer : "-");
  }
}

}  // namespace
}  // namespace qel_test
