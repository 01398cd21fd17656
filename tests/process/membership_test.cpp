/*
 * Checks which report sets a parsed log entry counts for. The settings are stored first, then a
 * flat view and the per-set date windows are built from them, and only then are entries tested.
 * Index 0 of the windows is the global one and sets start at 1. Sets are walked by passing the
 * last set found back in, starting from 0, until 0 comes back. A domain can also get a bit mask of
 * its matching sets, and walking that mask must give the same answer as the full test.
 */
#include "process/membership.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/pool.h"
#include "config/cfgdesc.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "tests/pool_environment.h"

namespace {

constexpr uint32_t kNoEnd = 0xFFFFFFFFu;
constexpr uint32_t kFeb1 = 1264982400;  // 2010-02-01 00:00 UTC
constexpr uint32_t kDay = 86400;

class MembershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entry holds pointers into the fixture's own buffers, so they stay valid for the whole
    // test.
    pool_ = MPNew();
    std::memset(&e_, 0, sizeof(e_));
    e_.domain = domain_;
    e_.path = path_;
    e_.host = host_;
    e_.agent = agent_;
    e_.status_text = "200";
  }
  void TearDown() override {
    // The view was built with pool_, so it is dropped before the pool is deleted.
    FilterBuild(nullptr);
    MPDelete(pool_);
  }
  // Must run again after settings change, since it rebuilds both the view and the windows that the
  // set tests use.
  void Windows(bool incremental, uint32_t now = 2000000000u) {
    FilterBuild(pool_);
    ASSERT_TRUE(FigureDateWindows(pool_, incremental, now, &first_, &last_));
  }
  void* pool_ = nullptr;
  uint32_t* first_ = nullptr;
  uint32_t* last_ = nullptr;
  ParseResult e_;
  char domain_[32] = "www.a.com";
  char path_[32] = "/index.html";
  char host_[32] = "h.example.org";
  char agent_[32] = "Agent/1";
};

// The end is exclusive and the last date counts in full, so 2/1/10 ends at kFeb1 + kDay. With 3
// days before it, the window starts on January 30. A last date earlier than the first date wins,
// and the start falls back to 0. Dates that cannot be read count as unset.
TEST_F(MembershipTest, DateWindows) {
  struct Case {
    const char* first;
    const char* last;
    const char* days;
    uint32_t want_first;
    uint32_t want_last;
  } cases[] = {
      {"", "", "0", 0, kNoEnd},
      {"", "2/1/10", "0", 0, kFeb1 + kDay},
      {"2/1/10", "", "7", kFeb1, kFeb1 + 7 * kDay},
      {"2/1/10", "1/1/10", "0", 0, 1262304000u + kDay},
      {"2/1/10", "", "0", kFeb1, kNoEnd},
      {"", "2/1/10", "3", kFeb1 + kDay - 3 * kDay, kFeb1 + kDay},
      {"not a date", "13/45/10", "0", 0, kNoEnd},
      {"1/1/70", "", "999999", 0, kNoEnd},  // end past 32-bit time: none
      {"", "1/2/70", "999999", 0, 2 * kDay},  // start before 1970: 0
  };
  for (const Case& c : cases) {
    CFGReset(1);
    ASSERT_TRUE(_CFGSet(cfg::FirstDate, 1, c.first));
    ASSERT_TRUE(_CFGSet(cfg::LastDate, 1, c.last));
    ASSERT_TRUE(_CFGSet(cfg::MajorDays, 1, c.days));
    Windows(false);
    EXPECT_EQ(first_[1], c.want_first) << c.first << " " << c.last << " " << c.days;
    EXPECT_EQ(last_[1], c.want_last) << c.first << " " << c.last << " " << c.days;
  }
}

TEST_F(MembershipTest, MajorDaysAloneCountsBackFromNow) {
  CFGReset(1);
  ASSERT_TRUE(_CFGSet(cfg::MajorDays, 1, "30"));
  Windows(false, 1300000000u);
  // Counted from the exact second, not from midnight: 1300000000 - 2592000 = 1297408000.
  EXPECT_EQ(first_[1], 1300000000u - 30 * kDay);
  EXPECT_EQ(last_[1], kNoEnd);
}

TEST_F(MembershipTest, IncrementalRunHasNoGlobalEnd) {
  CFGReset(1);
  ASSERT_TRUE(_CFGSet(cfg::LastDate, 0, "2/1/10"));
  ASSERT_TRUE(_CFGSet(cfg::LastDate, 1, "2/1/10"));
  Windows(true);
  EXPECT_EQ(last_[0], kNoEnd);
  EXPECT_EQ(last_[1], kFeb1 + kDay);
  Windows(false);
  EXPECT_EQ(last_[0], kFeb1 + kDay);
}

TEST_F(MembershipTest, FigureSetWalksTheSetsThatCount) {
  CFGReset(5);
  ASSERT_TRUE(_CFGSet(cfg::SServList, 1, "*.b.com"));
  ASSERT_TRUE(_CFGSet(cfg::SFileList, 2, "/other/*"));
  ASSERT_TRUE(_CFGSet(cfg::HostIgn, 3, "*.example.org"));
  ASSERT_TRUE(_CFGSet(cfg::LastDate, 4, "2/1/10"));
  Windows(false);
  // Set 1 wants another domain, 2 another path, 3 ignores the host; 4 counts
  // only entries up to its last day; 5 everything.
  EXPECT_EQ(FigureSet(&e_, 0, first_, last_, kFeb1), 4);
  EXPECT_EQ(FigureSet(&e_, 4, first_, last_, kFeb1), 5);
  EXPECT_EQ(FigureSet(&e_, 5, first_, last_, kFeb1), 0);
  // One second past set 4's last day already falls outside its window, so the walk goes straight
  // to set 5.
  EXPECT_EQ(FigureSet(&e_, 0, first_, last_, kFeb1 + kDay), 5);
  ASSERT_TRUE(_CFGSet(cfg::SiteDisable, 5, "1"));
  ASSERT_TRUE(_CFGSet(cfg::AgentIgn, 4, "Agent*"));
  Windows(false);
  EXPECT_EQ(FigureSet(&e_, 0, first_, last_, kFeb1), 0);
}

TEST_F(MembershipTest, MaskOfADomainInOneSet) {
  CFGReset(20);
  // The filler "none" is needed because a set without a domain list accepts any domain.
  for (int s = 1; s <= 20; ++s) ASSERT_TRUE(_CFGSet(cfg::SServList, s, s == 7 ? "*.a.com" : "none"));
  ASSERT_TRUE(_CFGSet(cfg::Sequence, 0, "70000"));
  Windows(false);
  SetMaskEntry m{};
  CalcDomainMask(&m, domain_);
  // Negative marks a single matching set, so the walk has nothing after 7. Several matches give
  // the first one as a positive number, and no match gives 0.
  EXPECT_EQ(m.first_set, -7);
  // Only the low 16 bits are kept: 70000 becomes 4464.
  EXPECT_EQ(m.sequence, 70000 & 0xFFFF);
  // Set s has bit s - 1.
  EXPECT_EQ(m.mask[0], 1u << 6);
  EXPECT_EQ(FigureSMSet(&e_, &m, 0, first_, last_, 1000), 7);
  EXPECT_EQ(FigureSMSet(&e_, &m, 7, first_, last_, 1000), 0);
  SetMaskEntry none{};
  CalcDomainMask(&none, "nowhere");
  EXPECT_EQ(none.first_set, 0);
  EXPECT_EQ(FigureSMSet(&e_, &none, 0, first_, last_, 1000), 0);
}

TEST_F(MembershipTest, MaskWalkSkipsEmptyBytesAndWords) {
  CFGReset(80);
  for (int s = 1; s <= 80; ++s) {
    bool in = s == 3 || s == 35 || s == 36 || s == 77;
    ASSERT_TRUE(_CFGSet(cfg::SServList, s, in ? "www.a.com" : "none"));
  }
  // Set 36 stays in the mask, which knows only the domain, so the walk itself must reject it by
  // path.
  ASSERT_TRUE(_CFGSet(cfg::SFileList, 36, "/other"));
  Windows(false);
  SetMaskEntry m{};
  CalcDomainMask(&m, domain_);
  EXPECT_EQ(m.first_set, 3);
  int found[8], n = 0, s = 0;
  while ((s = FigureSMSet(&e_, &m, s, first_, last_, 1000)) != 0 && n < 8) found[n++] = s;
  ASSERT_EQ(n, 3);
  EXPECT_EQ(found[0], 3);
  EXPECT_EQ(found[1], 35);
  EXPECT_EQ(found[2], 77);
  // The mask walk answers as the full test does.
  int full[8], k = 0;
  s = 0;
  while ((s = FigureSet(&e_, s, first_, last_, 1000)) != 0 && k < 8) full[k++] = s;
  ASSERT_EQ(k, n);
  for (int i = 0; i < n; ++i) EXPECT_EQ(full[i], found[i]);
}

TEST_F(MembershipTest, SequenceChangeDropsDomainMasksOnly) {
  CFGReset(1);
  StringTable st(pool_);
  DataTable dt(pool_, st);
  AnyEntry* domain_mask = dt.Insert(2, kSetMask, st.Insert("www.a.com"));
  ASSERT_NE(domain_mask, nullptr);
  domain_mask->set_mask.sequence = 5;
  AnyEntry* choice = dt.Insert(1, kSetMask | (FLAG_NUMBER << 8), 1);
  ASSERT_NE(choice, nullptr);
  int32_t same = 5, raised = 6;
  // The mask carries sequence 5, so an equal number drops nothing and the call returns false. With
  // 6 the domain mask goes, while the record with the number key survives.
  EXPECT_FALSE(dt.DropType(kSetMask, SetMaskDelete, &same));
  EXPECT_EQ(dt.Count(), 2);
  EXPECT_TRUE(dt.DropType(kSetMask, SetMaskDelete, &raised));
  EXPECT_EQ(dt.Count(), 1);
  EXPECT_NE(dt.Find(1, kSetMask | (FLAG_NUMBER << 8), 1), nullptr);
}

}  // namespace
