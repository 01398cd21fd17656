// Compressed streams decoding on a thread of their own: every read, offset,
// error and end must match the direct path, and closing at any moment must
// leave no thread and no pool behind.
#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/filespec.h"
#include "common/pool.h"
#include "common/stream.h"
#include "tests/pool_environment.h"

namespace {

const char kLog[] = QEL_SHARED_DATA "/access-combined-10k.log";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Threads of this process right now.
int ThreadCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// The thread count once it settles at want (a joined thread may still be
// listed for a moment while the kernel finishes its exit), or as it is after 2 s.
int ThreadsSettleAt(int want) {
  int count = ThreadCount();
  for (int i = 0; i < 400 && count != want; ++i) {
    usleep(5000);
    count = ThreadCount();
  }
  return count;
}

// The thread count before a test's streams open. One thread is started and
// joined first, since a sanitizer starts a helper thread of its own with the
// first thread of the process. A thread joined a moment ago may still be
// listed, most of all on a busy machine, so the count is taken once it has
// held for 50 ms (or after 2 s).
int Baseline() {
  std::thread([] {}).join();
  int count = ThreadCount(), held = 0;
  for (int i = 0; i < 400 && held < 10; ++i) {
    usleep(5000);
    const int now = ThreadCount();
    held = now == count ? held + 1 : 0;
    count = now;
  }
  return count;
}

// Restores the read-ahead setting on every way out of a test.
class ReadAheadSetting {
 public:
  explicit ReadAheadSetting(bool on) : old_(INReadAhead()) { INSetReadAhead(on); }
  ~ReadAheadSetting() { INSetReadAhead(old_); }

 private:
  bool old_;  // the setting before
};

class ReadAheadTest : public testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/readahead_test_XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    dir_ = path;
    Shell(std::string("cp ") + kLog + " log && gzip -c log > log.gz && bzip2 -c log > log.bz2"
          " && pbzip2 -c -b1 -p2 log > multi.bz2"
          " && head -n 4000 log > a && tail -n +4001 log > b && gzip -c a > a.gz && gzip -c b > b.gz"
          " && cat a.gz b.gz > multi.gz && cp log.gz tail.gz && printf 'no member' >> tail.gz"
          " && printf 'last line without newline' > c && zip -q three.zip log c a && zip -q log.zip log");
    // Many streams over several chunks, damaged early, late or at the end,
    // and followed by bytes that start no stream or only look like one.
    Shell("cat log log log log | pbzip2 -c -b1 -p2 > many.bz2 && cp many.bz2 junk.many.bz2"
          " && printf 'trailing junk' >> junk.many.bz2 && cp many.bz2 bzh.many.bz2 && printf 'BZh9junk' >> bzh.many.bz2");
    const std::string many = ReadFile(Path("many.bz2"));
    for (const auto& [tag, at] : {std::pair<const char*, size_t>{"early", 2000}, {"late", many.size() * 3 / 4}}) {
      std::string damaged = many;
      damaged[at] ^= 0x55;
      WriteFile(Path(std::string(tag) + ".many.bz2"), damaged);
    }
    WriteFile(Path("cut.many.bz2"), many.substr(0, many.size() * 2 / 3));
    for (const char* name : {"log.gz", "log.bz2", "log.zip"}) {
      const std::string whole = ReadFile(Path(name));
      std::string flipped = whole;
      flipped[whole.size() / 2] ^= 0x55;
      WriteFile(Path(std::string("cut.") + name), whole.substr(0, whole.size() / 2));
      WriteFile(Path(std::string("flip.") + name), flipped);
      WriteFile(Path(std::string("last.") + name), whole.substr(0, whole.size() - 1));
    }
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Shell(const std::string& command) {
    ASSERT_EQ(std::system(("cd '" + dir_ + "' && " + command).c_str()), 0) << command;
  }
  INObj* Open(const std::string& name, void* pool) {
    FileSpec spec;
    spec.SetPath(Path(name).c_str());
    return INSpecOpen(spec, pool);
  }
  // Everything a reader can observe of a stream: kind, each look at the buffer
  // (offset, bytes ready, the bytes taken), lines with their offsets through
  // INGetStr, what was printed, the error flag and the close result.
  std::string Trace(const std::string& name, bool ahead, int seek_after = -1) {
    ReadAheadSetting setting(ahead);
    void* pool = MPNew();
    testing::internal::CaptureStdout();
    INObj* in = Open(name, pool);
    std::string out = "kind " + std::to_string(INCompressed(in)) + "\n";
    std::mt19937 random(7);
    int steps = 0;
    while (char* p = INPtr(in, nullptr)) {
      uint64_t offset = 0;
      INPtr(in, &offset);
      const int avail = INAvail(in);
      int take = 1 + static_cast<int>(random() % 40000);
      if (take > avail) take = avail;
      out += std::to_string(offset) + " " + std::to_string(avail) + " ";
      out.append(p, static_cast<size_t>(take));
      INConsume(in, take);
      if (++steps == seek_after) {
        INPtr(in, &offset);
        out += INSeek(in, offset + 300001) ? "seek\n" : "no seek\n";
      }
      if (steps == 20) break;  // the rest line by line
    }
    char line[300];  // short, so long lines are cut and reported
    uint64_t offset = 0;
    int n;
    while ((n = INGetStr(line, sizeof line, &offset, in)) > 0) {
      out += std::to_string(offset) + " ";
      out.append(line, static_cast<size_t>(n));
    }
    INPtr(in, &offset);
    out += "end " + std::to_string(offset) + " error " + std::to_string(INWasError(in));
    out += " past end " + std::to_string(INSeek(in, offset + 1));
    out += " close " + std::to_string(INClose(in));
    out += "\nprinted " + testing::internal::GetCapturedStdout();
    MPDelete(pool);
    return out;
  }
  std::string dir_;
};

const char* const kFiles[] = {"log.gz",        "multi.gz",       "tail.gz",       "log.bz2",
                              "multi.bz2",     "log.zip",        "three.zip",     "cut.log.gz",
                              "flip.log.gz",   "last.log.gz",    "cut.log.bz2",   "flip.log.bz2",
                              "last.log.bz2",  "cut.log.zip",    "flip.log.zip",  "last.log.zip",
                              "many.bz2",      "junk.many.bz2",  "bzh.many.bz2",  "early.many.bz2",
                              "late.many.bz2", "cut.many.bz2"};

TEST_F(ReadAheadTest, EveryCompressedFormReadsAsTheDirectPath) {
  const int before = Baseline();
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const std::string direct = Trace(name, false);
    EXPECT_TRUE(Trace(name, true) == direct);
    EXPECT_EQ(ThreadsSettleAt(before), before);
  }
  // The whole text comes through, and damaged files do end in the error.
  EXPECT_NE(Trace("log.gz", true).find("error 0"), std::string::npos);
  const std::string cut = Trace("cut.log.gz", true);
  EXPECT_NE(cut.find("error 1"), std::string::npos);
  EXPECT_NE(cut.find("Read error on input!"), std::string::npos);
}

TEST_F(ReadAheadTest, SeekMidStreamReadsAsTheDirectPath) {
  for (const char* name : {"log.gz", "multi.gz", "multi.bz2", "three.zip", "cut.log.bz2"}) {
    SCOPED_TRACE(name);
    for (int after : {1, 5, 19}) {
      const std::string direct = Trace(name, false, after);
      EXPECT_TRUE(Trace(name, true, after) == direct);
    }
  }
}

TEST_F(ReadAheadTest, OnlyCompressedFilesGetAThreadAndCloseJoinsIt) {
  ReadAheadSetting setting(true);
  void* pool = MPNew();
  const int before = Baseline();
  INObj* plain = Open("log", pool);
  char memory[] = "memory\n";
  INObj* block = INOpenMem(memory, sizeof memory - 1, pool);
  EXPECT_EQ(ThreadsSettleAt(before), before);
  std::vector<INObj*> open;
  // A bzip2 file of many streams keeps its workers until it closes.
  for (const char* name : {"log.gz", "multi.bz2", "three.zip"}) open.push_back(Open(name, pool));
  EXPECT_EQ(ThreadsSettleAt(before + 3 + IN_BZIP2_WORKERS), before + 3 + IN_BZIP2_WORKERS);
  {
    ReadAheadSetting off(false);
    INObj* direct = Open("log.gz", pool);
    EXPECT_EQ(ThreadsSettleAt(before + 3 + IN_BZIP2_WORKERS), before + 3 + IN_BZIP2_WORKERS);
    EXPECT_EQ(INClose(direct), 0);
  }
  // Closed at once, after a little reading, and with the decoder blocked on full slots.
  EXPECT_EQ(INClose(open[0]), 0);
  INConsume(open[1], 1000);
  EXPECT_EQ(INClose(open[1]), 0);
  EXPECT_EQ(INClose(open[2]), 0);
  EXPECT_EQ(ThreadsSettleAt(before), before);
  EXPECT_EQ(INClose(plain), 0);
  EXPECT_EQ(INClose(block), 0);
  MPDelete(pool);
}

// The threads a stream decodes on, as the read-ahead counts them: none read
// directly, the decoding thread, and a bzip2 file's workers while its many
// streams decode side by side; a file of one stream, or damaged where it is
// first read, has ended them once it opened, and one damaged late ends them
// there.
TEST_F(ReadAheadTest, DecodeThreadsCountWhatRunsNow) {
  ReadAheadSetting setting(true);
  const std::string text = ReadFile(Path("log"));
  void* pool = MPNew();
  char memory[] = "memory\n";
  INObj* block = INOpenMem(memory, sizeof memory - 1, pool);
  EXPECT_EQ(INDecodeThreads(block), 0);
  EXPECT_EQ(INClose(block), 0);
  const std::pair<const char*, int> opened[] = {{"log", 0},        {"log.gz", 1},
                                                {"log.zip", 1},    {"log.bz2", 1},
                                                {"multi.bz2", 1 + IN_BZIP2_WORKERS},
                                                {"early.many.bz2", 1},
                                                {"late.many.bz2", 1 + IN_BZIP2_WORKERS}};
  for (const auto& [name, threads] : opened) {
    SCOPED_TRACE(name);
    INObj* in = Open(name, pool);
    EXPECT_EQ(INDecodeThreads(in), threads);
    if (std::string(name) == "late.many.bz2") {
      testing::internal::CaptureStdout();
      INSeek(in, 4 * text.size());
      testing::internal::GetCapturedStdout();
      EXPECT_TRUE(INWasError(in));
      EXPECT_EQ(INDecodeThreads(in), 1);
    }
    INClose(in);
  }
  {
    ReadAheadSetting off(false);
    INObj* direct = Open("multi.bz2", pool);
    EXPECT_EQ(INDecodeThreads(direct), 0);
    EXPECT_EQ(INClose(direct), 0);
  }
  MPDelete(pool);
}

TEST_F(ReadAheadTest, ManyStreamsInTurnLeaveNoThreadOrPool) {
  ReadAheadSetting setting(true);
  const std::string text = ReadFile(Path("log"));
  const int before = Baseline();
  // Under a cap on the pools' memory, own pools left behind would soon leave
  // later streams without a decoder or thread.
  MPSetMaxMapped(48);
  const char* names[] = {"log.gz", "multi.bz2", "log.zip", "multi.gz", "log.bz2"};
  uint32_t first = 0;
  for (int i = 0; i < 240; ++i) {
    SCOPED_TRACE(i);
    void* pool = MPNew();
    INObj* in = Open(names[i % 5], pool);
    ASSERT_NE(in, nullptr);
    if (i % 5 == 4) {
      // One stream: its workers go as soon as the file is found to be one.
      EXPECT_GE(ThreadCount(), before + 1);
      EXPECT_LE(ThreadCount(), before + 1 + IN_BZIP2_WORKERS);
    } else {
      EXPECT_EQ(ThreadCount(), before + 1 + (i % 5 == 1 ? IN_BZIP2_WORKERS : 0));
    }
    if (i % 3 == 0) EXPECT_TRUE(INSeek(in, text.size()));  // read to the end
    else if (i % 3 == 1) INConsume(in, 1 + i);             // close mid-stream
    EXPECT_FALSE(INWasError(in));
    EXPECT_EQ(INClose(in), 0);
    EXPECT_EQ(ThreadsSettleAt(before), before);
    // The caller's pool holds the stream record only: the decoder lives elsewhere.
    uint32_t size = 0;
    MPStats(pool, &size, nullptr, nullptr);
    if (i == 0) first = size;
    EXPECT_EQ(size, first);
    MPDelete(pool);
  }
  MPSetMaxMapped(0);
}

// Several readers at once, each with its own stream and pool (run under
// ThreadSanitizer too).
TEST_F(ReadAheadTest, ConcurrentReadersMatchTheDirectPath) {
  std::vector<std::string> got(6);
  {
    ReadAheadSetting setting(true);
    std::vector<std::thread> readers;
    const char* names[] = {"multi.gz", "multi.bz2", "three.zip"};
    for (int i = 0; i < 6; ++i) {
      readers.emplace_back([&, i] {
        void* pool = MPNew();
        INObj* in = Open(names[i % 3], pool);
        while (char* p = INPtr(in, nullptr)) {
          got[i].append(p, static_cast<size_t>(INAvail(in)));
          INConsume(in, INAvail(in));
        }
        INClose(in);
        MPDelete(pool);
      });
    }
    for (std::thread& t : readers) t.join();
  }
  for (int i = 0; i < 6; ++i) {
    ReadAheadSetting off(false);
    void* pool = MPNew();
    const char* names[] = {"multi.gz", "multi.bz2", "three.zip"};
    INObj* in = Open(names[i % 3], pool);
    std::string want;
    while (char* p = INPtr(in, nullptr)) {
      want.append(p, static_cast<size_t>(INAvail(in)));
      INConsume(in, INAvail(in));
    }
    INClose(in);
    MPDelete(pool);
    EXPECT_TRUE(got[i] == want) << i;
  }
}

}  // namespace
