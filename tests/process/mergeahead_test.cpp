// Reading logs ahead on threads of their own changes nothing the merge
// reader gives: over the shared log, a hostile log (real lines, broken lines,
// mutations, NUL runs, a header that changes the format, lines longer than
// the look-ahead) and compressed copies, runs read directly and read ahead
// (on one thread, and cut by one thread for one to three workers, in batches
// of every size down to a few lines) deliver the same entries field by
// field, leave the same catalogue records (counts, resume offsets, parser
// states), the same Parse Error samples and Server Down records, and print
// the same lines. Runs stopped after any number of entries resume at the
// same place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/stream.h"  // IN_BZIP2_WORKERS
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/logcatalogue.h"
#include "process/mergereader.h"
#include "process/readahead.h"
#include "tests/process/hostile_log.h"
#include "tests/process/logs_tree.h"

namespace {

using qel_test::HostileLog;
using qel_test::LinesOf;
using qel_test::SharedLogText;

std::string Text(const char* p) { return p != nullptr ? "'" + std::string(p) + "'" : "null"; }

// Everything the crunch reads of an entry.
std::string Describe(const LMEntry& e) {
  std::ostringstream s;
  s << e.log_id << ' ' << e.time << ' ' << e.month_index << ' ' << e.host_ip << ' ' << e.year << '/' << e.month
    << '/' << e.day << ' ' << e.hour << ':' << e.minute << ':' << e.second << ' ' << e.status << ' ' << e.bytes
    << ' ' << e.xfer_time << ' ' << e.path_len << ' ' << e.agent_len << ' ' << e.ref_len << ' '
    << (e.ref_query != nullptr ? e.ref_query - e.referrer : -1) << ' ' << Text(e.host) << Text(e.path)
    << Text(e.query) << Text(e.status_text) << Text(e.referrer) << Text(e.agent) << Text(e.user)
    << Text(e.method) << Text(e.protocol) << Text(e.domain) << Text(e.server) << Text(e.cookie)
    << Text(e.session) << Text(e.language);
  return s.str();
}

struct Outcome {
  std::vector<std::string> entries;   // every entry of every run, in order
  std::vector<std::string> records;   // the catalogue, samples and gaps after each run
  std::string output;                 // what the runs printed
};

// How a run reads its logs ahead: workers per log and lines per batch.
struct Ahead {
  int workers;
  int batch_lines;
};

// One thread; workers in batches as large as fit; and small batches, so
// that a batch ends at every kind of line and the parser's state changes
// within and between batches.
const Ahead kAheads[] = {{0, 0}, {3, 0}, {3, 7}, {1, 50}, {2, 1}};

// While it lives, every worker starts its batch from a stale state.
struct StaleGuesses {
  StaleGuesses() { RASetStaleGuess(true); }
  ~StaleGuesses() { RASetStaleGuess(false); }
};

class MergeAheadTest : public LogsTreeTest {
 protected:
  void TearDown() override {
    LMSetReadAhead(true);
    RASetWorkers(-1);
    RASetProcessors(0);
    RASetBatchLines(0);
    LogsTreeTest::TearDown();
  }

  // Runs the module over the logs once per entry of `stops` (each stopping
  // after that many entries, -1 for none), from an empty catalogue.
  Outcome Runs(bool ahead, const std::vector<int>& stops, Ahead how = {0, 0}) {
    dt_.reset();
    st_.reset();
    st_ = std::make_unique<StringTable>(pool_);
    dt_ = std::make_unique<DataTable>(pool_, *st_);
    LMSetReadAhead(ahead);
    RASetWorkers(how.workers);
    RASetBatchLines(how.batch_lines);
    Outcome out;
    for (int stop : stops) {
      testing::internal::CaptureStdout();
      LMInit(pool_);
      LMScan(dt_.get(), st_.get());
      LMPreLoad(0, 0xFFFFFFFF);
      for (int n = 0; stop < 0 || n < stop; n++) {
        LMEntry* e = LMGetEntry();
        if (e == nullptr) break;
        out.entries.push_back(Describe(*e));
        LMNext();
      }
      LMFini();
      out.output += testing::internal::GetCapturedStdout();
      Records(&out.records);
    }
    return out;
  }

  void Records(std::vector<std::string>* out) {
    for (DataHeader* r = dt_->DTSortType(kLogFile, nullptr); r; r = dt_->ListNext(r)) {
      const LogEntry& l = *reinterpret_cast<LogEntry*>(r);
      std::ostringstream s;
      s << "log " << l.h.name << " lines " << l.lines << " valid " << l.valid_entries << " errors " << l.parse_errors
        << " filtered " << l.filtered << " skipped " << l.skipped_lines << " read " << l.bytes_read.hi << ':'
        << l.bytes_read.lo << " times " << l.earliest_time << '-' << l.latest_time << " done " << int{l.done}
        << " cont " << int{l.cont} << " resume " << l.resume_hi << ':' << l.resume_lo << " state";
      for (uint16_t w : l.parser_state) s << ' ' << w;
      out->push_back(s.str());
    }
    for (DataHeader* r = dt_->DTSortType(kParseError, nullptr); r; r = dt_->ListNext(r))
      out->push_back(std::to_string(r->name) + st_->Get(reinterpret_cast<ParseErrorEntry*>(r)->text));
    for (DataHeader* r = dt_->DTSortType(kServerDown, nullptr); r; r = dt_->ListNext(r))
      out->push_back(std::to_string(r->name) + " " + std::to_string(reinterpret_cast<ServerDownEntry*>(r)->gap));
  }

  void ExpectSame(const std::vector<int>& stops, const std::vector<Ahead>& hows = {std::begin(kAheads),
                                                                                   std::end(kAheads)}) {
    const Outcome direct = Runs(false, stops);
    EXPECT_GT(direct.entries.size(), 0u);
    for (const Ahead& how : hows) {
      SCOPED_TRACE("workers " + std::to_string(how.workers) + ", batch lines " + std::to_string(how.batch_lines));
      const Outcome ahead = Runs(true, stops, how);
      ASSERT_EQ(direct.entries.size(), ahead.entries.size());
      for (size_t i = 0; i < direct.entries.size(); i++)
        ASSERT_EQ(direct.entries[i], ahead.entries[i]) << "entry " << i;
      ASSERT_EQ(direct.records.size(), ahead.records.size());
      for (size_t i = 0; i < direct.records.size(); i++)
        EXPECT_EQ(direct.records[i], ahead.records[i]) << "record " << i;
      EXPECT_EQ(direct.output, ahead.output);
    }
  }
};

TEST_F(MergeAheadTest, SharedLogReadsTheSameBothWays) {
  Write("access.log", SharedLogText());
  ExpectSame({-1});
}

TEST_F(MergeAheadTest, HostileAndCompressedLogsReadTheSameBothWays) {
  const std::vector<std::string> real = LinesOf(SharedLogText());
  Write("hostile.log", HostileLog(real, 0, 16));
  Write("gz/hostile.log", HostileLog(real, 0, 17));
  Shell("gzip -9 '" + Path("gz/hostile.log") + "'");
  Write("bz/part.log", HostileLog(std::vector<std::string>(real.begin(), real.begin() + 3000), 0, 18));
  Shell("bzip2 '" + Path("bz/part.log") + "'");
  ExpectSame({-1});
}

// A run that stops leaves the entry in hand for the next run, with the
// parser's state after it, however far the thread had read.
TEST_F(MergeAheadTest, StoppedRunsResumeAtTheSamePlace) {
  const std::vector<std::string> real = LinesOf(SharedLogText());
  Write("hostile.log", HostileLog(std::vector<std::string>(real.begin(), real.begin() + 4000), 0, 19));
  Write("b/second.log", HostileLog(std::vector<std::string>(real.begin() + 2000, real.begin() + 5000), 0, 20));
  ExpectSame({0, 1, 999, 1000, 1001, 2500, 7, -1});
}

// A header that teaches the parser another format, at every place in a
// batch of seven lines: the batches the workers began from the old state are
// parsed again from the new one, and the entries after it come out as a
// direct read gives them. A header's date goes with the state too.
TEST_F(MergeAheadTest, AStateChangeInABatchParsesTheLaterOnesAgain) {
  const std::vector<std::string> real = LinesOf(SharedLogText());
  std::string text;
  for (int place = 0; place < 7; place++) {
    for (int i = 0; i < 40 + place; i++) text += real[static_cast<size_t>(place * 50 + i)];
    text += place % 2 == 0 ? "#Fields: date time c-ip cs-uri-stem sc-status\n" : "#Date: 2015-05-23 00:00:00\n";
    text += "2015-05-22 10:05:0" + std::to_string(place) + " 10.1.1." + std::to_string(place) + " /w3c/" +
            std::to_string(place) + " 200\n";
    if (place % 3 == 0) text += "#Fields: time c-ip cs-uri-stem sc-status\n10:06:00 10.2.2.2 /dated 200\n";
  }
  for (size_t i = 400; i < 1400; i++) text += real[i];
  Write("formats.log", text);
  // The workers' own guess is right whenever the batch before was parsed
  // first, which depends on timing: so once as they guess, and once with
  // every guess stale, which must make the parse-again path run.
  ExpectSame({-1, 100, 333}, {{3, 7}, {2, 7}, {3, 0}});
  const uint64_t before = RAReparsed();
  {
    const StaleGuesses stale;
    ExpectSame({-1, 100, 333}, {{3, 7}, {2, 7}});
  }
  EXPECT_GT(RAReparsed(), before);
}

// A header the reading thread must parse itself (the line after it starts
// with a quote, so it can't be cut) alone in its batch: its state holds for
// the lines after it, even when the batch before was begun from a stale state.
TEST_F(MergeAheadTest, AHeaderParsedByTheReadingThreadAloneInItsBatchKeepsItsState) {
  const std::vector<std::string> real = LinesOf(SharedLogText());
  const std::string first = "#Fields: date time c-ip cs-uri-stem sc-status\n";
  const std::string second = "#Fields: time date cs-uri-stem c-ip sc-status\n";
  const std::string junk = "\"not a line of any format\n";
  std::string text;
  for (int place = 0; place < 4; place++) {
    for (int i = 0; i < 20 + place; i++) text += real[static_cast<size_t>(place * 30 + i)];
    // Two headers a few lines apart, so a batch slot last used before the
    // first still holds the state from before it when the second comes.
    text += first + junk;
    for (int i = 0; i < 2 + place; i++)
      text += "2015-05-22 10:05:0" + std::to_string(i) + " 10.1.1." + std::to_string(place) + " /w3c/" +
              std::to_string(i) + " 200\n";
    text += second + junk;
    for (int i = 0; i < 6; i++)
      text += "10:06:0" + std::to_string(i) + " 2015-05-22 /other/" + std::to_string(i) + " 10.2.2." +
              std::to_string(place) + " 200\n";
  }
  for (size_t i = 400; i < 600; i++) text += real[i];
  Write("headers.log", text);
  ExpectSame({-1, 30}, {{3, 1}, {2, 1}, {3, 2}, {3, 7}});
  const StaleGuesses stale;
  ExpectSame({-1, 30}, {{3, 1}, {2, 1}, {3, 2}});
}

// A log's workers leave room in its share of the processors for the threads
// decoding its stream: a gzip or bzip2 file's decoding thread, and a bzip2
// file of many streams its parallel workers too (a file of one stream has
// ended them before the log is read ahead).
TEST_F(MergeAheadTest, TheCrewLeavesRoomForTheStreamsDecoders) {
  struct Case {
    const char* compress;  // the command that compresses the log, or ""
    int decoders;          // threads decoding its stream
  };
  const Case cases[] = {{"", 0}, {"gzip", 1}, {"bzip2", 1}, {"pbzip2 -b1 -p2", 1 + IN_BZIP2_WORKERS}};
  LMSetReadAhead(true);
  for (const Case& c : cases) {
    Shell("rm -f '" + Path("") + "'*");
    Write("access.log", SharedLogText());
    if (*c.compress != '\0') Shell(std::string(c.compress) + " '" + Path("access.log") + "'");
    // The merge and the reading thread take two, the rest goes to the decoders first.
    for (int processors : {2, 4, 5, 6, 8, 9, 16}) {
      SCOPED_TRACE(std::string(*c.compress != '\0' ? c.compress : "plain") + " on " + std::to_string(processors) +
                   " processors");
      RASetProcessors(processors);
      dt_.reset();
      st_.reset();
      st_ = std::make_unique<StringTable>(pool_);
      dt_ = std::make_unique<DataTable>(pool_, *st_);
      testing::internal::CaptureStdout();
      LMInit(pool_);
      LMScan(dt_.get(), st_.get());
      LMPreLoad(0, 0xFFFFFFFF);
      ASSERT_NE(LMGetEntry(), nullptr);
      ASSERT_NE(lm_order[0]->ahead, nullptr);
      EXPECT_EQ(RACrew(lm_order[0]->ahead), std::clamp(processors - 2 - c.decoders, 0, kRAWorkers));
      LMFini();
      testing::internal::GetCapturedStdout();
    }
  }
}

}  // namespace
