#include "common/savefile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <set>
#include <string>

#include "common/pool.h"
#include "tests/limited_child.h"
#include "tests/pool_environment.h"
#include "tests/test_files.h"

namespace {

// Every case runs twice: with the temporary file unnamed until complete
// (O_TMPFILE) and made at its name, as file systems without it have it.
class SaveFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    SFSetUnnamed(GetParam());
  }
  void TearDown() override { SFSetUnnamed(true); }

  static std::string Read(const std::string& path) { return qel_test::ReadFile(path); }
  static void Put(const std::string& path, const std::string& bytes) { qel_test::WriteFile(path, bytes); }
  // The names in the folder, sorted.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    if (d) closedir(d);
    return names;
  }
  static mode_t Mode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  qel_test::TempFolder folder_{"qel-savefile"};
  const std::string dir_ = folder_.path(), target_ = folder_ / "data.bin", temp_ = target_ + ".tmp";
};

TEST_P(SaveFileTest, CommitReplacesTheFileWithTheGivenModeAndLeavesNoTemporary) {
  Put(target_, "old");
  for (mode_t mode : {mode_t{0600}, mode_t{0640}}) {
    SaveFile f(target_, temp_, mode);
    ASSERT_TRUE(f.ok());
    const std::string big(300000, 'x');
    ASSERT_TRUE(f.Write("new ", 4));
    ASSERT_TRUE(f.Write(big.data(), big.size()));
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(Read(target_), "new " + big);
    EXPECT_EQ(Mode(target_), mode);
    EXPECT_EQ(Names(), std::set<std::string>{"data.bin"});
  }
}

TEST_P(SaveFileTest, UncommittedOrFailedSavesKeepTheOldFileAndLeaveNoTemporary) {
  Put(target_, "old");
  {
    SaveFile f(target_, temp_, 0600);
    ASSERT_TRUE(f.Write("half", 4));
  }  // never committed: an error path of a caller
  EXPECT_EQ(Read(target_), "old");
  EXPECT_EQ(Names(), std::set<std::string>{"data.bin"});

  {
    SaveFile f(target_, temp_, 0600);
    ASSERT_TRUE(f.Write("half", 4));
    f.Fail(ENOSPC);  // the caller's own writer failed
    EXPECT_FALSE(f.Write("more", 4));
    EXPECT_FALSE(f.Commit());
    EXPECT_EQ(f.step(), SaveStep::kWrite);
    EXPECT_EQ(f.error(), ENOSPC);
  }
  EXPECT_EQ(Read(target_), "old");
  EXPECT_EQ(Names(), std::set<std::string>{"data.bin"});

  // A folder at the temporary name cannot be removed: the save fails at once.
  ASSERT_EQ(mkdir(temp_.c_str(), 0700), 0);
  {
    SaveFile f(target_, temp_, 0600);
    EXPECT_FALSE(f.ok());
    EXPECT_EQ(f.step(), SaveStep::kCreate);
    EXPECT_FALSE(f.Write("x", 1));
    EXPECT_FALSE(f.Commit());
  }
  EXPECT_EQ(Read(target_), "old");
  rmdir(temp_.c_str());

  // A missing folder, and a temporary name in another folder than the target.
  SaveFile lost(dir_ + "/none/x", dir_ + "/none/x.tmp", 0600);
  EXPECT_FALSE(lost.ok());
  EXPECT_FALSE(lost.Commit());
  SaveFile astray(target_, "data.bin.tmp", 0600);
  EXPECT_EQ(astray.step(), SaveStep::kCreate);
  EXPECT_EQ(Names(), std::set<std::string>{"data.bin"});
}

TEST_P(SaveFileTest, WhatLiesAtTheTemporaryNameIsReplacedNeverFollowed) {
  Put(target_, "old");
  // A leftover of a killed save, readable by everyone: its mode must not pass on.
  Put(temp_, "leftover");
  ASSERT_EQ(chmod(temp_.c_str(), 0644), 0);
  {
    SaveFile f(target_, temp_, 0600);
    ASSERT_TRUE(f.Write("new", 3));
    ASSERT_TRUE(f.Commit());
  }
  EXPECT_EQ(Read(target_), "new");
  EXPECT_EQ(Mode(target_), 0600u);

  // A link planted at the temporary name: the file it names stays untouched.
  const std::string victim = dir_ + "/victim";
  Put(victim, "victim");
  ASSERT_EQ(symlink(victim.c_str(), temp_.c_str()), 0);
  {
    SaveFile f(target_, temp_, 0600);
    ASSERT_TRUE(f.Write("newer", 5));
    ASSERT_TRUE(f.Commit());
  }
  EXPECT_EQ(Read(victim), "victim");
  EXPECT_EQ(Read(target_), "newer");
  struct stat st;
  ASSERT_EQ(lstat(target_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ((std::set<std::string>{"data.bin", "victim"}), Names());
}

TEST_P(SaveFileTest, FailingWriteRenameOntoAFolderAndAKilledSaverKeepThePreviousFile) {
  Put(target_, "previous");
  // A write the file size limit refuses (the tests run as root, so rights
  // never fail a write).
  EXPECT_EQ(qel_test::WithFileLimit(4096, [&] {
              SaveFile f(target_, temp_, 0600);
              const std::string big(100000, 'y');
              const bool wrote = f.Write(big.data(), big.size());
              const bool committed = f.Commit();
              return !wrote && !committed && f.step() == SaveStep::kWrite && f.error() == EFBIG;
            }),
            0);
  EXPECT_EQ(Read(target_), "previous");
  EXPECT_EQ(Names(), std::set<std::string>{"data.bin"});

  // A folder where the file should go.
  const std::string folder = dir_ + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  Put(folder + "/inside", "kept");
  {
    SaveFile f(folder, folder + ".tmp", 0600);
    ASSERT_TRUE(f.Write("x", 1));
    EXPECT_FALSE(f.Commit());
    EXPECT_EQ(f.step(), SaveStep::kRename);
  }
  EXPECT_EQ(Read(folder + "/inside"), "kept");
  EXPECT_EQ((std::set<std::string>{"data.bin", "folder"}), Names());

  // Killed between its last write and the rename.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    SaveFile f(target_, temp_, 0600);
    const std::string big(200000, 'z');
    const bool wrote = f.Write(big.data(), big.size());
    const char c = wrote ? 'w' : 'e';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(f.Commit() ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'w');
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Read(target_), "previous");
  if (!GetParam()) {
    // A named temporary file outlives its killed writer; the next save of
    // the file removes it before making its own.
    EXPECT_EQ(Mode(temp_), 0600u);
    SaveFile next(target_, temp_, 0600);
    EXPECT_TRUE(next.ok());
    EXPECT_EQ(Read(target_), "previous");
  }
  EXPECT_EQ((std::set<std::string>{"data.bin", "folder"}), Names());
}

TEST_P(SaveFileTest, StagedFileWaitsAtItsTemporaryNameUntilRenamed) {
  Put(target_, "old");
  {
    SaveFile f(target_, temp_, 0660);
    ASSERT_TRUE(f.Write("staged", 6));
    ASSERT_TRUE(f.Stage());
    EXPECT_EQ(f.fd(), -1);
    EXPECT_EQ(Read(temp_), "staged");
    EXPECT_EQ(Read(target_), "old");
  }  // not renamed: removed
  EXPECT_EQ(Names(), std::set<std::string>{"data.bin"});

  {
    SaveFile f(target_, temp_, 0660);
    ASSERT_TRUE(f.Write("staged", 6));
    ASSERT_TRUE(f.Stage());
    ASSERT_TRUE(f.Rename());
  }
  EXPECT_EQ(Read(target_), "staged");
  EXPECT_EQ(Names(), std::set<std::string>{"data.bin"});

  // A rename that fails removes the staged file, unless it was kept for the
  // caller's marker.
  const std::string folder = dir_ + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  Put(folder + "/inside", "kept");
  for (bool keep : {false, true}) {
    {
      SaveFile f(folder, folder + ".new", 0660);
      ASSERT_TRUE(f.Write("s", 1));
      ASSERT_TRUE(f.Stage());
      if (keep) f.Keep();
      EXPECT_FALSE(f.Rename());
      EXPECT_EQ(f.step(), SaveStep::kRename);
    }
    EXPECT_EQ(access((folder + ".new").c_str(), F_OK) == 0, keep);
  }
  EXPECT_EQ(Read(folder + ".new"), "s");
}

TEST_P(SaveFileTest, GzipFormCommitsAWholeStream) {
  MPScope scope;
  Put(target_, "old");
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  {
    SaveFile f(target_, temp_, 0600);
    SaveGz gz(f, scope.pool());
    ASSERT_TRUE(gz.ok());
    ASSERT_TRUE(gz.Write(text.data(), text.size()));
    ASSERT_TRUE(gz.Commit());
  }
  gzFile in = gzopen(target_.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::string back(text.size() + 10, '\0');
  EXPECT_EQ(gzread(in, back.data(), static_cast<unsigned>(back.size())), static_cast<int>(text.size()));
  gzclose(in);
  back.resize(text.size());
  EXPECT_EQ(back, text);
  EXPECT_EQ(Names(), std::set<std::string>{"data.bin"});

  // A stream that fails part way (the size limit) commits nothing.
  EXPECT_EQ(qel_test::WithFileLimit(2048, [&] {
              MPScope child_pool;
              SaveFile f(target_, temp_, 0600);
              SaveGz gz(f, child_pool.pool(), 0);
              const bool wrote = gz.Write(text.data(), text.size());
              const bool committed = wrote && gz.Commit();
              return !committed && gz.StreamFailed() && !gz.gz().LibraryFailed();
            }),
            0);
  EXPECT_EQ(Names(), std::set<std::string>{"data.bin"});
  EXPECT_NE(Read(target_), "old");  // the stream saved above
}

INSTANTIATE_TEST_SUITE_P(Unnamed, SaveFileTest, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(Named, SaveFileTest, ::testing::Values(false));

}  // namespace
