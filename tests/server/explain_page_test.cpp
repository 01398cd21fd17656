// The explanations on real report pages: a server in this program over a
// database that "-Process" made from a log of failed requests with hostile
// names and referrers. The Failure Explanations report names the known probes
// and the outside referrers, links only web addresses and escapes the rest;
// empty reports say why they are empty; the pages carry their tabs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "report_server.h"

namespace qel_test {
namespace {

std::string Line(int host, const std::string& path, int status, const std::string& referrer, int second) {
  return CombinedLine("10.1.0." + std::to_string(host), 36000 + second, path, status, 300, referrer);
}

class ExplainPageTest : public ReportServer {
 protected:
  static void SetUpTestSuite() {
    std::string log;
    int second = 0;
    for (int i = 0; i < 30; i++) log += Line(i % 9 + 1, "/index.html", 200, "-", second++);
    for (int i = 0; i < 6; i++) log += Line(2, "/gone.html", 404, "http://outside.example/a?x=\"1\"", second++);
    for (int i = 0; i < 4; i++) log += Line(3, "/gone.html", 404, "javascript:alert(document.cookie)", second++);
    for (int i = 0; i < 3; i++) log += Line(4, "/scripts/root.exe", 404, "-", second++);
    const char* odd[] = {"data:text/html,<script>alert(1)</script>", "vbscript:msgbox(1)", "mailto:a@b.example",
                         "android-app://com.example/<b>", "HTTPS://Up.Example/\"q\""};
    for (int k = 0; k < 5; k++)
      for (int i = 0; i < 2; i++) log += Line(6, "/odd" + std::to_string(k) + ".html", 404, odd[k], second++);
    for (int i = 0; i < 2; i++) log += Line(5, "/<img_src=x_onerror=alert(1)>.asp", 404, "-", second++);
    ServeLog(log);
  }
  std::string Page(const std::string& uri) {
    const std::string reply = Get(uri);
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK") << uri;
    return Body(reply);
  }
};

TEST_F(ExplainPageTest, FailureExplanationsLinkOnlyWebReferrers) {
  const std::string body = Page("/report/76");
  EXPECT_NE(body.find("<a href=\"https://www.kb.cert.org/vuls/id/111677\">NIMDA worm</A>"), std::string::npos)
      << body;
  // The run keeps a referrer's scheme and path; a scheme other than http, https
  // or ftp that holds ':' is shown as text.
  const std::string outside = "External refer problem:<br>&#160;&#160;&#160;";
  EXPECT_NE(body.find("/gone.html<br>&#160;&#160;&#160;" + outside +
                      "<a href=\"http://outside.example/a\">http://outside.example/a</a><br>&#160;&#160;&#160;"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("/odd3.html<br>&#160;&#160;&#160;" + outside + "android-app://com.example/&#60;b&#62;</td>"),
            std::string::npos);
  EXPECT_NE(body.find("/odd4.html<br>&#160;&#160;&#160;" + outside +
                      "<a href=\"https://up.example/\">https://up.example/</a></td>"),
            std::string::npos);
  std::string lower = body;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char* scheme : {"href=\"javascript", "href=\"data:", "href=\"vbscript", "href=\"android-app",
})
    EXPECT_EQ(lower.find(scheme), std::string::npos) << scheme;
  EXPECT_EQ(body.find("<img_src"), std::string::npos);
  EXPECT_NE(body.find("&#60;img_src=x_onerror=alert(1)&#62;.asp<br>&#160;&#160;&#160;No information available"),
            std::string::npos)
      << body;
  // In no catalogue tab, the report has a tab of its own.
  EXPECT_NE(body.find("<td class=tabs valign=middle height=20>\nFailure Explanations</td>"), std::string::npos);
  EXPECT_NE(body.find(">Menu</A></td>"), std::string::npos);
}

TEST_F(ExplainPageTest, EmptyReportsSayWhy) {
  struct Case {
    const char* uri;
    const char* said;
  };
  const Case cases[] = {
      {"/report/C3", "The Cookie report is disabled on the Memory configuration page.\n"},
      {"/report/92", "The 'User One' filter is not configured (on the Report Filters configuration page).\n"},
      {"/report/10?S=nothing-like-this", "Search string not found."},
  };
  for (const Case& c : cases) {
    const std::string body = Page(c.uri);
    EXPECT_NE(body.find(std::string(c.said) + "</td><td>&#160;</td></tr>\n"), std::string::npos) << c.uri << body;
  }
}

}  // namespace
}  // namespace qel_test
