// The busy page: its refresh to the page asked for, the page without one, a
// status that is a message instead of a page, and a return URL from a
// request that tries to break out of the refresh line.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/errqueue.h"
#include "common/webutil.h"
#include "config/config.h"
#include "server/pageout.h"
#include "server/request.h"
#include "server/upcalls.h"
#include "tests/pool_environment.h"

namespace {

class BusyPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CFGReset(1);
    ErrReset();
    page_.assign(kResponseBufferSize, '\0');
    CGISetDefault(&head_);
  }
  std::string Busy(const char* status, const char* returnURL, const char* context = "host:8080/", int set = 1) {
    PageBufferScope bound(page_.data(), page_.size());
    page_[0] = '\0';
    std::vector<char> url(returnURL ? std::strlen(returnURL) + 1 : 1);
    if (returnURL) std::strcpy(url.data(), returnURL);
    char* end = ChkProcess(page_.data(), &head_, status, set, returnURL ? url.data() : nullptr, context);
    return std::string(page_.data(), end - page_.data());
  }
  std::vector<char> page_;
  CGIHeadRec head_{};
};

TEST_F(BusyPageTest, RefreshesToTheReturnURLAfterFifteenSeconds) {
  const std::string page = Busy("Unable to acquire database access, please try again in a moment!",
                                "report/10?P=11&S=abc");
  EXPECT_NE(page.find("<META HTTP-EQUIV=\"Refresh\" CONTENT=\"15; URL=/report/10?P=11&#38;S=abc\">\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<H2>Processing . . .</H2><P>\n\nUnable to acquire database access, please try again in a "
                      "moment!<P>\n\n"),
            std::string::npos);
  EXPECT_NE(page.find("<TITLE>Processing</TITLE>"), std::string::npos);
  EXPECT_NE(page.find("</html>"), std::string::npos);  // the footer
  unsigned char type = 0;
  unsigned long date = 0;
  const char* mime = nullptr;
  CGIGetHeader(&head_, &type, &mime, &date, nullptr, nullptr);
  EXPECT_EQ(type, kResultOK);
  EXPECT_STREQ(mime, "text/html; charset=utf-8");
  const long hour_ago = static_cast<long>(std::time(nullptr)) - 3600;
  EXPECT_NEAR(static_cast<double>(date), static_cast<double>(hour_ago), 5.0);
  EXPECT_EQ(ErrCount(), 0);
}

TEST_F(BusyPageTest, WithoutStatusOrReturnURLThereIsNoRefresh) {
  std::string page = Busy(nullptr, "report/10");
  EXPECT_EQ(page.find("Refresh"), std::string::npos);
  EXPECT_NE(page.find("<H2>Processing Complete!</H2><P>\n\n"), std::string::npos);
  page = Busy("Crunching", nullptr);
  EXPECT_EQ(page.find("Refresh"), std::string::npos);
  EXPECT_NE(page.find("<H2>Processing . . .</H2><P>\n\nCrunching<P>\n\n"), std::string::npos);
}

TEST_F(BusyPageTest, AStatusWithAnUnderscoreIsQueuedInsteadOfAPage) {
  EXPECT_EQ(Busy("_Sub-report 3 is not available!", "report/10"), "");
  ASSERT_EQ(ErrCount(), 1);
  EXPECT_STREQ(ErrGet(0), "Sub-report 3 is not available!");
}

// The return URL comes from the request: it must neither end the attribute
// nor bring in a frame macro, and the status text is escaped too.
TEST_F(BusyPageTest, AHostileReturnURLStaysInsideTheRefreshLine) {
  const std::string page =
      Busy("<b>busy</b>", "report/_A\"><script>x()</script>?Q=%%%admin%zz &P=\"1\"");
  const size_t at = page.find("URL=/");
  ASSERT_NE(at, std::string::npos);
  const std::string line = page.substr(at, page.find('\n', at) - at);
  EXPECT_EQ(line, "URL=/report/_A%22%3E%3Cscript%3Ex()%3C/script%3E?Q=%25%25%admin%25zz%20&#38;P=%221%22\">")
      << line;
  EXPECT_EQ(page.find("%%%"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("&#60;b&#62;busy&#60;/b&#62;<P>"), std::string::npos);
}

// In the text forms the frame writes nothing, but the page still says why.
TEST_F(BusyPageTest, TextContextWritesOnlyTheMessage) {
  const std::string page = Busy("Crunching", "reptext/10", "@");
  EXPECT_EQ(page.find("<HTML"), std::string::npos);
  EXPECT_NE(page.find("Crunching"), std::string::npos);
}

}  // namespace
