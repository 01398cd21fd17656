// The link to a report narrowed to one item.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../pool_environment.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "server/upcalls.h"

namespace {

// Gives a report's definition from its first dot on, or an empty text when there is no definition
// or no dot: "Referrers.RH3.HN.NL" gives ".RH3.HN.NL".
std::string Selector(int report) {
  const char* def = CFReport(report);
  return def && std::strchr(def, '.') ? std::strchr(def, '.') : "";
}

// The buffer is filled with X first, so a link written without its closing zero shows stray
// characters instead of ending at a zero that happened to be there.
std::string Selected(int set, int report, int type, const char* item, int mode, int limit = 600) {
  char out[2048];
  std::memset(out, 'X', sizeof out);
  MakeSelectedURL(out, set, "localhost:9000/", report, type, "Selected+Things", item, mode, limit);
  return out;
}

TEST(MakeSelectedURL, NamesTheReportTitleSelectionAndItem) {
  CFGReset(1);
  // With an empty selector the comparisons below would no longer prove that the definition's part
  // after the name reaches the link.
  ASSERT_FALSE(Selector(0x14).empty());
  EXPECT_EQ(Selected(1, 0x14, 12, "a b\"<x>&", 8),
            "/report/_Selected+Things" + Selector(0x14) + "?M=8&N=a+b%22%3Cx%3E%26");
  // The item stops before an encoding that would not fit in the limit.
  EXPECT_EQ(Selected(1, 0x14, 12, "abc&def", 8, 6), "/report/_Selected+Things" + Selector(0x14) + "?M=8&N=abc");
  EXPECT_EQ(Selected(1, 0x14, 12, "", 8), "/report/_Selected+Things" + Selector(0x14) + "?M=8&N=");
}

TEST(MakeSelectedURL, CarriesTheSubReportAndTheLinksReports) {
  CFGReset(3);
  ASSERT_TRUE(CFGSet("SetKey", 2, "shop"));
  // Sub-report 2 has a SetKey and is addressed by it, while sub-report 3 has none and falls back
  // to its number.
  EXPECT_EQ(Selected(2, 0x14, 12, "x", 8).find("/~shop/report/_Selected+Things."), 0u);
  EXPECT_EQ(Selected(3, 0x14, 12, "x", 8).find("/3/report/_Selected+Things."), 0u);
  EXPECT_EQ(Selected(1, 0x201, 12, "x", 8).find("/1/links/_Selected+Things"), 0u);
}

TEST(MakeSelectedURL, SwapsTheFilterForNarrowedLists) {
  CFGReset(1);
  CFRClearUser();
  // The catalogue's own definitions give the letters; a user's definition
  // takes their place.
  ASSERT_NE(CFRSet(0x21, "Referrers.RH3.HN.NL"), 0);
  EXPECT_EQ(Selected(1, 0x21, 9, "x", 2), "/report/_Selected+Things.RH7.HN.NL?M=2&N=x");
  EXPECT_EQ(Selected(1, 0x21, 8, "x", 2), "/report/_Selected+Things.RH3.HN.NL?M=2&N=x");
  ASSERT_NE(CFRSet(0x21, "Domains.XH3.HN.NS"), 0);
  EXPECT_EQ(Selected(1, 0x21, 9, "x", 2), "/report/_Selected+Things.XH3.HN.NS?M=2&N=x");
  ASSERT_NE(CFRSet(0x21, "Pairs.sH0.HN.LS"), 0);
  // For these four types sH0 becomes sHp; type 46 keeps the letters as defined.
  for (int type : {27, 31, 43, 45})
    EXPECT_EQ(Selected(1, 0x21, type, "x", 16), "/report/_Selected+Things.sHp.HN.LS?M=16&N=x") << type;
  EXPECT_EQ(Selected(1, 0x21, 46, "x", 16), "/report/_Selected+Things.sH0.HN.LS?M=16&N=x");
  CFRClearUser();
}

}  // namespace
