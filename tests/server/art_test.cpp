// Built-in art decoded by the image library, the user's replacements, and the
// art and manual pages as a browser gets them.
#include "server/art.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>

#include "common/errqueue.h"
#include "config/cfgfile.h"
#include "page_fixture.h"
#include "program_fixture.h"

namespace qel_test {
namespace {

// Each built-in image goes through DoBuiltinArt into a temporary folder, and one run of the Python
// script decodes them together. The two maps are compared whole, so a missing, extra or wrongly
// sized image fails as well as an undecodable one.
TEST(BuiltinArtTest, EveryImageDecodesWithItsSize) {
  std::map<std::string, std::string> expected = {
      {"qel_logo.gif", "GIF GIF89a 306x74"}, {"ball.gif", "GIF GIF89a 21x21"},      {"b.gif", "GIF GIF87a 1x1"},
      {"clear.gif", "GIF GIF89a 2x2"},       {"bl.gif", "GIF GIF87a 1x1"},          {"quest.gif", "GIF GIF89a 10x16"},
      {"search.gif", "GIF GIF89a 59x22"},    {"tab_left.gif", "GIF GIF89a 31x24"},  {"tab_right.gif", "GIF GIF89a 31x24"},
      {"tab_right_sel.gif", "GIF GIF89a 31x24"}, {"tab_div.gif", "GIF GIF89a 29x21"}, {"tab_div_lsel.gif", "GIF GIF89a 29x21"},
      {"tab_div_rsel.gif", "GIF GIF89a 29x21"}, {"tab_left_sel.gif", "GIF GIF89a 31x24"}, {"config.gif", "GIF GIF89a 31x31"},
      {"xls.gif", "GIF GIF89a 33x32"},       {"page-xls.gif", "GIF GIF89a 32x32"},  {"text.gif", "GIF GIF89a 28x32"},
      {"gr.gif", "GIF GIF87a 1x1"},          {"g-up.gif", "GIF GIF89a 12x12"},      {"g-same.gif", "GIF GIF89a 12x12"},
      {"g-new.gif", "GIF GIF89a 12x12"},     {"g-down.gif", "GIF GIF89a 12x12"},    {"r.gif", "GIF GIF89a 1x1"},
      {"favicon.ico", "ICO 16x16 32x32"}, {"q.gif", "GIF GIF89a 16x27"},
  };
  // This is an ASSERT because the loop below uses file_count as the bound for file_names and
  // file_lens. The table above holds the same 26 names, so adding an image means changing both
  // places.
  ASSERT_EQ(file_count, 26);
  char pattern[] = "/tmp/qel_art_XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string files;
  static char buffer[kMaxArtSize];
  for (int i = 0; i < file_count; i++) {
    // The header is new for each image, so a length or type left from the previous one can't
    // satisfy the checks.
    CGIHeadRec header;
    CGISetDefault(&header);
    long length = 0;
    ASSERT_TRUE(DoBuiltinArt(&header, file_names[i], buffer, &length)) << file_names[i];
    EXPECT_EQ(length, file_lens[i]);
    EXPECT_EQ(header.length, length);
    EXPECT_STREQ(header.mime, std::strstr(file_names[i], ".ico") ? "image/vnd.microsoft.icon" : "image/gif");
    // The explicit length keeps zero bytes inside the image and leaves out what a longer image
    // left behind in the shared buffer.
    WriteFile(dir + "/" + file_names[i], std::string(buffer, length));
    files += " '" + dir + "/" + file_names[i] + "'";
  }
  Outcome decoded = Shell("/usr/bin/python3 '" QEL_TEST_DIR "/server/art_decode.py'" + files);
  ASSERT_EQ(decoded.status, 0) << decoded.output;
  std::map<std::string, std::string> seen;
  std::istringstream lines(decoded.output);
  // The split is at the first space: "ball.gif GIF GIF89a 21x21" gives the key "ball.gif" and the
  // value "GIF GIF89a 21x21". A line without a space becomes both key and value, because npos + 1
  // wraps to 0, and so fails the comparison.
  for (std::string line; std::getline(lines, line);) seen[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
  EXPECT_EQ(seen, expected);
  Shell("rm -rf '" + dir + "'");
}

class UserArtTest : public PageServer {
 protected:
  void SetUp() override {
    PageServer::SetUp();
    char pattern[] = "/tmp/qel_userart_XXXXXX";
    dir_ = mkdtemp(pattern);
    mkdir((dir_ + "/userart").c_str(), 0755);
    mkdir((dir_ + "/docs").c_str(), 0755);
    CFGSet("WorkDir", 0, (dir_ + "/").c_str());
    CFGSetDefPath(0);
  }
  void TearDown() override {
    WriteFile(dir_ + "/userart/keep", "");
    // The shell's * passes over names that start with a dot, so .hidden.gif stays until the whole
    // folder is removed below.
    Shell("rm -rf '" + dir_ + "'/userart/*");
    // PreLoadOverrideArt takes no argument, so what it loads lives outside the fixture. Running it
    // on the emptied folder, before WorkDir's folder disappears, is there to keep one test's
    // images out of the next.
    PreLoadOverrideArt();
    Shell("rm -rf '" + dir_ + "'");
    CFGSetDefPath(1);
  }
  std::string dir_;
};

TEST_F(UserArtTest, UserFilesReplaceAndAddImages) {
  WriteFile(dir_ + "/userart/ball.gif", "GIF89a mine");
  WriteFile(dir_ + "/userart/new.gif", "GIF89a new");
  WriteFile(dir_ + "/userart/q.gif", "");  // empty: the built-in one stays
  WriteFile(dir_ + "/userart/.hidden.gif", "x");
  mkdir((dir_ + "/userart/folder.gif").c_str(), 0755);
  // The loader reports on standard output, so its messages are captured around this one call.
  testing::internal::CaptureStdout();
  PreLoadOverrideArt();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Invalid file size (0/131071) on user art 'q.gif'.\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Loaded 3 user art files.\n"), std::string::npos) << printed;

  EXPECT_EQ(Body(Get("/art/ball.gif")), "GIF89a mine");
  EXPECT_EQ(Body(Get("/art?new.gif")), "GIF89a new");
  // The search has no bound of its own and relies on q.gif being in file_names, as the first test
  // requires.
  int q = 0;
  while (std::strcmp(file_names[q], "q.gif") != 0) q++;
  EXPECT_EQ(Body(Get("/art/q.gif")), std::string(reinterpret_cast<const char*>(file_data[q]), file_lens[q]));
}

TEST_F(UserArtTest, MissingArtAndManualFilesAreNotFound) {
  // The text is looked up anywhere in the body, with quotes in their escaped form &#39;. An
  // unknown name gives 404, while an empty name or one of 33 letters is refused as invalid with
  // 500.
  struct Case {
    std::string uri, status, text;
  } cases[] = {
      {.uri = "/art/nosuch.gif", .status = "HTTP/1.0 404 File Not Found", .text = "Art resource not found &#39;nosuch.gif&#39;."},
      {.uri = "/art/" + std::string(33, 'a'), .status = "HTTP/1.0 500 Internal Error", .text = "Invalid art name"},
      {.uri = "/art/", .status = "HTTP/1.0 500 Internal Error", .text = "Invalid art name &#39;&#39;."},
      {.uri = "/favicon.ico", .status = "HTTP/1.0 404 File Not Found", .text = "Not found!\n"},
      {.uri = "/docs/nosuch.html", .status = "HTTP/1.0 404 File Not Found", .text = "File not found &#39;/docs/nosuch.html&#39;."},
      {.uri = "/docs/../secret.txt", .status = "HTTP/1.0 404 File Not Found", .text = "File not found"},
      {.uri = "/docs/sub/%2e%2e/secret.txt", .status = "HTTP/1.0 404 File Not Found", .text = "File not found"},
      {.uri = "/docs/", .status = "HTTP/1.0 200 OK", .text = "the manual"},
      {.uri = "/docs/guide/", .status = "HTTP/1.0 200 OK", .text = "guide index"},
      {.uri = "/docs/guide/p.css", .status = "HTTP/1.0 200 OK", .text = "b{}"},
  };
  // The secret lies beside docs, not in it, and its text may appear in no reply, whatever the
  // status.
  WriteFile(dir_ + "/secret.txt", "not for you");
  WriteFile(dir_ + "/docs/manual.html", "the manual");
  mkdir((dir_ + "/docs/guide").c_str(), 0755);
  mkdir((dir_ + "/docs/sub").c_str(), 0755);
  WriteFile(dir_ + "/docs/guide/index.html", "guide index");
  WriteFile(dir_ + "/docs/guide/p.css", "b{}");
  for (const Case& c : cases) {
    std::string reply = Get(c.uri);
    EXPECT_EQ(StatusLine(reply), c.status) << c.uri;
    EXPECT_NE(Body(reply).find(c.text), std::string::npos) << c.uri << ": " << reply;
    EXPECT_EQ(reply.find("not for you"), std::string::npos) << c.uri;
  }
  EXPECT_NE(Get("/docs/guide/p.css").find("Content-type: text/css\r\n"), std::string::npos);
  // Without the final slash a browser would resolve the manual's relative links against the root,
  // so /docs has to redirect to /docs/.
  std::string redirect = Get("/docs");
  EXPECT_EQ(StatusLine(redirect), "HTTP/1.0 302 Moved");
  EXPECT_NE(redirect.find("Location: http://localhost:" + std::to_string(port_) + "/docs/"), std::string::npos)
      << redirect;
}

}  // namespace
}  // namespace qel_test
