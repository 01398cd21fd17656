// The page frame: every %%% macro as its row says, conditionals, nested
// templates, the header and footer in each context, the question cell, and a
// framed page served and checked by tidy.
#include "server/frame.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/dates.h"
#include "config/config.h"
#include "database/records.h"
#include "page_fixture.h"
#include "server/links.h"
#include "server/pageout.h"
#include "server/reppopup.h"
#include "server/upcalls.h"

// The template pages fill these; here they only need to be recognisable.
const char* GetRepTitle(int id, int set) {
  // One buffer per thread, overwritten by the next call on that thread, so a title has to be used
  // or copied before another is asked for. The id is printed in hex: 0xA0 gives "Title A0".
  static thread_local char title[64];
  std::snprintf(title, sizeof title, "Title %X", id);
  return title;
}
char* PutSDateTime(char* out, uint32_t time, bool local) {
  // Appends to the text already in out, which must therefore be terminated, and returns the new
  // end. The letter shows which clock the caller asked for, so 1000 becomes T1000, or L1000 for
  // local time.
  char* end = out + std::strlen(out);
  return end + std::sprintf(end, "%s%u", local ? "L" : "T", time);
}

namespace {

using qel_test::PageServer;

// A served context is the host with an optional port, a static one is a relative folder. The macro
// test tells them apart by comparing pointers, so its loop has to use these two constants
// themselves.
constexpr char kServed[] = "host:8080/";
constexpr char kStatic[] = "./";

// A page buffer bound for this thread, holding what the frame wrote.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration outlives a test, so it is reset both before and after; otherwise a Header
    // or Logo set in one test would show up in the next.
    CFGReset(2);
    // The & here and the quote in the colour are there to show that configured values are escaped
    // when they reach the page.
    ASSERT_TRUE(CFGSet("AdminAddr", 0, "ops&co@example.org"));
    ASSERT_TRUE(CFGSet("BackColor", 0, "F\"00"));
    report_.update_time = 5;
    // The two times lie 86400 seconds apart, which the from-to-calc macro must print as 1.00 days.
    set_entry_.first_time = 1000;
    set_entry_.last_time = 87400;
  }
  void TearDown() override { CFGReset(1); }

  // Expands a text for set 0 into the cleared page buffer and returns a copy. Without buttons,
  // IF-REPORT fails; without records, IF-CALC fails. The head-extra argument itself holds
  // %%%version, so its row also shows that macros inside inserted text are expanded. The returned
  // end has to point at the terminator, because callers go on writing from there.
  std::string Expand(const char* text, const char* context, unsigned headerContext = kFrameReport,
                     bool withButtons = true, bool withRecords = true) {
    page_[0] = '\0';
    char* end = PutTemplate(page_.data(), text, 0, context, "A <b> & C", "<x>%%%version</x>", "<y>",
                            "onload=\"f()\"", withButtons ? &buttons_ : nullptr, withRecords ? &report_ : nullptr,
                            withRecords ? &set_entry_ : nullptr, headerContext, false);
    EXPECT_EQ(end, page_.data() + std::strlen(page_.data()));
    return page_.data();
  }

  // Must be declared before scope_: members are built in order of declaration, and the scope takes
  // this buffer's address and size.
  std::vector<char> page_ = std::vector<char>(kResponseBufferSize);
  PageBufferScope scope_{page_.data(), page_.size()};
  // The spreadsheet address is left null on purpose; the rows for spreadsheet and its button
  // expect the page address in its place.
  ButtonDef buttons_{.config = "/config-report?1F", .spreadsheetPage = "/repxls/1F?x=1&y=2", .spreadsheet = nullptr,
                     .text = "/reptext/1F"};
  ReportEntry report_{};
  SetEntry set_entry_{};
};

// Builds the HTML expected for an icon link. The result is compared as a whole, so the line breaks
// and the order of attributes count.
std::string Button(const char* href, const char* image, const char* size, const char* art, const char* label) {
  return std::string("<A HREF=\"") + href + "\"><IMG " + size + "\nsrc=\"" + art + image + "\" alt=\"" + label +
         "\" name=\"" + label + "\" title=\"" + label + "\"></A>\n";
}

TEST_F(FrameTest, EveryMacroExpandsAsItsRowSays) {
  // The & of the address has to come out as &#38; inside the attribute.
  const std::string xls = "/repxls/1F?x=1&#38;y=2";
  // Worked out from the fixture: (87400 - 1000) / 86400 is 1.00 days, and L5 is update_time 5
  // printed as local time by the PutSDateTime above.
  const std::string calc = "<span class=calc> &#160; 1.00 days from T1000 to T87400 - <nobr>Calculated L5 &#160;</nobr></span>\n";
  struct Row {
    const char* name;
    std::string served;
    std::string statik;
    bool contains = false;  // the expansion holds the text rather than equals it
  };
  const std::string help = std::string("<A HREF=\"/docs/\"\nonMouseover=\"DoRoll('iih','ih2')\" ") +
                           "onMouseout=\"DoRoll('iih','ih1')\">\n<IMG name=iih width=89 height=77 border=0 " +
                           "src=\"/art/help1.gif\" alt=\"Help\"></A>\n";
  // The rows follow the order of tmp_cmds, so a new macro needs its row at the same place. In a
  // static page the two Configure buttons and the help button vanish, while the plain address
  // macros still give a link. Conditional macros standing alone expand to nothing.
  const Row rows[] = {
      {.name = "manual-btn", .served = help, .statik = ""},
      {.name = "manual", .served = "/docs/", .statik = "./docs/manual.html"},
      {.name = "config-btn",
       .served = Button("/config-report?1F", "config.gif", "width=31 height=31 border=0 vspace=2", "/art/", "Configure"),
       .statik = ""},
      {.name = "config", .served = "/config-report?1F", .statik = "/config-report?1F"},
      {.name = "report", .served = "/report", .statik = "./report.html"},
      {.name = "process", .served = "/process", .statik = "./process.html"},
      {.name = "title", .served = "A &#60;b&#62; &#38; C", .statik = "A &#60;b&#62; &#38; C"},
      {.name = "head-extra", .served = "<x>Qelvora 3.0.14</x><y>", .statik = "<x>Qelvora 3.0.14</x><y>"},
      {.name = "body-extra", .served = "onload=\"f()\"", .statik = "onload=\"f()\""},
      {.name = "release", .served = "7/22/10", .statik = "7/22/10"},
      {.name = "art", .served = "/art", .statik = "./art"},
      {.name = "main", .served = "/main", .statik = "./index.html"},
      {.name = "cur-main", .served = "/main", .statik = "./index.html"},
      {.name = "admin", .served = "ops&#38;co@example.org", .statik = "ops&#38;co@example.org"},
      {.name = "bgcolor", .served = "F&#34;00", .statik = "F&#34;00"},
      {.name = "version", .served = "Qelvora 3.0.14", .statik = "Qelvora 3.0.14"},
      {.name = "IF-SCREEN", .served = "", .statik = ""},
      {.name = "END-IF", .served = "", .statik = ""},
      {.name = "site-name", .served = "Global", .statik = "Global"},
      {.name = "logo",
       .served = "<A HREF=\"/main\"><IMG border=0 width=306 height=74\nsrc=\"/art/qel_logo.gif\" alt=Qelvora></A>\n",
       .statik = "<A HREF=\"./index.html\"><IMG border=0 width=306 height=74\nsrc=\"./art/qel_logo.gif\" "
                 "alt=Qelvora></A>\n"},
      {.name = "spreadsheet-page-btn",
       .served = Button(xls.c_str(), "page-xls.gif", "width=32 height=32 border=0", "/art/", "Page as XLS"),
       .statik = Button(xls.c_str(), "page-xls.gif", "width=32 height=32 border=0", "./art/", "Page as XLS")},
      {.name = "overview", .served = "/overview", .statik = "./overview.html"},
      {.name = "menu", .served = "/menu", .statik = "./menu.html"},
      {.name = "spreadsheet-btn",
       .served = Button(xls.c_str(), "xls.gif", "width=33 height=32 border=0 vspace=2", "/art/", "Report as XLS"),
       .statik = Button(xls.c_str(), "xls.gif", "width=33 height=32 border=0 vspace=2", "./art/", "Report as XLS")},
      {.name = "spreadsheet-page", .served = xls, .statik = xls},
      {.name = "spreadsheet", .served = xls, .statik = xls},
      {.name = "text-btn",
       .served = Button("/reptext/1F", "text.gif", "width=28 height=32 border=0", "/art/", "Page as Text"),
       .statik = Button("/reptext/1F", "text.gif", "width=28 height=32 border=0", "./art/", "Page as Text")},
      {.name = "text", .served = "/reptext/1F", .statik = "/reptext/1F"},
      {.name = "colhdcolor", .served = "DDEEEE", .statik = "DDEEEE"},
      {.name = "datehdcolor", .served = "DDEEDD", .statik = "DDEEDD"},
      {.name = "datehdtxtcolor", .served = "006600", .statik = "006600"},
      {.name = "altcolor", .served = "EEEEFF", .statik = "EEEEFF"},
      {.name = "port", .served = ":8080", .statik = ""},
      {.name = "host", .served = "host", .statik = "."},
      {.name = "domain", .served = "www.example.com", .statik = "www.example.com"},
      {.name = "IF-REPORT", .served = "", .statik = ""},
      {.name = "copyright", .served = "", .statik = ""},
      {.name = "popup",
       .served = "<option selected value=\"/overview\">Title A0</option>\n<option value=\"/overview/1\">Title 1F0</option>",
       .statik = "<option selected value=\"./overview.html\">Title A0</option>\n"
                 "<option value=\"./overview_1.html\">Title 1F0</option>",
       .contains = true},
      {.name = "from-to-calc", .served = calc, .statik = calc},
      {.name = "gbl-config-btn",
       .served = Button("/config", "config.gif", "width=31 height=31 border=0 vspace=2", "/art/", "Configure"),
       .statik = ""},
      {.name = "gbl-config", .served = "/config", .statik = "./config.html"},
      {.name = "ELSE", .served = "", .statik = ""},
      {.name = "IF-CALC", .served = "", .statik = ""},
      {.name = "text-size", .served = "12", .statik = "12"},
      {.name = "css", .served = "/qel.css", .statik = "./qel.css"},
  };
  // Checked first because the loop uses the row index on tmp_cmds as well; a surplus row would
  // read past its end.
  ASSERT_EQ(std::size(rows), 45u);
  for (size_t i = 0; i < std::size(rows); i++) {
    const Row& row = rows[i];
    ASSERT_STREQ(tmp_cmds[i], row.name) << "lookup order";
    const std::string macro = std::string("%%%") + row.name;
    for (const char* context : {kServed, kStatic}) {
      // Compares addresses, not text, which works because context comes straight from the two
      // constants.
      const std::string& want = context == kServed ? row.served : row.statik;
      const std::string got = Expand(macro.c_str(), context);
      if (row.contains)
        EXPECT_NE(got.find(want), std::string::npos) << row.name << " in " << context << ": " << got;
      else
        EXPECT_EQ(got, want) << row.name << " in " << context;
    }
  }
  // With the 45 names checked above, a null here shows that the table ends exactly where the rows
  // do.
  EXPECT_EQ(tmp_cmds[45], nullptr);
}

TEST_F(FrameTest, ConditionalsChooseTheirPartAndDoNotNest) {
  // The blanks around a and b belong to the text between the macros, so they have to survive in
  // the result.
  const char* screen = "%%%IF-SCREEN a %%%ELSE b %%%END-IF";
  EXPECT_EQ(Expand(screen, kStatic), " b ");
  EXPECT_EQ(Expand(screen, kServed), " a ");
  // There is no ELSE, so a failed condition leaves nothing between the brackets.
  EXPECT_EQ(Expand("[%%%IF-REPORT x%%%END-IF]", kServed, kFrameReport, false), "[]");
  EXPECT_EQ(Expand("[%%%IF-REPORT x%%%END-IF]", kServed), "[ x]");
  // Also shows that the closing macros are found in lower case.
  EXPECT_EQ(Expand("[%%%IF-CALC c%%%else d%%%end-if]", kServed, kFrameReport, true, false), "[ d]");
  EXPECT_EQ(Expand("[%%%IF-CALC c%%%ELSE d%%%END-IF]", kServed), "[ c]");
  // Without an END-IF nothing is skipped; only the macro goes.
  EXPECT_EQ(Expand("[%%%IF-SCREEN x %%%ELSE y]", kStatic), "[ x  y]");
  // The first END-IF ends the conditional.
  EXPECT_EQ(Expand("%%%IF-SCREEN%%%IF-SCREEN a%%%END-IF b%%%END-IF.", kStatic), " b.");
}

TEST_F(FrameTest, TemplateTextEdgeCases) {
  EXPECT_EQ(Expand("100%%%%", kServed), "100%%%");
  // An unknown name loses just its three percent signs; the name stays in the page as text.
  EXPECT_EQ(Expand("a%%%nosuch b", kServed), "anosuch b");
  EXPECT_EQ(Expand("5% of %%", kServed), "5% of %%");
  // A carriage return is dropped when a line feed follows it. One on its own stays.
  EXPECT_EQ(Expand("l1\r\nl2\rl3\n", kServed), "l1\nl2\rl3\n");
  // A name matches only whole, and any case.
  EXPECT_EQ(Expand("%%%MENU|%%%menus|%%%menu_x", kServed), "/menu|menus|menu_x");
  EXPECT_EQ(Expand("%%%report/1F\"", kServed), "/report/1F\"");
  // A static page has no subfolder for the report, so the slash turns into a dash and .html goes
  // in after the id, ahead of the closing quote. The next case shows that a dot ends the id as
  // well.
  EXPECT_EQ(Expand("%%%report/1F\"", kStatic), "./report-1F.html\"");
  EXPECT_EQ(Expand("%%%report/1FA.", kStatic), "./report-1FA.html.");

  // The number in brackets is added to the configured size. A setting of 30 is first brought down
  // to 24, so (3) gives 27; 5 is raised to 6, while 2 and 60 fall back to 12. An adjustment of 20
  // adds just 10 and gives 22, even without its closing bracket. An amount that is no number stays
  // in the text.
  struct SizeCase {
    int setting;
    const char* text;
    const char* expect;
  } sizes[] = {
      {.setting = 12, .text = "%%%text-size(-9)px", .expect = "8px"},
      {.setting = 30, .text = "%%%text-size(3)px", .expect = "27px"},
      {.setting = 2, .text = "%%%text-size px", .expect = "12 px"},
      {.setting = 5, .text = "%%%text-size", .expect = "6"},
      {.setting = 40, .text = "%%%text-size", .expect = "24"},
      {.setting = 60, .text = "%%%text-size", .expect = "12"},
      {.setting = 12, .text = "%%%text-size(20", .expect = "22"},
      {.setting = 12, .text = "%%%text-size(x)", .expect = "12(x)"},
  };
  for (const SizeCase& c : sizes) {
    ASSERT_TRUE(CFGSet("TextSize", 0, std::to_string(c.setting).c_str()));
    EXPECT_EQ(Expand(c.text, kServed), c.expect) << c.text;
  }
  // Nested texts bring in neither head-extra nor the logo again.
  ASSERT_TRUE(CFGSet("Logo", 0, "<i>%%%logo%%%head-extra%%%host</i>"));
  // The logo text names the logo itself. Unless the inner one is ignored, the expansion would go
  // round without end.
  EXPECT_EQ(Expand("%%%logo", kServed), "<i>host</i>");

  // Starts at -1 so that a call which leaves it alone cannot pass for one that reports 0.
  int used = -1;
  page_[0] = '\0';
  Put1Template(page_.data(), "text-size(2) rest", 0, kServed, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
               nullptr, 0, false, &used);
  // Put1Template gets the text after the percent signs and reports how much of it belongs to the
  // macro: text-size(2) is 12 characters, and " rest" is left to the caller.
  EXPECT_EQ(used, 12);
  Put1Template(page_.data(), "nosuch", 0, kServed, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
               false, &used);
  // Zero tells the caller that no macro was recognised.
  EXPECT_EQ(used, 0);
}

TEST_F(FrameTest, SetsAndPortsInMacros) {
  ASSERT_TRUE(CFGSet("SiteName", 2, "Shop <&> Co"));
  ASSERT_TRUE(CFGSet("Domain", 2, "a<b.example"));
  page_[0] = '\0';
  PutTemplate(page_.data(), "%%%site-name|%%%menu|%%%cur-main|%%%domain", 2, kServed, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr, nullptr, 0, false);
  // For a set other than 0 its number goes into the links, and the name and domain come from that
  // set's own settings, escaped.
  EXPECT_STREQ(page_.data(), "Shop &#60;&#38;&#62; Co|/2/menu|/2/main|a&#60;b.example");
  page_[0] = '\0';
  // Set 7 has no name, so the macro falls back to Global. The context has no port, so the port
  // macro is empty.
  PutTemplate(page_.data(), "%%%site-name %%%port", 7, "localhost/", nullptr, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr, 0, false);
  EXPECT_STREQ(page_.data(), "Global ");
}

TEST_F(FrameTest, HeaderAndFooterByContext) {
  page_[0] = '\0';
  // In the context "@" the header comes down to the escaped subtitle and a newline. The footer
  // writes nothing and returns the pointer it was given.
  char* end = PutHeader(page_.data(), 0, "T<1>", "Sub <2>", "@", nullptr, nullptr, nullptr, nullptr, nullptr, 2);
  EXPECT_STREQ(page_.data(), "Sub &#60;2&#62;\n");
  EXPECT_EQ(PutFooter(end, 0, "@", nullptr, nullptr, nullptr, 2), end);
  // The buffer has to be cleared again: the next call is expected to write nothing, and the old
  // subtitle would otherwise still be read back.
  page_[0] = '\0';
  PutHeader(page_.data(), 0, "T", "Sub", "+", nullptr, nullptr, nullptr, nullptr, nullptr, 2);
  EXPECT_STREQ(page_.data(), "");

  ASSERT_TRUE(CFGSet("UserTitle", 0, "<h3>Ours</h3>"));
  ASSERT_TRUE(CFGSet("Header", 0, "<head>%%%title|%%%head-extra|%%%body-extra</head>\r\n"));
  page_[0] = '\0';
  PutHeader(page_.data(), 0, "T<1>", "Sub <2>", kServed, "<meta x>", "onload=\"go()\"", nullptr, nullptr, nullptr,
            2);
  std::string head = page_.data();
  // rfind with position 0 tests whether the page starts with this text. The scripts follow the
  // caller's extra head text, and the \r\n of the template comes out as \n.
  EXPECT_EQ(head.rfind("<head>T&#60;1&#62;|<meta x>" + std::string(my_scripts) + "|onload=\"go()\"</head>\n", 0), 0u)
      << head;
  // Fixes the order after the template: the user's own title text, then the subtitle, then the
  // spacer image.
  EXPECT_NE(head.find("</head>\n<h3>Ours</h3><SPAN class=title>Sub &#60;2&#62;</SPAN><br>\n\n"
                      "<img src=\"/art/clear.gif\" height=7 width=1 alt=\"\"><br>\n"),
            std::string::npos)
      << head;

  // A footer that names the title writes nothing for it.
  ASSERT_TRUE(CFGSet("Footer", 0, "[%%%title]%%%menu"));
  page_[0] = '\0';
  PutFooter(page_.data(), 0, kStatic, nullptr, nullptr, nullptr, 2);
  EXPECT_STREQ(page_.data(), "[]./menu.html");
}

TEST_F(FrameTest, QuestionCell) {
  page_[0] = '\0';
  // A number of -1 means there is no report to explain, so the cell holds the text without a help
  // link.
  PutNote(page_.data(), -1, "Which pages are most popular?", false, nullptr, kServed);
  EXPECT_STREQ(page_.data(), "<td>Which pages are most popular?</td>\n");
  page_[0] = '\0';
  // The set number is read from the name field of the set's record, so 2 here puts /2/ into the
  // link.
  set_entry_.h.name = 2;
  PutNote(page_.data(), 0x1F, "unused", false, &set_entry_, kServed);
  std::string cell = page_.data();
  // The text passed in does not matter for a known report. Just the link is checked, with the
  // report id in hex both as the tag and as the anchor.
  EXPECT_NE(cell.find("<A class=qu href=\"/2/docs/reports.html?tag=1F#1F\" onClick=\"return DoPopup(this.href)\">?</A> "),
            std::string::npos)
      << cell;
  page_[0] = '\0';
  // The split comes after the first question mark followed by a blank, so the one before the
  // apostrophe does not count. The rest goes on a smaller second line, with its newline kept as
  // &#10;.
  PutNote(page_.data(), 5000, "Is it \"a<b\"?' Really? Then more.\n text", true, nullptr, "@");
  EXPECT_STREQ(page_.data(),
               "<td>Is it &#34;a&#60;b&#34;?&#39; Really?<br><span class=plain>Then more.&#10; text</span></td>\n");
  // Long notes get a fixed width so that they wrap: 120 characters give 600 here, and 80 with the
  // flag set give 450 below.
  const std::string long_note(120, 'w');
  page_[0] = '\0';
  PutNote(page_.data(), -1, long_note.c_str(), false, nullptr, kServed);
  EXPECT_EQ(std::string(page_.data()).rfind("<td width=600>", 0), 0u);
  page_[0] = '\0';
  PutNote(page_.data(), -1, long_note.substr(0, 80).c_str(), true, nullptr, kServed);
  EXPECT_EQ(std::string(page_.data()).rfind("<td width=450>", 0), 0u);
}

TEST_F(FrameTest, PageDateAndPopupWithoutReports) {
  uint32_t release = 0;
  ParseDate("7/22/10", &release);
  // The release date is the lower limit. A configuration changed 100 seconds before it gives the
  // release date, and one changed 100 seconds after it gives its own time.
  CFGSetModTime(release - 100);
  EXPECT_EQ(PageModTime(), release);
  CFGSetModTime(release + 100);
  EXPECT_EQ(PageModTime(), release + 100);

  // With 0xFFF as the sole id there is nothing to list, so not even an empty select is written and
  // the pointer comes back unchanged.
  const int none[] = {0xFFF};
  page_[0] = '\0';
  EXPECT_EQ(PutRepPopup(page_.data(), 0, "First", none, 1, 0, 0, false, kServed), page_.data());
  const int two[] = {0xA0, 0xA2};
  // The 3 becomes part of the element's name, pop3, which keeps several menus on one page apart.
  // The first text is an entry with an empty value, selected to begin with.
  PutRepPopup(page_.data(), 3, "First <t>", two, 2, 0, 0, true, kServed);
  std::string popup = page_.data();
  EXPECT_NE(popup.find("<select name=\"pop3\" onchange="), std::string::npos);
  EXPECT_NE(popup.find("<option value=\"\" selected>First &#60;t&#62;</option>\n"), std::string::npos) << popup;
  EXPECT_NE(popup.find("<option value=\"/config\">Title A2</option>"), std::string::npos) << popup;
}

// A whole framed page around a report-shaped table, with hostile log texts.
char* FramedPage(PageCall& call) {
  ButtonDef buttons{.config = nullptr, .spreadsheetPage = "/repxls/1F?a=1&b=2", .spreadsheet = nullptr,
                    .text = "/reptext/1F"};
  ReportEntry report{};
  SetEntry set_entry{};
  set_entry.first_time = 1000;
  set_entry.last_time = 90000;
  // The page is written in one pass through a single buffer: the header returns its end, PageOut
  // goes on from there, and the footer starts at o.end().
  char* end = PutHeader(call.buffer, 0, "Requests <all>", "Most \"Popular\" Requests", call.base, nullptr, nullptr,
                        &buttons, &report, &set_entry, kFrameReport);
  PageOut o(end);
  o.Raw("<table cellpadding=1 cellspacing=0 border=0>\n<tr class=head>");
  // PutNote writes straight into the buffer behind PageOut's back, and Skip moves the output past
  // what it wrote. Without Skip the next Raw would overwrite the cell.
  o.Skip(PutNote(o.end(), 0x1F, nullptr, false, &set_entry, call.base));
  o.Raw("</tr>\n");
  // Chosen to go wrong in different ways if printed raw: a tag inside a path, a link that would
  // run script, and quotes that could close the attribute.
  const char* names[] = {"/index.html", "/a b/<script>alert(1)</script>", "javascript:alert(2)",
                         "http://example.com/x?y=\"1\"&z='2'"};
  for (const char* name : names) {
    o.Raw("<tr class=one><td align=right>1</td><td>");
    // A name goes into an HREF just when LinkableURL accepts it, so the javascript: text is shown
    // but not linked. The same name is written in two ways: percent codes inside the address,
    // character references in the visible text.
    if (LinkableURL(name))
      o.Raw("<A HREF=\"").URL(name).Raw("\">").Text(name).Raw("</A>");
    else
      o.Text(name);
    o.Raw("</td></tr>\n");
  }
  o.Raw("</table>\n");
  return PutFooter(o.end(), 0, call.base, &buttons, &report, &set_entry, kFrameReport);
}

// Adds nothing to PageServer; it gives the test below a suite name of its own.
class FramedPageTest : public PageServer {};

TEST_F(FramedPageTest, ServedAsUTF8AndTidyFindsNoErrors) {
  DispatchSetHandler(kPageMenu, FramedPage);
  std::string reply = Get("/menu", "Host: 127.0.0.1\r\n");
  // The handler is taken out before the first ASSERT, since a failed ASSERT leaves the test at
  // once and would keep FramedPage in place for later tests.
  DispatchSetHandler(kPageMenu, nullptr);
  ASSERT_NE(reply.find("HTTP/1.0 200"), std::string::npos) << reply.substr(0, 300);
  EXPECT_NE(reply.find("Content-type: text/html; charset=utf-8\r\n"), std::string::npos) << reply.substr(0, 300);
  const std::string body = qel_test::Body(reply);
  EXPECT_EQ(body.find("<script>"), std::string::npos);
  EXPECT_EQ(body.find("HREF=\"javascript"), std::string::npos);
  EXPECT_NE(body.find("<A HREF=\"http://example.com/x?y=%221%22&#38;z=%272%27\">"), std::string::npos);
  EXPECT_NE(body.find("<TITLE>Requests &#60;all&#62;</TITLE>"), std::string::npos);

  char path[] = "/tmp/qel_frame_XXXXXX.html";
  // The 5 is the length of ".html", the part after the XXXXXX that has to stay as it is.
  int fd = mkstemps(path, 5);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  close(fd);
  // tidy writes its messages to standard error, while popen reads standard output alone, so the
  // two are joined.
  const std::string command = std::string("tidy -q -e ") + path + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string report;
  char line[512];
  while (std::fgets(line, sizeof line, p)) report += line;
  const int status = pclose(p);
  // The file is dealt with before the checks on the result, so it does not stay behind when one of
  // them fails. Setting QEL_KEEP_PAGE to a path moves the page there for a look.
  if (getenv("QEL_KEEP_PAGE")) std::rename(path, getenv("QEL_KEEP_PAGE")); else unlink(path);
  // The exit code can be read just when the process ended by itself, so this has to hold before
  // WEXITSTATUS is used.
  ASSERT_TRUE(WIFEXITED(status));
  // tidy exits 2 on errors, 1 on warnings only.
  EXPECT_LT(WEXITSTATUS(status), 2) << report;
  EXPECT_EQ(report.find("Error:"), std::string::npos) << report;
}

}  // namespace
