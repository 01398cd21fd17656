// The log catalogue over real "logs" trees: plain, gzip, bzip2 and zip logs
// made by the real tools, nested folders, hidden entries and links; logs
// recognised again after they grow, are renamed, rotated or copied.
#include "process/logcatalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/dates.h"
#include "common/stream.h"
#include "common/text.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "tests/process/logs_tree.h"

namespace {

constexpr int kLogFileKey = kLogFile | (FLAG_NUMBER << 8);
constexpr int kLogHeadKey = kLogHeader | (FLAG_NUMBER << 8);

// One combined-format line of October 2025; n makes each line differ.
std::string Line(int n) {
  char buf[256];
  std::snprintf(buf, sizeof(buf),
                "10.0.%d.%d - - [%02d/Oct/2025:%02d:%02d:%02d +0000] \"GET /page%d.html "
                "HTTP/1.0\" 200 %d \"-\" \"Mozilla/5.0\"\n",
                n / 250 % 250, n % 250, 1 + n / 86400 % 28, n / 3600 % 24, n / 60 % 60, n % 60,
                n, 1000 + n);
  return buf;
}

std::string Lines(int from, int count) {
  std::string out;
  for (int i = from; i < from + count; ++i) out += Line(i);
  return out;
}

class LogCatalogueTest : public LogsTreeTest {
 protected:
  void SetUp() override {
    LogsTreeTest::SetUp();
    LMInit(pool_);
    lm_DT = dt_.get();
    lm_ST = st_.get();
  }

  void SetTime(const std::string& rel, time_t when) {
    struct utimbuf t{when, when};
    ASSERT_EQ(utime(Path(rel).c_str(), &t), 0);
  }

  // Runs a scan and returns what it printed.
  std::string Scan() {
    testing::internal::CaptureStdout();
    LMScan(dt_.get(), st_.get());
    return testing::internal::GetCapturedStdout();
  }

  std::vector<LogEntry*> Logs() {
    std::vector<LogEntry*> out;
    for (DataHeader* r = dt_->DTSortType(kLogFile, nullptr); r; r = dt_->ListNext(r))
      out.push_back(reinterpret_cast<LogEntry*>(r));
    return out;
  }
  std::string NameOf(const LogEntry* log) {
    std::string out;
    for (uint32_t id : {log->folder1, log->folder2, log->folder3, log->folder4})
      if (id) out += std::string(st_->Get(id)) + "/";
    return out + st_->Get(log->file_name);
  }
  LogEntry* ByName(const std::string& name) {
    for (LogEntry* log : Logs())
      if (NameOf(log) == name) return log;
    return nullptr;
  }
  LogEntry* ById(uint32_t id) { return reinterpret_cast<LogEntry*>(dt_->Find(1, kLogFileKey, id)); }
  int CountType(int type, int set = -1) {
    int n = 0;
    for (DataHeader* r = dt_->DTSortType(type, nullptr); r; r = dt_->ListNext(r))
      if (set < 0 || r->set == set) ++n;
    return n;
  }
  std::vector<std::string> ErrorTexts(uint32_t log_id) {
    std::vector<std::string> out;
    for (DataHeader* r = dt_->DTSortType(kParseError, nullptr); r; r = dt_->ListNext(r))
      if (r->set == log_id) out.push_back(st_->Get(reinterpret_cast<ParseErrorEntry*>(r)->text));
    return out;
  }

};

uint32_t FirstTime(int n) {
  return MakeGMT(2025, 9, 1 + n / 86400 % 28, n / 3600 % 24, n / 60 % 60, n % 60);
}

// Every kind of log at every folder depth; deeper folders, hidden entries,
// pipes and links that loop are left out or bounded.
TEST_F(LogCatalogueTest, ScanFindsEveryLogOfTheTree) {
  Write("top.log", Lines(0, 40));
  Write("d1/one.log", Lines(100, 40));
  Shell("gzip -9 '" + Path("d1/one.log") + "'");
  Write("d1/d2/two.log", Lines(200, 40));
  Shell("bzip2 '" + Path("d1/d2/two.log") + "'");
  Write("d1/d2/d3/three.log", Lines(300, 40));
  Write("d1/d2/d3/d4/four.log", Lines(400, 40));
  Shell("cd '" + Path("d1/d2/d3/d4") + "' && zip -q four.zip four.log && rm four.log");
  Write("d1/d2/d3/d4/d5/five.log", Lines(500, 40));  // below the fourth level
  Write(".hidden.log", Lines(600, 40));
  Write(".hid/inside.log", Lines(700, 40));
  Write("d1/.hid2/inside.log", Lines(800, 40));
  Write("elsewhere/real.log", Lines(900, 40));
  Shell("ln -s ../elsewhere '" + Path("d1/linked") + "'");  // a folder link is entered
  Shell("ln -s ../.. '" + Path("d1/d2/loop") + "'");  // a loop ends at the fourth level
  Shell("mkfifo '" + Path("pipe.log") + "'");                // never opened: it would block
  std::string out = Scan();

  struct Want {
    const char* name;
    int kind;
    int first;
  };
  const Want want[] = {
      {"top.log", IN_PLAIN, 0},
      {"d1/one.log.gz", IN_GZIP, 100},
      {"d1/d2/two.log.bz2", IN_BZIP2, 200},
      {"d1/d2/d3/three.log", IN_PLAIN, 300},
      {"d1/d2/d3/d4/four.zip", IN_ZIP, 400},
      {"elsewhere/real.log", IN_PLAIN, 900},
      {"d1/linked/real.log", IN_PLAIN, 900},
  };
  for (const Want& w : want) {
    LogEntry* log = ByName(w.name);
    ASSERT_NE(log, nullptr) << w.name << "\n" << out;
    EXPECT_EQ(log->stream_kind, w.kind) << w.name;
    EXPECT_EQ(log->first_entry_time, FirstTime(w.first)) << w.name;
    EXPECT_EQ(log->earliest_time, FirstTime(w.first)) << w.name;
    EXPECT_EQ(log->seen, 1) << w.name;
    EXPECT_EQ(log->lines, 0u) << w.name;
  }
  for (LogEntry* log : Logs()) {
    std::string name = NameOf(log);
    EXPECT_EQ(name.find("five"), std::string::npos);
    EXPECT_EQ(name.find("hid"), std::string::npos);
    EXPECT_EQ(name.find("pipe"), std::string::npos);
    if (name.find("loop") != std::string::npos) {
      int levels = (log->folder1 != 0) + (log->folder2 != 0) + (log->folder3 != 0) +
                   (log->folder4 != 0);
      EXPECT_LE(levels, 4);
    }
  }
  // Ids in order of discovery, no gaps.
  std::vector<LogEntry*> logs = Logs();
  for (size_t i = 0; i < logs.size(); ++i) EXPECT_NE(ById(static_cast<uint32_t>(i + 1)), nullptr);
  // Small logs keep their head; the heads equal the decoded text.
  LogEntry* gz = ByName("d1/one.log.gz");
  auto* head = reinterpret_cast<LogHeadEntry*>(dt_->Find(1, kLogHeadKey, gz->h.name));
  ASSERT_NE(head, nullptr);
  std::string text = Lines(100, 40);
  ASSERT_GE(text.size(), 2048u);
  EXPECT_EQ(head->file_size, static_cast<uint32_t>(LMSize(gz)));
  EXPECT_EQ(gz->hash1, hash(text.data(), 1024, kLMHashSeed1));
  EXPECT_EQ(gz->hash2, hash(text.data() + 1024, 1024, kLMHashSeed2));
  EXPECT_EQ(dt_->Validate(), true);
}

// A second scan of an unchanged tree keeps every record and reports the
// state of each.
TEST_F(LogCatalogueTest, UnchangedLogsKeepTheirRecords) {
  Write("a.log", Lines(0, 60));
  Write("b.log", Lines(1000, 60));
  Scan();
  ASSERT_EQ(Logs().size(), 2u);
  LogEntry* a = ByName("a.log");
  a->done = 1;
  LogEntry* b = ByName("b.log");
  b->resume_lo = 500;
  std::string out = Scan();
  EXPECT_NE(out.find("  Contents the same as last time!"), std::string::npos) << out;
  EXPECT_NE(out.find("  Continuing partial read."), std::string::npos) << out;
  ASSERT_EQ(Logs().size(), 2u);
  EXPECT_EQ(ByName("a.log")->cont, 0);
  EXPECT_EQ(ByName("b.log")->cont, 1);
  EXPECT_EQ(ByName("a.log")->seen, 1);
}

// Grown, renamed, rotated and compressed logs keep their records; other
// files get new ones.
TEST_F(LogCatalogueTest, LogsAreRecognisedAgain) {
  Write("access.log", Lines(0, 600));
  Scan();
  LogEntry* first = ByName("access.log");
  ASSERT_NE(first, nullptr);
  const uint32_t id = first->h.name;
  first->done = 1;
  first->resume_lo = 7000;

  // Grows: same record, new size, continued.
  Write("access.log", Lines(600, 300), true);
  Scan();
  ASSERT_EQ(Logs().size(), 1u);
  LogEntry* log = ById(id);
  EXPECT_EQ(LMSize(log), Lines(0, 900).size());
  EXPECT_EQ(log->cont, 1);

  // Renamed: same record under its new name.
  Shell("mv '" + Path("access.log") + "' '" + Path("access.log.1") + "'");
  Scan();
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_EQ(NameOf(ById(id)), "access.log.1");

  // Rotated: the old log is compressed, a new one starts.
  Shell("gzip '" + Path("access.log.1") + "'");
  Write("access.log", Lines(5000, 20));
  Scan();
  ASSERT_EQ(Logs().size(), 2u);
  log = ById(id);
  EXPECT_EQ(NameOf(log), "access.log.1.gz");
  EXPECT_EQ(log->stream_kind, IN_GZIP);
  EXPECT_EQ(log->cont, 1);
  EXPECT_EQ(LMResume(log), 7000u);  // read on at the same offset of the text
  LogEntry* fresh = ByName("access.log");
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh->h.name, id);
  EXPECT_EQ(fresh->first_entry_time, FirstTime(5000));

  // A second copy of a log in the same scan is a duplicate.
  Shell("cp -p '" + Path("access.log") + "' '" + Path("copy.log") + "'");
  std::string out = Scan();
  EXPECT_NE(out.find("  Duplicate log file, with "), std::string::npos) << out;
  EXPECT_EQ(Logs().size(), 2u);

  // Rotated without compression in one go: the old text keeps its record
  // under the new name, the new log gets its own.
  Shell("rm '" + Path("copy.log") + "'");
  const uint32_t fresh_id = fresh->h.name;
  Shell("mv '" + Path("access.log") + "' '" + Path("access.log.2") + "'");
  Write("access.log", Lines(9000, 50));
  Scan();
  ASSERT_EQ(Logs().size(), 3u);
  EXPECT_EQ(NameOf(ById(fresh_id)), "access.log.2");
  ASSERT_NE(ByName("access.log"), nullptr);
  EXPECT_EQ(ByName("access.log")->first_entry_time, FirstTime(9000));
}

// The match codes of the edge cases, one file at a time against a record.
TEST_F(LogCatalogueTest, MatchCodes) {
  const std::string big = Lines(0, 40);  // above 2048 bytes
  ASSERT_GT(big.size(), 2048u);
  struct Case {
    const char* what;
    std::string before;        // the recorded file
    std::string after;         // the file found now
    const char* after_name;    // its name
    bool compress;             // gzip the file found now
    long older;                // seconds its time lies before the record's
    int code;
  };
  const Case cases[] = {
      {"unchanged", big, big, "x.log", false, 0, 0},
      {"grown", big, big + Lines(40, 5), "x.log", false, 0, 1},
      {"renamed", big, big, "y.log", false, 0, 2},
      {"grown and renamed", big, big + Lines(40, 5), "y.log", false, 0, 3},
      {"plain smaller", big, big.substr(0, 2100), "x.log", false, 0, 99},
      {"compressed", big + Lines(40, 2000), big + Lines(40, 2000), "x.log.gz", true, 0, 6},
      {"other first entry", big, Lines(1, 40), "x.log", false, 0, 99},
      {"other head bytes", big, "#" + big.substr(1), "x.log", false, 0, 99},
      {"much older", big, big, "x.log", false, 3421, 99},
      {"a little older", big, big, "x.log", false, 3420, 0},
      {"small grown", Lines(0, 10), Lines(0, 11), "x.log", false, 0, 1},
      {"small grown past 2048", Lines(0, 10), big, "x.log", false, 0, 5},
      {"small other head", Lines(0, 10), Lines(3, 10), "x.log", false, 0, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shell("rm -rf '" + logs_ + "'/*");
    dt_ = std::make_unique<DataTable>(pool_, *st_);
    lm_DT = dt_.get();
    Write("x.log", c.before);
    SetTime("x.log", 1700000000);
    unsigned long next = 1;
    testing::internal::CaptureStdout();
    LMAddLog(nullptr, nullptr, nullptr, nullptr, "x.log", &next);
    ById(1)->seen = 0;
    Shell("rm '" + Path("x.log") + "'");
    std::string name = c.after_name;
    if (c.compress) {
      Write("x.log", c.after);
      Shell("gzip '" + Path("x.log") + "'");
    } else {
      Write(name, c.after);
    }
    SetTime(name, 1700000000 - c.older);
    LogEntry image{};
    LogHeadEntry head{};
    image.file_name = st_->Insert(name.c_str());
    st_->Ref(image.file_name);
    EXPECT_EQ(LMReadHeader(&image, &head), 1u);
    int code = -1;
    LogEntry* found = LMFindMatch(&image, &head, &code);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(found != nullptr, c.code != 99);
    EXPECT_EQ(LMMatch(ById(1), &image, &head), c.code);
    ById(1)->seen = 1;  // matched already in this scan: a duplicate
    int dup = LMMatch(ById(1), &image, &head);
    EXPECT_EQ(dup, c.code == 99 ? 99 : c.code + 8);
    st_->UnRef(image.file_name);
  }
}

// A head record from a damaged database claims more bytes than it holds: the
// file is another one, and nothing is read past the record.
TEST_F(LogCatalogueTest, DamagedHeadRecordMatchesNothing) {
  Write("x.log", Lines(0, 10));
  unsigned long next = 1;
  testing::internal::CaptureStdout();
  LMAddLog(nullptr, nullptr, nullptr, nullptr, "x.log", &next);
  auto* head = reinterpret_cast<LogHeadEntry*>(dt_->Find(1, kLogHeadKey, 1));
  ASSERT_NE(head, nullptr);
  head->head_count = 60000;
  ById(1)->seen = 0;
  LogEntry image{};
  LogHeadEntry found{};
  image.file_name = ById(1)->file_name;
  st_->Ref(image.file_name);
  LMReadHeader(&image, &found);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(LMMatch(ById(1), &image, &found), 99);
  st_->UnRef(image.file_name);
}

// The LogOffset setting moves the first entry time by its minutes.
TEST_F(LogCatalogueTest, LogOffsetMovesFirstEntry) {
  ASSERT_TRUE(_CFGSet(cfg::LogOffset, 0, "-90"));
  FilterBuild(pool_);
  Write("x.log", Lines(5000, 10));
  Scan();
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_EQ(Logs()[0]->first_entry_time, FirstTime(5000) - 90 * 60);
}

// A small log keeps its head until it grows past 2048 bytes.
TEST_F(LogCatalogueTest, SmallLogHeadIsDroppedWhenItGrows) {
  std::string small = Lines(0, 12);
  ASSERT_LT(small.size(), 2048u);
  ASSERT_GT(small.size(), 1024u);
  Write("s.log", small);
  Scan();
  LogEntry* log = ByName("s.log");
  ASSERT_NE(log, nullptr);
  const uint32_t id = log->h.name;
  auto* head = reinterpret_cast<LogHeadEntry*>(dt_->Find(1, kLogHeadKey, id));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->head_count, small.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head->head), head->head_count), small);
  EXPECT_EQ(head->head[head->head_count], 0);
  EXPECT_NE(log->hash2, 0u);

  Write("s.log", Lines(12, 30), true);
  Scan();
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_EQ(ById(id)->cont, 1);
  EXPECT_GE(LMSize(ById(id)), 2048u);
  EXPECT_EQ(dt_->Find(1, kLogHeadKey, id), nullptr);
  EXPECT_EQ(CountType(kLogHeader), 0);
}

// Heads that no format fits, or that are no text at all, are counted and
// sampled, never a crash.
TEST_F(LogCatalogueTest, HostileHeads) {
  std::string garbage;
  for (int i = 0; i < 1200; ++i) garbage += "garbage line " + std::to_string(i) + "\n";
  Write("garbage.log", garbage);
  std::string binary(5000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 37) & 0xFF);
  Write("binary.log", binary);
  Write("long.log", std::string(200000, 'x'));
  Write("breaks.log", std::string(3000, '\r') + std::string(3000, '\n'));
  Write("empty.log", "");
  Write("zerohead.log", std::string(300000, '\0') + "\n\r\n" + Lines(7, 5));
  Shell("truncate -s 80M '" + Path("zeros.log") + "'");  // a log of zeros, as a crash leaves
  Write("future.log", "10.0.0.1 - - [01/Oct/2999:00:00:00 +0000] \"GET / HTTP/1.0\" 200 1 \"-\" \"x\"\n");
  Write("corrupt.log.gz", std::string("\x1f\x8b\x08\x00", 4) + std::string(3000, 'z'));
  Scan();

  LogEntry* log = ByName("garbage.log");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->earliest_time, kLMNoEntry);
  EXPECT_EQ(log->lines, 1000u);
  EXPECT_EQ(log->parse_errors, 1000u);
  EXPECT_EQ(log->skipped_lines, 0u);
  std::vector<std::string> samples = ErrorTexts(log->h.name);
  ASSERT_EQ(samples.size(), 20u);
  EXPECT_NE(std::find(samples.begin(), samples.end(), "garbage line 0"), samples.end());
  EXPECT_NE(std::find(samples.begin(), samples.end(), "garbage line 19"), samples.end());
  uint64_t read = static_cast<uint64_t>(log->bytes_read.hi) * kVLUnit + log->bytes_read.lo;
  size_t thousand = 0;
  for (int i = 0; i < 1000; ++i) thousand += ("garbage line " + std::to_string(i) + "\n").size();
  EXPECT_EQ(read, thousand);

  for (const char* name : {"binary.log", "long.log", "breaks.log", "empty.log", "future.log",
                           "corrupt.log.gz"}) {
    LogEntry* other = ByName(name);
    ASSERT_NE(other, nullptr) << name;
    EXPECT_EQ(other->earliest_time, kLMNoEntry) << name;
    EXPECT_LE(ErrorTexts(other->h.name).size(), 20u) << name;
    for (const std::string& text : ErrorTexts(other->h.name)) EXPECT_LE(text.size(), 1024u);
  }
  EXPECT_EQ(ByName("breaks.log")->lines, 0u);  // blank lines are not counted
  ASSERT_NE(ByName("zerohead.log"), nullptr);
  EXPECT_EQ(ByName("zerohead.log")->first_entry_time, FirstTime(7));
  // A log of zeros holds no line; the search gives up after 64 MiB, not at
  // the end of the file.
  LogEntry* zeros = ByName("zeros.log");
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(zeros->lines, 0u);
  EXPECT_EQ(zeros->bytes_read.hi, 0u);
  EXPECT_GE(zeros->bytes_read.lo, kLMHeaderBytes);
  EXPECT_LT(zeros->bytes_read.lo, kLMHeaderBytes + (1u << 20));
  EXPECT_EQ(ErrorTexts(ByName("future.log")->h.name).size(), 1u);  // a later month is sampled
  EXPECT_EQ(ErrorTexts(ByName("long.log")->h.name).at(0), std::string(1024, 'x'));
  EXPECT_TRUE(dt_->Validate());
}

// Names from outside never reach past the logs folder; a file that cannot
// be opened is recorded with the reason, which goes once it can be read.
TEST_F(LogCatalogueTest, NamesAndUnreadableFiles) {
  {
    std::ofstream out(root_ + "/outside.log");
    out << Lines(0, 40);
  }
  Write("sub/inside.log", Lines(0, 40));
  struct Bad {
    const char* folder;
    const char* name;
  };
  const Bad bad[] = {{nullptr, "../outside.log"}, {nullptr, ".."}, {"..", "outside.log"},
                     {"sub/..", "../outside.log"}, {nullptr, "sub/inside.log"},
                     {".", "outside.log"}};
  unsigned long next = 1;
  testing::internal::CaptureStdout();
  for (const Bad& b : bad) LMAddLog(b.folder, nullptr, nullptr, nullptr, b.name, &next);
  testing::internal::GetCapturedStdout();
  for (LogEntry* log : Logs()) {
    EXPECT_EQ(log->earliest_time, kLMNoEntry) << NameOf(log);
    EXPECT_EQ(LMSize(log), 0u);
    std::vector<std::string> texts = ErrorTexts(log->h.name);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Invalid log file name");
  }

  // A pipe handed over by name is refused at once rather than waited on.
  dt_ = std::make_unique<DataTable>(pool_, *st_);
  lm_DT = dt_.get();
  Shell("mkfifo '" + Path("pipe.log") + "'");
  next = 1;
  testing::internal::CaptureStdout();
  LMAddLog(nullptr, nullptr, nullptr, nullptr, "pipe.log", &next);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(Logs().size(), 1u);
  ASSERT_EQ(ErrorTexts(Logs()[0]->h.name).size(), 1u);
  EXPECT_EQ(ErrorTexts(Logs()[0]->h.name)[0], "Not a regular file");
  Shell("rm '" + Path("pipe.log") + "'");

  // Paths too long for the folder scan are left out, never cut to another name.
  dt_ = std::make_unique<DataTable>(pool_, *st_);
  Shell("rm -rf '" + Path("sub") + "'");
  const std::string f(200, 'f');
  Write(f + "/" + f + "/" + f + "/" + f + "/" + std::string(250, 'n') + ".log", Lines(0, 40));
  Write(f + "/" + f + "/fits.log", Lines(0, 40));
  Scan();
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_EQ(NameOf(Logs()[0]), f + "/" + f + "/fits.log");
  EXPECT_EQ(Logs()[0]->first_entry_time, FirstTime(0));
  Shell("rm -rf '" + Path(f) + "'");

  // A link to nothing: recorded with the system's reason.
  dt_ = std::make_unique<DataTable>(pool_, *st_);
  Shell("ln -s missing.log '" + Path("broken.log") + "'");
  Scan();
  LogEntry* log = ByName("broken.log");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->parse_errors, 1u);
  ASSERT_EQ(ErrorTexts(log->h.name).size(), 1u);
  EXPECT_NE(ErrorTexts(log->h.name)[0].find("File not found"), std::string::npos)
      << ErrorTexts(log->h.name)[0];
  const uint32_t id = log->h.name;
  // Once the file is there, the same record holds it and the sample goes.
  Write("missing.log", Lines(0, 40));
  Scan();
  ASSERT_EQ(ById(id)->parse_errors, 0u);
  EXPECT_TRUE(ErrorTexts(id).empty());
  EXPECT_EQ(ById(id)->first_entry_time, FirstTime(0));
}

// Links in logs/ are followed, except into the working folder's data/ and
// config/: nothing of a file there is read, sampled or stored.
TEST_F(LogCatalogueTest, LinksIntoDataAndConfigAreNeverRead) {
  Shell("mkdir -p '" + root_ + "/data' '" + root_ + "/config' '" + root_ + "/elsewhere'");
  const std::string secret = "10.9.9.9 - - [01/Oct/2025:00:00:00 +0000] \"GET /AuthPass=secret HTTP/1.0\" 200 1\n";
  for (const char* file : {"/data/report.log", "/config/qelvora.conf"}) {
    std::ofstream out(root_ + file);
    out << secret << Lines(0, 40);
  }
  {
    std::ofstream out(root_ + "/elsewhere/outside.log");
    out << Lines(0, 40);
  }
  Shell("ln -s ../data/report.log '" + Path("db.log") + "'");
  Shell("ln -s '" + root_ + "/config/qelvora.conf' '" + Path("conf.log") + "'");
  Shell("ln -s ../config '" + Path("conf") + "'");
  Shell("ln -s ../elsewhere '" + Path("linked") + "'");
  Shell("ln -s ../elsewhere/outside.log '" + Path("out.log") + "'");
  Scan();
  LogEntry* out = ByName("out.log");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->first_entry_time, FirstTime(0));
  ASSERT_NE(ByName("linked/outside.log"), nullptr);
  EXPECT_EQ(ByName("linked/outside.log")->first_entry_time, FirstTime(0));
  EXPECT_EQ(ByName("conf/qelvora.conf"), nullptr) << "a linked config folder was walked";
  for (const char* name : {"db.log", "conf.log"}) {
    LogEntry* log = ByName(name);
    ASSERT_NE(log, nullptr) << name;
    EXPECT_EQ(log->earliest_time, kLMNoEntry) << name;
    EXPECT_EQ(LMSize(log), 0u) << name;
    std::vector<std::string> texts = ErrorTexts(log->h.name);
    ASSERT_EQ(texts.size(), 1u) << name;
    EXPECT_EQ(texts[0], "Inside the data or configuration folder");
    // The opener the merge reader uses refuses it too.
    const char* message = nullptr;
    void* pool = MPNew();
    EXPECT_EQ(LMOpenLogFile(log, pool, &message), nullptr);
    MPDelete(pool);
    EXPECT_STREQ(message, "Inside the data or configuration folder");
  }
  for (DataHeader* r = dt_->DTSortType(kParseError, nullptr); r; r = dt_->ListNext(r)) {
    const char* text = st_->Get(reinterpret_cast<ParseErrorEntry*>(r)->text);
    EXPECT_EQ(std::strstr(text, "AuthPass"), nullptr) << text;
  }
}

// File names reach the log escaped: a name cannot end the line or forge the next.
TEST_F(LogCatalogueTest, NamesInTheLogAreEscaped) {
  Write("evil\x1b[31m\nCheck log header: forged.log", Lines(0, 40));
  std::string said = Scan();
  EXPECT_NE(said.find("Check log header: evil\\x1b[31m\\x0aCheck log header: forged.log\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
}

// The shared access log: catalogued with its first entry found.
TEST_F(LogCatalogueTest, SharedAccessLog) {
  const std::string source = std::string(QEL_SHARED_DATA) + "/access-combined-10k.log";
  Shell("cp '" + source + "' '" + Path("access.log") + "'");
  Shell("gzip -c '" + source + "' > '" + Path("access.log.1.gz") + "'");
  std::string out = Scan();
  // The compressed copy has the same text: whichever comes first, the other
  // is its duplicate.
  EXPECT_NE(out.find("Duplicate log file"), std::string::npos) << out;
  ASSERT_EQ(Logs().size(), 1u);
  LogEntry* log = Logs()[0];
  EXPECT_EQ(log->first_entry_time, MakeGMT(2015, 4, 17, 10, 5, 3));
  EXPECT_EQ(log->lines, 0u);
  std::ifstream in(source, std::ios::binary);
  std::string first(2048, '\0');
  in.read(first.data(), 2048);
  EXPECT_EQ(log->hash1, hash(first.data(), 1024, kLMHashSeed1));
  EXPECT_EQ(log->hash2, hash(first.data() + 1024, 1024, kLMHashSeed2));
}

}  // namespace
