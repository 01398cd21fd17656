// Failed referrers by domain on a served report page: a server in this
// program over a database that "-Process" made from a log of failed requests
// referred from three sites. The rows are of the pair type but hold no pair
// records, so every row counts into the totals and into the cumulative share.
#include <gtest/gtest.h>

#include <string>

#include "report_server.h"

namespace qel_test {
namespace {

class FailedRefPageTest : public ReportServer {
 protected:
  static void SetUpTestSuite() {
    std::string log;
    int second = 0;
    const struct {
      const char* site;
      int failures;
    } sites[] = {{"www.alpha.com", 3}, {"www.beta.com", 5}, {"www.gamma.com", 4}};
    for (int i = 0; i < 20; i++) log += CombinedLine("10.2.0.1", 36000 + second++, "/index.html", 200, 300, "-");
    for (const auto& s : sites)
      for (int i = 0; i < s.failures; i++)
        log += CombinedLine("10.2.0." + std::to_string(i + 2), 36000 + second++,
                            "/gone" + std::to_string(i) + ".html", 404, 300,
                            std::string("http://") + s.site + "/links.html");
    ServeLog(log);
  }
};

TEST_F(FailedRefPageTest, EveryDomainCountsIntoTheSharesAndTheCumulativeShare) {
  // By name, so the largest row is not the first.
  const std::string reply = Get("/report/_Failed+Referrers+by+Domain.xNaD.NC.HN.HP.HF");
  ASSERT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
  const std::string body = Body(reply);
  EXPECT_NE(body.find("Displaying items 1-3 of 3"), std::string::npos) << body;
  struct Row {
    const char* site;
    const char* hits;
    const char* share;
    const char* cumulative;
  } rows[] = {{"alpha.com", "3", "25.00%", "25.00%"},
              {"beta.com", "5", "41.67%", "66.67%"},
              {"gamma.com", "4", "33.33%", "100.00%"}};
  size_t at = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.site);
    at = body.find(std::string(">") + r.site + "</A>", at);
    ASSERT_NE(at, std::string::npos) << body;
    const std::string cells = "<td align=right>" + std::string(r.hits) +
                              "</td><td>&#160;&#160;&#160;</td>\n<td align=right>" + r.share +
                              "</td><td>&#160;&#160;&#160;</td>\n<td align=right>" + r.cumulative + "</td>";
    const size_t cell = body.find("<td align=right>", at);
    ASSERT_NE(cell, std::string::npos) << body.substr(at, 400);
    EXPECT_EQ(body.compare(cell, cells.size(), cells), 0) << body.substr(at, 400);
  }
}

}  // namespace
}  // namespace qel_test
