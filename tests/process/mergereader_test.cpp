// The merge reader over real "logs" trees: plain, gzip and bzip2 logs made by
// the real tools whose entries interleave in time, read through the catalogue
// and merged; resumed runs, time order and gap checks, filters, folder names
// and normalised fields.
#include "process/mergereader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/dates.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/logcatalogue.h"
#include "tests/process/logs_tree.h"

namespace {

constexpr uint32_t kBase = 1759276800;  // 2025-10-01 00:00:00 UTC

// One combined-format line at kBase + seconds.
std::string Line(uint32_t seconds, const std::string& path, const std::string& agent = "Mozilla/5.0",
                 const std::string& host = "10.0.0.1") {
  int year, month, day, hour, minute, second;
  ExtractGMT(kBase + seconds, &year, &month, &day, &hour, &minute, &second);
  static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[512];
  std::snprintf(buf, sizeof(buf),
                "%s - - [%02d/%s/%04d:%02d:%02d:%02d +0000] \"GET %s HTTP/1.0\" 200 100 \"-\" "
                "\"%s\"\n",
                host.c_str(), day, names[month], year, hour, minute, second, path.c_str(),
                agent.c_str());
  return buf;
}


// A log's counters as its catalogue record keeps them.
struct Counts {
  uint32_t lines, valid, errors, filtered, skipped;
  bool operator==(const Counts&) const = default;
};

Counts CountsOf(const LogEntry& log) {
  return {.lines = log.lines, .valid = log.valid_entries, .errors = log.parse_errors,
          .filtered = log.filtered, .skipped = log.skipped_lines};
}

void PrintTo(const Counts& c, std::ostream* os) {
  *os << "lines " << c.lines << " valid " << c.valid << " errors " << c.errors << " filtered "
      << c.filtered << " skipped " << c.skipped;
}

struct Got {
  uint32_t log_id;
  uint32_t time;
  uint16_t month_index;
  std::string host, path, agent, domain, server, method;
  uint32_t host_ip;
};

class MergeReaderTest : public LogsTreeTest {
 protected:
  void Set(int key, const char* value) {
    ASSERT_TRUE(_CFGSet(key, 0, value));
    FilterBuild(pool_);
  }

  // One whole run of the module; every entry it delivered, in order.
  std::vector<Got> Run(unsigned long last_time = 0xFFFFFFFF, int stop_after = -1) {
    std::vector<Got> out;
    testing::internal::CaptureStdout();
    LMInit(pool_);
    LMScan(dt_.get(), st_.get());
    LMPreLoad(0, last_time);
    // As a run does: a stop comes between one entry's LMNext and the next LMGetEntry.
    while (stop_after < 0 || static_cast<int>(out.size()) < stop_after) {
      LMEntry* e = LMGetEntry();
      if (e == nullptr) break;
      EXPECT_NE(e->host, nullptr);
      EXPECT_NE(e->path, nullptr);
      EXPECT_NE(e->agent, nullptr);
      EXPECT_NE(e->domain, nullptr);
      EXPECT_NE(e->server, nullptr);
      if (!e->host || !e->path || !e->agent || !e->domain || !e->server) break;
      out.push_back({e->log_id, e->time, e->month_index, e->host, e->path, e->agent, e->domain,
                     e->server, e->method ? e->method : "", e->host_ip});
      EXPECT_EQ(e->path_len, std::strlen(e->path));
      EXPECT_EQ(e->agent_len, std::strlen(e->agent));
      LMNext();
    }
    LMFini();
    output_ = testing::internal::GetCapturedStdout();
    return out;
  }

  std::vector<LogEntry*> Logs() {
    std::vector<LogEntry*> out;
    for (DataHeader* r = dt_->DTSortType(kLogFile, nullptr); r; r = dt_->ListNext(r))
      out.push_back(reinterpret_cast<LogEntry*>(r));
    return out;
  }
  std::vector<std::string> Samples() {
    std::vector<std::string> out;
    for (DataHeader* r = dt_->DTSortType(kParseError, nullptr); r; r = dt_->ListNext(r))
      out.push_back(st_->Get(reinterpret_cast<ParseErrorEntry*>(r)->text));
    return out;
  }
  std::vector<ServerDownEntry> Downs() {
    std::vector<ServerDownEntry> out;
    for (DataHeader* r = dt_->DTSortType(kServerDown, nullptr); r; r = dt_->ListNext(r))
      out.push_back(*reinterpret_cast<ServerDownEntry*>(r));
    return out;
  }

  std::string output_;
};

// Three logs, plain, gzip and bzip2, whose entries interleave: one merged
// stream in time order; equal times come first from the log that delivered last.
TEST_F(MergeReaderTest, LogsOfEveryKindMergeInTimeOrder) {
  std::string a, b, c;
  for (uint32_t i = 0; i < 300; ++i) {
    a += Line(i * 30, "/a" + std::to_string(i));
    b += Line(i * 30 + 10, "/b" + std::to_string(i));
    c += Line(i * 30 + (i % 2 ? 10 : 20), "/c" + std::to_string(i));
  }
  Write("plain.log", a);
  Write("x/zipped.log", b);
  Shell("gzip -9 '" + Path("x/zipped.log") + "'");
  Write("y/z/packed.log", c);
  Shell("bzip2 '" + Path("y/z/packed.log") + "'");
  std::vector<Got> got = Run();
  ASSERT_EQ(got.size(), 900u);
  for (size_t i = 1; i < got.size(); ++i)
    ASSERT_LE(got[i - 1].time, got[i].time) << i << " " << got[i].path;
  int per[3] = {};
  for (const Got& g : got) per[g.path[1] - 'a']++;
  EXPECT_EQ(per[0], 300);
  EXPECT_EQ(per[1], 300);
  EXPECT_EQ(per[2], 300);
  EXPECT_EQ(got.front().path, "/a0");
  EXPECT_EQ(got.front().time, kBase);
  EXPECT_EQ(got.front().month_index, (2025 - 1900) * 12 + 9);
  EXPECT_EQ(got.front().host_ip, 0x0A000001u);
  for (LogEntry* log : Logs()) {
    EXPECT_EQ(log->done, 1);
    EXPECT_EQ(log->valid_entries, 300u);
    EXPECT_EQ(log->parse_errors, 0u);
  }
  // A second run finds nothing new.
  EXPECT_TRUE(Run().empty());
}

// Equal times: the log that delivered last stays in front of the others.
TEST_F(MergeReaderTest, EqualTimesComeFromTheLogThatDeliveredLast) {
  Write("a.log", Line(0, "/a0") + Line(10, "/a1") + Line(10, "/a2"));
  Write("b.log", Line(10, "/b0") + Line(10, "/b1"));
  std::vector<Got> got = Run();
  std::vector<std::string> paths;
  for (const Got& g : got) paths.push_back(g.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a0", "/a1", "/a2", "/b0", "/b1"}));
}

// A log written in part is read on from the line after its last entry, in
// the next run; a run that stops early continues where it stopped.
TEST_F(MergeReaderTest, RunsResumeWhereTheLastStopped) {
  std::string text;
  for (uint32_t i = 0; i < 100; ++i) text += Line(i * 60, "/p" + std::to_string(i));
  Write("grow.log", text + "10.0.0.9 - - [01/Oct/2025:05:00");  // half a line at the end
  std::vector<Got> first = Run();
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first.back().path, "/p99");

  std::string more = ":00 +0000] \"GET /half HTTP/1.0\" 200 1 \"-\" \"M\"\n";
  for (uint32_t i = 100; i < 200; ++i) more += Line(i * 60 + 60, "/p" + std::to_string(i));
  Write("grow.log", more, true);
  std::vector<Got> second = Run(0xFFFFFFFF, 50);
  ASSERT_EQ(second.size(), 50u);
  EXPECT_EQ(second.front().path, "/half");
  std::vector<Got> third = Run();
  ASSERT_EQ(third.size(), 51u);
  EXPECT_EQ(third.front().path, "/p149");
  EXPECT_EQ(third.back().path, "/p199");
  EXPECT_TRUE(Run().empty());
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_EQ(Logs()[0]->valid_entries, 201u);
}

// A log whose format its header announced is read on with that format: the
// parser's state is saved at the end of one run and restored in the next.
TEST_F(MergeReaderTest, AResumedLogKeepsItsLearnedFormat) {
  Write("w3c.log",
        "#Fields: date time c-ip cs-uri-stem sc-status\n"
        "2025-10-01 00:00:01 10.1.1.1 /one 200\n2025-10-01 00:00:02 10.1.1.1 /two 200\n");
  std::vector<Got> got = Run();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].path, "/two");
  Write("w3c.log", "2025-10-01 00:00:03 10.1.1.2 /three 200\n", true);
  got = Run();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/three");
  EXPECT_EQ(got[0].host, "10.1.1.2");
  EXPECT_EQ(got[0].time, kBase + 3);
  EXPECT_EQ(Logs()[0]->parse_errors, 0u);
}

// Steps back in time: two minutes are no error; more than 63 minutes are a
// sampled date-sequence error with both times, and the entry still comes.
// Such an entry counts as a request and as a parse error, read ahead or not:
// the error count tells of problems, not of lines left unread.
TEST_F(MergeReaderTest, StepsBackInTimeAreCheckedButDelivered) {
  for (bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "read ahead" : "read in turn");
    TearDown();
    SetUp();
    LMSetReadAhead(ahead);
    std::string text = Line(7200, "/one") + Line(7080, "/two-minutes-back") +
                       Line(7300, "/three") + Line(3000, "/far-back") + Line(3010, "/after");
    Write("order.log", text);
    std::vector<Got> got = Run();
    LMSetReadAhead(true);
    ASSERT_EQ(got.size(), 5u);
    ASSERT_EQ(Logs().size(), 1u);
    EXPECT_EQ(CountsOf(*Logs()[0]),
              (Counts{.lines = 5, .valid = 5, .errors = 1, .filtered = 0, .skipped = 0}));
    std::vector<std::string> samples = Samples();
    ASSERT_EQ(samples.size(), 1u);
    char now[kDate822Size], before[kDate822Size];
    PrintGMT(kBase + 3000, now);
    PrintGMT(kBase + 7300, before);
    EXPECT_EQ(samples[0], std::string("Date seq. err current ") + now + " < previous " + before +
                              "!\n");
  }
}

// The gap detector: after steady traffic a two-hour silence is one Server
// Down record keyed by the last time before it; a gap of 240 seconds or less
// never is; nor is a silence while the detector warms up.
TEST_F(MergeReaderTest, LongSilencesAreServerDownTime) {
  struct Case {
    const char* name;
    uint32_t gap;
    int warm_lines;  // lines before the silence (each with a new agent)
    bool down;
  };
  const Case cases[] = {
      {"two-hours", 7200, 50, true},
      {"four-minutes", 240, 50, false},
      {"while-warming", 7200, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::string text;
    uint32_t t = 0;
    for (int i = 0; i < c.warm_lines; ++i, t += 6)
      text += Line(t, "/s", "Agent" + std::to_string(i));
    uint32_t last = t - 6;
    t = last + c.gap;
    for (int i = 0; i < 5; ++i, t += 6) text += Line(t, "/after", "Later");
    Write("down.log", text);
    EXPECT_EQ(Run().size(), static_cast<size_t>(c.warm_lines + 5));
    std::vector<ServerDownEntry> downs = Downs();
    if (c.down) {
      ASSERT_EQ(downs.size(), 1u);
      EXPECT_EQ(downs[0].h.name, kBase + last);
      EXPECT_EQ(downs[0].gap, c.gap);
    } else {
      EXPECT_TRUE(downs.empty());
    }
  }
}

// Lines no format fits, entries dated two months ahead and excluded entries:
// counted, sampled (500 of 100000 errors) and never delivered.
TEST_F(MergeReaderTest, ErrorsAndFilteredEntriesAreCountedNotDelivered) {
  std::string text = Line(0, "/first");
  int year, month, day, hour, minute, second;
  ExtractGMT(GetGMTNow(), &year, &month, &day, &hour, &minute, &second);
  int ahead = month + 2;
  int ahead_year = year + ahead / 12;
  static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char future[256];
  std::snprintf(future, sizeof(future),
                "10.0.0.1 - - [01/%s/%04d:00:00:00 +0000] \"GET /future HTTP/1.0\" 200 1\n",
                names[ahead % 12], ahead_year);
  text += future;
  text += Line(10, "/skipme.gif");
  for (int i = 0; i < 100000; ++i) text += "garbage line " + std::to_string(i) + "\n";
  text += "\n\n";
  text += std::string(5000, '\0');
  text += Line(20, "/last");
  Write("bad.log", text);
  Set(cfg::FileIgn, "*.gif");
  std::vector<Got> got = Run();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/first");
  EXPECT_EQ(got[1].path, "/last");
  EXPECT_EQ(CountsOf(*Logs()[0]),
            (Counts{.lines = 100006, .valid = 4, .errors = 100001, .filtered = 1, .skipped = 2}));
  std::vector<std::string> samples = Samples();
  EXPECT_EQ(samples.size(), 500u);
}

// Absent fields are "(Unknown)"; folders name the domain and server when the
// line has none, or always with UseFolder and UseSubFol.
TEST_F(MergeReaderTest, NormalisedFieldsAreNeverNull) {
  Write("plain.log", "host.example.com - - [01/Oct/2025:00:00:00 +0000] \"get /a/index.html "
                     "http/1.0\" 200 5\n");
  Write("site/srv/nested.log", Line(5, "/b/") + Line(6, "http://Other.Example:80/c/x.html"));
  std::vector<Got> got = Run();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].host, "host.example.com");
  EXPECT_EQ(got[0].host_ip, 0u);
  EXPECT_EQ(got[0].path, "/a/");
  EXPECT_EQ(got[0].agent, "(Unknown)");
  EXPECT_EQ(got[0].domain, "(Unknown)");
  EXPECT_EQ(got[0].server, "(Unknown)");
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[1].domain, "site");
  EXPECT_EQ(got[1].server, "srv");
  EXPECT_EQ(got[2].domain, "other.example");  // the URL's host
  EXPECT_EQ(got[2].path, "/c/x.html");

  TearDown();
  SetUp();
  Write("site/srv/nested.log",
        "10.0.0.1 - - [01/Oct/2025:00:00:06 +0000] \"GET /c/x.html HTTP/1.0\" 200 100 \"-\" "
        "\"M\" \"named.example\"\n");
  Set(cfg::UseFolder, "1");
  Set(cfg::UseSubFol, "1");
  got = Run();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].domain, "site");
  EXPECT_EQ(got[0].server, "srv");
}

// Where an entry's domain and server come from, by the log's folder names
// (none, the first, both) and the folder settings (off, on), the log read
// directly and ahead. A log whose folders have no names gets its "(Unknown)"
// for what a line lacks in the field cleaning, where the read-ahead's workers
// do it, rather than from the folder rule the merge applies: both must agree.
TEST_F(MergeReaderTest, DomainAndServerComeFromTheLineOrTheFolders) {
  const std::string text =
      "#Fields: date time c-ip cs-uri-stem sc-status s-sitename s-computername\n"
      "2025-10-01 00:00:01 10.0.0.1 /a 200 dom.example srv.example\n"
      "2025-10-01 00:00:02 10.0.0.2 /b 200 - -\n"
      "2025-10-01 00:00:03 10.0.0.3 http://url.example/c 200 - -\n";
  struct Case {
    const char* file;
    bool use_folders;  // UseFolder and UseSubFol
    // Domain and server of the three entries.
    const char* want[3][2];
  };
  const Case cases[] = {
      {.file = "root.log",
       .use_folders = false,
       .want = {{"dom.example", "srv.example"}, {"(Unknown)", "(Unknown)"}, {"url.example", "(Unknown)"}}},
      {.file = "root.log",
       .use_folders = true,
       .want = {{"dom.example", "srv.example"}, {"(Unknown)", "(Unknown)"}, {"url.example", "(Unknown)"}}},
      {.file = "site/one.log",
       .use_folders = false,
       .want = {{"dom.example", "srv.example"}, {"site", "(Unknown)"}, {"url.example", "(Unknown)"}}},
      {.file = "site/one.log",
       .use_folders = true,
       .want = {{"site", "srv.example"}, {"site", "(Unknown)"}, {"site", "(Unknown)"}}},
      {.file = "site/srv/two.log",
       .use_folders = false,
       .want = {{"dom.example", "srv.example"}, {"site", "srv"}, {"url.example", "srv"}}},
      {.file = "site/srv/two.log",
       .use_folders = true,
       .want = {{"site", "srv"}, {"site", "srv"}, {"site", "srv"}}},
  };
  for (const Case& c : cases) {
    for (const bool ahead : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (c.use_folders ? ", folder settings on" : "") +
                   (ahead ? ", read ahead" : ", read directly"));
      TearDown();
      SetUp();
      Write(c.file, text);
      Set(cfg::UseFolder, c.use_folders ? "1" : "0");
      Set(cfg::UseSubFol, c.use_folders ? "1" : "0");
      LMSetReadAhead(ahead);
      const std::vector<Got> got = Run();
      LMSetReadAhead(true);
      ASSERT_EQ(got.size(), 3u);
      for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].domain, c.want[i][0]) << "entry " << i;
        EXPECT_EQ(got[i].server, c.want[i][1]) << "entry " << i;
      }
    }
  }
}

// The default document folds into its directory, with and without the query
// in the path.
TEST_F(MergeReaderTest, DefaultDocumentsFoldIntoTheirDirectory) {
  struct Case {
    bool query_in_path;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {false, "/a/index.html", "/a/"},  {false, "/a/default.asp", "/a/"},
      {false, "/a/page.html", "/a/page.html"}, {false, "/a/", "/a/"},
      {false, "index.html", "index.html"},    {true, "/a/index.html?x=1", "/a/?x=1"},
      {true, "/a/index.php;s=2", "/a/;s=2"},  {true, "/a/b.html?index.html", "/a/b.html?index.html"},
      {true, "/?q", "/?q"},                   {true, "/index.htm", "/"},
  };
  for (const Case& c : cases) {
    Set(cfg::URIQuest, c.query_in_path ? "1" : "0");
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s", c.in);
    int length = static_cast<int>(std::strlen(buf));
    FigureDirAlias(buf, &length);
    EXPECT_STREQ(buf, c.out) << c.in;
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.out))) << c.in;
  }
}

// Logs whose first entry lies after the run's last accepted time wait for a
// later run; a log that cannot be opened is skipped and tried again.
TEST_F(MergeReaderTest, LogsOutsideTheWindowOrUnreadableWait) {
  Write("early.log", Line(0, "/e"));
  Write("late.log", Line(86400 * 3, "/l"));
  std::vector<Got> got = Run(kBase + 3600);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/e");
  got = Run();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/l");

  Write("locked.log", Line(100, "/k"));
  LMInit(pool_);
  testing::internal::CaptureStdout();
  LMScan(dt_.get(), st_.get());
  Shell("mv '" + Path("locked.log") + "' '" + Path("gone.tmp") + "'");
  LMPreLoad(0, 0xFFFFFFFF);
  EXPECT_EQ(LMGetEntry(), nullptr);
  LMFini();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("  Error opening log file (0 open)!"), std::string::npos) << out;
  EXPECT_FALSE(LMOutOfMem());
}

}  // namespace
