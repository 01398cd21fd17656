/*
 * Checks the input streams that read plain, gzip, bzip2 and zip data through one set of calls,
 * comparing them with the system's own tools and with bytes built by hand. A stream is opened on a
 * file or on memory with a pool, then read either raw, by looking at the buffer and consuming part
 * of it, or line by line, and it must be closed while its pool still exists. The fixture supplies
 * folder and pool, and shell commands make the input files. The later tests turn to seeking,
 * damaged input, pool growth, threads and the adapters that work on an open FILE.
 */
#include "common/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/filespec.h"
#include "common/pool.h"

namespace {

// MPInit has to run before the first MPNew, and a global environment is set up ahead of every
// fixture.
class PoolEnvironment : public testing::Environment {
 public:
  void SetUp() override { MPInit(); }
};
// Registered before main runs; GoogleTest owns the object.
const testing::Environment* const kPoolEnv = testing::AddGlobalTestEnvironment(new PoolEnvironment);

// The tests rely on its 10000 lines and on its last line ending with a newline.
const char kLog[] = QEL_SHARED_DATA "/access-combined-10k.log";

// Binary mode keeps each byte as it is. A file that can't be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is flushed and closed on return, so a caller can open
// the file at once.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Returns everything the command wrote, NUL bytes included. An EXPECT does not leave the function,
// which is why the null pipe gets its own return.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose waits for the command and returns its status, so a tool that fails fails the test.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// Each test works in a fresh folder with its own pool.
class StreamTest : public testing::Test {
 protected:
  // mkdtemp fills in the X's in place. When it fails, the fatal check keeps the test body from
  // running.
  void SetUp() override {
    char path[] = "/tmp/stream_test_XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    dir_ = path;
    pool_ = MPNew();
  }
  void TearDown() override {
    MPDelete(pool_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The change of folder happens in the command's own shell, so the test process stays where it
  // is. The fatal check leaves only this helper, not the test that called it.
  void Shell(const std::string& command) {
    ASSERT_EQ(std::system(("cd '" + dir_ + "' && " + command).c_str()), 0) << command;
  }
  INObj* Open(const std::string& name) {
    FileSpec spec;
    spec.SetPath(Path(name).c_str());
    return INSpecOpen(spec, pool_);
  }
  // Every byte through INPtr and INConsume, in steps of varying size.
  std::string ReadRaw(INObj* in) {
    std::string out;
    // A fixed seed, so the same steps are repeated on every run.
    std::mt19937 random(1);
    uint64_t expected_offset = 0;
    while (char* p = INPtr(in, nullptr)) {
      uint64_t offset = 0;
      // The second call must show the same position, since nothing was consumed in between; its
      // offset counts uncompressed bytes from the start.
      INPtr(in, &offset);
      EXPECT_EQ(offset, expected_offset);
      int avail = INAvail(in);
      EXPECT_EQ(p[avail], 0);  // the unread bytes end in a NUL
      // Steps of 1 to 40000 bytes, cut to what is available, so that reads end both inside the
      // buffer and exactly at its end.
      int take = 1 + static_cast<int>(random() % 40000);
      if (take > avail) take = avail;
      out.append(p, static_cast<size_t>(take));
      expected_offset += static_cast<uint64_t>(take);
      INConsume(in, take);
    }
    return out;
  }
  // INGetStr returns the number of bytes stored, newline included, and 0 at the end. Appending by
  // count keeps NUL bytes inside a line.
  std::string ReadLines(INObj* in, int size = 65536) {
    std::string out;
    std::vector<char> line(static_cast<size_t>(size));
    int n;
    while ((n = INGetStr(line.data(), size, nullptr, in)) > 0) out.append(line.data(), static_cast<size_t>(n));
    return out;
  }
  std::string dir_;
  void* pool_ = nullptr;
};

// Reads each format twice, raw and by lines, and compares it with what zcat, bzcat and unzip
// print. The files include a gzip file of two joined members, a bzip2 file of many streams and an
// archive of two members.
TEST_F(StreamTest, CompressedLogsReadLikeTheTools) {
  Shell(std::string("cp ") + kLog + " log && gzip -c log > log.gz && bzip2 -c log > log.bz2"
        " && pbzip2 -c -b1 -p2 log > multi.bz2"
        " && head -n 4000 log > a && tail -n +4001 log > b && gzip -c a > a.gz && gzip -c b > b.gz"
        " && cat a.gz b.gz > members.gz"
        " && printf 'second member\\nwithout a last newline' > tail.txt && zip -q two.zip log tail.txt");
  // The parallel compressor really wrote many streams.
  std::string multi = ReadFile(Path("multi.bz2"));
  int streams = 0;
  // A stream starts on a byte boundary with its header followed by the first block's mark, so a
  // byte search finds it; later blocks of the same stream lack the header. Stepping at by one
  // keeps find from returning the same place again.
  for (size_t at = 0; (at = multi.find("BZh91AY&SY", at)) != std::string::npos; ++at) ++streams;
  EXPECT_GT(streams, 5);

  const std::string plain = ReadFile(kLog);
  struct Case {
    const char* name;
    int kind;
    std::string expected;
  } cases[] = {
      {"log", IN_PLAIN, plain},
      {"log.gz", IN_GZIP, Output("zcat " + Path("log.gz"))},
      {"log.bz2", IN_BZIP2, Output("bzcat " + Path("log.bz2"))},
      {"multi.bz2", IN_BZIP2, Output("bzcat " + Path("multi.bz2"))},
      {"members.gz", IN_GZIP, Output("zcat " + Path("members.gz"))},
      {"two.zip", IN_ZIP,
       Output("unzip -p " + Path("two.zip") + " log") + "\n" + Output("unzip -p " + Path("two.zip") + " tail.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the comparison itself: a tool that printed nothing would otherwise set a wrong
    // expectation.
    EXPECT_EQ(c.expected.substr(0, plain.size()), plain);  // the tools agree with the log
    INObj* in = Open(c.name);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(INCompressed(in), c.kind);
    std::string raw = ReadRaw(in);
    EXPECT_EQ(raw.size(), c.expected.size());
    EXPECT_TRUE(raw == c.expected);
    EXPECT_FALSE(INWasError(in));
    EXPECT_EQ(INClose(in), 0);

    in = Open(c.name);
    std::string lines = ReadLines(in);
    std::string want = c.expected;
    // Applies to the archive, whose last member ends without a newline.
    if (!want.empty() && want.back() != '\n') want += '\n';  // a last line gets its newline
    EXPECT_TRUE(lines == want);
    EXPECT_EQ(INClose(in), 0);
  }
}

// Each file but the empty one and x.gz starts like a compressed format but fails a further check:
// too short, no archive behind the signature, a wrong block mark, or a block size outside 1 to 9.
TEST_F(StreamTest, SmallAndMisleadingFilesReadAsPlain) {
  Shell("printf '' > empty && printf 'x\\n' | gzip -c > x.gz && head -c 15 x.gz > short.gz"
        " && printf 'PK\\003\\004 this is no zip archive at all\\n' > fake.zip"
        " && printf 'BZh91AY&SX not quite bzip2 data\\n' > fake.bz2"
        " && printf 'BZh01AY&SY no block size is 0\\n' > size0.bz2");
  INObj* in = Open("empty");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(INCompressed(in), IN_PLAIN);
  // An empty file is at its end from the start: no pointer and nothing available, but still a
  // valid stream.
  EXPECT_EQ(INPtr(in, nullptr), nullptr);
  EXPECT_EQ(INAvail(in), 0);
  INClose(in);
  for (const char* name : {"short.gz", "fake.zip", "fake.bz2", "size0.bz2"}) {
    SCOPED_TRACE(name);
    in = Open(name);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(INCompressed(in), IN_PLAIN);
    // The bytes examined to recognize the format must be handed out again, so the whole file has
    // to come back.
    EXPECT_TRUE(ReadRaw(in) == ReadFile(Path(name)));
    EXPECT_FALSE(INWasError(in));
    INClose(in);
  }
  in = Open("x.gz");  // 21 bytes: long enough to be told apart
  EXPECT_EQ(INCompressed(in), IN_GZIP);
  EXPECT_EQ(ReadRaw(in), "x\n");
  INClose(in);
}

// The newline goes between members and not after the last one. It is added even when a member ends
// with its own: "x", "z\n" and "y" give "x\nz\n\ny".
TEST_F(StreamTest, ZipMembersJoinWithOneNewline) {
  Shell("printf x > a && printf y > b && zip -q ab.zip a b && printf 'z\\n' > c && zip -q abc.zip a c b");
  INObj* in = Open("ab.zip");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(INCompressed(in), IN_ZIP);
  EXPECT_EQ(ReadRaw(in), "x\ny");
  INClose(in);
  in = Open("abc.zip");
  EXPECT_EQ(ReadRaw(in), "x\nz\n\ny");
  INClose(in);
}

// Covers LF, CR LF, a lone CR and LF CR, and a line too long for the buffer.
TEST_F(StreamTest, LineEndsAndCutLines) {
  const std::string text = "abcdefghijkl\nnext\r\ncr\rnl\n\rlast";
  INObj* in = INOpenMem(text.data(), text.size(), pool_);
  // Ten bytes leave room for eight of text, plus the newline and the closing NUL.
  char line[10];
  // A value no line starts at, so the check for 0 below proves that the call wrote it.
  uint64_t offset = 99;
  testing::internal::CaptureStdout();
  // The first line has 12 bytes: 8 are stored without a newline, the other 4 are skipped, and the
  // message names both lengths.
  EXPECT_EQ(INGetStr(line, sizeof line, &offset, in), 8);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Line 1 too long 12/8.\n");
  EXPECT_STREQ(line, "abcdefgh");
  EXPECT_EQ(offset, 0u);
  // The next call starts at "next", not at the rest of the cut line. CR LF counts as one line end,
  // a lone CR as one as well.
  const char* rest[] = {"next\n", "cr\n", "nl\n", "\n", "last\n"};
  for (const char* want : rest) {
    EXPECT_EQ(INGetStr(line, sizeof line, &offset, in), static_cast<int>(std::strlen(want)));
    EXPECT_STREQ(line, want);
  }
  // "\n\r" ended one line and began an empty one: "\n" then the "\r" line.
  EXPECT_EQ(INGetStr(line, sizeof line, &offset, in), 0);
  EXPECT_EQ(offset, text.size() - 4);  // untouched at the end: the last line's start
  INClose(in);

  // A line exactly size - 2 long fits with its newline.
  const std::string exact = "abcdefgh\n";
  in = INOpenMem(exact.data(), exact.size(), pool_);
  // Eight bytes of text and the newline make 9, and the NUL takes the tenth place.
  EXPECT_EQ(INGetStr(line, sizeof line, nullptr, in), 9);
  EXPECT_STREQ(line, "abcdefgh\n");
}

TEST_F(StreamTest, LinesLongerThanTheLookahead) {
  // 100000 bytes without a line end, then a short line; a "\r\n" whose "\n" lies
  // behind the refill boundary.
  std::string text(100000, 'x');
  text += "\nshort\n";
  // The buffer's view ends at 196608 when that line begins at 100007.
  text += std::string(196608 - 100007 - 1, 'y') + "\r\nafter\n";
  // The small buffer cuts both long lines, the large one holds them whole. What follows must be
  // the same in either case.
  for (int buffered_size : {200, 200000}) {
    SCOPED_TRACE(buffered_size);
    INObj* in = INOpenMem(text.data(), text.size(), pool_);
    std::vector<char> line(static_cast<size_t>(buffered_size));
    uint64_t offset = 0;
    testing::internal::CaptureStdout();
    int n = INGetStr(line.data(), buffered_size, &offset, in);
    std::string printed = testing::internal::GetCapturedStdout();
    if (buffered_size == 200) {
      EXPECT_EQ(n, 198);
      EXPECT_EQ(printed, "Line 1 too long 100000/198.\n");
      EXPECT_EQ(std::string(line.data()), std::string(198, 'x'));
    } else {
      EXPECT_EQ(n, 100001);
      EXPECT_EQ(printed, "");
      EXPECT_EQ(std::string(line.data()), std::string(100000, 'x') + "\n");
    }
    EXPECT_EQ(INGetStr(line.data(), buffered_size, &offset, in), 6);
    EXPECT_STREQ(line.data(), "short\n");
    // The offset counts the input and not what was stored: 100000 bytes and a newline, even when
    // only 198 bytes were kept.
    EXPECT_EQ(offset, 100001u);
    // Captured because the small buffer makes this line print its message too; only the first byte
    // is compared, as the length differs between the two runs.
    testing::internal::CaptureStdout();
    n = INGetStr(line.data(), buffered_size, &offset, in);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(line.data(), 1), "y");
    EXPECT_EQ(INGetStr(line.data(), buffered_size, &offset, in), 6);
    EXPECT_STREQ(line.data(), "after\n");  // no empty line for the split "\r\n"
    EXPECT_EQ(INGetStr(line.data(), buffered_size, &offset, in), 0);
    INClose(in);
  }
}

// A first pass stores the start of each line; then a fresh stream seeks to some of them and must
// go on reading there. Offsets refer to the uncompressed text, so the same test fits all four
// formats.
TEST_F(StreamTest, SeekToAStoredOffsetResumes) {
  Shell(std::string("cp ") + kLog + " log && gzip -c log > log.gz && bzip2 -c log > log.bz2"
        " && zip -q log.zip log");
  const int targets[] = {0, 1, 37, 2500, 9000};  // line numbers, the last beyond 2 MB
  for (const char* name : {"log", "log.gz", "log.bz2", "log.zip"}) {
    SCOPED_TRACE(name);
    std::vector<uint64_t> starts;
    std::vector<std::string> lines;
    INObj* in = Open(name);
    char line[8192];
    uint64_t offset = 0;
    while (INGetStr(line, sizeof line, &offset, in) > 0) {
      starts.push_back(offset);
      lines.push_back(line);
    }
    INClose(in);
    ASSERT_EQ(lines.size(), 10000u);
    for (int t : targets) {
      in = Open(name);
      ASSERT_TRUE(INSeek(in, starts[t]));
      uint64_t at = 0;
      INPtr(in, &at);
      EXPECT_EQ(at, starts[t]);
      // Seeking to the current position succeeds without moving.
      EXPECT_TRUE(INSeek(in, starts[t]));  // to where it stands
      ASSERT_GT(INGetStr(line, sizeof line, &offset, in), 0);
      EXPECT_EQ(offset, starts[t]);
      EXPECT_EQ(std::string(line), lines[t]);
      // The line just read lies behind the position now. The refused seek must leave the stream in
      // place, as the next line read shows.
      EXPECT_FALSE(INSeek(in, starts[t]));  // behind: never backward
      ASSERT_GT(INGetStr(line, sizeof line, &offset, in), 0);
      EXPECT_EQ(std::string(line), lines[t + 1]);
      INClose(in);
    }
    // Past the end: fails, and the stream is at its end.
    in = Open(name);
    // An offset of 4 GB, far beyond the data, which also needs more than 32 bits.
    EXPECT_FALSE(INSeek(in, 1ull << 32));
    EXPECT_EQ(INPtr(in, nullptr), nullptr);
    INClose(in);
    // To the very end: reached.
    in = Open(name);
    // The last line's start plus its length, newline included, is the size of the text. Reaching
    // the end is a success, unlike going past it.
    uint64_t end = starts.back() + lines.back().size();
    EXPECT_TRUE(INSeek(in, end));
    EXPECT_EQ(INPtr(in, nullptr), nullptr);
    INClose(in);
  }
}

// Size() is the size of the whole input and does not shrink as bytes are consumed.
TEST_F(StreamTest, ConsumeBoundsAndStat) {
  std::string text(100, 'm');
  INObj* in = INOpenMem(text.data(), text.size(), pool_);
  InInfo info{};
  ASSERT_TRUE(INStat(in, &info));
  EXPECT_EQ(info.Size(), 100u);
  INConsume(in, 30);
  ASSERT_TRUE(INStat(in, &info));
  EXPECT_EQ(info.Size(), 100u);
  EXPECT_EQ(INAvail(in), 70);
  // A length one above what is available is still accepted; the death test below shows where the
  // limit lies.
  INConsume(in, INAvail(in) + 1);  // one past: takes what is there
  EXPECT_EQ(INAvail(in), 0);
  EXPECT_EQ(INPtr(in, nullptr), nullptr);
  ASSERT_TRUE(INStat(in, &info));
  EXPECT_EQ(info.Size(), 100u);
  INClose(in);

  Shell(std::string("cp ") + kLog + " log && gzip -c log > log.gz");
  in = Open("log.gz");
  ASSERT_TRUE(INStat(in, &info));
  EXPECT_EQ(info.Size(), ReadFile(Path("log.gz")).size());  // the compressed size
  FileSpec spec;
  spec.SetPath(Path("log.gz").c_str());
  EXPECT_EQ(static_cast<time_t>(info.mod_time), spec.GetModDate());
  // Right after opening, at least IN_LOOKAHEAD bytes must be ready without anything having been
  // consumed.
  EXPECT_GE(INAvail(in), IN_LOOKAHEAD);
  INClose(in);

  const char* message = nullptr;
  spec.SetPath(Path("missing").c_str());
  // This variant also hands back the reason for the failure as text.
  EXPECT_EQ(INSpecOpenMsg(spec, pool_, &message), nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "No such file or directory");
}

// No fixture: a death test's child must leave no folder behind.
TEST(StreamDeathTest, ConsumeOutOfRangeStops) {
  void* pool = MPNew();
  std::string text = "abc";
  INObj* in = INOpenMem(text.data(), text.size(), pool);
  // The call dies in a child process, so the stream in this process is untouched and can still be
  // closed. The pattern is a regular expression, hence the escaped plus sign.
  EXPECT_DEATH(INConsume(in, 0), "len>0 && len<=in->buff_cnt\\+1");
  // With 3 bytes buffered the limit is 4, so 5 is the first length refused at the upper end.
  EXPECT_DEATH(INConsume(in, 5), "len>0 && len<=in->buff_cnt\\+1");
  INClose(in);
  MPDelete(pool);
}

// Many compressed files through one pool: the decoders' memory is recycled, so
// the pool grows by the streams' own records only, exactly as for plain files.
TEST_F(StreamTest, ManyCompressedFilesKeepThePoolFlat) {
  Shell(std::string("head -c 300000 ") + kLog + " > log && gzip -c log > log.gz && bzip2 -c log > log.bz2");
  const std::string plain = ReadFile(Path("log"));
  // The pool's size after each file, for plain, gzip and bzip2 in turn.
  uint32_t sizes[3][200];
  const char* names[3] = {"log", "log.gz", "log.bz2"};
  for (int kind = 0; kind < 3; ++kind) {
    // A pool for each kind, so that their growth can be compared.
    void* pool = MPNew();
    for (int i = 0; i < 200; ++i) {
      FileSpec spec;
      spec.SetPath(Path(names[kind]).c_str());
      INObj* in = INSpecOpen(spec, pool);
      ASSERT_NE(in, nullptr);
      // Every 50th file is compared byte by byte. The others seek to the end, which still takes
      // the decoder through all of its data.
      if (i % 50 == 0) EXPECT_TRUE(ReadRaw(in) == plain);
      else EXPECT_TRUE(INSeek(in, plain.size()));  // read every byte
      EXPECT_FALSE(INWasError(in));
      INClose(in);
      MPStats(pool, &sizes[kind][i], nullptr, nullptr);
    }
    MPDelete(pool);
  }
  // The decoders add the same few buffers once, then nothing per file.
  for (int kind = 1; kind < 3; ++kind) {
    SCOPED_TRACE(names[kind]);
    // The decoders may cost at most 256 bytes more than the plain files over the whole run.
    EXPECT_LE(sizes[kind][199], sizes[0][199] + 256);
    // The first ten files are left out as a warm-up; from then on the growth must equal that of
    // plain files exactly.
    EXPECT_EQ(sizes[kind][199] - sizes[kind][9], sizes[0][199] - sizes[0][9]);
  }
}

// Damaged compressed files end with a read error, never a crash; what came
// before a cut reads as the original text (a flipped byte may show as wrong
// bytes before the block's checksum catches it).
TEST_F(StreamTest, CorruptAndTruncatedInputIsAnError) {
  Shell(std::string("head -c 400000 ") + kLog + " > log && gzip -c log > log.gz && bzip2 -c log > log.bz2"
        " && zip -q log.zip log");
  const std::string plain = ReadFile(Path("log"));
  for (const char* name : {"log.gz", "log.bz2", "log.zip"}) {
    const std::string whole = ReadFile(Path(name));
    struct Damage {
      const char* what;
      std::string bytes;
    };
    std::string flipped = whole;
    // Flips four bits of the byte in the middle of the file and keeps its length.
    flipped[whole.size() / 2] ^= 0x55;
    std::vector<Damage> damages = {{"truncated", whole.substr(0, whole.size() / 2)},
                                   {"flipped", flipped},
                                   {"last byte cut", whole.substr(0, whole.size() - 1)}};
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(name) + " " + d.what);
      WriteFile(Path("bad"), d.bytes);
      // The capture has to start before the file is opened, or a message printed during opening
      // would escape it.
      testing::internal::CaptureStdout();  // a bzip2 block fails as it opens
      INObj* in = Open("bad");
      std::string got = in != nullptr ? ReadRaw(in) : "";
      std::string printed = testing::internal::GetCapturedStdout();
      if (INCompressed(in) == IN_PLAIN) {
        // A zip archive without its central directory is no archive: plain bytes.
        EXPECT_STREQ(name, "log.zip");
        EXPECT_TRUE(got == d.bytes);
      } else if (!INWasError(in)) {
        // Only damage the archive doesn't depend on (its last comment byte) may pass.
        EXPECT_STREQ(name, "log.zip");
        EXPECT_TRUE(got == plain);
      } else {
        EXPECT_TRUE(INWasError(in));
        EXPECT_NE(printed.find("Read error on input!"), std::string::npos);
        if (std::string(d.what) != "flipped") {
          // What was read must be a prefix of the original. The flipped case is left out because
          // wrong bytes may come before the error there.
          EXPECT_TRUE(plain.compare(0, got.size(), got) == 0);
        }
      }
      ASSERT_NE(in, nullptr);
      INClose(in);
    }
  }
  // Bytes after the last member that are no member are ignored, as zcat does.
  Shell("cp log.gz tail.gz && printf 'garbage after the end' >> tail.gz");
  INObj* in = Open("tail.gz");
  EXPECT_TRUE(ReadRaw(in) == plain);
  EXPECT_FALSE(INWasError(in));
  INClose(in);
}

// One gzip member of text, its header carrying the optional fields of
// `flags` (FEXTRA 4, FNAME 8, FCOMMENT 16, FHCRC 2), deflated raw.
std::string GzipMember(const std::string& text, uint8_t flags) {
  // Ten fixed bytes with the flags in the fourth. The optional fields must follow in the order
  // used below: extra, name, comment, header checksum.
  std::string out = {'\x1f', '\x8b', 8, static_cast<char>(flags), 1, 2, 3, 4, 0, 3};
  // The first two bytes give the length of the rest, 6: two for the name, two for a length and two
  // of data. The literal is split because "A" and "B" would otherwise be read as part of the hex
  // escape, and the count of 8 is needed because it contains NULs.
  if (flags & 4) out += std::string("\x06\x00" "AB\x02\x00xy", 8);  // one 2-byte subfield
  // The closing NUL is added by itself, as a string made from a literal stops before it.
  if (flags & 8) out += std::string("name.log") + '\0';
  if (flags & 16) out += std::string("a comment") + '\0';
  if (flags & 2) {
    // Covers all header bytes written so far, so it must come last. Only the low 16 bits are
    // stored, low byte first.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    out += static_cast<char>(crc & 0xFF);
    out += static_cast<char>((crc >> 8) & 0xFF);
  }
  z_stream z{};
  // Negative window bits select raw deflate without a zlib wrapper, as the gzip header and trailer
  // are written here.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Large enough for the worst case, so that one deflate call with Z_FINISH completes the stream.
  std::string body(compressBound(text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(body.data());
  z.avail_out = static_cast<uInt>(body.size());
  deflate(&z, Z_FINISH);
  // avail_out is the part left unused; cutting it off leaves just the compressed bytes.
  body.resize(body.size() - z.avail_out);
  deflateEnd(&z);
  out += body;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  // The trailer holds the checksum and then the length of the uncompressed text, four bytes each
  // with the low byte first: 0x11223344 is written as 44 33 22 11.
  for (uint32_t v : {static_cast<uint32_t>(crc), static_cast<uint32_t>(text.size())})
    for (int i = 0; i < 4; i++) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// The gzip reader takes every header field the format has, checks a
// member's header checksum, CRC-32 and length, and starts each member of a
// file afresh (its length is its own).
TEST_F(StreamTest, GzipHeaderFieldsAndMemberChecks) {
  const std::string text = ReadFile(kLog).substr(0, 200000);
  const std::string all = GzipMember(text, 4 | 8 | 16 | 2);
  // The last 8 bytes: the CRC-32 starts here and the length four bytes later.
  const size_t trailer = all.size() - 8;
  // Returns a copy with one bit changed. For the header checksum the place is 10 bytes after the
  // start of "a comment": 9 letters and the NUL come before it.
  auto damaged = [&](size_t at) {
    std::string bytes = all;
    bytes[at] ^= 0x01;
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
    std::string want;  // empty: a read error
  } cases[] = {
      {.name = "no fields", .bytes = GzipMember(text, 0), .want = text},
      {.name = "every field", .bytes = all, .want = text},
      {.name = "two members, fields in the second",
       .bytes = GzipMember("first\n", 8) + GzipMember(text, 4 | 16 | 2),
       .want = "first\n" + text},
      {.name = "header checksum wrong", .bytes = damaged(all.find("a comment") + 10), .want = ""},
      {.name = "CRC-32 wrong", .bytes = damaged(trailer), .want = ""},
      {.name = "length wrong", .bytes = damaged(trailer + 4), .want = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("case.gz"), c.bytes);
    testing::internal::CaptureStdout();
    INObj* in = Open("case.gz");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(INCompressed(in), IN_GZIP);
    const std::string got = ReadRaw(in);
    const std::string printed = testing::internal::GetCapturedStdout();
    // In the damaged cases only the error counts; the text may already have been handed out before
    // its trailer was checked.
    if (c.want.empty()) {
      EXPECT_TRUE(INWasError(in));
      EXPECT_NE(printed.find("Read error on input!"), std::string::npos);
    } else {
      EXPECT_FALSE(INWasError(in));
      EXPECT_TRUE(got == c.want);
    }
    INClose(in);
  }
}

// Four threads read at once, two for each format, each with a pool of its own that no other thread
// touches.
TEST_F(StreamTest, ThreadsReadWithTheirOwnPools) {
  Shell(std::string("cp ") + kLog + " log && gzip -c log > log.gz && bzip2 -c log > log.bz2");
  const std::string plain = ReadFile(kLog);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the array is read after the joins, so no lock is
  // needed.
  bool ok[4] = {};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; the things
    // captured by reference outlive the joins.
    threads.emplace_back([&, t] {
      void* pool = MPNew();
      bool all = true;
      for (int i = 0; i < 3; ++i) {
        FileSpec spec;
        spec.SetPath(Path(t % 2 ? "log.gz" : "log.bz2").c_str());
        INObj* in = INSpecOpen(spec, pool);
        std::string text;
        while (char* p = INPtr(in, nullptr)) {
          int n = INAvail(in);
          text.append(p, static_cast<size_t>(n));
          INConsume(in, n);
        }
        all = all && text == plain && !INWasError(in);
        INClose(in);
      }
      MPDelete(pool);
      ok[t] = all;
    });
  }
  for (auto& thread : threads) thread.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

TEST_F(StreamTest, AdaptersOnOpenFiles) {
  Shell("printf 'one\\n' | gzip -c > a.gz && printf 'two\\n' | gzip -c > b.gz"
        " && (printf 'head'; cat a.gz b.gz) > offset.gz");
  FILE* file = std::fopen(Path("offset.gz").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 4, SEEK_SET);  // a gzip stream from the file's current position
  // Writing is not supported: the call returns null and leaves the file usable for the next one.
  EXPECT_EQ(gzfopen(file, "wb", MPgzset(pool_)), nullptr);
  // Reading starts at the file's position, behind the four bytes of "head", and goes on over both
  // members.
  GzIn* gz = gzfopen(file, "rb", MPgzset(pool_));
  ASSERT_NE(gz, nullptr);
  char buffer[64];
  std::string out;
  int n;
  while ((n = gzfread(gz, buffer, 3)) > 0) out.append(buffer, static_cast<size_t>(n));
  // 0 means the end; an error would have left another value. Steps of 3 bytes end inside the
  // 4-byte members, so the reads have to cross from one to the next.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(out, "one\ntwo\n");
  EXPECT_EQ(gzfclose(gz), 0);

  Shell("printf 'heap\\n' | bzip2 -c > h.bz2");
  file = std::fopen(Path("h.bz2").c_str(), "rb");
  // A null pool makes the decoder take its memory from the system heap.
  BzIn* bz = BZ2_bzfopen(file, "rb", MPbzset(nullptr));  // the system heap
  ASSERT_NE(bz, nullptr);
  n = BZ2_bzfread(bz, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "heap\n");
  // A read after the last byte returns 0 again and not an error.
  EXPECT_EQ(BZ2_bzfread(bz, buffer, sizeof buffer), 0);
  EXPECT_EQ(BZ2_bzfclose(bz), 0);
}

}  // namespace
