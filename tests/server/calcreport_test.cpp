// Calculated reports over a database crunched from the real shared log:
// catalogue reports selected as pages select them, their rows and totals
// checked against an independent count of the log, pair reports walked as
// parent rows with their groups, and the temporary tables given back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/errqueue.h"
#include "common/pool.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "server/calcreport.h"
#include "server/classify.h"
#include "server/codetables.h"
#include "server/filters.h"
#include "server/namekeys.h"
#include "server/repdef.h"
#include "tests/pool_environment.h"
#include "tests/process/crunch_logrun.h"

namespace {

using Counts = std::map<std::string, uint64_t>;

// What the oracle script counted: kind -> name -> count.
std::map<std::string, Counts> Oracle(const std::string& log) {
  std::map<std::string, Counts> out;
  const std::string command =
      std::string("python3 ") + QEL_TEST_DIR + "/server/calcreport_oracle.py '" + log + "'";
  FILE* p = popen(command.c_str(), "r");
  // A function that returns a value can't use ASSERT, so the failure is recorded and an empty
  // result returned.
  EXPECT_NE(p, nullptr);
  if (!p) return out;
  char line[8192];
  while (std::fgets(line, sizeof line, p)) {
    line[std::strcspn(line, "\n")] = 0;
    char kind[16];
    unsigned long long n;
    int used = 0;
    // %n stores where the name starts and isn't counted in sscanf's result, hence the test for 2.
    // The line "page 12 /a b.html" sets used to 8, so the name keeps its inner space: "/a b.html".
    if (std::sscanf(line, "%15s %llu %n", kind, &n, &used) >= 2) out[kind][line + used] = n;
  }
  // pclose gives the script's exit status, so a script that breaks off halfway fails here and its
  // partial counts don't pass unnoticed.
  EXPECT_EQ(pclose(p), 0);
  return out;
}

// The first n counts, largest first.
std::vector<uint64_t> Top(const Counts& c, size_t n) {
  std::vector<uint64_t> v;
  for (const auto& [name, count] : c) v.push_back(count);
  // Sorting through reverse iterators puts the largest count first.
  std::sort(v.rbegin(), v.rend());
  if (v.size() > n) v.resize(n);
  return v;
}

// A copy of one walked record. Since it holds no pointer into the tables, a test can go on using
// its rows after Release.
struct Row {
  std::string name;
  uint64_t hits;  // successful hits, or a parent row's group total
  uint64_t errors;
  bool parent;
};

// The log is crunched once for the suite, and the tests share that database. Each test calls
// Select, changes key_, mode_ or rep_ if it needs to, builds, and ends with Release, which puts
// dt_ and st_ back on the shared tables. gtest makes a new fixture object for each test, so the
// non-static fields start from their initial values.
class CalcReportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder per test process: ctest runs the cases side by side.
    root_ = std::string(QEL_BINARY_DIR) + "/calcreport-10k-" + std::to_string(getpid());
    mkdir(root_.c_str(), 0755);
    mkdir((root_ + "/logs").c_str(), 0755);
    const std::string log = root_ + "/logs/access.log";
    ASSERT_EQ(std::system(("cp '" + std::string(QEL_SHARED_DATA) + "/access-combined-10k.log' '" +
                           log + "'").c_str()), 0);
    CFGReset(1);
    CFGSetDefPath(0);
    ASSERT_TRUE(_CFGSet(cfg::WorkDir, 0, (root_ + "/").c_str()));
    ASSERT_TRUE(_CFGSet(cfg::ClustTran, 0, "0"));
    ASSERT_TRUE(_CFGSet(cfg::DNS, 0, "0"));
    InstallNameKeys();
    pool_ = MPNew();
    FilterBuild(pool_);
    run_ = new qel_test::LogRun(pool_);
    run_->Crunch(1, 0xFFFFFFFF);
    run_->Finish();
    // The oracle reads the same copy of the log that was crunched, so both counts start from
    // identical input.
    oracle_ = new std::map<std::string, Counts>(Oracle(log));
  }
  static void TearDownTestSuite() {
    delete oracle_;
    delete run_;
    // The filters were built with pool_, so they are reset with a null pool before MPDelete takes
    // that memory away. The run, which also got the pool, is deleted earlier for the same reason.
    FilterBuild(nullptr);
    MPDelete(pool_);
    EXPECT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
  }
  void SetUp() override {
    dt_ = &run_->dt;
    st_ = &run_->st;
    Set_ST(dt_, st_);
    ErrReset();
    // The record that describes a set is stored in set 0 under type 357, with the set's number as
    // its name. The sub-report test below inserts its own in the same way.
    set_ = &dt_->Find(0, 357, 1)->set;
  }

  // Selects a report and sets the page fields BuildCalcReport reads.
  void Select(const char* definition) {
    // The report and the key are cleared and mode_ is computed again on each call, so a test must
    // make its own changes after Select and before the build.
    std::memset(&rep_, 0, sizeof rep_);
    // A failing ASSERT returns from Select alone; the calling test carries on.
    ASSERT_TRUE(SelectReport(&rep_, 1, definition, 1)) << definition;
    rep_.setEntry = set_;
    rep_.table = dt_;
    std::memset(&key_, 0, sizeof key_);
    key_.set = 1;
    key_.filter = rep_.filter;
    key_.filter2 = rep_.filter2;
    key_.filter3 = rep_.popFilter;
    // NestingMode takes the filter by reference and may replace it: filter 33 gives mode 1 and
    // leaves 24 in key_.filter. The call therefore works on the key's copy, and rep_.filter keeps
    // the catalogue's value.
    mode_ = static_cast<unsigned char>(NestingMode(key_.filter, skip_));
  }

  // Builds the rows and walks them as a page does.
  std::vector<Row> Build() {
    char scratch[512];
    // Several arguments are changed by the call. For a report that needs temporary tables, dt_ and
    // st_ move to those and saved_dt_ and saved_st_ keep the database's own; rows_ receives the
    // first row.
    BuildCalcReport(&rep_, dt_, st_, rows_, saved_dt_, saved_st_, tpool_, set_, key_, sub_id_,
                    key_.kind, scratch, mode_, by_first_);
    EXPECT_EQ(ErrCount(), 0) << ErrGet(0);
    std::vector<Row> out;
    AnyEntry* cursor = rows_;
    // The type is read after the build because BuildCalcReport can change it, as it turns 104 into
    // kDomain in the sub-report test. Types 27 to 45 are walked with a cursor, since their rows
    // can be parents with pair records beneath; the others pass null and are walked flat.
    AnyEntry** walk = rep_.type >= 27 && rep_.type <= 45 ? &cursor : nullptr;
    char number[16];
    for (AnyEntry* r = rows_; r; r = NextRec(r, walk, by_first_, mode_)) {
      // RecordName is given number as working space, so the name is copied into the row before the
      // next turn uses the buffer again.
      Row row{RecordName(&r->h, number), 0, 0, false};
      // A parent row gives its group total, a pair record its own count, and a flat row its hits
      // and errors. Errors therefore stay 0 for the first two.
      if (walk && IsParentRow(r)) {
        row.hits = ParentHits(r);
        row.parent = true;
      } else if (walk) {
        row.hits = r->pair.count;
      } else {
        const Hits& h = reinterpret_cast<HitsEntry*>(r)->hits;
        row.hits = h.hits;
        row.errors = h.errors;
      }
      out.push_back(row);
    }
    return out;
  }
  // Checks that the release leaves the fixture as it was before the build: on the database's
  // tables, with no saved pointers and no temporary pool.
  void Release() {
    ReleaseCalcReport(&rep_, dt_, st_, saved_dt_, saved_st_, tpool_);
    EXPECT_EQ(dt_, &run_->dt);
    EXPECT_EQ(st_, &run_->st);
    EXPECT_EQ(tpool_, nullptr);
    EXPECT_EQ(saved_dt_, nullptr);
    EXPECT_EQ(saved_st_, nullptr);
  }
  // Takes a snapshot of the reference count of each string in the database. It reads run_->st and
  // not st_, which may be a temporary table at the time. Comparing snapshots from before and after
  // a report shows references lost, left over or added with new strings.
  std::map<uint32_t, int> References() const {
    std::map<uint32_t, int> refs;
    for (STID id = run_->st.First(); id; id = run_->st.Next(id)) refs[id] = run_->st.GetRef(id);
    return refs;
  }
  // An unknown kind yields an empty map, because operator[] inserts it.
  const Counts& Want(const char* kind) { return (*oracle_)[kind]; }

  static inline std::string root_;
  static inline void* pool_ = nullptr;
  static inline qel_test::LogRun* run_ = nullptr;
  static inline std::map<std::string, Counts>* oracle_ = nullptr;

  DataTable* dt_ = nullptr;
  StringTable* st_ = nullptr;
  SetEntry* set_ = nullptr;
  Report rep_{};
  FilterKey key_{};
  unsigned char mode_ = 0;
  bool skip_ = false;
  AnyEntry* rows_ = nullptr;
  DataTable* saved_dt_ = nullptr;
  StringTable* saved_st_ = nullptr;
  void* tpool_ = nullptr;
  unsigned long sub_id_ = 0;
  unsigned char by_first_ = 1;
};

TEST_F(CalcReportTest, ResultCodesCountEveryHit) {
  Select("D2");
  const std::vector<Row> rows = Build();
  Counts got;
  // Hits and errors are added because a result code's requests may be counted as either, while the
  // oracle has one number per code.
  for (const Row& r : rows) got[r.name] = r.hits + r.errors;
  EXPECT_EQ(got, Want("code"));
  // The buffers have the size of the largest record, as the layout CalcTotalMax fills depends on
  // the report's type.
  AnyEntry* totals = static_cast<AnyEntry*>(std::calloc(1, kMaxRecordSize));
  AnyEntry* maxima = static_cast<AnyEntry*>(std::calloc(1, kMaxRecordSize));
  long count = 0;
  char search[1] = "";
  CalcTotalMax(totals, maxima, &count, rows_, mode_, by_first_, 1, search, &rep_, 0, 0);
  EXPECT_EQ(count, static_cast<long>(Want("code").size()));
  uint64_t all = 0, most = 0;
  for (const auto& [code, n] : Want("code")) all += n, most = std::max(most, n);
  EXPECT_EQ(totals->hitsonly.hits.hits + totals->hitsonly.hits.errors, all);
  // The maxima hold hits and errors separately. With 900 hits under one code and 50 errors under
  // another, the totals add up to 950 and the larger of the two maxima, 900, is the biggest code.
  EXPECT_EQ(std::max(maxima->hitsonly.hits.hits, maxima->hitsonly.hits.errors), most);
  std::free(totals);
  std::free(maxima);
  Release();
}

TEST_F(CalcReportTest, TopPagesHostsAndDaysAgreeWithTheLog) {
  struct Case {
    const char* definition;
    const char* kind;
  };
  for (Case c : {Case{.definition = "E0", .kind = "page"},
                 Case{.definition = "_Hosts.HH5.HN", .kind = "host"}}) {
    SCOPED_TRACE(c.definition);
    Select(c.definition);
    const std::vector<Row> rows = Build();
    // The loop below indexes the first 20 rows, so fewer must end the test here.
    ASSERT_GE(rows.size(), 20u);
    std::vector<uint64_t> top;
    for (size_t i = 0; i < 20; ++i) {
      top.push_back(rows[i].hits);
      auto it = Want(c.kind).find(rows[i].name);
      ASSERT_TRUE(it != Want(c.kind).end()) << rows[i].name;
      EXPECT_EQ(it->second, rows[i].hits) << rows[i].name;
    }
    // Only the counts are compared by rank, since names with equal counts may come in either
    // order. The lookup in the loop has already tied each name to its own count.
    EXPECT_EQ(top, Top(Want(c.kind), 20));
    Release();
  }
  Select("1");
  Counts days;
  for (const Row& r : Build()) days[r.name] = r.hits + r.errors;
  EXPECT_EQ(days, Want("day"));
  Release();
}

// One row's recent rate and the totals' rate agree: a row younger than the
// window has its count scaled up to the window before the totals become a rate.
TEST_F(CalcReportTest, RecentRatesOfOneRowMatchTheTotals) {
  Select("E0");
  const std::vector<Row> all = Build();
  ASSERT_FALSE(all.empty());
  Release();
  Select("E0");
  // The second build is narrowed to the busiest page, given by both its string id and its text.
  // Select has just cleared the key, so these lines have to follow it.
  key_.kind = 16;
  key_.key = run_->st.Find(all.front().name.c_str());
  std::strcpy(key_.text, all.front().name.c_str());
  ASSERT_EQ(Build().size(), 1u);
  std::unique_ptr<char[]> t(new char[kMaxRecordSize]), m(new char[kMaxRecordSize]);
  AnyEntry* totals = reinterpret_cast<AnyEntry*>(t.get());
  AnyEntry* maxima = reinterpret_cast<AnyEntry*>(m.get());
  long count = 0;
  char search[1] = "";
  const int window = Cur100s(set_->last_time, 3100, 0);
  CalcTotalMax(totals, maxima, &count, rows_, mode_, by_first_, 1, search, &rep_, window,
               set_->last_time);
  EXPECT_EQ(count, 1);
  const HitHistory& th = totals->file.history.hist;
  EXPECT_GT(th.week_hits[0], 0u);
  EXPECT_EQ(th.week_hits[1], 0u);
  EXPECT_EQ(th.week_hits[2], 0u);
  // With a single row the total and the maximum describe the same hits. Both are whole numbers
  // reached through scaling, so a difference of 1 is allowed, and the conversion to double keeps
  // the unsigned subtraction from wrapping.
  EXPECT_NEAR(double(th.week_hits[0]), double(maxima->file.history.hist.week_hits[0]), 1.0);
  Release();
}

// The held search passes over the rows it leaves out: wildcards, their
// opposite after '~', and a regular expression after "'" (matched from the
// start of the name, as the processing aliases match).
TEST_F(CalcReportTest, SearchCountsOnlyTheRowsItKeeps) {
  Select("E0");
  const size_t all = Build().size();
  std::unique_ptr<char[]> t(new char[kMaxRecordSize]), m(new char[kMaxRecordSize]);
  AnyEntry* totals = reinterpret_cast<AnyEntry*>(t.get());
  AnyEntry* maxima = reinterpret_cast<AnyEntry*>(m.get());
  struct Case {
    const char* pattern;
    long want;  // -1: the pages ending in ".png"
  };
  // Holds the count from the first ".png" search. The wildcard sets it and the regular expression,
  // coming next, must reach the same number.
  long png = -1;
  for (Case c : {Case{.pattern = "/*", .want = static_cast<long>(all)},
                 Case{.pattern = "~/*", .want = 0},
                 Case{.pattern = "*.png", .want = -1},
                 Case{.pattern = "'.*\\.png$", .want = -1}}) {
    SCOPED_TRACE(c.pattern);
    char search[64];
    std::snprintf(search, sizeof search, "%s", c.pattern);
    // Starts at -1, a value no case expects, so a count that is never written fails.
    long count = -1;
    CalcTotalMax(totals, maxima, &count, rows_, mode_, by_first_, 1, search, &rep_, 0, 0);
    if (c.want >= 0) {
      EXPECT_EQ(count, c.want);
    } else {
      // The count must lie strictly between none and all; otherwise a search that kept everything
      // or nothing would pass.
      EXPECT_GT(count, 0);
      EXPECT_LT(count, static_cast<long>(all));
      if (png >= 0) {
        EXPECT_EQ(count, png);  // the wildcard and the expression agree
      }
      png = count;
    }
  }
  Release();
}

TEST_F(CalcReportTest, EmptySelectionGivesNoRows) {
  Select("D2");
  key_.kind = 10;
  std::strcpy(key_.text, "no-such-code");
  EXPECT_TRUE(Build().empty());
  // Starts at 1 so the test sees CalcTotalMax write the 0 itself when there are no rows.
  long count = 1;
  std::unique_ptr<char[]> totals(new char[kMaxRecordSize]), maxima(new char[kMaxRecordSize]);
  char search[1] = "";
  CalcTotalMax(reinterpret_cast<AnyEntry*>(totals.get()), reinterpret_cast<AnyEntry*>(maxima.get()),
               &count, rows_, mode_, by_first_, 1, search, &rep_, 0, 0);
  EXPECT_EQ(count, 0);
  Release();
}

TEST_F(CalcReportTest, DirectoriesOnTemporaryTablesAreGivenBack) {
  // Both values must be taken before the build, which may add strings or references to the
  // database's table.
  const std::map<uint32_t, int> before = References();
  const int32_t texts = run_->st.Count();
  Select("15");
  const std::vector<Row> rows = Build();
  EXPECT_NE(saved_dt_, nullptr);
  EXPECT_NE(saved_st_, nullptr);
  EXPECT_NE(tpool_, nullptr);
  EXPECT_EQ(rep_.type, static_cast<uint32_t>(kRequest));
  uint64_t sum = 0, want = 0;
  for (const Row& r : rows) {
    EXPECT_EQ(r.name.back(), '/') << r.name;
    sum += r.hits;
  }
  for (const auto& [page, n] : Want("page")) want += n;
  // Folding pages into directories must neither lose a hit nor count one twice, so the sum over
  // directories equals the sum over pages.
  EXPECT_EQ(sum, want);
  Release();
  EXPECT_EQ(run_->st.Count(), texts);
  EXPECT_EQ(References(), before);
}

TEST_F(CalcReportTest, PairReportListsParentRowsWithGroupTotals) {
  const std::map<uint32_t, int> before = References();
  Select("75");
  mode_ = 3;  // every pair record under its parent
  const std::vector<Row> rows = Build();
  EXPECT_NE(saved_dt_, nullptr);
  EXPECT_EQ(saved_st_, nullptr);  // the parents share the database's strings
  // The groups straight from the database: first key -> pair counts.
  std::map<std::string, uint64_t> groups;
  for (DataHeader* p = run_->dt.DTSortType(kFailedReferrer, nullptr); p; p = run_->dt.ListNext(p)) {
    if (p->set != 1) continue;
    const std::string name = run_->st.Get(p->name);
    // Names that start with '(' get no group. Were the report to list one as a parent,
    // groups[r.name] below would give 0 and the comparison would fail.
    if (name[0] != '(') groups[name] += reinterpret_cast<AnyEntry*>(p)->pair.count;
  }
  ASSERT_FALSE(groups.empty());
  size_t parents = 0;
  uint64_t under = 0;
  const Row* parent = nullptr;
  uint64_t last_total = UINT64_MAX;
  // Ends a group by comparing the counts seen under it with the parent's total. It runs at each
  // new parent and once after the loop for the last group. For the rows P1 5, 3, 2, P2 4, 4 it
  // compares 3 + 2 with 5 at P2, then 4 with 4 at the end; the first call has no parent and does
  // nothing.
  auto close = [&]() {
    if (parent) {
      EXPECT_EQ(under, parent->hits) << parent->name;
    }
  };
  for (const Row& r : rows) {
    if (r.parent) {
      close();
      parent = &r;
      under = 0;
      ++parents;
      EXPECT_EQ(groups[r.name], r.hits) << r.name;
      EXPECT_LE(r.hits, last_total);  // sorted by the group total
      last_total = r.hits;
    } else {
      // A pair record before the first parent would belong to no group.
      ASSERT_NE(parent, nullptr);
      under += r.hits;
    }
  }
  close();
  EXPECT_GT(parents, 0u);
  EXPECT_EQ(rows.front().parent, true);
  EXPECT_GT(rows.front().hits, 2u);
  Release();
  EXPECT_EQ(References(), before);
}

TEST_F(CalcReportTest, GroupSizeCountsThePairRecordsUnderAParent) {
  Select("75");
  mode_ = 3;  // every pair record under its parent
  Build();
  // Build has already walked the rows to the end, so this second walk, which needs the records
  // themselves, starts with its own cursor at the first row.
  AnyEntry* cursor = rows_;
  const AnyEntry* parent = nullptr;
  uint32_t under = 0;
  int groups = 0;
  for (AnyEntry* r = rows_; r; r = NextRec(r, &cursor, by_first_, mode_)) {
    if (!IsParentRow(r)) {
      ++under;
      EXPECT_EQ(PairGroupSize(r, by_first_), 0u);  // a pair record is no parent
      continue;
    }
    // A group's size is known once the next parent appears, so the check is always for the
    // previous parent; the last one is checked after the loop.
    if (parent) {
      EXPECT_EQ(PairGroupSize(parent, by_first_), under);
    }
    parent = r;
    under = 0;
    ++groups;
  }
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(PairGroupSize(parent, by_first_), under);
  // At least two groups are needed for the comparison inside the loop to have run.
  EXPECT_GT(groups, 1);
  Release();
}

// Failed referrers by domain are rows of the pair type without pair records:
// each is walked once, and every one of them reaches the totals and maxima,
// sorted by hits (the largest row first) or by name.
TEST_F(CalcReportTest, FailedReferrerDomainsAreAllCounted) {
  for (const char sort : {'H', 'N'}) {
    SCOPED_TRACE(sort);
    Select("7C");
    ASSERT_EQ(rep_.special, 'D');
    // The order is changed after Select, which sets the catalogue's own, and before Build, which
    // sorts the rows.
    rep_.sort = SortByCKey(sort);
    const std::vector<Row> rows = Build();
    ASSERT_GT(rows.size(), 2u);
    uint64_t sum = 0, most = 0;
    std::map<std::string, int> seen;
    for (const Row& r : rows) {
      EXPECT_TRUE(r.parent) << r.name;
      sum += r.hits, most = std::max(most, r.hits), seen[r.name]++;
    }
    for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name;
    // The byte arrays are read as records, so they need the alignment of their 8-byte fields.
    alignas(8) unsigned char totals[kMaxRecordSize], maxima[kMaxRecordSize];
    long count = 0;
    char search[1] = "";
    CalcTotalMax(reinterpret_cast<AnyEntry*>(totals), reinterpret_cast<AnyEntry*>(maxima), &count, rows_, mode_,
                 by_first_, 1, search, &rep_, 0, 0);
    EXPECT_EQ(count, static_cast<long>(rows.size()));
    EXPECT_EQ(ParentHits(reinterpret_cast<AnyEntry*>(totals)), sum);
    EXPECT_EQ(ParentHits(reinterpret_cast<AnyEntry*>(maxima)), most);
    Release();
  }
}

TEST_F(CalcReportTest, QuarterOfDaySpecialGroupsHours) {
  Select("F");
  const std::vector<Row> rows = Build();
  Counts got;
  for (const Row& r : rows) got[r.name] = r.hits + r.errors;
  Counts want;
  for (DataHeader* r = run_->dt.DTSortType(kHourDay, nullptr); r; r = run_->dt.ListNext(r)) {
    const Hits& h = reinterpret_cast<DateEntry*>(r)->hits;
    // Hour names count from 1, and each block of six goes by its first one: 14 gives (14 - 1) / 6
    // * 6 + 1 = 13, so 13 to 18 are added up under "13".
    want[std::to_string((r->name - 1) / 6 * 6 + 1)] += h.hits + h.errors;
  }
  EXPECT_EQ(got, want);
  Release();
}

TEST_F(CalcReportTest, SpecialOnAnUnsuitedTypeIsQueued) {
  Select("1");
  rep_.special = 'Q';
  char scratch[512];
  // BuildCalcReport is called directly because Build expects an empty error queue, and here one
  // message is the result wanted.
  BuildCalcReport(&rep_, dt_, st_, rows_, saved_dt_, saved_st_, tpool_, set_, key_, sub_id_, 0,
                  scratch, mode_, by_first_);
  ASSERT_EQ(ErrCount(), 1);
  EXPECT_STREQ(ErrGet(0), "Invalid type (Day) for special 'Q'!");
  EXPECT_NE(rows_, nullptr);  // the Day records, unchanged
  EXPECT_EQ(saved_dt_, nullptr);
  Release();
}

TEST_F(CalcReportTest, BrowserBrandsMergeTheBrowsers) {
  const std::map<uint32_t, int> before = References();
  Select("4A");
  ASSERT_EQ(rep_.special, 'B');
  const std::vector<Row> rows = Build();
  uint64_t sum = 0;
  std::map<std::string, int> seen;
  for (const Row& r : rows) sum += r.hits, seen[r.name]++;
  uint64_t want = 0;
  for (DataHeader* r = run_->dt.DTSortType(kBrowser, nullptr); r; r = run_->dt.ListNext(r))
    // The filter keeps known names twice: of the browsers, then of the brands.
    if (r->set == 1 && run_->st.Get(r->name)[0] != '(' &&
        BrowserSimple(&reinterpret_cast<AnyEntry*>(r)->browser, &run_->st)[0] != '(')
      want += reinterpret_cast<AnyEntry*>(r)->browser.hits.hits;
  EXPECT_EQ(sum, want);
  // A brand listed twice would mean that its browsers weren't fully merged, even if the sum were
  // right.
  for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name;
  EXPECT_TRUE(seen.count("Chrome") || seen.count("Firefox")) << rows.size();
  Release();
  EXPECT_EQ(References(), before);
}

// Sub-report lists: equal titles told apart, and a visitor without the
// configuration login sees only the sub-reports that share the login or have none.
TEST(CalcReportSubReports, ListsTitlesAndLogins) {
  CFGReset(4);
  // Entry 3 of the configuration belongs to set 3, titled "Hidden", which gives that sub-report a
  // login the first set doesn't share.
  ASSERT_TRUE(_CFGSet(cfg::ReportName, 3, "other"));
  ASSERT_TRUE(_CFGSet(cfg::ReportPass, 3, "secret"));
  // Declared before the tables that use its pool, so it is destroyed after them.
  MPScope scope;
  StringTable st(scope.pool());
  DataTable dt(scope.pool(), st);
  const char* titles[] = {"Shop", "Blog", "Hidden", "Shop"};
  for (int s = 1; s <= 4; ++s) {
    AnyEntry* set = dt.Insert(0, 357, s);
    ASSERT_NE(set, nullptr);
    set->set.site_name = st.Insert(titles[s - 1]);
    st.Ref(set->set.site_name);
    AnyEntry* d = dt.Insert(s, kDomain, st.Insert("example.com"));
    ASSERT_NE(d, nullptr);
    // The hits are 10, 20, 30 and 40, all different, so sorting by hits leaves just one possible
    // order.
    d->hitvisit.hits.hits = 10 * s;
  }
  Set_ST(&dt, &st);
  for (unsigned char admin : {0, 1}) {
    SCOPED_TRACE(admin);
    Report rep{};
    rep.set = 1;
    // 104 asks for the list of sub-reports. The build replaces it in rep.type with kDomain, the
    // type of the rows it hands back, which is why the report is made anew for each login state.
    rep.type = rep.defType = 104;
    rep.sort = DTByHits;
    rep.admin = admin;
    FilterKey key{};
    key.set = 1;
    DataTable* cur = &dt;
    StringTable* cur_st = &st;
    AnyEntry* rows = nullptr;
    DataTable* saved = nullptr;
    StringTable* saved_st = nullptr;
    void* pool = nullptr;
    unsigned long sub = 0;
    unsigned char by_first = 1;
    char scratch[512];
    ErrReset();
    BuildCalcReport(&rep, cur, cur_st, rows, saved, saved_st, pool, nullptr, key, sub, 0, scratch, 0,
                    by_first);
    EXPECT_EQ(ErrCount(), 0);
    EXPECT_EQ(rep.type, static_cast<uint32_t>(kDomain));
    std::vector<std::pair<std::string, uint32_t>> got;
    for (AnyEntry* r = rows; r; r = NextRec(r, nullptr, by_first, 0))
      got.emplace_back(cur_st->Get(r->h.name), r->hitvisit.hits.hits);
    // Of the two sets titled "Shop", the first keeps the plain title and set 4 has its number
    // added. "Hidden" comes between them only with admin set.
    std::vector<std::pair<std::string, uint32_t>> want = {{"Shop (#4)", 40}};
    if (admin) want.emplace_back("Hidden", 30);
    want.emplace_back("Blog", 20);
    want.emplace_back("Shop", 10);
    EXPECT_EQ(got, want);
    ReleaseCalcReport(&rep, cur, cur_st, saved, saved_st, pool);
    EXPECT_EQ(cur, &dt);
    EXPECT_EQ(pool, nullptr);
  }
  CFGReset(1);
}

// Every catalogue report builds and gives its tables back with every string
// reference as it was: the specials, calculated types and pair groupings alike.
TEST_F(CalcReportTest, EveryCatalogueReportBuildsAndGivesBack) {
  const std::map<uint32_t, int> before = References();
  int built = 0;
  for (int id = 0; id < 0x400; ++id) {
    char definition[8];
    // The ids are tried as hexadecimal text, the form in which the tests name reports: 0x7C
    // becomes "7C".
    std::snprintf(definition, sizeof definition, "%X", id);
    std::memset(&rep_, 0, sizeof rep_);
    // This first call only finds out whether the id exists. Select asserts success, so it can't be
    // used on ids the catalogue lacks.
    if (!SelectReport(&rep_, 1, definition, 1)) continue;
    SCOPED_TRACE(definition);
    // A message queued by an earlier report would otherwise be blamed on this one.
    ErrReset();
    Select(definition);
    char scratch[512];
    BuildCalcReport(&rep_, dt_, st_, rows_, saved_dt_, saved_st_, tpool_, set_, key_, sub_id_, 0,
                    scratch, mode_, by_first_);
    // Only a special the database has no data for may speak, as the page would show.
    if (ErrCount()) {
      EXPECT_NE(std::string(ErrGet(0)).find("for special"), std::string::npos) << ErrGet(0);
    }
    std::unique_ptr<char[]> t(new char[kMaxRecordSize]), m(new char[kMaxRecordSize]);
    long count = 0;
    char search[1] = "";
    CalcTotalMax(reinterpret_cast<AnyEntry*>(t.get()), reinterpret_cast<AnyEntry*>(m.get()), &count,
                 rows_, mode_, by_first_, 1, search, &rep_, 700, set_->last_time);
    // The count is zero exactly when the build gave no rows, so no report may have rows that the
    // totals pass over.
    EXPECT_EQ(count == 0, rows_ == nullptr);
    Release();
    ++built;
  }
  // Guards against a catalogue lookup that fails for nearly all ids, which would leave the loop
  // with almost nothing to check.
  EXPECT_GT(built, 100);
  EXPECT_EQ(References(), before);
}

TEST(CalcReportTables, EarlyFiltersAndNestingModes) {
  // Runs through filters 0 to 67, so a filter that changes sides in either direction is noticed.
  for (unsigned f = 0; f < 68; ++f) {
    const bool early = f == 0 || f == 1 || f == 8 || f == 17 || f == 18 || f == 21 || f == 24 ||
                       f == 30 || f == 31 || (f >= 39 && f <= 50) || (f >= 52 && f <= 60) ||
                       f == 63;
    EXPECT_EQ(EarlyFilter(f), early) << f;
  }
  struct Case {
    uint32_t filter, mode, after;
    bool skip;
  };
  for (Case c : {Case{.filter = 32, .mode = 1, .after = 0, .skip = false},
                 Case{.filter = 33, .mode = 1, .after = 24, .skip = false},
                 Case{.filter = 36, .mode = 2, .after = 0, .skip = false},
                 Case{.filter = 51, .mode = 3, .after = 0, .skip = false},
                 Case{.filter = 67, .mode = 0, .after = 0, .skip = true},
                 Case{.filter = 5, .mode = 0, .after = 5, .skip = false}}) {
    // NestingMode rewrites its argument, so it gets a copy and the case keeps the original number
    // for the failure message. Filter 33 turns into 24 with mode 1, 67 into 0 with skip set, and 5
    // comes back unchanged with mode 0.
    uint32_t f = c.filter;
    bool skip = false;
    EXPECT_EQ(NestingMode(f, skip), static_cast<int>(c.mode)) << c.filter;
    EXPECT_EQ(f, c.after);
    EXPECT_EQ(skip, c.skip);
  }
}

}  // namespace
