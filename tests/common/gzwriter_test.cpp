/*
 * Sends mixed text and noise through GzWriter and checks that the result is one gzip member with
 * the same bytes, whatever the number of workers. Bytes makes the input, the fixture's Write
 * passes it on in pieces to a new file in a temporary folder, and InflateOneMember or an outside
 * reader turns that file back into bytes. The worker count is shared by the whole process, so it
 * is set before a writer is made and put back after each test. The last test writes into a pipe
 * without a reader to see how a failure is reported.
 */
#include "common/gzwriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/pool.h"
#include "tests/pool_environment.h"
#include "tests/test_files.h"

namespace {

class GzWriterTest : public ::testing::Test {
 protected:
  // The setting is static and would otherwise carry over into the next test.
  void TearDown() override { GzWriter::SetWorkers(-1); }

  // Writes bytes in pieces of `piece` through a writer of `workers` at
  // `level`; the file's bytes, empty when the writer failed.
  std::string Write(const std::vector<uint8_t>& bytes, size_t piece, int level, int workers) {
    GzWriter::SetWorkers(workers);
    const std::string path = folder_ / ("out" + std::to_string(files_++) + ".gz");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    bool ok;
    {
      // The writer is declared after the scope that owns its pool, so it is destroyed first, and
      // both are gone before the descriptor is closed.
      MPScope scope;
      GzWriter gz(fd, scope.pool(), level);
      ok = gz.ok();
      for (size_t at = 0; ok && at < bytes.size(); at += piece)
        ok = gz.Write(bytes.data() + at, std::min(piece, bytes.size() - at));
      ok = ok && gz.Finish();
    }
    close(fd);
    // An empty string can stand for failure because even empty input gives a file with a gzip
    // header and trailer.
    return ok ? qel_test::ReadFile(path) : std::string();
  }

  // The member's bytes inflated as ONE gzip member that takes the whole
  // file; "(not one member)" otherwise.
  static std::vector<uint8_t> InflateOneMember(const std::string& file) {
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib accept a gzip wrapper and nothing else.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
    std::vector<uint8_t> out(1 << 16);
    size_t got = 0;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
    z.avail_in = static_cast<uInt>(file.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
      // Growing may move the buffer, so next_out is set again after it. With room for output
      // ensured, a cut-off file ends the loop through inflate's Z_BUF_ERROR.
      if (got == out.size()) out.resize(out.size() * 2);
      z.next_out = out.data() + got;
      z.avail_out = static_cast<uInt>(out.size() - got);
      rc = inflate(&z, Z_NO_FLUSH);
      got = out.size() - z.avail_out;
    }
    // Input left over after the end would mean a second member or stray bytes.
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    out.resize(got);
    if (!whole) {
      const std::string bad = "(not one member)";
      return std::vector<uint8_t>(bad.begin(), bad.end());
    }
    return out;
  }

  qel_test::TempFolder folder_{"qel-gzwriter"};
  int files_ = 0;
};

// Text that deflates well, with stretches of noise that does not (stored
// blocks, the largest a block's output gets).
std::vector<uint8_t> Bytes(size_t length) {
  std::vector<uint8_t> bytes;
  bytes.reserve(length);
  std::mt19937 random(7);
  for (size_t line = 0; bytes.size() < length; line++) {
    std::string text = "10.0.0." + std::to_string(line % 251) + " GET /page" + std::to_string(line % 97) + "\n";
    // Of each 400 lines the first 60 become 300 random bytes. The seed is fixed, so a shorter
    // input is a prefix of a longer one.
    if (line % 400 < 60) text.assign(300, '\0');
    for (char& c : text)
      if (line % 400 < 60) c = static_cast<char>(random());
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  bytes.resize(length);
  return bytes;
}

TEST_F(GzWriterTest, BlocksMakeOneMemberOfTheSameBytesWithOrWithoutWorkers) {
  // The lengths lie on and beside block boundaries, where a block may be empty, full or hold a
  // single byte.
  const size_t B = kGzBlock;
  const struct {
    const char* name;
    size_t length;
    size_t piece;
    int level;
  } cases[] = {
      {.name = "empty", .length = 0, .piece = 1, .level = 3},
      {.name = "one byte", .length = 1, .piece = 1, .level = 3},
      {.name = "one block less a byte", .length = B - 1, .piece = 1000, .level = 1},
      {.name = "exactly one block", .length = B, .piece = B, .level = 3},
      {.name = "one block and a byte", .length = B + 1, .piece = 7, .level = 3},
      {.name = "exactly three blocks", .length = 3 * B, .piece = 4096, .level = 1},
      {.name = "many blocks, stored", .length = 9 * B + 17, .piece = 65536, .level = 0},
      {.name = "many blocks, one write", .length = 11 * B + 5, .piece = 11 * B + 5, .level = 3},
      {.name = "many blocks, best", .length = 5 * B + 3, .piece = 333, .level = 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Bytes(c.length);
    const std::string alone = Write(bytes, c.piece, c.level, 0);
    const std::string crew = Write(bytes, c.piece, c.level, 3);
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(crew, alone) << "the output depends on the threads";
    EXPECT_EQ(InflateOneMember(alone), bytes);
  }
}

TEST_F(GzWriterTest, OtherReadersTakeAManyBlockStream) {
  const std::vector<uint8_t> bytes = Bytes(6 * kGzBlock + 99);
  const std::string file = Write(bytes, 1500, 3, 3);
  const std::string path = folder_ / "many.gz";
  qel_test::WriteFile(path, file);
  EXPECT_EQ(qel_test::Gunzip(path), bytes);
  const std::string plain = folder_ / "many";
  ASSERT_EQ(std::system(("gzip -t '" + path + "' && gzip -dc '" + path + "' > '" + plain + "'").c_str()), 0);
  EXPECT_EQ(qel_test::ReadFile(plain), std::string(bytes.begin(), bytes.end()));
  // Deflated as a whole by zlib, the bytes take about as much room: each
  // block's dictionary keeps what a cut would lose.
  uLongf whole = compressBound(bytes.size());
  std::vector<uint8_t> packed(whole);
  ASSERT_EQ(compress2(packed.data(), &whole, bytes.data(), bytes.size(), 3), Z_OK);
  // The allowance is 2 percent plus 64 bytes for small differences, such as the longer gzip
  // wrapper.
  EXPECT_LT(file.size(), whole + whole / 50 + 64);
}

TEST_F(GzWriterTest, AFailedWriteEndsTheStreamWithTheSystemsReason) {
  const std::vector<uint8_t> bytes = Bytes(8 * kGzBlock);
  for (int workers : {0, 3}) {
    SCOPED_TRACE(workers);
    GzWriter::SetWorkers(workers);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    close(pipe_fds[0]);  // nobody reads: every write fails (EPIPE)
    // By default the signal would kill the process before the write could return EPIPE.
    signal(SIGPIPE, SIG_IGN);
    MPScope scope;
    GzWriter gz(pipe_fds[1], scope.pool(), 1);
    ASSERT_TRUE(gz.ok());
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += 10000)
      ok = gz.Write(bytes.data() + at, std::min<size_t>(10000, bytes.size() - at));
    // With workers the error may come to light in a later Write or just here, so the test asks for
    // failure by the end, not at a certain call.
    ok = ok && gz.Finish();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(gz.LibraryFailed());
    EXPECT_STREQ(gz.ErrorText(), std::strerror(EPIPE));
    EXPECT_FALSE(gz.Write("x", 1));
    gz.End();
    close(pipe_fds[1]);
  }
}

}  // namespace
