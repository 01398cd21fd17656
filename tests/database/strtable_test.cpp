/*
 * Exercises StringTable, which keeps one copy of a text and names it by an id, through its calls,
 * the bytes of its pages and its saved file. The fixture gives a test its own pool and temporary
 * folder; the test fills a table, moves reference counts up and down, and checks ids, lookups and
 * Validate, in several cases again after Write and the loading constructor. Expected ids follow
 * (page << 14) + slot + 1 with 11264 slots to a page, so they jump from 11264 to 16385. An insert
 * starts a text at count 1, inserting it again leaves the count alone, and UnRef at 1 or 2 frees
 * it.
 */
#include "database/strtable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/coding.h"
#include "common/errqueue.h"
#include "common/filespec.h"
#include "common/pool.h"
#include "tests/limited_child.h"
#include "tests/test_files.h"

namespace {

// Runs MPInit from googletest's global set-up, which comes before the first test body, so the
// pools made in SetUp and in the death test find the allocator ready.
class PoolEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { MPInit(); }
};
// Registration happens as a side effect of initialising this constant, before main runs.
// Googletest takes ownership of the object, so nothing here may delete it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

using qel_test::Gunzip;
using qel_test::Gzip;

// Takes 18 bytes plus the digits of i, counting the closing NUL: 19 for 0, 20 for 10, 22 for 1000.
// Tests below rely on these sizes for page offsets and fill levels, so another pattern would shift
// their expected numbers.
std::string Text(int i) { return "/text/" + std::to_string(i) + "/index.html"; }
// Short enough that a page runs out of slots before it runs out of bytes.
std::string Short(int i) { return std::to_string(i); }

// Tables are locals of the test bodies, so they are gone before TearDown deletes the pool they
// were built on.
class StrTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/strtable_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    pool_ = MPNew();
  }
  void TearDown() override {
    MPDelete(pool_);
    // Removes the whole folder, so tests may leave their report files behind. The path holds only
    // the template's characters and those mkdtemp picked, which the single quotes cover.
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // Builds a new FileSpec on each call, so two specs for one name are separate objects that lead
  // to the same path.
  FileSpec Spec(const char* name) const {
    FileSpec f;
    f.SetPath(Path(name).c_str());
    return f;
  }

  std::string dir_;
  void* pool_ = nullptr;
};

TEST_F(StrTableTest, IdsCountsAndLookups) {
  StringTable st(pool_);
  // The mask is one less than a power of two and the size is about two thirds of it: 21845 of
  // 32768. Growth doubles both, as IndexGrowsAtHalfFull shows.
  EXPECT_EQ(st.IndexSize(), 21845u);
  EXPECT_EQ(st.IndexMask(), 32767u);
  STID a = st.Insert("alpha");
  STID b = st.Insert("beta", 4);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  // The first text stands at offset 0 with count 1: descriptor 00 00 04.
  const StrData* page = st.Page(0);
  EXPECT_EQ(page->desc[0], 0);
  EXPECT_EQ(page->desc[1], 0);
  EXPECT_EQ(page->desc[2], 4);
  EXPECT_EQ(page->used_indx, 2u);
  // Texts are stored with their closing NUL: 6 bytes for "alpha" and 5 for "beta" make the 11.
  EXPECT_EQ(page->avail_data, kStrTextArea - 11);

  // Interning a text that is already there answers the old id and does not count as a reference,
  // so GetRef stays at 1.
  EXPECT_EQ(st.Insert("alpha"), a);
  EXPECT_EQ(st.GetRef(a), 1);
  EXPECT_EQ(st.Count(), 2);
  EXPECT_STREQ(st.Get(a), "alpha");
  EXPECT_STREQ(st.Get(0), "");
  EXPECT_EQ(st.Find("alpha"), a);
  // Lookups match whole texts: neither a prefix of a stored text nor a longer text that starts
  // with one is found.
  EXPECT_EQ(st.Find("alp", 3), 0u);
  EXPECT_EQ(st.Find("alphabet"), 0u);
  EXPECT_EQ(st.Find("gamma"), 0u);
  EXPECT_EQ(st.Count(), 2);
  // Null, empty and zero-length input all map to id 0, which reads back as "" and so needs no
  // slot.
  EXPECT_EQ(st.Find(""), 0u);
  EXPECT_EQ(st.Find(nullptr), 0u);
  EXPECT_EQ(st.Insert(nullptr), 0u);
  EXPECT_EQ(st.Insert("x", 0), 0u);
  EXPECT_EQ(st.Insert(""), 0u);
  // A prefix given by length is its own text.
  STID al = st.Insert("alphabet", 2);
  EXPECT_STREQ(st.Get(al), "al");
  // Id 0 reports the sticky count, so Ref and UnRef on it can be called without a check for the
  // empty text.
  EXPECT_EQ(st.GetRef(0), 63);
  EXPECT_TRUE(st.Validate());
}

TEST_F(StrTableTest, ReferenceCountSaturatesAt63) {
  StringTable st(pool_);
  STID id = st.Insert("sticky");
  // The insert gave count 1, so 62 references reach 63. From there neither Ref nor UnRef moves the
  // count, and the text stays for the life of the table.
  for (int i = 0; i < 62; ++i) st.Ref(id);
  EXPECT_EQ(st.GetRef(id), 63);
  st.Ref(id);
  EXPECT_EQ(st.GetRef(id), 63);
  for (int i = 0; i < 100; ++i) st.UnRef(id);
  EXPECT_EQ(st.GetRef(id), 63);
  EXPECT_STREQ(st.Get(id), "sticky");

  // Counts 3..62 step down; 2 and 1 free.
  STID t = st.Insert("three");
  st.Ref(t);
  st.Ref(t);
  EXPECT_EQ(st.GetRef(t), 3);
  st.UnRef(t);
  EXPECT_EQ(st.GetRef(t), 2);
  // At count 2 a release frees the text at once instead of going to 1, so the count reads 0 and
  // the id reads as empty.
  st.UnRef(t);
  EXPECT_EQ(st.GetRef(t), 0);
  EXPECT_STREQ(st.Get(t), "");
  st.Ref(0);
  st.UnRef(0);
  EXPECT_TRUE(st.Validate());
}

// A count lives in its descriptor's top byte beside the offset's two high
// bits: counting up to the cap and down to the freeing counts keeps the texts
// of slots whose offsets have those bits set, and frees at 2 as before.
TEST_F(StrTableTest, CountsStepBesideHighOffsets) {
  StringTable st(pool_);
  std::vector<STID> ids;
  for (int i = 0; i < 9000; ++i) ids.push_back(st.Insert(Text(i).c_str()));
  ASSERT_EQ(st.ChunkCount(), 1);
  ASSERT_GT(st.Page(0)->avail_data, 0u);
  // The offsets follow from the text sizes. Texts 0 to 999 take 190 + 1800 + 18900 = 20890 bytes
  // and later ones 22 each, so text 3100 starts at 20890 + 2100 * 22 = 67090, past 65536. Text
  // 6100 starts at 133090 and text 8999 at 196868, just past 196608.
  const int picks[] = {0, 3100, 6100, 8999};  // offsets past 0, 64, 128 and 192 KiB
  for (int high = 0; high < 4; ++high) {
    const int pick = picks[high];
    const STID id = ids[pick];
    // The third descriptor byte holds the count in its upper six bits and bits 16 and 17 of the
    // offset in its lower two. The mask 3 picks out the offset bits, which must equal the round
    // number for the test to cover all four values.
    ASSERT_EQ(st.Page(0)->desc[(id - 1) * kStrDescSize + 2] & 3, high) << "the offset's high bits";
    for (int count = 1; count < 63; ++count) {
      ASSERT_EQ(st.GetRef(id), count);
      st.Ref(id);
    }
    st.Ref(id);
    EXPECT_EQ(st.GetRef(id), 63) << pick;
    st.UnRef(id);
    EXPECT_EQ(st.GetRef(id), 63) << "sticky: " << pick;
    EXPECT_STREQ(st.Get(id), Text(pick).c_str());
    // A neighbour lies in the same 64 KiB stretch, so it has the same high offset bits. Text 8999
    // is the last one, so it uses the text before it.
    const STID down = ids[pick + (pick == 8999 ? -1 : 1)];
    // Nine references on top of the insert's one give 10, where the countdown starts. It stops at
    // 2, and the UnRef after the text check does the freeing.
    for (int i = 0; i < 9; ++i) st.Ref(down);
    for (int count = 10; count > 2; --count) {
      ASSERT_EQ(st.GetRef(down), count);
      st.UnRef(down);
    }
    EXPECT_STREQ(st.Get(down), Text(pick + (pick == 8999 ? -1 : 1)).c_str());
    st.UnRef(down);
    EXPECT_EQ(st.GetRef(down), 0) << "freed at 2: " << pick;
    EXPECT_EQ(st.Find(Text(pick).c_str()), id);
  }
  EXPECT_TRUE(st.Validate());
}

TEST_F(StrTableTest, FreedTextReleasesItsSlotForReuse) {
  StringTable st(pool_);
  STID keep = st.Insert("keep");
  STID id = st.Insert("gone");
  // Raises the count to 2 so that the next UnRef frees from 2, not from 1.
  st.Ref(id);
  st.UnRef(id);
  EXPECT_STREQ(st.Get(id), "");
  EXPECT_EQ(st.Find("gone"), 0u);
  EXPECT_EQ(st.Count(), 1);
  EXPECT_EQ(st.Deleted(), 1);
  EXPECT_FALSE(st.Valid(id));
  EXPECT_TRUE(st.Valid(keep));
  EXPECT_TRUE(st.Validate());
  // The slot search wraps round to the freed slot once the rest are taken;
  // on a fresh start it is the first free slot.
  st.Idle();
  STID again = st.Insert("newcomer");
  EXPECT_EQ(again, id);
  EXPECT_TRUE(st.Validate());
}

// The remembered id is taken only while it names the text: after the text
// is freed and its id handed to another, InsertAgain interns it anew.
TEST_F(StrTableTest, InsertAgainAnswersAsInsert) {
  StringTable st(pool_);
  STID last = 0;
  const STID get = st.InsertAgain("GET", &last);
  EXPECT_EQ(get, st.Find("GET"));
  EXPECT_EQ(last, get);
  EXPECT_EQ(st.InsertAgain("GET", &last), get);
  const STID post = st.InsertAgain("POST", &last);
  EXPECT_EQ(post, st.Find("POST"));
  EXPECT_NE(post, get);
  // Frees "POST" while last still holds its id. The next text then gets that id, so a check on the
  // id alone would answer "PUT" for "POST"; InsertAgain has to compare the text.
  st.Ref(post);
  st.UnRef(post);
  st.Idle();
  const STID other = st.Insert("PUT");
  ASSERT_EQ(other, post) << "the freed id goes to the next text";
  const STID again = st.InsertAgain("POST", &last);
  EXPECT_STREQ(st.Get(again), "POST");
  EXPECT_STREQ(st.Get(other), "PUT");
  EXPECT_EQ(st.InsertAgain("", &last), 0u);
  EXPECT_EQ(st.InsertAgain(nullptr, &last), 0u);
  // A remembered text that is a prefix of the new one, or the other way round.
  last = st.Insert("GE");
  EXPECT_EQ(st.InsertAgain("GET", &last), get);
  EXPECT_EQ(st.InsertAgain("GE", &last), st.Find("GE"));
  EXPECT_TRUE(st.Validate());
}

// The counted form: the first `length` bytes of a longer line, answered by
// the remembered id only when its text is exactly those bytes.
TEST_F(StrTableTest, InsertAgainOfALengthAnswersAsInsert) {
  StringTable st(pool_);
  const char line[] = "http://a.example/page?q=1 more";
  struct Case {
    const char* remembered;  // text the last id names, null for none
    int length;              // bytes of line asked for
  };
  const Case cases[] = {
      {.remembered = nullptr, .length = 21},
      {.remembered = "http://a.example/page", .length = 21},
      {.remembered = "http://a.example/pag", .length = 21},
      {.remembered = "http://a.example/page?", .length = 21},
      {.remembered = "http://a.example/page", .length = 20},
      {.remembered = "other", .length = 0},
  };
  for (const Case& c : cases) {
    STID last = c.remembered ? st.Insert(c.remembered) : 0;
    const STID got = st.InsertAgain(line, c.length, &last);
    // A plain Insert of the same bytes serves as the reference answer. For length 0 both give 0,
    // and last must become 0 too.
    EXPECT_EQ(got, st.Insert(line, c.length)) << (c.remembered ? c.remembered : "(none)") << " " << c.length;
    EXPECT_EQ(last, got);
  }
  // A freed id handed to another text is not taken for the old one.
  STID last = st.Insert("http://b.example/");
  st.Ref(last);
  st.UnRef(last);
  st.Idle();
  ASSERT_EQ(st.Insert("elsewhere"), last);
  const STID got = st.InsertAgain("http://b.example/x", 17, &last);
  EXPECT_STREQ(st.Get(got), "http://b.example/");
  EXPECT_TRUE(st.Validate());
}

// A short text's word stands for the text alone: equal words only for equal
// texts, and none for a text too long to be told by eight bytes.
TEST_F(StrTableTest, ShortWordsTellShortTextsApart) {
  struct Case {
    const char* text;
    bool has_word;
  };
  const Case cases[] = {
      {.text = "G", .has_word = true},         {.text = "GE", .has_word = true},
      {.text = "GET", .has_word = true},       {.text = "GETS", .has_word = true},
      {.text = "HTTP/1.1", .has_word = true},  {.text = "HTTP/1.0", .has_word = true},
      {.text = "HTTP/1.1X", .has_word = false}, {.text = "HTTP/1.10", .has_word = false},
      {.text = "\xff\x80", .has_word = true},   {.text = "", .has_word = false},
  };
  // Maps a word to the first text that produced it. emplace refuses a word already present, which
  // is how two texts sharing one word would show up.
  std::map<uint64_t, std::string> seen;
  for (const Case& c : cases) {
    const uint64_t word = StringTable::ShortWord(c.text);
    // Zero means that a text has no word. Eight bytes still get one, as "HTTP/1.1" does, while
    // nine bytes and the empty text do not.
    EXPECT_EQ(word != 0, c.has_word) << c.text;
    if (word == 0) continue;
    EXPECT_TRUE(seen.emplace(word, c.text).second) << c.text << " has the word of " << seen[word];
  }
  EXPECT_EQ(StringTable::ShortWord(nullptr), 0u);
}

// The epoch moves when an id may come to name another text, and only then;
// no two tables share one.
TEST_F(StrTableTest, EpochMovesWhenATextIsFreedOrTheTableLoaded) {
  StringTable st(pool_);
  StringTable other(pool_);
  EXPECT_NE(st.Epoch(), other.Epoch());
  uint64_t epoch = st.Epoch();
  const STID a = st.Insert("a");
  const STID b = st.Insert("b");
  // Two references bring the count to 3, so the UnRef below steps to 2 and frees nothing. By
  // contrast b is still at 1, where one UnRef frees it.
  st.Ref(a);
  st.Ref(a);
  st.UnRef(a);  // 3 -> 2: still held
  st.Idle();
  EXPECT_EQ(st.Epoch(), epoch) << "inserts, counts and compaction keep every id's text";
  st.UnRef(b);  // freed
  EXPECT_NE(st.Epoch(), epoch);
  epoch = st.Epoch();
  FileSpec file = Spec("report.str");
  ASSERT_TRUE(st.Write(file));
  StringTable loaded(file, pool_, false);
  EXPECT_EQ(loaded.Find("a"), a);
  // A loaded table has an epoch of its own even though its ids are unchanged, so an id remembered
  // with the saved table's epoch is not taken as current for this one.
  EXPECT_NE(loaded.Epoch(), epoch);
  EXPECT_NE(loaded.Epoch(), other.Epoch());
}

TEST_F(StrTableTest, IndexGrowsAtHalfFull) {
  StringTable st(pool_);
  // Half of 21845 is 10922.5. The 10923rd insert finds 10922 texts and leaves the size alone; the
  // next finds 10923 and doubles the index before adding its own.
  for (int i = 0; i < 10923; ++i) ASSERT_NE(st.Insert(Short(i).c_str()), 0u);
  EXPECT_EQ(st.IndexSize(), 21845u);
  ASSERT_NE(st.Insert(Short(10923).c_str()), 0u);
  EXPECT_EQ(st.IndexSize(), 43690u);
  EXPECT_EQ(st.IndexMask(), 65535u);
  // Rebuilding the index moves entries but must keep ids. All 10924 texts fit in the first page's
  // 11264 slots, so text i has id i + 1.
  for (int i = 0; i < 10924; ++i) ASSERT_EQ(st.Find(Short(i).c_str()), static_cast<STID>(i + 1)) << i;
  EXPECT_TRUE(st.Validate());
}

TEST_F(StrTableTest, PagesFillAndIdsSkipUnusedSlots) {
  StringTable st(pool_);
  // 11264 slots per page: the next text opens page 1, whose first id is 16385.
  for (uint32_t i = 0; i < STR_PAGE_SIZE; ++i) ASSERT_EQ(st.Insert(Short(i).c_str()), i + 1);
  EXPECT_EQ(st.ChunkCount(), 1);
  EXPECT_EQ(st.Insert("next page"), 16385u);
  EXPECT_EQ(st.ChunkCount(), 2);
  // Index growth past one small block: 87380 entries live in pool pages.
  for (int i = STR_PAGE_SIZE; i < 45000; ++i) ASSERT_NE(st.Insert(Short(i).c_str()), 0u);
  // The size doubles from 21845 to 43690, 87380 and 174760. The last step comes once more than
  // 43690 texts are in, which 45000 passes.
  EXPECT_EQ(st.IndexSize(), 174760u);
  for (int i = 0; i < 45000; i += 7) ASSERT_NE(st.Find(Short(i).c_str()), 0u) << i;
  EXPECT_TRUE(st.Validate());
}

TEST_F(StrTableTest, LongestTextFitsAnEmptyPage) {
  StringTable st(pool_);
  // kStrMaxText leaves exactly one byte of the text area for the NUL, so this text brings the free
  // room to 0. A text as long as the area itself has no place for its NUL.
  std::string fits(kStrMaxText, 'a');
  std::string too_long(kStrTextArea, 'b');
  EXPECT_EQ(st.Insert(too_long.c_str(), static_cast<int>(too_long.size())), 0u);
  EXPECT_EQ(st.Insert(too_long.c_str()), 0u);
  // The refusal comes before a page is taken, so an oversized text leaves the table without pages.
  EXPECT_EQ(st.ChunkCount(), 0);
  STID id = st.Insert(fits.c_str(), static_cast<int>(fits.size()));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(st.Page(0)->avail_data, 0u);
  EXPECT_EQ(std::string(st.Get(id)), fits);
  // The full page takes nothing more; the next text opens a page.
  EXPECT_EQ(st.Insert("x"), 16385u);
  EXPECT_TRUE(st.Validate());
}

TEST_F(StrTableTest, IdleCompactsAfterTwentyFrees) {
  for (int freed : {19, 20}) {
    StringTable st(pool_);
    std::vector<STID> ids;
    for (int i = 0; i < 100; ++i) ids.push_back(st.Insert(Text(i).c_str()));
    // These texts were inserted once, so one UnRef frees each. Taking every fifth spreads the
    // holes over the page, and compaction has to move texts between them.
    for (int i = 0; i < freed; ++i) st.UnRef(ids[i * 5]);
    const uint32_t before = st.Page(0)->avail_data;
    st.Idle();
    const StrData* page = st.Page(0);
    if (freed == 19) {
      EXPECT_EQ(page->avail_data, before);
      EXPECT_EQ(page->freed, 19);
    } else {
      uint32_t used = 0;
      // Adds up the texts that survive. All 100 take 10 * 19 + 90 * 20 = 1990 bytes and the 20
      // freed ones 2 * 19 + 18 * 20 = 398, so 1592 bytes stay in use.
      for (int i = 0; i < 100; ++i)
        if (i % 5 != 0 || i / 5 >= freed) used += Text(i).size() + 1;
      EXPECT_EQ(page->avail_data, kStrTextArea - used);
      EXPECT_EQ(page->freed, 0);
    }
    for (int i = 0; i < 100; ++i) {
      const bool gone = i % 5 == 0 && i / 5 < freed;
      // Compaction moves texts within the page, yet ids are slot numbers and must read the same
      // text as before, or "" where the text was freed.
      EXPECT_EQ(std::string(st.Get(ids[i])), gone ? "" : Text(i)) << i;
      if (!gone) {
        EXPECT_EQ(st.Find(Text(i).c_str()), ids[i]);
      }
    }
    EXPECT_TRUE(st.Validate());
    // New texts go after the compacted ones.
    STID extra = st.Insert("after compaction");
    EXPECT_STREQ(st.Get(extra), "after compaction");
    EXPECT_TRUE(st.Validate());
  }
}

TEST_F(StrTableTest, TombstonesTriggerReindex) {
  StringTable st(pool_);
  std::vector<STID> ids;
  for (int i = 0; i < 3000; ++i) ids.push_back(st.Insert(Text(i).c_str()));
  // 21845 / 16 = 1365: the 1366th free rebuilds the index.
  for (int i = 0; i < 1365; ++i) st.UnRef(ids[i]);
  EXPECT_EQ(st.Deleted(), 1365);
  st.UnRef(ids[1365]);
  EXPECT_EQ(st.Deleted(), 0);
  for (int i = 1366; i < 3000; ++i) ASSERT_EQ(st.Find(Text(i).c_str()), ids[i]);
  EXPECT_TRUE(st.Validate());
}

// Random inserts, references, releases and compactions against a model.
TEST_F(StrTableTest, ChurnAgainstModelSurvivesSaveAndLoad) {
  StringTable st(pool_);
  std::map<std::string, std::pair<STID, int>> model;  // text -> (id, count)
  // A fixed seed makes each run repeat the same steps, so a failure can be reproduced.
  std::mt19937 rng(12345);
  for (int step = 0; step < 60000; ++step) {
    std::string text = "t" + std::to_string(rng() % 6000) + std::string(rng() % 40, 'z');
    int op = rng() % 10;
    auto it = model.find(text);
    if (op < 5) {
      STID id = st.Insert(text.c_str());
      ASSERT_NE(id, 0u);
      if (it == model.end())
        model[text] = {id, 1};
      else
        ASSERT_EQ(id, it->second.first);
    } else if (op < 7 && it != model.end()) {
      st.Ref(it->second.first);
      if (it->second.second < 63) ++it->second.second;
    } else if (it != model.end()) {
      st.UnRef(it->second.first);
      int& c = it->second.second;
      // Mirrors the sticky count: at 63 the table ignores the release, so the model keeps its
      // entry unchanged. Below that the model steps down from 3 or more and drops the text at 1 or
      // 2.
      if (c == 63) continue;
      if (c >= 3) {
        --c;
      } else {
        model.erase(it);
      }
    }
    // Compacts now and then in the middle of the churn, so that later steps work on pages whose
    // texts have moved.
    if (step % 7919 == 0) st.Idle();
  }
  ASSERT_TRUE(st.Validate());
  ASSERT_EQ(st.Count(), static_cast<int32_t>(model.size()));
  for (const auto& [text, v] : model) {
    ASSERT_STREQ(st.Get(v.first), text.c_str());
    ASSERT_EQ(st.GetRef(v.first), v.second);
  }
  FileSpec file = Spec("report.str");
  ASSERT_TRUE(st.Write(file));
  StringTable loaded(file, pool_, true);
  ASSERT_TRUE(loaded.Validate());
  ASSERT_EQ(loaded.Count(), static_cast<int32_t>(model.size()));
  for (const auto& [text, v] : model) {
    // Ids are stored by callers, so a load must give back the same id for a text and also its
    // count, not merely the same set of texts.
    ASSERT_EQ(loaded.Find(text.c_str()), v.first);
    ASSERT_EQ(loaded.GetRef(v.first), v.second);
  }
}

TEST_F(StrTableTest, PreAllocateReservesAndWriteKeepsTheSpare) {
  StringTable st(pool_);
  EXPECT_TRUE(st.PreAllocate(500));
  EXPECT_TRUE(st.HasSpare());  // a table without pages has no room
  STID id = st.Insert("first");
  EXPECT_FALSE(st.HasSpare());  // the first page was the spare
  EXPECT_TRUE(st.PreAllocate(500));
  EXPECT_FALSE(st.HasSpare());  // 125000 bytes free in the page suffice
  // An index growth ahead of the inserts.
  EXPECT_TRUE(st.PreAllocate(20000));
  EXPECT_EQ(st.IndexSize(), 43690u);
  // After this text fewer than 262144 - 200000 = 62144 bytes remain in the page, below the 125000
  // that 500 texts call for, so the next reservation has to set a spare page aside.
  std::string big(200000, 'q');
  ASSERT_NE(st.Insert(big.c_str()), 0u);
  EXPECT_TRUE(st.PreAllocate(500));
  EXPECT_TRUE(st.HasSpare());
  FileSpec file = Spec("report.str");
  ASSERT_TRUE(st.Write(file));
  EXPECT_TRUE(st.HasSpare());
  EXPECT_STREQ(st.Get(id), "first");
  EXPECT_TRUE(st.Validate());
}

TEST_F(StrTableTest, FileLayoutAndRoundTrip) {
  StringTable st(pool_);
  std::vector<STID> ids;
  // The texts take 20890 + 9000 * 22 + 2000 * 23 = 264890 bytes, more than one 262144-byte page
  // can hold, so the file must carry two pages.
  for (int i = 0; i < 12000; ++i) ids.push_back(st.Insert(Text(i).c_str()));
  for (int i = 0; i < 30; ++i) st.UnRef(ids[i * 3]);
  ASSERT_GT(st.Deleted(), 0);
  FileSpec file = Spec("report.str");
  uint32_t pool_before = 0, pool_after = 0;
  MPStats(pool_, &pool_before, nullptr, nullptr);
  ASSERT_TRUE(st.Write(file));
  MPStats(pool_, &pool_after, nullptr, nullptr);
  EXPECT_EQ(pool_after, pool_before);  // zlib works in a pool of its own
  // Write works on a file with .tmp added to the name; after a successful write it must no longer
  // exist.
  EXPECT_EQ(access((Path("report.str") + ".tmp").c_str(), F_OK), -1);
  std::vector<uint8_t> first = Gunzip(Path("report.str"));
  // The header takes 20 bytes and whole pages follow, unused space included. The index is not in
  // the file.
  ASSERT_EQ(first.size(), 20u + 2 * 262144u);
  const uint8_t head[] = {0xD3, 0x54, 0x4C, 0xC2, 0x00, 0x00, 0x02, 0x00};
  EXPECT_EQ(0, memcmp(first.data(), head, sizeof head));
  // Header numbers are stored high byte first. 11970 is 0x2EC2, so byte 10 holds 0x2E and byte 11
  // holds 0xC2.
  EXPECT_EQ(first[8 + 3] | first[8 + 2] << 8, 12000 - 30);
  EXPECT_EQ(first[16 + 3], 2);

  StringTable loaded(file, pool_, false);
  EXPECT_TRUE(loaded.Validate());
  EXPECT_EQ(loaded.Count(), 12000 - 30);
  EXPECT_EQ(loaded.Deleted(), 0);
  FileSpec again = Spec("again.str");
  // Saving the loaded table again and comparing bytes shows that a load changes nothing in the
  // pages, not even in the room left by freed texts.
  ASSERT_TRUE(loaded.Write(again));
  std::vector<uint8_t> second = Gunzip(Path("again.str"));
  ASSERT_EQ(second.size(), first.size());
  // Identical but for the tombstone count, which a load clears.
  for (int i = 12; i < 16; ++i) second[i] = first[i];
  EXPECT_TRUE(first == second);
}

// Checks the file format with a separate Python reader, so an error shared by Write and the
// loading constructor cannot cancel itself out.
TEST_F(StrTableTest, IndependentReaderFindsEveryTextAtItsId) {
  StringTable st(pool_);
  std::map<STID, std::string> texts;
  std::mt19937 rng(7);
  for (int i = 0; i < 14000; ++i) {
    std::string t = Text(i);
    // Long runs vary how much of a page is filled, and the bytes added on the next line bring in
    // non-ASCII, tab and control characters.
    if (i % 97 == 0) t += std::string(rng() % 3000, 'L');
    if (i % 11 == 0) t += "\xc3\xa9\t\x01";
    STID id = st.Insert(t.c_str());
    texts[id] = t;
  }
  for (int i = 0; i < 14000; i += 13) {
    // Finds only texts that were stored without an addition. For a lengthened one the lookup gives
    // 0, and the text stays in both the table and the expected list.
    STID id = st.Find(Text(i).c_str());
    if (id) {
      st.UnRef(id);
      texts.erase(id);
    }
  }
  st.Idle();
  FileSpec file = Spec("report.str");
  ASSERT_TRUE(st.Write(file));
  {
    std::ofstream out(Path("expected.tsv"));
    static const char* hex = "0123456789abcdef";
    for (const auto& [id, t] : texts) {
      out << id << '\t';
      // Hex keeps the file parseable: some texts contain a tab, which is also the separator
      // between id and text. The unsigned char keeps bytes above 0x7F from becoming negative
      // indexes.
      for (unsigned char c : t) out << hex[c >> 4] << hex[c & 15];
      out << '\n';
    }
  }
  std::string cmd = "/usr/bin/python3 " QEL_TEST_DIR "/database/strtable_reader.py '" +
                    Path("report.str") + "' '" + Path("expected.tsv") + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST_F(StrTableTest, IncompatibleVersionLeavesAnEmptyUsableTable) {
  StringTable st(pool_);
  st.Insert("one");
  FileSpec file = Spec("report.str");
  ASSERT_TRUE(st.Write(file));
  std::vector<uint8_t> bytes = Gunzip(Path("report.str"));
  // Bytes 4 to 7 of the header are the version, high byte first. 0x201 prints as 2.1 and the
  // expected 0x200 as 2.0.
  EncodeFixed32BE(bytes.data() + 4, 0x201);
  Gzip(Path("report.str"), bytes);
  testing::internal::CaptureStdout();
  StringTable loaded(file, pool_, false);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, testing::HasSubstr("String table is from incompatible version (2.1/2.0), not loaded!\n"));
  EXPECT_EQ(loaded.Count(), 0);
  EXPECT_EQ(loaded.ChunkCount(), 0);
  EXPECT_EQ(loaded.IndexSize(), 21845u);
  EXPECT_EQ(loaded.Find("one"), 0u);
  // Id 1 shows that the refused load left no page or used slot behind.
  EXPECT_EQ(loaded.Insert("fresh"), 1u);
  EXPECT_TRUE(loaded.Validate());
}

// Damaged and hostile files: each gives its message and an empty, usable table.
TEST_F(StrTableTest, DamagedFilesAreRefused) {
  StringTable st(pool_);
  std::vector<STID> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(st.Insert(Text(i).c_str()));
  FileSpec file = Spec("report.str");
  ASSERT_TRUE(st.Write(file));
  const std::vector<uint8_t> good = Gunzip(Path("report.str"));
  ASSERT_EQ(good.size(), kStrHeaderSize + sizeof(StrData));
  // Byte positions of the page's fields in the unpacked file. With a single page they all start
  // right after the header.
  const size_t page = kStrHeaderSize, desc = page + kStrPageDescAt, used = page + kStrPageUsedAt,
               avail = page + kStrPageAvailAt, text = page + kStrPageTextAt;
  const size_t second = desc + kStrDescSize;  // the second slot's descriptor
  // The end of the stored texts within the text area: 10 * 19 + 40 * 20 = 990 for these 50 texts.
  // The bytes after it are free.
  const uint32_t used_end = kStrTextArea - DecodeFixed32BE(good.data() + avail);

  // One way to damage a good file and a part of the message its load must print. The damage works
  // on a copy of the unpacked bytes, so the rows are independent of each other.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
  };
  // Descriptors are low byte first, and the second text starts at 19. Adding 1 to its offset
  // points into the text; copying the first slot's two low bytes makes both slots name offset 0.
  // Clearing the third byte while setting the second gives an offset without a count. Position 19
  // + 6 is the digit in "/text/1/index.html", so writing '0' there yields a second copy of text 0
  // and only 49 distinct texts.
  const std::vector<Case> cases = {
      {"empty file", [](auto& b) { b.clear(); }, "Read error on binary report"},
      {"short header", [](auto& b) { b.resize(12); }, "Read error on binary report"},
      {"bad magic", [](auto& b) { b[kStrMagicAt] = 0x12; }, "incompatible version (2.0/2.0)"},
      {"short page", [](auto& b) { b.resize(b.size() - 1); }, "Read error on string table content"},
      {"page count past the page array", [](auto& b) { EncodeFixed32BE(b.data() + kStrPagesAt, 3001); }, "(chunk_count)"},
      {"huge page count", [](auto& b) { EncodeFixed32BE(b.data() + kStrPagesAt, 0xFFFFFFFF); }, "(chunk_count)"},
      {"more pages than given", [](auto& b) { EncodeFixed32BE(b.data() + kStrPagesAt, 2); }, "Read error on string table content"},
      {"count disagrees", [](auto& b) { EncodeFixed32BE(b.data() + kStrCountAt, 51); }, "(string count 50!=51)"},
      {"count without pages", [](auto& b) { EncodeFixed32BE(b.data() + kStrPagesAt, 0); b.resize(kStrHeaderSize); }, "(chunk_count)"},
      {"offset past the area", [&](auto& b) { b[second + 2] = 0xFF; b[second + 1] = 0xFF; b[second] = 0xFF; },
       "(data offset)"},
      {"offset inside a text", [&](auto& b) { b[second] += 1; }, "(data offset)"},
      {"two slots on one text", [&](auto& b) { b[second] = b[desc]; b[second + 1] = b[desc + 1]; },
       "(data offset)"},
      {"descriptor without count", [&](auto& b) { b[second + 2] = 0; b[second + 1] = 1; }, "(data desc)"},
      {"empty text", [&](auto& b) { memset(&b[text], 0, Text(0).size()); }, "(data !offset)"},
      {"text runs off the page",
       [&](auto& b) {
         // Fills the free room to the last byte, so what follows the final text has no closing NUL
         // inside the page.
         memset(&b[text + used_end], 'x', kStrTextArea - used_end);
       },
       "(data past end)"},
      {"used count wrong", [&](auto& b) { EncodeFixed32BE(b.data() + used, 49); }, "(data used_indx1 49/50)"},
      {"one text stored twice", [&](auto& b) { b[text + 19 + 6] = '0'; }, "(index count 49!=50+0)"},
      {"orphan text", [&](auto& b) { b[text + used_end + 10] = 'x'; }, "(data used_indx2 50/51)"},
      {"free room over texts", [&](auto& b) { EncodeFixed32BE(b.data() + avail, kStrTextArea); }, "(data avail_data)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    Gzip(Path("report.str"), bytes);
    testing::internal::CaptureStdout();
    StringTable loaded(file, pool_, true);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::HasSubstr(c.message));
    EXPECT_EQ(loaded.Count(), 0);
    EXPECT_EQ(loaded.ChunkCount(), 0);
    // The old ids must read as empty, since nothing of a refused file may remain visible.
    EXPECT_STREQ(loaded.Get(ids[3]), "");
    EXPECT_EQ(loaded.Insert("usable"), 1u);
    EXPECT_TRUE(loaded.Validate());
  }
  // More pages than the memory limit allows are refused before any is taken.
  {
    std::vector<uint8_t> bytes = good;
    // 500 pages are few enough to pass the page count check that refuses 3001, so this load gets
    // as far as the memory limit.
    EncodeFixed32BE(bytes.data() + 16, 500);
    Gzip(Path("report.str"), bytes);
    MPSetMaxMapped(100);
    testing::internal::CaptureStdout();
    StringTable loaded(file, pool_, true);
    fflush(stdout);
    // The limit is set without naming a pool, so it is cleared right after the load and the cases
    // below do not run under it.
    MPSetMaxMapped(0);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::HasSubstr("declares 500 pages, more than the memory limit allows; not loaded!"));
    EXPECT_EQ(loaded.ChunkCount(), 0);
  }
  // Bytes that are no gzip stream at all, and a damaged stream.
  for (const char* junk : {"not a string table at all, just text", "\x1f\x8b\x08\x00garbage"}) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the load opens the file.
    std::ofstream(Path("report.str")) << junk;
    testing::internal::CaptureStdout();
    StringTable loaded(file, pool_, true);
    fflush(stdout);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("Read error on binary report"));
    EXPECT_EQ(loaded.Count(), 0);
  }
}

TEST_F(StrTableTest, MissingFileQueuesItsMessage) {
  // Clears the queue first, so the count of 1 can only come from this load.
  ErrReset();
  FileSpec file = Spec("absent.str");
  StringTable loaded(file, pool_, true);
  ASSERT_EQ(ErrCount(), 1);
  EXPECT_THAT(ErrGet(0), testing::StartsWith("Error opening string table file '"));
  EXPECT_THAT(ErrGet(0), testing::EndsWith("absent.str' for input."));
  EXPECT_EQ(loaded.Insert("x"), 1u);
}

TEST_F(StrTableTest, FailedWriteIsReportedAndKeepsTheOldFile) {
  StringTable st(pool_);
  st.Insert("kept");
  FileSpec file = Spec("report.str");
  ASSERT_TRUE(st.Write(file));
  const std::vector<uint8_t> before = Gunzip(Path("report.str"));
  // Makes the table differ from the saved file; a write that wrongly went through would then show
  // in the final comparison.
  st.Insert("more");

  // No folder to write in.
  ErrReset();
  FileSpec nowhere = Spec("missing/report.str");
  // A file that cannot be opened is reported through the error queue, whereas the failures further
  // down print their message to stdout.
  EXPECT_FALSE(st.Write(nowhere));
  ASSERT_EQ(ErrCount(), 1);
  EXPECT_THAT(ErrGet(0), testing::HasSubstr("for output."));

  // The temporary file can be written but not renamed over a folder.
  ASSERT_EQ(mkdir(Path("folder.str").c_str(), 0700), 0);
  testing::internal::CaptureStdout();
  FileSpec folder = Spec("folder.str");
  EXPECT_FALSE(st.Write(folder));
  fflush(stdout);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("Write error on string table"));
  EXPECT_EQ(access((Path("folder.str") + ".tmp").c_str(), F_OK), -1);

  // A write the file size limit refuses: the old file is untouched and no
  // temporary file stays.
  FileSpec limited = Spec("report.str");
  // The callback folds both checks, a refused write and its message, into one bool, because only a
  // single result comes back. Output is captured inside it, where the message is printed.
  EXPECT_EQ(qel_test::WithFileLimit(256, [&] {
              testing::internal::CaptureStdout();
              const bool wrote = st.Write(limited);
              fflush(stdout);
              const std::string printed = testing::internal::GetCapturedStdout();
              return !wrote && printed.find("Write error on string table") != std::string::npos;
            }),
            0);
  EXPECT_EQ(access((Path("report.str") + ".tmp").c_str(), F_OK), -1);
  EXPECT_TRUE(Gunzip(Path("report.str")) == before);
}

// Past 1022 pages ids soon no longer fit the 3-byte index: with large limits
// the index switches to 4-byte entries before the 1023rd page.
TEST_F(StrTableTest, LargeLimitsSwitchToTheWideIndex) {
  // One text fills a page; texts i = from .. to - 1 are told apart by their head.
  auto page_text = [](int i) {
    std::string text(kStrMaxText, 'w');
    char head[16];
    snprintf(head, sizeof head, "%06d:", i);
    text.replace(0, strlen(head), head);
    return text;
  };
  // Returns the number of the first text refused, or to when all went in, so a failed assertion
  // shows where the table stopped.
  auto fill = [&](StringTable& st, int from, int to) {
    for (int i = from; i < to; ++i) {
      std::string text = page_text(i);
      if (!st.Insert(text.c_str(), static_cast<int>(text.size()))) return i;
    }
    return to;
  };
  StringTable st(pool_);
  st.AllowLarge(true);
  // Only 1022 texts are in the index by now, far below half of 21845, so load cannot cause the
  // growth seen next. The size of the ids does.
  ASSERT_EQ(fill(st, 0, kStrSmallPages), kStrSmallPages);
  EXPECT_FALSE(st.IndexWide());
  EXPECT_EQ(st.IndexSize(), 21845u);
  ASSERT_EQ(fill(st, kStrSmallPages, kStrSmallPages + 2), kStrSmallPages + 2);
  EXPECT_TRUE(st.IndexWide());
  EXPECT_EQ(st.IndexSize(), 16776704u);
  EXPECT_EQ(st.IndexMask(), 0x1FFFFFFu);
  // Texts from before and after the switch must keep their ids. Each sits alone in the first slot
  // of its page, so text 5 has id 5 * 16384 + 1 = 81921.
  for (int i : {0, 5, kStrSmallPages - 1, kStrSmallPages, kStrSmallPages + 1})
    EXPECT_EQ(st.Find(page_text(i).c_str()), (static_cast<STID>(i) << STR_PAGE_SHIFT) + 1) << i;
  // The next page's ids pass 2^24, which only the wide index holds.
  const STID beyond = st.Insert("short");
  // 1024 full pages precede this one, and 1024 * 16384 is exactly 2^24, so the id is 16777217, one
  // more than three bytes can count to plus one.
  EXPECT_EQ(beyond, (1024u << STR_PAGE_SHIFT) + 1);
  EXPECT_GE(beyond, 1u << 24);
  EXPECT_EQ(st.Find("short"), beyond);
  st.UnRef(beyond);
  EXPECT_EQ(st.Find("short"), 0u);
  EXPECT_TRUE(st.Validate());
}

TEST_F(StrTableTest, WalkVisitsLiveTextsInOrder) {
  StringTable st(pool_);
  EXPECT_EQ(st.First(), 0u);
  std::vector<STID> ids;
  // 11264 texts fill the first page's slots and 36 go to the second, whose last id is 16384 + 36 =
  // 16420. The walk must cross the unused ids between the pages.
  for (int i = 0; i < 11300; ++i) ids.push_back(st.Insert(Short(i).c_str()));
  // Frees ids 1 and 501: First has to skip a freed slot at the very start, and Next one in the
  // middle.
  st.UnRef(ids[0]);
  st.UnRef(ids[500]);
  std::vector<STID> walked;
  for (STID id = st.First(); id; id = st.Next(id)) walked.push_back(id);
  ASSERT_EQ(walked.size(), 11298u);
  EXPECT_EQ(walked.front(), 2u);
  EXPECT_EQ(walked.back(), 16384u + 36u);
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
}

// Uses TEST without the fixture, so it makes and deletes its own pool. EXPECT_DEATH runs its
// statement in a child process, so the table here stays as it was, and its patterns are regular
// expressions, hence the escaped parentheses.
TEST(StrTableDeathTest, BrokenInvariantsStop) {
  void* pool = MPNew();
  StringTable st(pool);
  STID id = st.Insert("x");
  // One page allows ids up to 1 << 14 = 16384, so 16385 belongs to a page that does not exist.
  EXPECT_DEATH(st.Ref(16385), "id<=\\(STID\\)\\(chunk_count<<STR_PAGE_SHIFT\\)");
  // Id 11265 is within the first page's id range but one past its last slot, so a different check
  // has to stop it.
  EXPECT_DEATH(st.Ref(11265), "id<\\(STID\\)STR_PAGE_SIZE");
  EXPECT_DEATH(st.UnRef(11265), "\\(id&STR_PAGE_MASK\\)<\\(STID\\)STR_PAGE_SIZE");
  // Slot 2 exists but was never filled, so its descriptor has no count to raise.
  EXPECT_DEATH(st.Ref(id + 1), "ref_byte");
  MPDelete(pool);
}

}  // namespace
