/*
 * Tests the two steps that turn an HTML report into plain text, both of which rewrite the text in
 * place. RemoveHTML drops the markup and leaves TABs between the cells of a row, and FormatCols
 * replaces those TABs with padding so that the columns line up. The helpers Strip and Columns copy
 * a text into a buffer with guard bytes behind it, run one step and check that the guard is
 * untouched. The last test writes the TAB form to a file and has a script read it back, so that
 * the cells can be compared with those of the report.
 */
#include "server/textout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The text capacity is 300 bytes below the buffer size.
constexpr size_t kBuffer = 172032;
constexpr size_t kTextCapacity = 171732;

// The html with its terminator must fit into capacity + 16 bytes, as it is copied in unchecked.
// The byte at capacity is the first one RemoveHTML may not touch.
std::string Strip(const std::string& html, size_t capacity = kBuffer) {
  std::vector<char> buf(capacity + 16, '#');
  std::memcpy(buf.data(), html.c_str(), html.size() + 1);
  RemoveHTML(buf.data(), capacity);
  EXPECT_EQ(buf[capacity], '#') << "wrote past the buffer";
  return buf.data();
}

// The dispatcher passes a capacity below its buffer's size, so a text may
// reach past it.
std::string Columns(const std::string& text, size_t capacity = kTextCapacity) {
  // The guard starts behind whichever is longer, the stated capacity or the text with its
  // terminator, so a text that exceeds the capacity is still held whole.
  size_t size = std::max(capacity, text.size() + 1);
  std::vector<char> buf(size + 16, '#');
  std::memcpy(buf.data(), text.c_str(), text.size() + 1);
  FormatCols(buf.data(), capacity);
  EXPECT_EQ(buf[size], '#') << "wrote past the buffer";
  return buf.data();
}

// The cell reports put between two data cells. Inside a row it becomes a single TAB.
const char* const kSpacer = "<td>&#160;</td>\n";

TEST(RemoveHTMLTest, Cases) {
  // Entities outside the handled set stay as they are, such as "&nbsp;" and "&#200;", and so does
  // "&#65" without its semicolon. The subtitle "Twenty characters!!" has 19 characters and
  // therefore gets 19 dashes.
  struct Case {
    const char* name;
    std::string html, want;
  } cases[] = {
      {"empty", "", ""},
      {"entities", "a &amp; b &lt;c&gt; O&#146;Neil &nbsp; &", "a & b <c> O'Neil &nbsp; &"},
      {"two no-break spaces are one blank", "x&#160;&#160;y", "x y"},
      {"numeric references of ASCII", "&#60;b&#62; &#38; &#34;q&#39; a&#10;b &#200; &#65", "<b> & \"q' a b &#200; &#65"},
      {"white space collapses", "a  \t b", "a b"},
      {"three cells, two TABs",
       std::string("<tr><td>a</td>") + kSpacer + "<td>b</td>" + kSpacer + "<td>c</td></tr>\n", "a\tb\tc\n"},
      {"the last spacer goes with the line end",
       std::string("<tr><td>1</td>") + kSpacer + "<td>2</td>" + kSpacer + "</tr>\n", "1\t2\n"},
      {"a row of images still ends its line", "<tr><td><IMG src=art/bar.gif></td></tr>\n", "\n"},
      {"empty row", "x\n<tr></tr>\n", "x\n\n"},
      {"tags are dropped, case ignored", "<B>bold</b> <A HREF=\"x\">link</a>", "bold link"},
      {"unclosed tag runs to the end", "text<a href=", "text"},
      {"br between words", "one<br>two", "one two"},
      {"br before a line end", "one<br>\ntwo", "one\ntwo"},
      {"line ends inside a row are ignored", "<tr><td>a\nb</td></tr>\n", "ab\n"},
      {"blank before a line end is dropped", "a \nb", "a\nb"},
      {"no empty lines from the markup", "\n\n<p>\n\na", "a"},
      {"spacer inside text", "a<td></td>b", "a b"},
      {"underlined subtitle", "<span class=title>Twenty characters!!</SPAN><br>\nnext",
       "Twenty characters!!\n-------------------\nnext"},
  };
  for (const Case& c : cases) EXPECT_EQ(Strip(c.html), c.want) << c.name;
  // A subtitle of exactly 20 characters gets 20 dashes.
  EXPECT_EQ(Strip("<span class=title>abcdefghijklmnopqrst</SPAN><br>\n"),
            "abcdefghijklmnopqrst\n--------------------\n");
}

TEST(RemoveHTMLTest, UnderlineNeedsRoomAndNeverPassesTheBuffer) {
  // The underline makes the text longer than the markup it came from; the
  // unread rest moves along the buffer, and a buffer without room cuts it.
  std::string title = "<span class=title>" + std::string(40, 't') + "<br>\n" + std::string(100, 'x');
  // The markup has 18 + 40 + 5 + 100 = 163 characters and the result 182, so the output overtakes
  // the input by 19 unless the unread part is moved first.
  std::string want = std::string(40, 't') + "\n" + std::string(40, '-') + "\n" + std::string(100, 'x');
  EXPECT_EQ(Strip(title), want);
  // A capacity of 164 holds the markup and its terminator with nothing to spare. The result may be
  // cut, but the title line itself must come through whole.
  std::string tight = Strip(title, title.size() + 1);
  EXPECT_LE(tight.size(), title.size());
  EXPECT_EQ(tight.substr(0, 41), std::string(40, 't') + "\n");
}

TEST(FormatColsTest, Cases) {
  // In the third case "42" is padded on the left to the four characters of "1234", and "abc" on
  // the right to the 19 of the name above it. One blank then separates the columns.
  struct Case {
    const char* name;
    std::string text, want;
  } cases[] = {
      {"empty", "", ""},
      {"lines without TABs stay", "title\n-----\n", "title\n-----\n"},
      {"narrow right, wide left",
       "1234\tname of nineteen ch\tx\n42\tabc\tx\n",
       "1234 name of nineteen ch x\n  42 abc                 x\n"},
      {"text after the last line end stays", "1\t2\n3\t4", "1 2\n3\t4"},
      // "10" is followed only by TABs, so its column stays narrow and it is
      // written whole.
      {"a cell before nothing but TABs is not measured", "10\t\n1\t22\n", "10   \n1 22\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Columns(c.text), c.want) << c.name;
}

TEST(FormatColsTest, LongTextIsLeftAlone) {
  // 100 characters and a terminator exceed both capacities tried, so the TAB has to survive.
  std::string text(100, 'a');
  text[10] = '\t';
  EXPECT_EQ(Columns(text, 100), text);
  EXPECT_EQ(Columns(text, 99), text);
}

TEST(FormatColsTest, ResultNeverOvertakesTheTextItReads) {
  // Each line grows to forty padded columns: the result stops at a whole line
  // instead of overwriting what it has yet to read, and stays in the buffer.
  std::string line;
  // A line is 97 characters long: a first cell of 14, 39 cells of one, 40 TABs and "end" with its
  // line end. Fifty of them make 4850 characters, with a capacity just 200 above that.
  for (int i = 0; i < 40; ++i) line += std::string(i == 0 ? 14 : 1, 'v') + "\t";
  line += "end\n";
  std::string text;
  for (int i = 0; i < 50; ++i) text += line;
  std::string out = Columns(text, text.size() + 200);
  ASSERT_FALSE(out.empty());
  // The lines going in are identical, so those coming out must be too. A result cut inside a line,
  // or built from overwritten input, would differ.
  EXPECT_EQ(out.back(), '\n');
  std::istringstream lines(out);
  std::string got, first;
  std::getline(lines, first);
  while (std::getline(lines, got)) EXPECT_EQ(got, first);
}

// A report-shaped page in the "@" context, as the spreadsheet form serves it.
TEST(SpreadsheetTest, ReadsBackCellForCell) {
  // The cells are picked for what a spreadsheet might change: a number with a comma, one with
  // leading zeros, escaped characters, and three no-break spaces that shrink to one blank.
  std::string html =
      "<span class=title>Requests by Hits</SPAN><br>\n<table>\n"
      "<tr><th>Hits</th>" + std::string(kSpacer) + "<th>Bytes</th>" + kSpacer + "<th>Page</th>" + kSpacer +
      "<th>Graph</th></tr>\n"
      "<tr><td>1,234</td>" + kSpacer + "<td>5.5 MB</td>" + kSpacer +
      "<td><a href=\"/x?a=1&amp;b=2\">/index.html?a=1&amp;b=2</a></td>" + kSpacer +
      "<td>00123</td></tr>\n"
      "<tr><td>7</td>" + kSpacer + "<td>12 KB</td>" + kSpacer + "<td>Tom &lt;tom&gt; O&#146;Neil</td>" + kSpacer +
      "<td>a&#160;&#160;&#160;b</td></tr>\n</table>\n";
  std::vector<std::vector<std::string>> want = {
      {"Requests by Hits"},
      {std::string(16, '-')},
      {"Hits", "Bytes", "Page", "Graph"},
      {"1,234", "5.5 MB", "/index.html?a=1&b=2", "00123"},
      {"7", "12 KB", "Tom <tom> O'Neil", "a b"},
  };
  // mkdtemp replaces the X's in this array, so it must be writable.
  char dir[] = "/tmp/qel_sheet_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/report.tsv";
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // script opens it.
  std::ofstream(path) << Strip(html);

  // The script prints one cell per line: the kind of reader, the row, the column and then the
  // value, which may itself contain blanks.
  FILE* p = popen(("python3 " QEL_TEST_DIR "/server/sheet_cells.py '" + path + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::map<std::string, std::vector<std::vector<std::string>>> read;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    std::istringstream in(l);
    std::string kind;
    size_t r, c;
    in >> kind >> r >> c;
    std::string value;
    std::getline(in, value);
    if (!value.empty()) value.erase(0, 1);  // the blank after the column number
    auto& rows = read[kind];
    // The table grows to fit whichever cell arrives, so a cell the script does not print stays an
    // empty string.
    if (rows.size() <= r) rows.resize(r + 1);
    if (rows[r].size() <= c) rows[r].resize(c + 1);
    rows[r][c] = value;
  }
  // pclose waits for the script and returns its exit status, so a failed script shows up even if
  // it had printed some cells.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(read["csv"], want);
  if (read.count("calc")) {
    // The spreadsheet pads short rows with empty cells.
    auto calc = read["calc"];
    // Trailing empty cells go first, then trailing rows that are left empty, which makes the
    // padded table comparable with want.
    for (auto& row : calc)
      while (!row.empty() && row.back().empty()) row.pop_back();
    while (!calc.empty() && calc.back().empty()) calc.pop_back();
    EXPECT_EQ(calc, want);
  } else {
    ADD_FAILURE() << "LibreOffice did not read the sheet back";
  }
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
