// The error page: its status from the queued messages, every message escaped
// inside the page frame; and the redirect answer, whose target never carries a
// control byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/dates.h"
#include "common/errqueue.h"
#include "config/config.h"
#include "page_fixture.h"
#include "server/errorpage.h"
#include "server/pageout.h"

namespace {

using qel_test::Body;
using qel_test::PageServer;
using qel_test::StatusLine;

// Calls ErrorPage and DoRedirect directly, without a server. Messages go into the fixture's own
// queue through ErrPrintf, the page is written into page_, and the status, date and length are
// read back from header_ with CGIGetHeader.
class ErrorPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration outlives a single test, so it is reset both here and in TearDown;
    // RedirectTargets, for one, changes it.
    CFGReset(1);
    CGISetDefault(&header_);
  }
  void TearDown() override { CFGReset(1); }

  // Empties the queue, queues the messages in order and returns the page built from them, so one
  // test can call it repeatedly.
  std::string Page(const std::vector<std::string>& messages) {
    ErrReset();
    // The "%s" keeps a percent sign in a message from being read as a format directive.
    for (const std::string& m : messages) ErrPrintf("%s", m.c_str());
    // Stale text in the buffer shows whether ErrorPage starts the page afresh or appends to what a
    // handler had already written.
    std::strcpy(page_.data(), "left over from the handler");
    char* end = ErrorPage(page_.data(), &header_, "host:8080/");
    // The returned pointer must stand on the terminating zero, since callers can take the length
    // from it.
    EXPECT_EQ(end, page_.data() + std::strlen(page_.data()));
    return page_.data();
  }
  unsigned char Type() const {
    unsigned char type;
    CGIGetHeader(&header_, &type, nullptr, nullptr, nullptr, nullptr);
    return type;
  }

  // Members are built in this order and destroyed in reverse, so the queue has to precede the
  // scope that holds its address.
  ErrQueue queue_;
  ErrQueueScope queue_scope_{&queue_};
  // The scope below keeps this vector's address and size; the vector must come first and must not
  // be resized while the scope lives.
  std::vector<char> page_ = std::vector<char>(kResponseBufferSize);
  PageBufferScope scope_{page_.data(), page_.size()};
  CGIHeadRec header_{};
};

// A 404 prefix decides the status wherever its message stands in the queue. A 200 prefix holds
// only while no unprefixed message is queued: "200:Notice." with a plain message after it is an
// error. The recognised prefixes are stripped from the shown text, whereas "500:x" is shown whole.
TEST_F(ErrorPageTest, StatusFollowsTheMessagesPrefixes) {
  struct Case {
    std::vector<std::string> messages;
    unsigned char type;
    std::string shown;  // the messages as the page lists them
  };
  const Case cases[] = {
      {.messages = {"404:Unknown request 'x'.", "Plain trouble!"},
       .type = kResultNotFound,
       .shown = "Unknown request &#39;x&#39;.<P>\nPlain trouble!<P>\n"},
      {.messages = {"Plain trouble!", "404:Unknown report 'ZZ'."},
       .type = kResultNotFound,
       .shown = "Plain trouble!<P>\nUnknown report &#39;ZZ&#39;.<P>\n"},
      {.messages = {"200:Reports are disabled!"}, .type = kResultOK, .shown = "Reports are disabled!<P>\n"},
      {.messages = {"200:Notice.", "Invalid argument to report!"},
       .type = kResultError,
       .shown = "Notice.<P>\nInvalid argument to report!<P>\n"},
      {.messages = {"Invalid argument to report!"}, .type = kResultError, .shown = "Invalid argument to report!<P>\n"},
      // Only a leading prefix counts, and only these two.
      {.messages = {"500:x", "a 404:b"}, .type = kResultError, .shown = "500:x<P>\na 404:b<P>\n"},
  };
  for (const Case& c : cases) {
    const std::string page = Page(c.messages);
    EXPECT_EQ(Type(), c.type) << c.messages[0];
    const std::string lead = "<span class=warn>\n\n";
    const size_t at = page.find(lead);
    // Without this stop, npos plus the length of the lead would wrap round and the comparison
    // below would look near the start of the page.
    ASSERT_NE(at, std::string::npos) << page;
    EXPECT_EQ(page.substr(at + lead.size(), c.shown.size()), c.shown) << c.messages[0];
    EXPECT_EQ(page.find("left over"), std::string::npos);
  }
}

TEST_F(ErrorPageTest, FramedPageDatedNineteenEighty) {
  const std::string page = Page({"404:Unknown request 'x'."});
  // Searching backwards from position 0 can match only at the start, so this tests that the page
  // begins with the doctype.
  EXPECT_EQ(page.rfind("<!DOCTYPE HTML PUBLIC", 0), 0u) << page.substr(0, 80);
  EXPECT_NE(page.find("<TITLE>Error</TITLE>"), std::string::npos);
  // Frame number 14: no report drop-down.
  EXPECT_EQ(page.find("<select"), std::string::npos);
  // The search is case-sensitive, hence the second spelling.
  EXPECT_EQ(page.find("<SELECT"), std::string::npos);
  const std::string body = "<table width=460><tr><td align=center>\n<SPAN class=title>Error</SPAN>\n"
                           "</td></tr><tr><td align=center height=200><span class=warn>\n\n"
                           "Unknown request &#39;x&#39;.<P>\n</span></td></tr></table>\n\n<HR width=480>\n";
  EXPECT_NE(page.find(body), std::string::npos) << page;
  EXPECT_NE(page.find("</html>"), std::string::npos);
  uint32_t expected = 0;
  // The expected time comes from ParseDate, so the test need not spell out 1980 in seconds.
  ASSERT_TRUE(ParseDate("1/1/80", &expected));
  unsigned long date = 0;
  const char* mime = nullptr;
  CGIGetHeader(&header_, nullptr, &mime, &date, nullptr, nullptr);
  EXPECT_EQ(date, expected);
  EXPECT_STREQ(mime, "text/html; charset=utf-8");
}

TEST_F(ErrorPageTest, EveryMessageIsEscaped) {
  // The control byte is best left last: a hex escape swallows hex digits that follow it, which
  // would change the byte.
  const std::string hostile = "<script>alert(1)</script>\"'&\x01";
  // The same text is sent with and without a prefix, so stripping the prefix must not bypass the
  // escaping.
  const std::string page = Page({"404:" + hostile, hostile});
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // Each special character becomes its decimal code, for example 60 for the opening angle bracket
  // and 1 for the control byte.
  const std::string escaped = "&#60;script&#62;alert(1)&#60;/script&#62;&#34;&#39;&#38;&#1;";
  EXPECT_NE(page.find(escaped + "<P>\n" + escaped + "<P>\n"), std::string::npos) << page;
}

TEST_F(ErrorPageTest, SixMessagesAtMostTheNewestKept) {
  std::vector<std::string> messages;
  for (int i = 0; i < 8; i++) messages.push_back("Message " + std::to_string(i) + ".");
  const std::string page = Page(messages);
  // Eight messages, 0 to 7, go in and six stay, so 1 is the newest one dropped and 2 the oldest
  // one kept.
  EXPECT_EQ(page.find("Message 1."), std::string::npos);
  for (int i = 2; i < 8; i++) EXPECT_NE(page.find("Message " + std::to_string(i) + ".<P>"), std::string::npos) << i;
}

TEST_F(ErrorPageTest, RedirectTargets) {
  CFGReset(3);
  // Only set 2 gets a key. Its address therefore has "~shop/" after the base, set 3 falls back to
  // its number as "3/", and set 0 adds nothing.
  ASSERT_TRUE(CFGSet("SetKey", 2, "shop"));
  struct Case {
    int set;
    const char* path;
    const char* base;
    const char* target;
  };
  const Case cases[] = {
      {.set = 0, .path = "docs/", .base = "localhost:9000/", .target = "http://localhost:9000/docs/"},
      {.set = 2, .path = "custom/", .base = "localhost:9000/", .target = "http://localhost:9000/~shop/custom/"},
      {.set = 3, .path = "docs/tutorial/", .base = "h/", .target = "http://h/3/docs/tutorial/"},
      // Whatever reached the base, no line break or other control byte gets through.
      {.set = 0, .path = "docs/\r\n", .base = "h\r\nSet-Cookie: a=b\r\n/", .target = "http://hSet-Cookie: a=b/docs/"},
  };
  for (const Case& c : cases) {
    // A clean header for each case keeps the type and length of the case before from satisfying
    // the checks.
    CGISetDefault(&header_);
    char* end = DoRedirect(page_.data(), &header_, c.set, c.path, c.base);
    EXPECT_STREQ(page_.data(), c.target);
    unsigned char type;
    long length;
    CGIGetHeader(&header_, &type, nullptr, nullptr, &length, nullptr);
    EXPECT_EQ(type, kResultMoved);
    // The stored length must count the target without its terminating zero, and after control
    // bytes are removed, not before.
    EXPECT_EQ(length, end - page_.data());
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(c.target));
  }
}

using ErrorPageServer = PageServer;

// Goes through a real request: %3C and %3E are decoded to angle brackets first, and the error page
// must then escape them again when it quotes the keyword.
TEST_F(ErrorPageServer, UnknownKeywordIsAFramedNotFoundPage) {
  const std::string reply = Get("/no%3Cb%3Ehere");
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 404 File Not Found");
  const std::string body = Body(reply);
  EXPECT_NE(body.find("<TITLE>Error</TITLE>"), std::string::npos);
  EXPECT_NE(body.find("Unknown request &#39;no&#60;b&#62;here&#39;.<P>\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("<b>"), std::string::npos);
}

}  // namespace
