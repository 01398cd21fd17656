#include "config/flatview.h"

#include <gtest/gtest.h>

#include <string>

#include "common/pool.h"
#include "config/config.h"
#include "tests/pool_environment.h"

namespace {

class FlatViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CFGReset(1);
    pool_ = MPNew();
  }
  void TearDown() override {
    FilterBuild(nullptr);
    MPDelete(pool_);
  }
  void Build() { FilterBuild(pool_); }
  void* pool_ = nullptr;
};

TEST_F(FlatViewTest, ReplacementPairsChain) {
  ASSERT_TRUE(_CFGSet(cfg::ALReqFrom, 1, "*.htm, /old/*"));
  ASSERT_TRUE(_CFGSet(cfg::ALReqTo, 1, "*.html, /new/*"));
  Build();
  char out[256];
  EXPECT_TRUE(FlPatReplace(cfg::ALReqTo, 1, "/old/a.htm", out, sizeof(out)));
  EXPECT_STREQ(out, "/new/a.html");
  EXPECT_TRUE(FlPatReplace(cfg::ALReqTo, 1, "/b.htm", out, sizeof(out)));
  EXPECT_STREQ(out, "/b.html");
  EXPECT_FALSE(FlPatReplace(cfg::ALReqTo, 1, "/c.gif", out, sizeof(out)));
  EXPECT_STREQ(out, "");
}

TEST_F(FlatViewTest, UnequalPairListsIgnoreTheRest) {
  ASSERT_TRUE(_CFGSet(cfg::ALReqFrom, 1, "/a/*, /b/*"));
  ASSERT_TRUE(_CFGSet(cfg::ALReqTo, 1, "/x/*"));
  Build();
  char out[256];
  EXPECT_FALSE(FlPatReplace(cfg::ALReqTo, 1, "/b/1", out, sizeof(out)));
  EXPECT_TRUE(FlPatReplace(cfg::ALReqTo, 1, "/a/1", out, sizeof(out)));
  EXPECT_STREQ(out, "/x/1");
}

TEST_F(FlatViewTest, FirstMatchingItemDecides) {
  const struct {
    const char* list;
    const char* text;
    bool accepted;
  } cases[] = {
      {"*, -*.gif", "/x.gif", true},
      {"-*.gif, *", "/x.gif", false},
      {"-*.gif, *", "/x.html", true},
      {"+ \t*.gif, *", "/x.gif", false},
      {"/a/*", "/b/c", false},
      {"", "/b/c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " ~ " + c.text);
    CFGReset(1);
    ASSERT_TRUE(_CFGSet(cfg::FileIgn, 0, c.list));
    ASSERT_TRUE(_CFGSet(cfg::Grp1Pat, 1, c.list));
    Build();
    EXPECT_EQ(FlMatchList(cfg::FileIgn, 1, c.text), c.accepted);
    EXPECT_EQ(FlPatMatch(cfg::Grp1Pat, 1, c.text), c.accepted);
  }
}

TEST_F(FlatViewTest, BrokenPatternMatchesOnlyZZZ) {
  ASSERT_TRUE(_CFGSet(cfg::ALReqFrom, 1, "'a(b"));
  testing::internal::CaptureStdout();
  Build();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Invalid pattern: ", 0), 0u) << out;
  EXPECT_NE(out.find(" (3)\n"), std::string::npos) << out;
  EXPECT_TRUE(FlPatMatch(cfg::ALReqFrom, 1, "ZZZ"));
  EXPECT_FALSE(FlPatMatch(cfg::ALReqFrom, 1, "a(b"));
  EXPECT_FALSE(FlPatMatch(cfg::ALReqFrom, 1, "ab"));
}

TEST_F(FlatViewTest, PerSetValuesAndDefaults) {
  for (int n = 2; n <= 3; n++) ASSERT_EQ(CFGInsSet(), n);
  ASSERT_TRUE(_CFGSet(cfg::SiteName, 3, "third"));
  ASSERT_TRUE(_CFGSet(cfg::MajorDays, 2, "7"));
  ASSERT_TRUE(_CFGSet(cfg::SFileList, 1, "/one/*"));
  ASSERT_TRUE(_CFGSet(cfg::SFileList, 3, "/three/*, /3/*"));
  ASSERT_TRUE(_CFGSet(cfg::SDirStrip, 2, "1"));
  ASSERT_TRUE(_CFGSet(cfg::SDir4Strip, 2, "1"));
  ASSERT_TRUE(_CFGSet(cfg::PageExt, 0, "html, htm, php"));
  Build();
  EXPECT_EQ(FlNumSets(), 3);
  EXPECT_STREQ(FlStr(cfg::SiteName, 1), "Our Web Site");
  EXPECT_STREQ(FlStr(cfg::SiteName, 3), "third");
  EXPECT_EQ(FlLong(cfg::MajorDays, 2), 7);
  EXPECT_EQ(FlLong(cfg::MajorDays, 3), 0);
  EXPECT_EQ(FlLong(cfg::SDirStrip, 2), 5);
  EXPECT_EQ(FlLong(cfg::VisitMin, 2), 30);
  // Set 2 has no list of its own: the default items.
  EXPECT_EQ(FlListCnt(cfg::SFileList, 2), 1);
  EXPECT_TRUE(FlMatchList(cfg::SFileList, 2, "/anything"));
  EXPECT_EQ(FlListCnt(cfg::SFileList, 3), 2);
  EXPECT_TRUE(FlMatchList(cfg::SFileList, 3, "/3/x"));
  EXPECT_FALSE(FlMatchList(cfg::SFileList, 1, "/3/x"));
  for (int set = 0; set <= 3; set++) EXPECT_EQ(FlListCnt(cfg::PageExt, set), 3);
  char buffer[64];
  int length = 0;
  ASSERT_NE(Filter_GetListPatRep(cfg::PageExt, 0, 2, buffer, sizeof(buffer), &length), nullptr);
  EXPECT_STREQ(buffer, "php");
  EXPECT_EQ(length, 3);
  EXPECT_EQ(Filter_GetListPatRep(cfg::PageExt, 0, 3, buffer, sizeof(buffer), &length), nullptr);
  // Changes after the build do not reach the view.
  ASSERT_TRUE(_CFGSet(cfg::SiteName, 3, "later"));
  EXPECT_STREQ(FlStr(cfg::SiteName, 3), "third");
}

TEST_F(FlatViewTest, CaseFolding) {
  ASSERT_TRUE(_CFGSet(cfg::HostIgn, 1, "GateWay"));
  ASSERT_TRUE(_CFGSet(cfg::Domain, 1, "WWW.Example.ORG"));
  ASSERT_TRUE(_CFGSet(cfg::AltDomain, 1, "*.example.net"));
  ASSERT_TRUE(_CFGSet(cfg::Grp1Pat, 1, "'/Shop/.*"));
  ASSERT_TRUE(_CFGSet(cfg::Grp2Pat, 1, "/Shop/*"));
  ASSERT_TRUE(_CFGSet(cfg::Grp7Pat, 1, "/Shop/*"));
  ASSERT_TRUE(_CFGSet(cfg::FileIgn, 0, "/Private/*"));
  ASSERT_TRUE(_CFGSet(cfg::Lowercase, 0, "1"));
  Build();
  EXPECT_TRUE(FlMatchList(cfg::HostIgn, 1, "gateway"));
  EXPECT_TRUE(FlMatchList(cfg::Domain, 1, "www.example.org"));
  EXPECT_TRUE(FlMatchList(cfg::Domain, 1, "a.example.net"));
  EXPECT_FALSE(FlMatchList(cfg::Domain, 1, "example.com"));
  EXPECT_TRUE(FlPatMatch(cfg::Grp1Pat, 1, "/shop/a.html"));
  EXPECT_TRUE(FlPatMatch(cfg::Grp2Pat, 1, "/shop/a.html"));
  EXPECT_FALSE(FlPatMatch(cfg::Grp7Pat, 1, "/shop/a.html"));  // groups 7-12 keep case
  EXPECT_TRUE(FlMatchList(cfg::FileIgn, 1, "/private/x"));
}

TEST_F(FlatViewTest, LowercaseTemplates) {
  ASSERT_TRUE(_CFGSet(cfg::ALReqFrom, 1, "/Old/*"));
  ASSERT_TRUE(_CFGSet(cfg::ALReqTo, 1, "/New/*"));
  ASSERT_TRUE(_CFGSet(cfg::Lowercase, 0, "1"));
  Build();
  char out[64];
  ASSERT_TRUE(FlPatReplace(cfg::ALReqTo, 1, "/old/x", out, sizeof(out)));
  EXPECT_STREQ(out, "/new/x");
}

TEST_F(FlatViewTest, LargeListsOverManySets) {
  // 300 items in each of 300 sets: 90300 entries in one per-set list.
  CFGReset(300);
  std::string list;
  for (int i = 0; i < 300; i++) list += "/p" + std::to_string(i) + "/*,";
  for (int set = 0; set <= 300; set++) ASSERT_TRUE(_CFGSet(cfg::HostIgn, set, list.c_str()));
  Build();
  EXPECT_EQ(FlListCnt(cfg::HostIgn, 300), 300);
  EXPECT_TRUE(FlMatchList(cfg::HostIgn, 300, "/p299/x"));
  EXPECT_FALSE(FlMatchList(cfg::HostIgn, 300, "/q/x"));
}

using FlatViewDeathTest = FlatViewTest;

TEST_F(FlatViewDeathTest, ReadingWithoutAView) {
  EXPECT_DEATH(FlPatMatch(cfg::Grp1Pat, 1, "x"), "fl_strs!=nil");
}

}  // namespace
