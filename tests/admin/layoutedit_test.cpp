// The filter pop-up of the report pages: the filters a record type allows,
// without the structural ones, those of empty lists and those the page has
// already applied; and the title chosen in it read back as a filter number.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/webutil.h"
#include "config/config.h"
#include "config/reportdef.h"
#include "server/pageout.h"
#include "server/request.h"
#include "server/upcalls.h"
#include "tests/pool_environment.h"

namespace {

class FilterPopTest : public ::testing::Test {
 protected:
  void SetUp() override { CFGReset(1); }
  void TearDown() override { CFGReset(1); }
  std::string Pop(int type, char current, unsigned by1 = 0, unsigned by2 = 0) {
    std::vector<char> page(kResponseBufferSize, '\0');
    PageBufferScope bound(page.data(), page.size());
    std::strcpy(page.data(), "Filter: ");
    char* end = WriteFilterPop(page.data(), "g", type, current, 1, by1, by2);
    return std::string(page.data(), end - page.data());
  }
};

TEST_F(FilterPopTest, OffersTheTypesFiltersButTheStructuralAndEmptyOnes) {
  const std::string pop = Pop(1, '1');
  EXPECT_EQ(pop.rfind("Filter: <select name=g>\n<option>None</option>\n<option selected>Pages</option>\n", 0), 0u)
      << pop;
  EXPECT_EQ(pop.substr(pop.size() - 10), "</select>\n");
  for (const char* offered : {"Not a Page", "Downloads", "Has Errors", "Only Errors"})
    EXPECT_NE(pop.find(std::string("<option>") + offered + "</option>"), std::string::npos) << offered;
  // Structural filters, an empty featured list, empty user lists, hits for requests.
  for (const char* hidden : {"Show Only the First Sub-item", "No Nested Items", "Featured", "Name on #1 List",
                             "Three or More Hits", "Don't Show Popup"})
    EXPECT_EQ(pop.find(hidden), std::string::npos) << hidden;
}

TEST_F(FilterPopTest, FiltersInUseElsewhereAndListsWithItems) {
  EXPECT_EQ(Pop(1, '0', 1).find("<option>Pages</option>"), std::string::npos);
  EXPECT_EQ(Pop(1, '0', 0, FlCharToBy('6')).find("Only Errors"), std::string::npos);
  ASSERT_TRUE(CFGSet("User1", 1, "/docs/*"));
  ASSERT_TRUE(CFGSet("UName1", 1, "Docs"));
  EXPECT_NE(Pop(1, '0').find("<option>Name on Docs List</option>"), std::string::npos) << Pop(1, '0');
  // The current filter stays offered even when its list is empty.
  EXPECT_NE(Pop(1, 'I').find("<option selected>Name on "), std::string::npos);
}

TEST_F(FilterPopTest, ParsesTheChosenTitleBackForTheType) {
  struct Case {
    const char* title;
    int type;
    int want;
  };
  for (const Case& c : {Case{.title = "Pages", .type = 1, .want = 1},
                        Case{.title = "Only Errors", .type = 1, .want = FlCharToBy('6')},
                        Case{.title = "None", .type = 1, .want = 0},
                        Case{.title = "No Nested Items", .type = 27, .want = 0},   // structural
                        Case{.title = "Show All Sub-items", .type = 27, .want = 0},
                        Case{.title = "Accessed 'robots.txt'", .type = 1, .want = 0},  // hosts only
                        Case{.title = "Accessed 'robots.txt'", .type = 3, .want = FlCharToBy('G')},
                        Case{.title = "Don't Show Popup", .type = 1, .want = 0},
                        Case{.title = "<script>", .type = 1, .want = 0},
                        Case{.title = "Pages", .type = 999, .want = 0}}) {
    EXPECT_EQ(ParseFilterPop(c.title, c.type, 1), c.want) << c.title << " " << c.type;
  }
}

}  // namespace
