// The style sheet through the real server: the built-in sheet with the
// configured colours and text sizes, the user's "qel.css" in its place and
// seen again when it changes, files that must not be read (links, folders,
// pipes, empty or oversized files) falling back to the built-in sheet, and a
// sheet rewritten while requests read it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/dates.h"
#include "config/config.h"
#include "pages/mainpages.h"
#include "pages/overs.h"
#include "tests/server/page_fixture.h"

namespace {

using qel_test::Body;
using qel_test::StatusLine;

void Write(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Gives the file a modification time of its own, so a rewrite is told from
// the last one even on a file system with coarse times.
void Stamp(const std::string& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string Header(const std::string& reply, const std::string& name) {
  size_t at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos || at > reply.find("\r\n\r\n")) return "";
  at += name.size() + 4;
  return reply.substr(at, reply.find("\r\n", at) - at);
}

std::string GMT(uint32_t time) {
  char text[kDate822Size];
  PrintGMT(time, text);
  return text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The server runs in a folder of its own, whose "config" folder is the
// configuration folder the sheet is looked for in.
class StyleSheetTest : public qel_test::PageServer {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/qel_css_XXXXXX";
    folder_ = mkdtemp(pattern);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home_ = here;
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    ASSERT_EQ(mkdir("config", 0700), 0);
    qel_test::PageServer::SetUpTestSuite();
    InstallMainPageHandlers();
  }
  static void TearDownTestSuite() {
    qel_test::PageServer::TearDownTestSuite();
    // Back to where the suite began before its folder goes.
    if (chdir(home_.c_str()) != 0) std::perror("chdir");
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  void SetUp() override {
    qel_test::PageServer::SetUp();
    std::system("rm -rf config/qel.css");
  }
  static std::string Sheet() { return folder_ + "/config/qel.css"; }

  static inline std::string folder_;
  static inline std::string home_;  // the folder the suite began in
};

TEST_F(StyleSheetTest, TheBuiltInSheetCarriesTheConfiguredColoursAndTextSizes) {
  CFGSet("BackColor", 0, "F4F6F8");
  CFGSet("SubheadColor", 0, "C8DCE8");
  CFGSet("HeadingColor", 0, "D8E8D0");
  CFGSet("AltTextColor", 0, "225522");
  CFGSet("AltColor", 0, "EAF0FA");
  CFGSet("TextSize", 0, "14");
  const std::string reply = Get("/qel.css");
  const std::string sheet = Body(reply);
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
  EXPECT_EQ(Header(reply, "Content-type"), "text/css");
  EXPECT_EQ(sheet.find("%%%"), std::string::npos) << sheet;
  for (const char* expected :
       {"background-color: #F4F6F8;", "background-color: #C8DCE8;", "background-color: #D8E8D0;",
        "color: #225522;", "background-color: #EAF0FA;", "font-size: 14px;", "font-size: 13px;", "font-size: 12px;",
        "font-size: 15px;", "font-size: 30px;", "font-size: 24px;"})
    EXPECT_NE(sheet.find(expected), std::string::npos) << expected;
  // Every class the pages use has its rule.
  for (const char* rule : {".plain", ".title", ".warn", ".button", ".hilight", ".gray", ".calc", "a.qu", ".note",
                           ".frame_outer", ".frame_inner", ".head", ".subhead", ".one", ".two", ".help", ".tabs",
                           ".docs", "a:link", "a:visited", "form {", "body {"})
    EXPECT_NE(sheet.find(rule), std::string::npos) << rule;
  // The later of the sheet's date and the last configuration change.
  uint32_t release = 0;
  ParseDate("7/22/10", &release);
  CFGSetModTime(release - 100);
  EXPECT_EQ(Header(Get("/qel.css"), "Last-modified"), GMT(release));
  CFGSetModTime(release + 86400);
  EXPECT_EQ(Header(Get("/qel.css"), "Last-modified"), GMT(release + 86400));
}

TEST_F(StyleSheetTest, TheDefaultsGiveTheDefaultColours) {
  const std::string sheet = Body(Get("/qel.css"));
  for (const char* expected : {"#FFFFFF;", "#DDEEEE;", "#DDEEDD;", "#006600;", "#EEEEFF;", "font-size: 12px;"})
    EXPECT_NE(sheet.find(expected), std::string::npos) << expected;
}

// The sheet is asked for by every page, logged in or not, so it needs no login.
TEST_F(StyleSheetTest, IsServedWithoutALoginWhenLoginsAreSet) {
  CFGSet("AuthName", 0, "admin");
  CFGSet("AuthPass", 0, "s3cret");
  CFGSet("ReportName", 1, "site");
  CFGSet("ReportPass", 1, "sitepw");
  EXPECT_EQ(StatusLine(Get("/qel.css")), "HTTP/1.0 200 OK");
  EXPECT_EQ(StatusLine(Get("/1/qel.css")), "HTTP/1.0 200 OK");
  EXPECT_EQ(StatusLine(Get("/report/10")).substr(0, 12), "HTTP/1.0 401");
}

TEST_F(StyleSheetTest, TheUsersSheetReplacesTheBuiltInOneAndItsChangesAreSeen) {
  CFGSet("BackColor", 0, "102030");
  uint32_t release = 0;
  ParseDate("7/22/10", &release);
  CFGSetModTime(release);
  Write(Sheet(), "body { background: #%%%bgcolor; }\r\n.mine { font-size: %%%text-size(2)px; }\n");
  const time_t first = 1767312000;  // 2 January 2026
  Stamp(Sheet(), first);
  std::string reply = Get("/qel.css");
  EXPECT_EQ(Body(reply), "body { background: #102030; }\n.mine { font-size: 14px; }\n");
  EXPECT_EQ(Header(reply, "Content-type"), "text/css");
  EXPECT_EQ(Header(reply, "Last-modified"), GMT(static_cast<uint32_t>(first)));

  // Rewritten in place with the same length: the time tells it apart.
  Write(Sheet(), "body { background: #%%%altcolor; }\r\n.mine { font-size: %%%text-size(3)px; }\n");
  Stamp(Sheet(), first + 60);
  reply = Get("/qel.css");
  EXPECT_EQ(Body(reply), "body { background: #EEEEFF; }\n.mine { font-size: 15px; }\n");
  EXPECT_EQ(Header(reply, "Last-modified"), GMT(static_cast<uint32_t>(first + 60)));

  // Replaced by a rename with the very same time: the file is another one.
  Write(Sheet() + ".new", ".other { color: red; }\n");
  Stamp(Sheet() + ".new", first + 60);
  ASSERT_EQ(rename((Sheet() + ".new").c_str(), Sheet().c_str()), 0);
  EXPECT_EQ(Body(Get("/qel.css")), ".other { color: red; }\n");

  // Removed: the built-in sheet again.
  ASSERT_EQ(unlink(Sheet().c_str()), 0);
  reply = Get("/qel.css");
  EXPECT_NE(Body(reply).find(".frame_outer"), std::string::npos);
  EXPECT_EQ(Header(reply, "Last-modified"), GMT(release));
}

// Files the server must not serve as the sheet: each gives the built-in sheet
// and its log line, once for as long as the file stays as it is.
TEST_F(StyleSheetTest, AFileThatCantBeUsedGivesTheBuiltInSheet) {
  const std::string outside = folder_ + "/secret.txt";
  Write(outside, "secret { text: not-for-browsers; }\n");
  struct Case {
    const char* damage;
    std::function<void()> make;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {.damage = "a link to a file outside the folder",
       .make = [&] { ASSERT_EQ(symlink(outside.c_str(), Sheet().c_str()), 0); },
       .logged = "Unable to open '" + std::string("./config/qel.css") + "' for reading!"},
      {.damage = "a folder", .make = [&] { ASSERT_EQ(mkdir(Sheet().c_str(), 0700), 0); },
       .logged = "Unable to open './config/qel.css' for reading!"},
      {.damage = "a pipe no one writes to", .make = [&] { ASSERT_EQ(mkfifo(Sheet().c_str(), 0600), 0); },
       .logged = "Unable to open './config/qel.css' for reading!"},
      {.damage = "an empty file", .make = [&] { Write(Sheet(), ""); },
       .logged = "Custom Overview qel.css is invalid size (0/262144)"},
      {.damage = "one byte too many",
       .make = [&] { Write(Sheet(), std::string(kOversMaxSize + 1, 'x')); },
       .logged = "Custom Overview qel.css is invalid size (262140/262144)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    std::system("rm -rf config/qel.css");
    c.make();
    const size_t before = Count(AccessLog(), c.logged);
    for (int i = 0; i < 3; i++) {
      const auto t0 = qel_test::Clock::now();
      const std::string reply = Get("/qel.css");
      EXPECT_LT(qel_test::Since(t0), 5.0);
      EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
      EXPECT_NE(Body(reply).find(".frame_outer"), std::string::npos);
      EXPECT_EQ(Body(reply).find("secret"), std::string::npos);
    }
    EXPECT_EQ(Count(AccessLog(), c.logged), before + 1) << AccessLog();
  }
  // The largest file that may be read is taken.
  std::system("rm -rf config/qel.css");
  Write(Sheet(), std::string(kOversMaxSize - 1, ' ') + "x");
  OversTemplate largest = OversGet(-1, 0);
  ASSERT_NE(largest.text, nullptr);
  EXPECT_EQ(std::string(largest.text).size(), static_cast<size_t>(kOversMaxSize));
}

TEST_F(StyleSheetTest, OnlyTheStyleSheetHasATemplateSoFar) {
  uint32_t release = 0;
  ParseDate("7/22/10", &release);
  const OversTemplate sheet = OversGet(-1, 3);
  EXPECT_EQ(sheet.text, def_overs[0]);
  EXPECT_EQ(sheet.date, release);
  for (int number : {-3, -2, 0, 9, 99, 100}) EXPECT_EQ(OversGet(number, 0).text, nullptr) << number;
}

// Readers hold the text they were handed while the file is replaced under
// them: every answer is one whole version, never a mix or freed bytes.
TEST_F(StyleSheetTest, ASheetRewrittenWhileItIsReadIsAlwaysServedWhole) {
  const std::string a = ".a { color: #%%%bgcolor; }\n" + std::string(20000, ' ') + "/* a */\n";
  const std::string b = ".b { color: #%%%altcolor; }\n" + std::string(30000, '\t') + "/* b */\n";
  const std::string served_a = ".a { color: #FFFFFF; }\n" + std::string(20000, ' ') + "/* a */\n";
  const std::string served_b = ".b { color: #EEEEFF; }\n" + std::string(30000, '\t') + "/* b */\n";
  Write(Sheet(), a);
  // The writer swaps the file a fixed number of times; the readers ask until
  // it is done, so every swap falls among requests however loaded the machine.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 60; i++) {
      Write(Sheet() + ".new", i % 2 ? a : b);
      Stamp(Sheet() + ".new", 1767312000 + i);
      rename((Sheet() + ".new").c_str(), Sheet().c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
  });
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++)
    readers.emplace_back([&] {
      const auto t0 = qel_test::Clock::now();
      for (int i = 0; (i < 20 || !done) && qel_test::Since(t0) < 30; i++) {
        const std::string body = Body(Get("/qel.css"));
        if (body != served_a && body != served_b) bad++;
      }
    });
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
