// Directory snapshots against real temporary folders: added, changed and removed
// files, the filter with one level of sub-folders, aux pointers and name limits.
#include "common/dircache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "common/pool.h"
#include "tests/pool_environment.h"

namespace {

// What List records for one file, taken from a single DCInfo call.
struct Entry {
  bool changed;
  void* aux;
};
// Entries keyed by (sub-folder id, name).
using Listing = std::map<std::pair<int, std::string>, Entry>;

// Walks the snapshot with its own cursor: DCFirst starts it, DCInfo returns false once it is past
// the end, DCNext moves on. The cursor is left past the end, so a test that wants to go on with
// one entry must place it again with DCFirst or DCIsIn.
Listing List(DCObj dc) {
  Listing listing;
  DCFirst(dc);
  int id;
  // Room for the 63 characters a stored name is cut to, plus the terminator.
  char name[64];
  void* aux;
  bool changed;
  while (DCInfo(dc, &id, name, &aux, &changed)) {
    listing[{id, name}] = {changed, aux};
    DCNext(dc);
  }
  return listing;
}

// Names and change flags only, for compact expectations.
std::map<std::string, bool> States(DCObj dc) {
  std::map<std::string, bool> states;
  // Joins id and name into one key, so words.tran in sub-folder 7 reads "7:words.tran".
  for (const auto& [key, entry] : List(dc))
    states[std::to_string(key.first) + ":" + key.second] = entry.changed;
  return states;
}

class DirCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/qel_dircache_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    pool_ = MPNew();
    FileSpec spec;
    // The final slash makes FileSpec take the path as a folder; without it the last part would
    // count as a file name.
    spec.SetPath((dir_ + "/").c_str());
    dc_ = DCInit(spec, pool_);
  }
  void TearDown() override {
    // The snapshot was built on the pool, so it is closed while the pool still exists.
    DCFini(dc_);
    MPDelete(pool_);
    std::system(("rm -rf " + dir_).c_str());
  }

  // Mode "wb" replaces the content, "ab" lets the file grow. A failed ASSERT in here leaves only
  // this helper, and the calling test runs on with the failure recorded.
  void Write(const std::string& name, const std::string& text, const char* mode = "wb") {
    FILE* f = std::fopen((dir_ + "/" + name).c_str(), mode);
    ASSERT_NE(f, nullptr) << name;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  std::string dir_;
  void* pool_ = nullptr;
  DCObj dc_ = nullptr;
};

TEST_F(DirCacheTest, ReportsAddedChangedAndRemovedFiles) {
  Write("a.tran", "alpha");
  Write("b.tran", "beta");
  // The first scan compares with an empty snapshot, so both files count as new and carry the
  // change flag.
  EXPECT_TRUE(DCChanged(dc_));
  EXPECT_EQ(States(dc_), (std::map<std::string, bool>{{"0:a.tran", true}, {"0:b.tran", true}}));

  // Each scan sets the flags afresh: with nothing touched in between, the entries stay but their
  // flags go back to false.
  EXPECT_FALSE(DCChanged(dc_));
  EXPECT_EQ(States(dc_), (std::map<std::string, bool>{{"0:a.tran", false}, {"0:b.tran", false}}));

  // Grows the file from 5 to 11 bytes, so the change shows in the size even if both writes fall
  // within one tick of the file clock.
  Write("a.tran", " grows", "ab");
  EXPECT_TRUE(DCChanged(dc_));
  EXPECT_EQ(States(dc_), (std::map<std::string, bool>{{"0:a.tran", true}, {"0:b.tran", false}}));

  ASSERT_EQ(unlink((dir_ + "/b.tran").c_str()), 0);
  // A removal has no entry left to carry a flag. The return value alone reports it, while a.tran,
  // unchanged since the last scan, reads false.
  EXPECT_TRUE(DCChanged(dc_));
  EXPECT_EQ(States(dc_), (std::map<std::string, bool>{{"0:a.tran", false}}));
  EXPECT_FALSE(DCChanged(dc_));
}

TEST_F(DirCacheTest, SameSizeWithANewTimeIsAChange) {
  Write("c.tran", "1234");
  ASSERT_TRUE(DCChanged(dc_));
  FileSpec spec;
  spec.SetPath((dir_ + "/c.tran").c_str());
  // The content keeps its 4 bytes, so the modification time is the one thing that differs between
  // the two scans.
  ASSERT_EQ(spec.SetModDate(1000000000), 0);
  EXPECT_TRUE(DCChanged(dc_));
  EXPECT_EQ(States(dc_), (std::map<std::string, bool>{{"0:c.tran", true}}));
}

// A log that grows by exactly 4 GiB keeps its low 32 bits of size; with its
// time set back it must still count as changed (a sparse file takes no space).
TEST_F(DirCacheTest, GrowthByFourGibibytesIsAChange) {
  Write("huge.log", "start");
  FileSpec spec;
  spec.SetPath((dir_ + "/huge.log").c_str());
  ASSERT_EQ(spec.SetModDate(1000000000), 0);
  ASSERT_TRUE(DCChanged(dc_));
  // "start" is 5 bytes and the new size is 4294967301, whose low 32 bits are again 5. A comparison
  // of 32-bit sizes would see no difference.
  ASSERT_EQ(truncate((dir_ + "/huge.log").c_str(), (int64_t{1} << 32) + 5), 0);
  // truncate moves the modification time itself; without this reset the test would pass on the
  // time alone.
  ASSERT_EQ(spec.SetModDate(1000000000), 0);
  EXPECT_TRUE(DCChanged(dc_));
  EXPECT_EQ(States(dc_), (std::map<std::string, bool>{{"0:huge.log", true}}));
}

TEST_F(DirCacheTest, WithoutAFilterFoldersAndHiddenFilesAreSkipped) {
  Write("seen.log", "x");
  Write(".hidden", "x");
  // A name ending in a carriage return is treated as hidden, like one that starts with a dot.
  Write("Icon\r", "x");
  ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0755), 0);
  Write("folder/inner.log", "x");
  EXPECT_TRUE(DCChanged(dc_));
  EXPECT_EQ(States(dc_), (std::map<std::string, bool>{{"0:seen.log", true}}));
}

TEST_F(DirCacheTest, LongNamesAreCutTo63Characters) {
  std::string name(70, 'n');
  Write(name, "x");
  EXPECT_TRUE(DCChanged(dc_));
  Listing listing = List(dc_);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing.begin()->first.second, std::string(63, 'n'));
  EXPECT_TRUE(DCIsIn(dc_, 0, std::string(63, 'n').c_str(), nullptr));
  // The lookup does not cut its argument: all 70 characters are compared with the stored 63, so
  // callers must pass the cut name.
  EXPECT_FALSE(DCIsIn(dc_, 0, name.c_str(), nullptr));
  EXPECT_FALSE(DCChanged(dc_));  // found again under its cut name
}

TEST_F(DirCacheTest, AuxPointersSurviveWhileTheFileStays) {
  Write("keep.tran", "k");
  Write("gone.tran", "g");
  ASSERT_TRUE(DCChanged(dc_));
  int keep_content = 1, gone_content = 2;
  void* aux = &keep_content;
  // A hit also moves the cursor to the found entry, which is how the DCSetAux that follows knows
  // where to store its pointer. Starting aux as non-null proves that the null was written by
  // DCIsIn.
  ASSERT_TRUE(DCIsIn(dc_, 0, "keep.tran", &aux));
  EXPECT_EQ(aux, nullptr);
  DCSetAux(dc_, &keep_content);
  ASSERT_TRUE(DCIsIn(dc_, 0, "gone.tran", nullptr));
  DCSetAux(dc_, &gone_content);
  EXPECT_FALSE(DCIsIn(dc_, 0, "missing.tran", &aux));
  EXPECT_FALSE(DCIsIn(dc_, 1, "keep.tran", &aux));  // another sub-folder id

  // A change keeps the aux, so the caller sees it and reloads.
  Write("keep.tran", "kk", "ab");
  ASSERT_EQ(unlink((dir_ + "/gone.tran").c_str()), 0);
  EXPECT_TRUE(DCChanged(dc_));
  Listing listing = List(dc_);
  ASSERT_EQ(listing.size(), 1u);
  // operator[] would add a blank entry if the name were absent; that one has a null aux and a
  // false flag, so the two checks below would still fail.
  const Entry& kept = listing[std::make_pair(0, std::string("keep.tran"))];
  EXPECT_EQ(kept.aux, &keep_content);
  EXPECT_TRUE(kept.changed);

  // A file that comes back starts without the old aux, in a recycled entry.
  unsigned char* marker = static_cast<unsigned char*>(MPAlloc(pool_, 4));
  Write("gone.tran", "again");
  Write("other.tran", "o");
  EXPECT_TRUE(DCChanged(dc_));
  EXPECT_TRUE(DCIsIn(dc_, 0, "gone.tran", &aux));
  EXPECT_EQ(aux, nullptr);
  // Only one of the two new entries needed memory from the pool.
  unsigned char* after = static_cast<unsigned char*>(MPAlloc(pool_, 4));
  // More than 4 bytes apart means that at least one entry was allocated; less than 196 (4 + 2 *
  // 96) rules out two entries of 96 bytes or more. The entry freed by the removed gone.tran serves
  // the other new file.
  EXPECT_GT(after - marker, 4);
  EXPECT_LT(after - marker, 4 + 2 * 96);
}

TEST_F(DirCacheTest, CursorAndInfoOutputsAreOptional) {
  EXPECT_FALSE(DCChanged(dc_));  // empty folder, nothing known
  EXPECT_FALSE(DCInfo(dc_, nullptr, nullptr, nullptr, nullptr));
  Write("one", "1");
  EXPECT_TRUE(DCChanged(dc_));
  EXPECT_TRUE(DCInfo(dc_, nullptr, nullptr, nullptr, nullptr));  // cursor at the first
  // Moves past the single entry. From there DCInfo returns false, and DCNext and DCSetAux must do
  // nothing rather than touch memory behind the list.
  DCNext(dc_);
  EXPECT_FALSE(DCInfo(dc_, nullptr, nullptr, nullptr, nullptr));
  DCNext(dc_);  // nothing past the end
  DCSetAux(dc_, nullptr);
  DCFirst(dc_);
  char name[64];
  EXPECT_TRUE(DCInfo(dc_, nullptr, name, nullptr, nullptr));
  EXPECT_STREQ(name, "one");
}

TEST_F(DirCacheTest, AFolderThatCannotBeListedEmptiesTheSnapshot) {
  Write("x.tran", "x");
  ASSERT_TRUE(DCChanged(dc_));
  std::system(("rm -rf " + dir_).c_str());
  // Losing the folder counts as losing its files: the first scan reports a change, the next
  // compares empty with empty and reports none.
  EXPECT_TRUE(DCChanged(dc_));
  EXPECT_TRUE(List(dc_).empty());
  EXPECT_FALSE(DCChanged(dc_));
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
}

// Files of the folder under id 0; accepted sub-folders under the id the filter
// gives; folders below those are never entered.
unsigned char Filter(int subfolder, const char* name, unsigned char is_directory,
                     unsigned char is_hidden, int* out_subfolder) {
  // Returning 1 rejects an entry and 0 accepts it. Hidden entries go first, so .secret.tran is
  // refused although its name contains ".tran".
  if (is_hidden) return 1;
  if (is_directory) {
    if (subfolder != 0) return 0;  // accepted, but not entered
    if (std::strcmp(name, "skip") == 0) return 1;
    *out_subfolder = std::strcmp(name, "en") == 0 ? 7 : std::strcmp(name, "en_link") == 0 ? 9 : 8;
    return 0;
  }
  return std::strstr(name, ".tran") != nullptr ? 0 : 1;
}

TEST_F(DirCacheTest, FilterFilesSubFoldersOneLevelDown) {
  Write("top.tran", "t");
  Write("top.txt", "t");
  Write(".secret.tran", "s");
  // mkdir makes one level at a time, so "en" has to come before "en/deeper".
  for (const char* folder : {"en", "de", "skip", "en/deeper"})
    ASSERT_EQ(mkdir((dir_ + "/" + folder).c_str(), 0755), 0);
  Write("en/words.tran", "w");
  Write("en/notes.txt", "n");
  Write("de/words.tran", "w");
  Write("skip/hidden.tran", "h");
  Write("en/deeper/far.tran", "f");
  // The target is relative to the folder that holds the link. The same words.tran is therefore
  // reached twice, under id 7 through en and under id 9 through en_link.
  ASSERT_EQ(symlink("en", (dir_ + "/en_link").c_str()), 0);

  DCSetFilter(dc_, Filter);
  EXPECT_TRUE(DCChanged(dc_));
  EXPECT_EQ(States(dc_), (std::map<std::string, bool>{{"0:top.tran", true},
                                                     {"7:words.tran", true},
                                                     {"8:words.tran", true},
                                                     {"9:words.tran", true}}));
  EXPECT_FALSE(DCChanged(dc_));
  // Only the file in de grows, so the flag must appear under id 8 while the files of the same name
  // under 7 and 9 stay unchanged.
  Write("de/words.tran", "longer", "ab");
  EXPECT_TRUE(DCChanged(dc_));
  EXPECT_EQ(States(dc_), (std::map<std::string, bool>{{"0:top.tran", false},
                                                     {"7:words.tran", false},
                                                     {"8:words.tran", true},
                                                     {"9:words.tran", false}}));
  void* aux = nullptr;
  EXPECT_TRUE(DCIsIn(dc_, 8, "words.tran", &aux));
  EXPECT_FALSE(DCIsIn(dc_, 0, "words.tran", &aux));
}

TEST(DirCacheDeathTest, NullSnapshotStops) {
  // Death tests match what the child process writes to stderr, so the block first points stdout
  // there to catch an assertion text printed on stdout. The parent's streams are not affected.
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        DCSetFilter(nullptr, Filter);
      },
      "common/DirCache:[0-9]+: failed assertion `dc!=nil'");
}

}  // namespace
