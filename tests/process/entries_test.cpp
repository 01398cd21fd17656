#include "process/entries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/pool.h"
#include "config/cfgdesc.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "tests/pool_environment.h"

namespace {

class EntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CFGReset(1);
    pool_ = MPNew();
    st_ = new StringTable(pool_);
    dt_ = new DataTable(pool_, *st_);
    InsertUseTable(dt_);
    std::memset(&entry_, 0, sizeof(entry_));
    std::memset(&log_, 0, sizeof(log_));
    std::memset(&t_, 0, sizeof(t_));
    entry_.log = &log_;
  }
  void TearDown() override {
    InsertUseTable(nullptr);
    FilterBuild(nullptr);
    delete dt_;
    delete st_;
    MPDelete(pool_);
  }
  // A path and query as a log line holds them: query right after the path.
  void SetLine(const char* path, const char* query) {
    std::snprintf(line_, sizeof(line_), "%s", path);
    entry_.path = line_;
    entry_.path_len = static_cast<uint32_t>(std::strlen(path));
    entry_.query = nullptr;
    if (query) {
      std::snprintf(line_ + entry_.path_len + 1, sizeof(line_) - entry_.path_len - 1, "%s", query);
      entry_.query = line_ + entry_.path_len + 1;
    }
  }
  std::string Path() const { return std::string(entry_.path, entry_.path_len); }
  // Converts an entry of these method, protocol and status texts (with the
  // words a reading thread works out when `by_word`) and checks that each id
  // is Insert's.
  void ExpectShortTexts(const char* method, const char* protocol, const char* status, bool by_word) {
    std::snprintf(method_, sizeof method_, "%s", method);
    std::snprintf(protocol_, sizeof protocol_, "%s", protocol);
    std::snprintf(status_, sizeof status_, "%s", status);
    entry_.method = method_;
    entry_.protocol = protocol_;
    entry_.status_text = status_;
    entry_.status = std::atoi(status);
    if (by_word) {
      LMHashTexts(entry_, false);
      ASSERT_TRUE(entry_.hashed & kLMHashShort);
    }
    PostPRtoE(&entry_, &t_, *st_);
    const std::string at = std::string(method) + " " + protocol + " " + status;
    EXPECT_EQ(t_.method, st_->Find(method)) << at;
    EXPECT_STREQ(st_->Get(t_.method), method) << at;
    EXPECT_EQ(t_.protocol, st_->Find(protocol)) << at;
    EXPECT_STREQ(st_->Get(t_.protocol), protocol) << at;
    EXPECT_EQ(t_.status, st_->Find(status)) << at;
    EXPECT_STREQ(st_->Get(t_.status), status) << at;
  }

  void* pool_ = nullptr;
  StringTable* st_ = nullptr;
  DataTable* dt_ = nullptr;
  LMEntry entry_;
  LogEntry log_;
  LogTransaction t_;
  char line_[4096];
  char method_[16], protocol_[16], status_[16];
};

TEST_F(EntriesTest, DateWindowTakesStartAndFiltersEnd) {
  FilterBuild(pool_);
  struct Case { uint32_t time; int taken; } cases[] = {
      {999, 0}, {1000, 1}, {1999, 1}, {2000, 0}, {0xFFFFFFFEu, 0}};
  uint32_t filtered = 0;
  for (const Case& c : cases) {
    entry_.time = c.time;
    EXPECT_EQ(PrePRtoE(&entry_, &t_, 1000, 2000), c.taken) << c.time;
    if (!c.taken) ++filtered;
  }
  EXPECT_EQ(log_.filtered, filtered);
  entry_.time = 0xFFFFFFFEu;
  EXPECT_EQ(PrePRtoE(&entry_, &t_, 0, 0xFFFFFFFFu), 1);
}

TEST_F(EntriesTest, TransactionTakesTimeMonthAndNumericHost) {
  FilterBuild(pool_);
  entry_.time = 5000;
  entry_.month_index = 1400;
  entry_.host_ip = 0x7F000001;
  t_.flags = 0xFF;
  ASSERT_EQ(PrePRtoE(&entry_, &t_, 0, 0xFFFFFFFFu), 1);
  EXPECT_EQ(t_.flags, kLTNumericHost);
  EXPECT_EQ(t_.host, 0x7F000001u);
  EXPECT_EQ(t_.time, 5000u);
  EXPECT_EQ(t_.month, 1400);
  entry_.host_ip = 0;
  ASSERT_EQ(PrePRtoE(&entry_, &t_, 0, 0xFFFFFFFFu), 1);
  EXPECT_EQ(t_.flags, 0);
}

TEST_F(EntriesTest, GlobalAliasesRewriteThePath) {
  struct Case {
    const char* from;
    const char* to;
    const char* alias_query;
    const char* path;
    const char* query;
    const char* want_path;
    const char* want_query;  // null: none
  } cases[] = {
      {"/old*", "/new", "1", "/old.html", "a=1", "/new", nullptr},
      {"/old*", "/new?x=1", "1", "/old.html", "a=1", "/new", "x=1"},
      {"/old*", "/new?", "1", "/old.html", nullptr, "/new", nullptr},
      {"/old*", "/new", "0", "/old.html", "a=1", "/new", "a=1"},
      {"/zzz*", "/new", "0", "/old.html", "a=1", "/old.html", "a=1"},
      {"/zzz*", "/new", "0", "*", nullptr, "(Any)", nullptr},
  };
  for (const Case& c : cases) {
    CFGReset(1);
    ASSERT_TRUE(_CFGSet(cfg::ALReqFrom, 0, c.from));
    ASSERT_TRUE(_CFGSet(cfg::ALReqTo, 0, c.to));
    ASSERT_TRUE(_CFGSet(cfg::AliasQuery, 0, c.alias_query));
    FilterBuild(pool_);
    SetLine(c.path, c.query);
    ASSERT_EQ(PrePRtoE(&entry_, &t_, 0, 0xFFFFFFFFu), 1);
    EXPECT_EQ(Path(), c.want_path) << c.from << " " << c.path;
    if (c.want_query) {
      ASSERT_NE(entry_.query, nullptr) << c.path;
      EXPECT_STREQ(entry_.query, c.want_query);
    } else {
      EXPECT_EQ(entry_.query, nullptr) << c.path;
    }
  }
}

TEST_F(EntriesTest, AliasQueryJoinsInPlaceOrInACutCopy) {
  ASSERT_TRUE(_CFGSet(cfg::AliasQuery, 0, "1"));
  FilterBuild(pool_);
  // Adjacent query: the path text reads on through '?' while path_len stays.
  SetLine("/a.html", "q=1");
  ASSERT_EQ(PrePRtoE(&entry_, &t_, 0, 0xFFFFFFFFu), 1);
  EXPECT_STREQ(entry_.path, "/a.html?q=1");
  EXPECT_EQ(entry_.path_len, 7u);
  // A query elsewhere and a path longer than the buffer: nothing overruns.
  std::string long_path = "/" + std::string(1500, 'p');
  SetLine(long_path.c_str(), nullptr);
  static char query[] = "b=2";
  entry_.query = query;
  ASSERT_EQ(PrePRtoE(&entry_, &t_, 0, 0xFFFFFFFFu), 1);
  EXPECT_EQ(entry_.path_len, long_path.size());
  std::string near_full = "/" + std::string(1021, 'p');
  SetLine(near_full.c_str(), nullptr);
  entry_.query = query;
  ASSERT_EQ(PrePRtoE(&entry_, &t_, 0, 0xFFFFFFFFu), 1);
  EXPECT_EQ(Path(), near_full);
}

TEST_F(EntriesTest, PRtoEInternsOnceAndCountsEntriesOutsideEveryReport) {
  FilterBuild(pool_);
  char host[] = "example.org";
  char agent[] = "Agent/1.0 extra";
  SetLine("/a.html", nullptr);
  entry_.host = host;
  entry_.agent = agent;
  entry_.agent_len = 9;
  t_.set = 0;
  EXPECT_EQ(PRtoE(&entry_, &t_, *st_), 0);
  EXPECT_EQ(log_.not_in_report, 1u);
  t_.set = 1;
  ASSERT_EQ(PRtoE(&entry_, &t_, *st_), 1);
  EXPECT_STREQ(st_->Get(t_.host), "example.org");
  EXPECT_STREQ(st_->Get(t_.path), "/a.html");
  EXPECT_STREQ(st_->Get(t_.agent), "Agent/1.0");
  EXPECT_EQ(t_.ref_query, nullptr);
  EXPECT_EQ(t_.ref_len, 0u);
  EXPECT_EQ(t_.texts_done, 0);
  // Interning adds no reference of its own.
  EXPECT_EQ(st_->GetRef(t_.path), 1);
  t_.flags = kLTNumericHost;
  t_.host = 0x0A000001;
  ASSERT_EQ(PRtoE(&entry_, &t_, *st_), 1);
  EXPECT_EQ(t_.host, 0x0A000001u);
}

// Paths are interned through a cache of recent ones: the answer is Insert's,
// for paths met again, for the first bytes of a longer line, and after the
// path's text was freed and its id handed to another text.
TEST_F(EntriesTest, PRtoEPathsAreInsertsAnswers) {
  FilterBuild(pool_);
  char host[] = "example.org";
  entry_.host = host;
  entry_.agent = nullptr;
  t_.set = 1;
  auto path_of = [this](const char* path, uint32_t length) {
    SetLine(path, nullptr);
    entry_.path_len = length;
    EXPECT_EQ(PRtoE(&entry_, &t_, *st_), 1);
    return t_.path;
  };
  const uint32_t a = path_of("/a.html", 7);
  EXPECT_EQ(a, st_->Find("/a.html"));
  EXPECT_EQ(path_of("/a.html", 7), a);
  EXPECT_EQ(path_of("/a.htmlx", 7), a) << "the first path_len bytes";
  const uint32_t shorter = path_of("/a.html", 6);
  EXPECT_STREQ(st_->Get(shorter), "/a.htm");
  st_->Ref(a);
  st_->UnRef(a);
  st_->Idle();
  ASSERT_EQ(st_->Find("/a.html"), 0u);
  const uint32_t other = st_->Insert("another text");
  ASSERT_EQ(other, a) << "the freed id goes to the next text";
  const uint32_t again = path_of("/a.html", 7);
  EXPECT_NE(again, other);
  EXPECT_STREQ(st_->Get(again), "/a.html");
  EXPECT_STREQ(st_->Get(other), "another text");
}

// Hosts, paths and referrers whose hashes meet in one pair of cache slots,
// hashed by a reading thread or not: each answer is Insert's, also once the id
// a slot holds is freed and handed to another text.
TEST_F(EntriesTest, TextsSharingCacheSlotsAreInsertsAnswers) {
  FilterBuild(pool_);
  ASSERT_TRUE(RunStringsInit(*st_));
  std::vector<std::string> texts;  // three texts of one pair (2048 pairs)
  const auto pair_of = [](const std::string& text) {
    return StringTable::Hash(text.data(), static_cast<uint32_t>(text.size())) & 2047;
  };
  for (int n = 0; texts.size() < 3; ++n) {
    const std::string text = "/p" + std::to_string(n);
    if (texts.empty() || pair_of(text) == pair_of(texts[0])) texts.push_back(text);
  }
  struct Step {
    int text;                  // of texts
    bool hashed;               // by the reading thread
    int freed_before = -1;     // a text freed before the step, its id given to another
  };
  const Step steps[] = {
      {.text = 0, .hashed = true},  {.text = 1, .hashed = true},
      {.text = 0, .hashed = false}, {.text = 1, .hashed = true},
      {.text = 2, .hashed = true},  {.text = 0, .hashed = false},
      {.text = 2, .hashed = true, .freed_before = 2},  // held in the pair's second slot
      {.text = 0, .hashed = true, .freed_before = 0},  // held in the first
      {.text = 2, .hashed = false}, {.text = 0, .hashed = true},
  };
  char host[64];
  char ref[64];
  entry_.agent = nullptr;
  t_.set = 1;
  for (const Step& step : steps) {
    const char* text = texts[step.text].c_str();
    if (step.freed_before >= 0) {
      const uint32_t id = st_->Find(texts[step.freed_before].c_str());
      ASSERT_NE(id, 0u);
      st_->UnRef(id);  // a count of 1 frees
      st_->Idle();
      const std::string taker = "taker" + std::to_string(step.freed_before);
      ASSERT_EQ(st_->Insert(taker.c_str()), id) << "the freed id goes to the next text";
    }
    SetLine(text, nullptr);
    std::snprintf(ref, sizeof ref, "%s", text);
    std::snprintf(host, sizeof host, "%s", text);
    entry_.host = host;
    entry_.host_ip = 0;
    entry_.referrer = ref;
    entry_.ref_query = nullptr;
    entry_.ref_len = static_cast<uint32_t>(std::strlen(ref));
    entry_.hashed = 0;
    if (step.hashed) LMHashTexts(entry_, false);
    ASSERT_EQ(PrePRtoE(&entry_, &t_, 0, 0xFFFFFFFFu), 1);
    ASSERT_EQ(PRtoE(&entry_, &t_, *st_), 1);
    uint32_t memo = 0;  // no visit's memo: the cache answers
    PostPRtoE(&entry_, &t_, *st_, &memo);
    EXPECT_EQ(t_.path, st_->Find(text)) << text;
    EXPECT_STREQ(st_->Get(t_.path), text);
    EXPECT_EQ(t_.referrer, t_.path) << text;
    EXPECT_EQ(t_.host, t_.path) << text;
  }
  RunStringsRelease(*st_);
}

// A reading thread hashes the cleaned texts ahead; the ids must be those of
// the texts as finally interned, also when an alias rewrote the path since.
TEST_F(EntriesTest, TextsHashedAheadInternAsTheirTexts) {
  for (const char* alias_to : {"/new", ""}) {
    CFGReset(1);
    if (*alias_to) {
      ASSERT_TRUE(_CFGSet(cfg::ALReqFrom, 0, "/old*"));
      ASSERT_TRUE(_CFGSet(cfg::ALReqTo, 0, alias_to));
    }
    FilterBuild(pool_);
    SetLine("/old.html", nullptr);
    char host[] = "example.org";
    char agent[] = "Agent/1.0";
    char referrer[] = "http://ref.example/page?q=1";
    entry_.host = host;
    entry_.host_ip = 0;
    entry_.agent = agent;
    entry_.agent_len = 9;
    entry_.agent_slot = nullptr;
    entry_.referrer = referrer;
    entry_.ref_len = 23;
    LMHashTexts(entry_, true);
    ASSERT_EQ(entry_.hashed, kLMHashHost | kLMHashPath | kLMHashAgent | kLMHashRef | kLMHashShort);
    ASSERT_EQ(PrePRtoE(&entry_, &t_, 0, 0xFFFFFFFFu), 1);
    t_.set = 1;
    ASSERT_EQ(PRtoE(&entry_, &t_, *st_), 1);
    PostPRtoE(&entry_, &t_, *st_);
    const char* want_path = *alias_to ? alias_to : "/old.html";
    EXPECT_NE(t_.path, 0u);
    EXPECT_EQ(t_.path, st_->Find(want_path)) << want_path;
    EXPECT_EQ(t_.host, st_->Find("example.org"));
    EXPECT_EQ(t_.agent, st_->Find("Agent/1.0"));
    EXPECT_EQ(t_.referrer, st_->Find("http://ref.example/page"));
    EXPECT_NE(t_.referrer, 0u);
  }
}

TEST_F(EntriesTest, PostPRtoEFillsTheRemainingTexts) {
  FilterBuild(pool_);
  ASSERT_TRUE(RunStringsInit(*st_));
  char ref[] = "http://x.org/p?q=1";
  char user[] = "ann";
  entry_.referrer = ref;
  entry_.ref_query = ref + 14;
  entry_.ref_len = 14;
  entry_.user = user;
  entry_.status = 200;
  entry_.status_text = "200";
  t_.set = 1;
  ASSERT_EQ(PRtoE(&entry_, &t_, *st_), 1);
  PostPRtoE(&entry_, &t_, *st_);
  EXPECT_EQ(t_.texts_done, 1);
  EXPECT_EQ(t_.status, str_200);
  EXPECT_EQ(t_.method, str_none);
  EXPECT_EQ(t_.protocol, str_none);
  EXPECT_STREQ(st_->Get(t_.referrer), "http://x.org/p");
  EXPECT_STREQ(st_->Get(t_.user), "ann");
  EXPECT_EQ(t_.domain, 0u);
  EXPECT_EQ(t_.language, 0u);
  entry_.status = 404;
  entry_.status_text = "404";
  PostPRtoE(&entry_, &t_, *st_);
  EXPECT_STREQ(st_->Get(t_.status), "404");
  RunStringsRelease(*st_);
}

// Method, protocol and status are taken from the last two ids met while one
// names the text: each answer is Insert's, also once a remembered id is freed
// and handed to another text.
TEST_F(EntriesTest, PostPRtoETextsAreInsertsAnswersAsIdsAreFreedAndReused) {
  FilterBuild(pool_);
  ASSERT_TRUE(RunStringsInit(*st_));
  t_.set = 1;
  ASSERT_EQ(PRtoE(&entry_, &t_, *st_), 1);
  auto free_text = [this](const char* text) {
    const uint32_t id = st_->Find(text);
    ASSERT_NE(id, 0u) << text;
    st_->Ref(id);
    st_->UnRef(id);  // a count of 2 frees
    ASSERT_EQ(st_->Find(text), 0u);
    st_->Idle();
  };
  struct Step {
    const char* method;
    const char* protocol;
    const char* status;
    const char* freed_before;  // freed, then its id given to `taker`
    const char* taker;
  } steps[] = {
      {"GET", "HTTP/1.1", "404", nullptr, nullptr},
      {"POST", "HTTP/1.0", "304", nullptr, nullptr},
      {"GET", "HTTP/1.1", "404", nullptr, nullptr},  // the older of the two
      {"GET", "HTTP/1.0", "304", nullptr, nullptr},
      {"POST", "HTTP/1.0", "304", "POST", "POSTX"},   // the newer freed, its id reused
      {"POSTX", "HTTP/1.1", "404", "HTTP/1.1", "HTTP/1.1 "},  // the older freed
      {"POSTX", "HTTP/1.1", "404", nullptr, nullptr},
      {"", "HTTP/1.1 ", "404", "404", "40"},
      {"", "HTTP/1.1 ", "404", nullptr, nullptr},
  };
  for (const Step& step : steps) {
    if (step.freed_before) {
      const uint32_t id = st_->Find(step.freed_before);
      free_text(step.freed_before);
      ASSERT_EQ(st_->Insert(step.taker), id) << "the freed id goes to the next text";
    }
    ExpectShortTexts(step.method, step.protocol, step.status, false);
  }
  RunStringsRelease(*st_);
}

// With the words a reading thread works out (LMHashTexts), method, protocol
// and status are taken by word while the table's epoch stands: each answer is
// still Insert's when a remembered id is freed and handed to another text, in
// a new table, and for texts too long for a word.
TEST_F(EntriesTest, PostPRtoETextsByWordAreInsertsAnswers) {
  struct Step {
    const char* method;
    const char* protocol;
    const char* status;
    const char* freed_before = nullptr;  // freed, then its id given to `taker`
    const char* taker = nullptr;
    bool new_table = false;  // the step runs on a new table holding `taker` first
  };
  const Step steps[] = {
      {.method = "GET", .protocol = "HTTP/1.1", .status = "404"},
      {.method = "POST", .protocol = "HTTP/1.0", .status = "304"},
      {.method = "GET", .protocol = "HTTP/1.1", .status = "404"},  // the older of the two
      {.method = "POST", .protocol = "HTTP/1.0", .status = "304", .freed_before = "POST", .taker = "PUT"},
      {.method = "GET", .protocol = "HTTP/1.1", .status = "304", .freed_before = "HTTP/1.1", .taker = "HTTP/1.2"},
      {.method = "GET", .protocol = "HTTP/1.0", .status = "404", .taker = "HTTP/1.1", .new_table = true},
      {.method = "PROPFIND", .protocol = "HTTP/1.0", .status = "404"},
      {.method = "PROPFINDS", .protocol = "HTTP/1.0X", .status = "404"},  // no words
      {.method = "PROPFIND", .protocol = "HTTP/1.0", .status = "404"},
  };
  FilterBuild(pool_);
  ASSERT_TRUE(RunStringsInit(*st_));
  for (const Step& step : steps) {
    if (step.new_table) {
      RunStringsRelease(*st_);
      TearDown();
      SetUp();
      FilterBuild(pool_);
      ASSERT_NE(st_->Insert(step.taker), 0u);
      ASSERT_TRUE(RunStringsInit(*st_));
    } else if (step.freed_before) {
      const uint32_t id = st_->Find(step.freed_before);
      ASSERT_NE(id, 0u) << step.freed_before;
      st_->Ref(id);
      st_->UnRef(id);  // a count of 2 frees
      st_->Idle();
      ASSERT_EQ(st_->Insert(step.taker), id) << "the freed id goes to the next text";
    }
    t_.set = 1;
    ASSERT_EQ(PRtoE(&entry_, &t_, *st_), 1);
    ExpectShortTexts(step.method, step.protocol, step.status, true);
  }
  RunStringsRelease(*st_);
}

// Referrers hashed ahead come from the visit's memo or a slot of their hash
// while it names the text: each answer is Insert's, also once the id a memo
// or slot holds is freed and handed to another text.
TEST_F(EntriesTest, ReferrerIdsAreInsertsAnswersAsIdsAreFreedAndReused) {
  FilterBuild(pool_);
  ASSERT_TRUE(RunStringsInit(*st_));
  t_.set = 1;
  char ref[64];
  uint32_t memo = 0;
  auto intern = [&](const char* text) {
    std::snprintf(ref, sizeof ref, "%s", text);
    entry_.referrer = ref;
    entry_.ref_query = nullptr;
    entry_.ref_len = static_cast<uint32_t>(std::strlen(ref));
    entry_.ref_hash = StringTable::Hash(ref, entry_.ref_len);
    entry_.hashed = kLMHashRef;
    EXPECT_EQ(PRtoE(&entry_, &t_, *st_), 1);
    PostPRtoE(&entry_, &t_, *st_, &memo);
    EXPECT_EQ(t_.referrer, st_->Find(text)) << text;
    EXPECT_STREQ(st_->Get(t_.referrer), text);
    EXPECT_EQ(memo, t_.referrer) << "the memo takes the answer";
  };
  auto free_and_reuse = [&](const char* text, const char* taker) {
    const uint32_t id = st_->Find(text);
    st_->Ref(id);
    st_->UnRef(id);  // a count of 2 frees
    ASSERT_EQ(st_->Find(text), 0u);
    st_->Idle();
    ASSERT_EQ(st_->Insert(taker), id) << "the freed id goes to the next text";
  };
  intern("http://a.example/one");
  intern("http://a.example/two");
  intern("http://a.example/one");  // from its slot, not the memo
  intern("http://a.example/one");  // from the memo
  free_and_reuse("http://a.example/one", "http://a.example/on");  // memo and slot
  intern("http://a.example/one");
  intern("http://a.example/on");
  free_and_reuse("http://a.example/two", "http://a.example/twx");  // the slot only
  intern("http://a.example/two");
  intern("http://a.example/twx");
  RunStringsRelease(*st_);
}

TEST_F(EntriesTest, RunStringsHoldOneReferenceEach) {
  ASSERT_TRUE(RunStringsInit(*st_));
  uint32_t id = str_unknown;
  EXPECT_STREQ(st_->Get(str_unknown), "(Unknown)");
  EXPECT_STREQ(st_->Get(str_robots), "/robots.txt");
  int held = st_->GetRef(id);
  RunStringsRelease(*st_);
  EXPECT_EQ(str_unknown, 0u);
  EXPECT_LT(st_->GetRef(id), held);
}

TEST_F(EntriesTest, InsertCacheAnswersRecentKeysUntilReset) {
  uint32_t a = st_->Insert("/a"), b = st_->Insert("/b");
  EXPECT_EQ(InsertEntry(1, kRequest, 0), nullptr);
  EXPECT_EQ(dt_->Count(), 0);
  uint32_t before = InsertLookups();
  AnyEntry* ra = InsertEntry(1, kRequest, a);
  ASSERT_NE(ra, nullptr);
  EXPECT_EQ(InsertEntry(1, kRequest, a), ra);
  EXPECT_EQ(InsertLookups(), before + 1);
  // The record references its key once.
  EXPECT_EQ(st_->GetRef(a), 2);
  // Another type, name or set is its own key; the first is still answered.
  ASSERT_NE(InsertEntry(1, kAgent, a), nullptr);
  AnyEntry* rb = InsertEntry(1, kRequest, b);
  ASSERT_NE(rb, nullptr);
  EXPECT_NE(rb, ra);
  AnyEntry* ra2 = InsertEntry(2, kRequest, a);
  ASSERT_NE(ra2, nullptr);
  EXPECT_NE(ra2, ra);
  EXPECT_EQ(InsertLookups(), before + 4);
  EXPECT_EQ(InsertEntry(1, kRequest, a), ra);
  EXPECT_EQ(InsertEntry(1, kRequest, b), rb);
  EXPECT_EQ(InsertEntry(2, kRequest, a), ra2);
  EXPECT_EQ(InsertLookups(), before + 4);
  // The type word's flags are part of the key.
  AnyEntry* numeric = InsertEntry(1, kTWNumericHost, 0x7F000001);
  ASSERT_NE(numeric, nullptr);
  EXPECT_EQ(numeric->h.flags, FLAG_NUMBER);
  EXPECT_EQ(numeric->h.type, kHost);
  AnyEntry* named = InsertEntry(1, kHost, a);
  ASSERT_NE(named, nullptr);
  EXPECT_NE(named, numeric);
  EXPECT_EQ(InsertEntry(1, kTWNumericHost, 0x7F000001), numeric);
  uint32_t lookups = InsertLookups();
  EXPECT_EQ(InsertEntry(1, kHost, a), InsertEntry(1, kHost, a));
  EXPECT_EQ(InsertLookups(), lookups);
  InsertReset();
  EXPECT_EQ(InsertEntry(1, kHost, a)->h.name, a);
  EXPECT_EQ(InsertLookups(), lookups + 1);
  EXPECT_EQ(st_->GetRef(a), 2 + 3);  // Request sets 1 and 2, Agent, Host
  // No record type behind the low byte: nothing, and no slot past the cache.
  EXPECT_EQ(InsertEntry(1, 200, a), nullptr);
}

// Keys that share a cache slot push each other out; every answer stays the
// table's own record, as many keys as the cache has slots or more.
TEST_F(EntriesTest, InsertCacheAnswersAreTheTablesRecords) {
  std::vector<uint32_t> names;
  for (int i = 0; i < 3000; ++i) names.push_back(st_->Insert(("/p" + std::to_string(i)).c_str()));
  for (int round = 0; round < 3; ++round) {
    for (int set = 1; set <= 3; ++set) {
      for (uint32_t name : names) {
        AnyEntry* r = InsertEntry(set, kRequest, name);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r, dt_->Find(set, kRequest, name));
        const uint32_t group = name % 15 + 1;
        AnyEntry* g = InsertEntry(set, kTWGroup, group);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g, dt_->Find(set, kTWGroup, group));
      }
    }
  }
  EXPECT_EQ(dt_->Count(), 3 * 3000 + 3 * 15);
}

// Three keys of one pair of second-level slots (no step repeats the one
// before, which the first level would answer): two of them stay while they
// alternate, a third pushes out the one used longest ago, and every answer is
// the table's own record.
TEST_F(EntriesTest, InsertCachePairKeepsTheTwoLatestKeys) {
  using insert_detail::RecentPair;
  const uint32_t key = insert_detail::CacheKey(1, kTWNumericHost);
  std::vector<uint32_t> names;  // numeric hosts: any name is a key
  for (uint32_t n = 1; names.size() < 3; ++n)
    if (RecentPair(n, key) == RecentPair(1, key)) names.push_back(n);
  const uint32_t a = names[0], b = names[1], c = names[2];
  struct Step {
    uint32_t name;
    bool looked_up;  // the table was asked
  };
  const Step steps[] = {
      {.name = a, .looked_up = true},  {.name = b, .looked_up = true},
      {.name = a, .looked_up = false}, {.name = b, .looked_up = false},
      {.name = a, .looked_up = false}, {.name = c, .looked_up = true},   // b goes
      {.name = a, .looked_up = false}, {.name = b, .looked_up = true},   // c goes
      {.name = c, .looked_up = true},  {.name = b, .looked_up = false},
  };
  int i = 0;
  for (const Step& step : steps) {
    const uint32_t before = InsertLookups();
    AnyEntry* r = InsertEntry(1, kTWNumericHost, step.name);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r, dt_->Find(1, kTWNumericHost, step.name)) << "step " << i;
    EXPECT_EQ(InsertLookups() != before, step.looked_up) << "step " << i;
    InsertPrefetch(kTWNumericHost, step.name);
    ++i;
  }
}

// Records dropped and pages packed with no reset in between, and a table
// destroyed under the cache: every answer of the insert and pair caches is
// still the table's own record, never an address the table gave up.
TEST_F(EntriesTest, CachedAnswersFollowDropsPacksAndTheTablesEnd) {
  std::vector<uint32_t> names;
  auto check_all = [&](const char* when) {
    for (size_t i = 0; i < names.size(); ++i) {
      AnyEntry* r = InsertEntry(1, kRequest, names[i]);
      ASSERT_NE(r, nullptr) << when << i;
      ASSERT_EQ(r, dt_->Find(1, kRequest, names[i])) << when << i;
      ASSERT_EQ(r->h.name, names[i]);
      if (i % 7 == 0) {
        PairEntry* p = DualHit(kInternalReferrer, names[i], names[0], 1);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->h.name, names[i]) << when << i;
      }
      AnyEntry* size = InsertEntry(1, TypeWord(kLog2Size, FLAG_NUMBER), static_cast<uint32_t>(i % 30 + 1));
      ASSERT_EQ(size, dt_->Find(1, TypeWord(kLog2Size, FLAG_NUMBER), i % 30 + 1)) << when << i;
    }
  };
  // A page's worth of Request records (the packing needs a nearly full page).
  for (int i = 0; i < 1300; ++i) {
    names.push_back(st_->Insert(("/r" + std::to_string(i)).c_str()));
    st_->Ref(names.back());  // the texts outlive their records
    InsertEntry(1, kRequest, names.back())->file.hits.hits = static_cast<uint32_t>(i);
  }
  check_all("filled ");
  auto every50 = [](DataHeader* r, void*) -> unsigned char {
    return r->type == kRequest && reinterpret_cast<FileEntry*>(r)->hits.hits % 50 == 3;
  };
  ASSERT_TRUE(dt_->DropType(kRequest, every50, nullptr));
  check_all("dropped ");
  // Filled to its last 1820 bytes with 20 or more records dropped: packed.
  ASSERT_GE(dt_->Page(0)->freed, 20);
  for (size_t j = 0; dt_->Page(0)->avail_data > 1820 && j < names.size(); ++j)
    ASSERT_NE(InsertEntry(2, kRequest, names[j]), nullptr);
  ASSERT_LE(dt_->Page(0)->avail_data, 1820u);
  ASSERT_TRUE(dt_->Idle()) << "records moved";
  check_all("packed ");
  // The table goes without InsertUseTable: the cache forgets it.
  const uint32_t a = names[1];
  ASSERT_NE(InsertEntry(1, kRequest, a), nullptr);
  delete dt_;
  dt_ = new DataTable(pool_, *st_);
  EXPECT_EQ(InsertEntry(1, kRequest, a), nullptr) << "no table, no answer";
  InsertUseTable(dt_);
  AnyEntry* fresh = InsertEntry(1, kRequest, a);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh, dt_->Find(1, kRequest, a));
  EXPECT_EQ(fresh->file.hits.hits, 0u);
  for (uint32_t name : names) st_->UnRef(name);
}

TEST_F(EntriesTest, CountHitCountsKindsErrorsAndBytes) {
  Hits h{};
  CountHit(&h, 10, 1, false);
  CountHit(&h, 10, 4, false);
  CountHit(&h, 10, 2, false);
  CountHit(&h, 10, 1, true);
  EXPECT_EQ(h.hits, 3u);
  EXPECT_EQ(h.pages, 1u);
  EXPECT_EQ(h.downloads, 1u);
  EXPECT_EQ(h.errors, 1u);
  EXPECT_EQ(h.bytes.hi, 0u);
  EXPECT_EQ(h.bytes.lo, 40u);

  struct Case { uint32_t lo0; uint32_t bytes; uint32_t hi; uint32_t lo; } cases[] = {
      {0, (1u << 30) + 1, 1, 1},
      {0, (1u << 30) - 1, 0, (1u << 30) - 1},
      {(1u << 30) - 1, 1, 1, 0},
      {(1u << 30) - 1, 0xFFFFFFFFu, 4, (1u << 30) - 2},
  };
  for (const Case& c : cases) {
    Hits v{};
    v.bytes.lo = c.lo0;
    CountHit(&v, c.bytes, 8, false);
    EXPECT_EQ(v.bytes.hi, c.hi) << c.bytes;
    EXPECT_EQ(v.bytes.lo, c.lo) << c.bytes;
  }
}

// Counters step by one up to their largest value and stay there, in both widths.
TEST_F(EntriesTest, SatIncStopsAtTheLargestValue) {
  const uint32_t wide[][2] = {{0, 1}, {41, 42}, {UINT32_MAX - 1, UINT32_MAX}, {UINT32_MAX, UINT32_MAX}};
  for (const auto& c : wide) {
    uint32_t v = c[0];
    SatInc(v);
    EXPECT_EQ(v, c[1]) << c[0];
  }
  const uint16_t narrow[][2] = {{0, 1}, {UINT16_MAX - 1, UINT16_MAX}, {UINT16_MAX, UINT16_MAX}};
  for (const auto& c : narrow) {
    uint16_t v = c[0];
    SatInc(v);
    EXPECT_EQ(v, c[1]) << c[0];
  }
  Hits h{};
  h.hits = h.pages = UINT32_MAX;
  h.errors = UINT32_MAX - 1;
  CountHit(&h, 1, 1, false);
  CountHit(&h, 1, 1, true);
  CountHit(&h, 1, 1, true);
  EXPECT_EQ(h.hits, UINT32_MAX);
  EXPECT_EQ(h.pages, UINT32_MAX);
  EXPECT_EQ(h.errors, UINT32_MAX);
}

TEST_F(EntriesTest, PairRecordsCountAndKeepTheLatestTime) {
  uint32_t a = st_->Insert("a"), b = st_->Insert("b");
  PairEntry* p = DualHit(kRequestCGIArg, a, b, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(DualHit(kRequestCGIArg, a, b, 1), p);
  EXPECT_EQ(p->count, 2u);
  EXPECT_EQ(p->h.flags, FLAG_KEY2);
  EXPECT_EQ(p->key2, b);
  EXPECT_NE(DualHit(kRequestCGIArg, b, a, 1), p);

  PairEntry* d = DualDate(kRequestCGIArg, a, a, 1, 500);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->count, 500u);
  DualDate(kRequestCGIArg, a, a, 1, 900);
  EXPECT_EQ(d->count, 900u);
  DualDate(kRequestCGIArg, a, a, 1, 600);
  EXPECT_EQ(d->count, 900u);
}

// Pairs that share a cache slot, and pairs dropped without a reset: every
// answer is the table's own record.
TEST_F(EntriesTest, PairCacheAnswersAreTheTablesRecords) {
  std::vector<uint32_t> names;
  for (int i = 0; i < 200; ++i) names.push_back(st_->Insert(("/q" + std::to_string(i)).c_str()));
  auto find = [this](int set, uint32_t name, uint32_t key2) {
    Data2Header key{};
    key.set = static_cast<uint16_t>(set);
    key.type = kInternalReferrer;
    key.flags = FLAG_KEY2;
    key.name = name;
    key.key2 = key2;
    AnyEntry* r = dt_->Insert(&key);
    return r ? &r->pair : nullptr;
  };
  for (int round = 0; round < 2; ++round)
    for (int set = 1; set <= 2; ++set)
      for (uint32_t a : names)
        for (uint32_t b : {names[0], names[1], a, 0u}) {
          PairEntry* p = DualHit(kInternalReferrer, a, b, set);
          ASSERT_NE(p, nullptr);
          ASSERT_EQ(p, find(set, a, b));
        }
  EXPECT_EQ(DualHit(kInternalReferrer, names[5], names[0], 1)->count, 3u);
  EXPECT_EQ(DualHit(kBadLink, names[5], names[0], 1)->count, 1u) << "the type is part of the key";
  ASSERT_TRUE(dt_->DropType(kInternalReferrer, [](DataHeader*, void*) -> unsigned char { return 1; }, nullptr));
  PairEntry* again = DualHit(kInternalReferrer, names[5], names[0], 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->count, 1u) << "made anew after the drop";
  EXPECT_EQ(again, find(1, names[5], names[0]));
}

TEST_F(EntriesTest, TagRefWrapsAndCutsTheText) {
  uint32_t spring = st_->Insert("spring");
  EXPECT_STREQ(st_->Get(MakeTagRef(*st_, spring)), "(Tag spring)");
  std::string long_text(150, 'x');
  uint32_t id = st_->Insert(long_text.c_str());
  EXPECT_EQ(std::string(st_->Get(MakeTagRef(*st_, id))), "(Tag " + std::string(99, 'x') + ")");
}

TEST_F(EntriesTest, GetReportFindsTheReportRecord) {
  uint32_t name = st_->Insert("Report");
  AnyEntry* r = dt_->Insert(0, kReport, name);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(reinterpret_cast<AnyEntry*>(GetReport(*dt_)), r);
}

}  // namespace
