// The page writer's verbs and the link, name and text builders of the page kit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../pool_environment.h"
#include "config/config.h"
#include "server/links.h"
#include "server/pageout.h"

namespace {

// Runs the verbs on a buffer of `room` bytes and returns the text. The buffer is filled with X
// rather than zeros, so the NUL has to come from PageOut, and end() must point at it.
std::string Written(const std::function<void(PageOut&)>& verbs, size_t room = 4096) {
  std::vector<char> buffer(room, 'X');
  PageOut o(buffer.data(), buffer.data() + room);
  verbs(o);
  EXPECT_EQ(std::strlen(buffer.data()), static_cast<size_t>(o.end() - buffer.data()));
  return buffer.data();
}

TEST(PageOut, EachVerbEscapesForItsContext) {
  // One text with the characters that matter in HTML, in URLs and in scripts, and a control
  // character, so that the verbs can be compared. The backslash passes through Text and Attr but
  // is escaped by Script.
  const char* hostile = "a b\"c'd<e>f&g\\h\x01";
  struct Case {
    const char* verb;
    std::function<void(PageOut&)> write;
    const char* expect;
  } cases[] = {
      {.verb = "Text", .write = [&](PageOut& o) { o.Text(hostile); },
       .expect = "a b&#34;c&#39;d&#60;e&#62;f&#38;g\\h&#1;"},
      {.verb = "Attr", .write = [&](PageOut& o) { o.Attr(hostile); },
       .expect = "\"a b&#34;c&#39;d&#60;e&#62;f&#38;g\\h&#1;\""},
      {.verb = "URLPart", .write = [&](PageOut& o) { o.URLPart("a b\"c'/?é~"); },
       .expect = "a%20b%22c%27%2F%3F%C3%A9~"},
      {.verb = "URL", .write = [&](PageOut& o) { o.URL("http://h/a b?x=\"1\"&y='<2>'"); },
       .expect = "http://h/a%20b?x=%221%22&#38;y=%27%3C2%3E%27"},
      {.verb = "Script", .write = [&](PageOut& o) { o.Script("it's \"</script>\"\\\n"); },
       .expect = "it\\x27s \\x22\\x3C/script\\x3E\\x22\\x5C\\x0A"},
      {.verb = "Raw", .write = [&](PageOut& o) { o.Raw("<b>&#160;</b>").Num(-12).RawF("%02X", 31); },
       .expect = "<b>&#160;</b>-121F"},
  };
  // URLPart encodes slash and question mark because its text is a single piece of a URL, while URL
  // leaves them as structure and turns & into an entity. In the Raw case Num writes -12 and RawF
  // writes 31 as 1F, which run together as -121F.
  for (const Case& c : cases) EXPECT_EQ(Written(c.write), c.expect) << c.verb;
}

TEST(PageOut, ACutLeavesNoFragmentAndAnAttributeStaysClosed) {
  // Room for "ab" and part of an entity: the entity is left out whole, and
  // nothing after it is written either.
  EXPECT_EQ(Written([](PageOut& o) { o.Text("ab<cd"); }, 6), "ab");
  // "ab%20" and its NUL need 6 bytes and there are 5, so the whole escape is left out.
  EXPECT_EQ(Written([](PageOut& o) { o.URLPart("ab cd"); }, 5), "ab");
  // The escape \x27 takes four bytes; with the "a" and the NUL that makes 6, one more than the
  // room.
  EXPECT_EQ(Written([](PageOut& o) { o.Script("a'b"); }, 5), "a");
  // Room for the closing quote is kept back: two quotes, three letters and the NUL fill the 6
  // bytes.
  EXPECT_EQ(Written([](PageOut& o) { o.Attr("abcdef"); }, 6), "\"abc\"");
  std::vector<char> buffer(8);
  PageOut o(buffer.data(), buffer.data() + buffer.size());
  o.Text("1234567890");
  EXPECT_TRUE(o.full());
  EXPECT_STREQ(buffer.data(), "1234567");
  // Once full, the writer takes nothing more, so a later short piece cannot end up behind a cut.
  o.Raw("more");
  EXPECT_STREQ(buffer.data(), "1234567");
}

// The scheme is compared without regard to case, has to match whole, as httpx shows, and has to be
// at the very start: a leading space is enough to refuse the URL.
TEST(PageOut, LinkableURLsAreHttpHttpsAndFtpOnly) {
  for (const char* url : {"http://a/", "HTTPS://a/b", "ftp://f/x"}) EXPECT_TRUE(LinkableURL(url)) << url;
  for (const char* url : {"javascript:alert(1)", "data:text/html,x", "mailto:a@b", "/local", "httpx://a", "",
                          "vbscript:x", " http://a/"})
    EXPECT_FALSE(LinkableURL(url)) << url;
}

// Scopes nest, and the limit is found from the address, not from the innermost scope: a pointer
// into outer still finds outer's end while inner is bound.
TEST(PageOut, FindsTheLimitOfTheBoundPageBuffer) {
  char outer[64], inner[16];
  PageBufferScope a(outer, sizeof outer);
  {
    PageBufferScope b(inner, sizeof inner);
    EXPECT_EQ(PageLimit(outer + 10), outer + sizeof outer);
    EXPECT_EQ(PageLimit(inner), inner + sizeof inner);
    // Given only a start, PageOut takes its limit from the bound buffer: 15 characters and the
    // NUL.
    PageOut o(inner + 0);
    o.Raw("0123456789abcdefghij");
    EXPECT_STREQ(inner, "0123456789abcde");
  }
  // The array inner still exists, but its scope has ended, so the address belongs to no bound
  // buffer and the program stops instead of guessing a limit.
  EXPECT_DEATH(PageLimit(inner), "bound page buffer");
}

class LinksTest : public ::testing::Test {
 protected:
  // With 4 here, set 3 has a name and set 5 has none. TearDown goes back to 1, so that the keys
  // and the number of sets don't reach later tests.
  void SetUp() override { CFGReset(4); }
  void TearDown() override { CFGReset(1); }
  template <typename F>
  std::string Build(F f) {
    // The builders append to what the buffer holds, so it has to start as an empty string.
    char out[kLinkRoom] = "";
    f(out);
    return out;
  }
};

// The context decides the form. "./" and "../" give relative file names ending in .html, a host
// gives paths from the root, and "@" and "+" give the same paths without the leading slash. The
// set number appears only in the last three; the relative forms step up one more folder to reach
// art and docs.
TEST_F(LinksTest, URLFormsForEachContext) {
  // Set 3 without a SetKey on a system of several sets.
  struct Case {
    const char* context;
    const char* cmd;
    const char* cmdset;
    const char* setname;
    const char* replink;
    const char* art;
    const char* docs;
  } cases[] = {
      {.context = "./", .cmd = "./report.html", .cmdset = "./menu.html", .setname = "",
       .replink = "./report-1F.html", .art = "../art/g-up.gif", .docs = "../docs/columns.html"},
      {.context = "../", .cmd = "../report.html", .cmdset = "../menu.html", .setname = "",
       .replink = "../report-1F.html", .art = "../../art/g-up.gif", .docs = "../../docs/columns.html"},
      {.context = "host:8080/", .cmd = "/report", .cmdset = "/3/menu", .setname = "3/",
       .replink = "/3/report/1F", .art = "/art/g-up.gif", .docs = "/3/docs/columns.html"},
      {.context = "@", .cmd = "report", .cmdset = "3/menu", .setname = "3/", .replink = "3/report/1F",
       .art = "art/g-up.gif", .docs = "3/docs/columns.html"},
      {.context = "+", .cmd = "report", .cmdset = "3/menu", .setname = "3/", .replink = "3/report/1F",
       .art = "art/g-up.gif", .docs = "3/docs/columns.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    EXPECT_EQ(Build([&](char* o) { CmdName(o, "report", c.context); }), c.cmd);
    EXPECT_EQ(Build([&](char* o) { CmdSetName(o, 3, "menu", c.context); }), c.cmdset);
    EXPECT_EQ(Build([&](char* o) { SetName(o, 3, c.context); }), c.setname);
    EXPECT_EQ(Build([&](char* o) { PutRepLink(o, 0x1F, 3, c.context); }), c.replink);
    EXPECT_EQ(Build([&](char* o) { ArtName(o, "g-up.gif", 3, c.context); }), c.art);
    EXPECT_EQ(Build([&](char* o) { DocsSetName(o, 3, "columns.html", c.context); }), c.docs);
  }
  EXPECT_EQ(Build([](char* o) { CmdName(o, "menu", "@"); }), "menu");
  // An empty command gives the bare prefix, with no .html behind it.
  EXPECT_EQ(Build([](char* o) { CmdName(o, "", "./"); }), "./");
  // Set 0 means no set, so there is no step up to docs, and an empty page name falls back to
  // manual.html.
  EXPECT_EQ(Build([](char* o) { DocsSetName(o, 0, "", "./"); }), "./docs/manual.html");
  // What stays of a context is the part from its first slash on, "/base/" here and just "/" for
  // "host:8080/".
  EXPECT_EQ(Build([](char* o) { CmdName(o, "menu", "/base/"); }), "/base/menu");
}

// The number alone selects the kind of page: 0x1F a report, 513, which is 0x201, links page 01,
// 0xA1 the status page, and 0x1F2 overview 3, one more than its last digit.
TEST_F(LinksTest, ReportLinksOfPagesLinksAndOverviews) {
  EXPECT_EQ(Build([](char* o) { PutRepLink(o, 513, 0, "localhost:9000/"); }), "/links/01");
  EXPECT_EQ(Build([](char* o) { PutRepLink(o, 513, 0, "./"); }), "./links-01.html");
  EXPECT_EQ(Build([](char* o) { PutRepLink(o, 0xA1, 0, "./"); }), "./status.html");
  EXPECT_EQ(Build([](char* o) { PutRepLink(o, 0xA1, 2, "h/"); }), "/2/status");
  EXPECT_EQ(Build([](char* o) { PutRepLink(o, 0x1F2, 0, "./"); }), "./overview_3.html");
  EXPECT_EQ(Build([](char* o) { PutRepLink(o, 0x1F2, 0, "h/"); }), "/overview/3");
  // It appends to what the buffer holds.
  EXPECT_EQ(Build([](char* o) { std::strcpy(o, "href="); PutRepLink(o, 0x1F, 0, "h/"); }), "href=/report/1F");
}

TEST_F(LinksTest, SetNamesAndFolders) {
  // A key replaces the number, with a tilde in URLs and without it in folder names. A set without
  // a key falls back to 3/ in a URL and Report_3 as a folder.
  CFGSet("SetKey", 2, "shop");
  EXPECT_EQ(Build([](char* o) { SetName(o, 2, "h/"); }), "~shop/");
  EXPECT_EQ(Build([](char* o) { SetFolderName(o, 2); }), "shop");
  EXPECT_EQ(Build([](char* o) { SetFolderName(o, 3); }), "Report_3");
  // Set 5 is past the four that SetUp made, so the name stays empty instead of becoming Report_5.
  EXPECT_EQ(Build([](char* o) { SetFolderName(o, 5); }), "");
  EXPECT_EQ(Build([](char* o) { SubSetName(o, 3, "./"); }), "Report_3/");
  EXPECT_EQ(Build([](char* o) { SubSetName(o, 3, "h/"); }), "3/");
  // A key of 61 characters is treated as if there were none, and both names go back to the number.
  CFGSet("SetKey", 2, std::string(61, 'k').c_str());
  EXPECT_EQ(Build([](char* o) { SetName(o, 2, "h/"); }), "2/");
  EXPECT_EQ(Build([](char* o) { SetFolderName(o, 2); }), "Report_2");
  // With a single set there is nothing to tell apart: both names are empty and art lies directly
  // under the page's own folder.
  CFGReset(1);
  EXPECT_EQ(Build([](char* o) { SetName(o, 1, "h/"); }), "");
  EXPECT_EQ(Build([](char* o) { SetFolderName(o, 1); }), "");
  EXPECT_EQ(Build([](char* o) { ArtName(o, "x.gif", 1, "./"); }), "./art/x.gif");
}

// The tag is the column name with a "d" added. The "@" form and an empty column name get no help
// link at all.
TEST_F(LinksTest, HelpLinksAndGrowthArrows) {
  EXPECT_EQ(Build([](char* o) { ColumnHelpLink(o, "Nd", 0, "h/"); }),
            "&#160;<A class=qu HREF=\"/docs/columns.html?tag=Ndd#Ndd\" onClick=\"return DoPopup(this.href)\">?</A>");
  EXPECT_EQ(Build([](char* o) { ColumnHelpLink(o, "Nd", 0, "@"); }), "");
  EXPECT_EQ(Build([](char* o) { ColumnHelpLink(o, "", 0, "h/"); }), "");

  struct Case {
    int span, change;
    // The change carries no sign, the direction comes separately. It also moves the steps: 9500
    // gives four images downwards but only three upwards, where four appear at 15000. Below 500 it
    // has no effect.
    bool down;
    // The text form starts later than the images: a change of 500 already shows one image, while
    // the text is still all dashes and turns to "increase" only in the row with 1000. Larger
    // changes show as a capital first letter, then as capitals throughout.
    const char* text;   // the "@" form
    const char* image;  // the image word elsewhere
    int images;
  } cases[] = {
      {.span = 100, .change = 0, .down = false, .text = "--new---", .image = "new", .images = 1},
      {.span = 2800, .change = 0, .down = false, .text = "--------", .image = "same", .images = 1},
      {.span = 2800, .change = 499, .down = true, .text = "--------", .image = "same", .images = 1},
      {.span = 2800, .change = 500, .down = false, .text = "--------", .image = "up", .images = 1},
      {.span = 2800, .change = 3333, .down = true, .text = "Decrease", .image = "down", .images = 2},
      {.span = 2800, .change = 6666, .down = false, .text = "INCREASE", .image = "up", .images = 3},
      {.span = 2800, .change = 9500, .down = true, .text = "DECREASE", .image = "down", .images = 4},
      {.span = 2800, .change = 9500, .down = false, .text = "INCREASE", .image = "up", .images = 3},
      {.span = 2800, .change = 15000, .down = false, .text = "INCREASE", .image = "up", .images = 4},
      {.span = 2800, .change = 1000, .down = false, .text = "increase", .image = "up", .images = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    EXPECT_EQ(Build([&](char* o) { GrowthArrows(o, c.span, c.change, c.down, 0, "@"); }), c.text);
    // The same image is repeated to show the strength, with nothing between the copies, so the
    // expected text is simply one tag several times over.
    std::string one = std::string("<IMG src=\"/art/g-") + c.image + ".gif\" alt=" + c.image + " height=12 width=12>";
    std::string all;
    for (int i = 0; i < c.images; i++) all += one;
    EXPECT_EQ(Build([&](char* o) { GrowthArrows(o, c.span, c.change, c.down, 0, "h/"); }), all);
  }
}

TEST(TextBuilders, WriteStringLenEscapesAndNeverCutsIntoAnEntity) {
  struct Case {
    const char* before;
    const char* text;
    // count limits the characters taken from the text, before escaping. size is the whole buffer
    // including what is already in it and the NUL: with "xy" and size 6 there is room for 3 more.
    // A null text becomes &#160; only when the buffer is empty.
    int count, size;
    const char* expect;
  } cases[] = {
      {.before = "", .text = "a<b", .count = 10, .size = 100, .expect = "a&#60;b"},
      {.before = "", .text = "a\"b'c&d>\t", .count = 99, .size = 100, .expect = "a&#34;b&#39;c&#38;d&#62;&#9;"},
      {.before = "", .text = "abcdef", .count = 3, .size = 100, .expect = "abc"},
      {.before = "xy", .text = "abcdef", .count = 10, .size = 6, .expect = "xyabc"},
      // Fewer than 7 bytes left at the '<': the text stops there, with no raw '<'.
      {.before = "", .text = "abcd<e", .count = 10, .size = 10, .expect = "abcd"},
      {.before = "", .text = "ab<cd", .count = 10, .size = 8, .expect = "ab"},
      {.before = "", .text = "ab<cd", .count = 10, .size = 9, .expect = "ab&#60;c"},
      {.before = "", .text = "a<bcdefgh", .count = 10, .size = 9, .expect = "a&#60;bc"},
      {.before = "", .text = nullptr, .count = 10, .size = 8, .expect = "&#160;"},
      {.before = "x", .text = nullptr, .count = 10, .size = 8, .expect = "x"},
      {.before = "", .text = "é", .count = 10, .size = 10, .expect = "é"},
  };
  for (const Case& c : cases) {
    char out[128];
    std::strcpy(out, c.before);
    char* end = WriteStringLen(out, c.text, c.count, c.size);
    EXPECT_STREQ(out, c.expect) << c.text;
    // The result points at the NUL, so that a caller can go on writing from there.
    EXPECT_EQ(end, out + std::strlen(out));
    EXPECT_LT(std::strlen(out), static_cast<size_t>(c.size));
  }
}

TEST(TextBuilders, CatStringAndEncodeSearch) {
  char out[16] = "abc";
  // The 10 is the size of the whole buffer, not of the addition: 3 characters are there, 6 are
  // added and the NUL takes the last byte.
  CatString(out, "defghijklmnopqrstu", 10);
  EXPECT_STREQ(out, "abcdefghi");

  struct Case {
    // A space becomes a plus, so a real plus has to become %2B or the two could not be told apart.
    // The equals sign stays as it is.
    const char* text;
    int size;
    const char* expect;
  } cases[] = {
      {.text = "a b\"c", .size = 64, .expect = "a+b%22c"},
      {.text = "it's <b> 100%", .size = 64, .expect = "it%27s+%3Cb%3E+100%25"},
      {.text = "a&b=c#d+e", .size = 64, .expect = "a%26b=c%23d%2Be"},
      {.text = "caf\xc3\xa9\x01", .size = 64, .expect = "caf%C3%A9%01"},
      // Room for "ab%22" and its NUL; one byte less and the text ends at the quote.
      {.text = "ab\"", .size = 6, .expect = "ab%22"},
      {.text = "ab\"\"", .size = 6, .expect = "ab"},
      {.text = "ab\"", .size = 5, .expect = "ab"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // The encoding happens in place and lengthens the text. The Z's behind it show whether the
    // function sets its own NUL.
    std::memset(buffer, 'Z', sizeof buffer);
    std::strcpy(buffer, c.text);
    EncodeSearch(buffer, c.size);
    EXPECT_STREQ(buffer, c.expect) << c.text;
    EXPECT_LT(std::strlen(buffer), static_cast<size_t>(c.size));
  }
}

// Covers a text that fits, a width too small for a cut in the middle, and longer texts that keep
// both ends around three dots. The buffer is emptied before each new case, so that one result does
// not run into the next.
TEST(TextBuilders, AbbreviateCutsAtSeparators) {
  char out[1024] = "";
  Abbreviate(out, 40, "short/path.html", -1);
  EXPECT_STREQ(out, "short/path.html");

  out[0] = '\0';
  // At width 10 there are no dots, just the first 10 characters.
  Abbreviate(out, 10, "abcdefghijklmnop", -1);
  EXPECT_STREQ(out, "abcdefghij");

  // A 100-character path with width 40: a left part near 24, a right near 13, at slashes.
  std::string path = "/";
  while (path.size() < 100) path += "segment" + std::to_string(path.size()) + "/";
  path.resize(100);
  out[0] = '\0';
  Abbreviate(out, 40, path.c_str(), -1);
  std::string got = out;
  size_t dots = got.find("...");
  ASSERT_NE(dots, std::string::npos) << got;
  std::string left = got.substr(0, dots), right = got.substr(dots + 3);
  EXPECT_NEAR(static_cast<int>(left.size()), 24, 6) << got;
  EXPECT_NEAR(static_cast<int>(right.size()), 13, 6) << got;
  EXPECT_EQ(left.back(), '/') << got;
  EXPECT_EQ(right.front(), '/') << got;
  // Both parts must be untouched pieces of the path, its beginning and its end.
  EXPECT_EQ(path.compare(0, left.size(), left), 0);
  EXPECT_EQ(path.compare(path.size() - right.size(), right.size(), right), 0);
  EXPECT_LE(got.size(), 40u);

  // No separators: the fixed cut of 24 and 13 characters.
  std::string plain(60, 'x');
  out[0] = '\0';
  Abbreviate(out, 40, plain.c_str(), -1);
  // 24 + 3 + 13 makes exactly the width of 40.
  EXPECT_EQ(std::string(out), std::string(24, 'x') + "..." + std::string(13, 'x'));

  // Escaped on both sides of the cut.
  out[0] = '\0';
  // The width counts characters before escaping, and each < grows to five bytes, so the buffer has
  // to be much larger than the width.
  Abbreviate(out, 20, "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<", -1);
  EXPECT_EQ(std::string(out).find('<'), std::string::npos);

  // WritePathClip keeps within its size whatever the text holds.
  char small[40] = "ab";
  // Here the size is the limit that bites: at five bytes for each <, the escaped text would need
  // far more than 40 bytes, and "ab" already takes two.
  WritePathClip(small, "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<", sizeof small, 40);
  EXPECT_LT(std::strlen(small), sizeof small);
  EXPECT_EQ(std::string(small).find('<'), std::string::npos);
}

}  // namespace
