// The result pages of the e-mail and static-copy tools over the real database
// holder: the run hooks get the set, a work buffer and the held tables; the
// page says what was done for which sub-report; a failed send, a missing hook
// and a busy database each give their own answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../pool_environment.h"
#include "common/dates.h"
#include "common/errqueue.h"
#include "common/filespec.h"
#include "config/config.h"
#include "database/datatable.h"
#include "database/holder.h"
#include "database/records.h"
#include "database/strtable.h"
#include "process/runhooks.h"
#include "server/namekeys.h"
#include "server/pageout.h"
#include "server/reptabs.h"
#include "server/request.h"
#include "tests/test_files.h"

namespace {

// What a hook was handed, and what it answers.
struct HookCall {
  int calls = 0;
  // The -1 here and the 9 for yield are values no test expects, so a hook that never ran cannot
  // pass for one that was handed set 0 and yield 0.
  int set = -1;
  bool buffer = false;
  bool tables_current = false;
  unsigned char yield = 9;
  const char* answer = nullptr;
};
// File-level because the hooks are plain functions with no way to reach the fixture. Assign a
// fresh HookCall before a run whose calls are to be counted, as SetUp and the case loop do.
HookCall hook_call;

void Record(DataTable* table, StringTable* strings, char* buffer, int set, unsigned char yield) {
  hook_call.calls++;
  hook_call.set = set;
  hook_call.buffer = buffer != nullptr;
  // Has to be judged inside the hook: the database is given back before the page function returns,
  // so the test body could no longer see who held it. A null table counts as false.
  hook_call.tables_current = table && CurTable() == table && CurStrings() == strings && DatabaseHeldByMe();
  hook_call.yield = yield;
  // No terminating zero is left. A caller passing fewer than kResponseBufferSize bytes would be
  // overrun, and page text kept in this buffer would be lost.
  if (buffer) std::memset(buffer, 'x', kResponseBufferSize);  // the whole work buffer is the hook's
}
void WriteReportsHook(void*, StringTable* strings, DataTable* table, char* buffer, int set, unsigned char yield) {
  Record(table, strings, buffer, set, yield);
}
// Null stands for a sent mail; a text is the reason for failure, which the page function is
// expected to queue word for word.
const char* SendEMailHook(void*, StringTable* strings, DataTable* table, char* buffer, int set, unsigned char yield) {
  Record(table, strings, buffer, set, yield);
  return hook_call.answer;
}

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CFGReset(3);
    // The name holds &, < and > so that the expected page shows them escaped. Set 3 is left
    // unnamed and appears under the default "Our Web Site".
    ASSERT_TRUE(_CFGSet(cfg::SiteName, 2, "Shop & <Co>"));
    ASSERT_TRUE(mkdir((folder_ / "data").c_str(), 0700) == 0);
    FileSpec base;
    base.SetPath((folder_.path() + "/").c_str());
    SetDatabaseFolder(base);
    void* pool;
    StringTable* st;
    DataTable* dt;
    ASSERT_EQ(LoadInitDatabase(&pool, &st, &dt), nullptr);
    ASSERT_NE(dt->Insert(0, kReport, st->Insert("Report")), nullptr);
    // The hold must be released here, since the page functions under test acquire the database
    // themselves and would otherwise meet a busy one.
    UnloadDatabase(pool, st, dt);
    hook_call = HookCall{};
    saved_hooks_ = GetRunHooks();
    // Starting from a copy keeps the other hooks as they were; only the two under test are
    // replaced.
    RunHooks hooks = saved_hooks_;
    hooks.send_email = SendEMailHook;
    hooks.write_reports = WriteReportsHook;
    SetRunHooks(hooks);
    CGISetDefault(&header_);
    // Comes last so that nothing queued during the set-up reaches the tests, which compare the
    // whole queue.
    ErrReset();
  }
  void TearDown() override {
    SetRunHooks(saved_hooks_);
    Set_ST(nullptr, nullptr);
    DatabaseHolderReset();
    CFGReset(1);
  }

  // Empties the page first, so text from an earlier run cannot satisfy a search, and checks that
  // the returned pointer stands on the terminating zero, where a caller would go on writing.
  std::string Run(bool email, int set) {
    page_[0] = '\0';
    char* end = email ? DoEMail(page_.data(), &header_, set, "host:8080/")
                      : DoStatic(page_.data(), &header_, set, "host:8080/");
    EXPECT_EQ(end, page_.data() + std::strlen(page_.data()));
    return page_.data();
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (int i = 0; i < ErrCount(); i++) out.push_back(ErrGet(i));
    return out;
  }

  qel_test::TempFolder folder_{"qel-tools"};
  RunHooks saved_hooks_;
  ErrQueue queue_;
  // Takes a pointer to queue_, as scope_ does into page_, so each scope must be declared after its
  // target: members are built in this order and destroyed in reverse.
  ErrQueueScope queue_scope_{&queue_};
  std::vector<char> page_ = std::vector<char>(kResponseBufferSize);
  PageBufferScope scope_{page_.data(), page_.size()};
  CGIHeadRec header_{};
};

TEST_F(ToolsTest, ResultPagesSayWhatWasDoneForWhichSet) {
  struct Case {
    bool email;
    int set;
    const char* title;
    std::string said;
  };
  const Case cases[] = {
      {.email = true, .set = 0, .title = "EMail Sent", .said = "EMail has been sent!"},
      {.email = true, .set = 2, .title = "EMail Sent", .said = "EMail has been sent for Shop &#38; &#60;Co&#62; (#2)!"},
      {.email = false, .set = 0, .title = "Static Reports Written", .said = "Static HTML reports have been written!"},
      {.email = false, .set = 3, .title = "Static Reports Written",
       .said = "Static HTML reports have been written for Our Web Site (#3)!"},
  };
  for (const Case& c : cases) {
    hook_call = HookCall{};
    // Resets the result type and date, so that values left by the previous case cannot meet the
    // checks below.
    CGISetDefault(&header_);
    // Taken before the run, which makes it a lower bound for the header's date even if the clock
    // ticks meanwhile.
    const uint32_t before = GetGMTNow();
    const std::string page = Run(c.email, c.set);
    EXPECT_TRUE(Messages().empty()) << c.said;
    EXPECT_EQ(hook_call.calls, 1);
    EXPECT_EQ(hook_call.set, c.set);
    EXPECT_TRUE(hook_call.buffer);
    EXPECT_TRUE(hook_call.tables_current) << "the hook runs on the held database";
    EXPECT_EQ(hook_call.yield, 0);
    EXPECT_FALSE(DatabaseHeldByMe()) << "given back";
    EXPECT_NE(page.find(std::string("<TITLE>") + c.title + "</TITLE>"), std::string::npos) << page.substr(0, 300);
    const std::string body = "<table width=460><tr><td align=center>\n<SPAN class=title>Complete</SPAN>\n"
                             "</td></tr><tr><td align=center height=200><span class=warn>\n\n" +
                             c.said + "</span></td></tr></table>\n\n<HR width=480>\n";
    EXPECT_NE(page.find(body), std::string::npos) << page;
    // The tabs of the Tools page, as the administrator sees them.
    EXPECT_NE(page.find("<td class=tabs valign=middle height=20>Tools</td>"), std::string::npos);
    EXPECT_NE(page.find(">Configure</A>"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    unsigned char type;
    unsigned long date;
    CGIGetHeader(&header_, &type, nullptr, &date, nullptr, nullptr);
    EXPECT_EQ(type, kResultOK);
    EXPECT_GE(date, before);
  }
}

TEST_F(ToolsTest, FailedSendAndMissingHookAreQueued) {
  hook_call.answer = "Mail server refused the sender (550).";
  Run(true, 2);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Mail server refused the sender (550)."});
  // The failing path has to give the database back too, just as the successful one does.
  EXPECT_FALSE(DatabaseHeldByMe());

  ErrReset();
  RunHooks none = saved_hooks_;
  none.send_email = nullptr;
  none.write_reports = nullptr;
  SetRunHooks(none);
  Run(true, 1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"E-mail reports are not available yet."});
  ErrReset();
  Run(false, 1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Report writing is not available yet."});
  EXPECT_FALSE(DatabaseHeldByMe());
}

TEST_F(ToolsTest, BusyDatabaseGivesTheBusyPage) {
  // The two flags order the threads: held lets the run start only once the other thread has the
  // database, and done keeps it there until the run has returned.
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    void* pool;
    StringTable* st;
    DataTable* dt;
    if (LoadDatabase(&pool, &st, &dt) != nullptr) return;
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    UnloadDatabase(pool, st, dt);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string page = Run(true, 1);
  // Must precede the join, because the holder thread loops until it sees this flag.
  done = true;
  holder.join();
  // The run gives up before reaching the hook, so no mail goes out without the database.
  EXPECT_EQ(hook_call.calls, 0);
  EXPECT_NE(page.find("Unable to acquire database access, please try again in a moment!"), std::string::npos)
      << page;
  EXPECT_EQ(page.find("EMail has been sent"), std::string::npos);
}

}  // namespace
