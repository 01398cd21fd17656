/*
 * Tests item streams from end to end: records are packed into big-endian bytes with their texts
 * behind them, saved to a file, and merged back into a fresh or filled table. Build fills a Db
 * with sample records, the fixture's Write and Merge carry them through a file in a temporary
 * folder, and Balanced then recounts who holds each text. Streams of the older versions are
 * assembled byte by byte with Old and OldStream, since the writer produces only the current layout
 * here. Damaged input is made by editing the unzipped bytes of a good stream at known offsets.
 */
#include "database/itemstream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/coding.h"
#include "common/filespec.h"
#include "common/pool.h"
#include "common/text.h"
#include "database/datatable.h"
#include "database/merge.h"
#include "database/strtable.h"
#include "tests/limited_child.h"
#include "tests/pool_environment.h"
#include "tests/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies four bytes in native order, so the offset needs no alignment. It lets a test look at a
// field by its place in the record, counted from the record's start and not from the start of the
// stored bytes.
uint32_t Word(const void* e, int offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(e) + offset, 4);
  return v;
}
void SetWord(void* e, int offset, uint32_t v) {
  std::memcpy(static_cast<uint8_t*>(e) + offset, &v, 4);
}

using qel_test::Gunzip;
using qel_test::WriteFile;

// A string table and a data table in a pool of their own.
struct Db {
  // The pool has to stay the first member: members are built in the order declared, and both
  // tables are built from it. The destructor's body runs before the members' own destructors, so
  // the pool is deleted first.
  void* pool = MPNew();
  StringTable st{pool};
  DataTable table{pool, st};
  ~Db() { MPDelete(pool); }

  // The extra Ref stands for the record field that will store the returned id. Use each result for
  // exactly one field or path step, or Balanced will find the count and the holders apart.
  STID Text(const char* text) {
    const STID id = st.Insert(text);
    st.Ref(id);
    return id;
  }
  // The name is inserted without a Ref, unlike in Text, because the reference for a key belongs to
  // table.Insert; adding one here would make Balanced fail. The type goes in the low byte of the
  // key argument and the flags in the byte above it.
  AnyEntry* Make(int set, int type, const char* name, uint8_t flags = 0) {
    const STID id = st.Insert(name);
    return table.Insert(set, type | flags << 8, id);
  }
  AnyEntry* MakeNumber(int set, int type, uint32_t number) {
    return table.Insert(set, type | FLAG_NUMBER << 8, number);
  }
};

// A sample of every kind of text a record can carry.
void Build(Db& db) {
  AnyEntry* r = db.Make(1, kRequest, "/index.html");
  r->file.hits.hits = 5;
  r->file.hits.bytes = {0, 12345};
  r->file.ext = db.Text("html");
  r = db.Make(1, kRequest, "/a.html");
  r->file.hits.hits = 2;
  r->file.ext = db.Text("html");
  r->file.alias = db.Text("/index.html");
  r = db.Make(1, kRequest, "/b.html");
  r->file.hits.hits = 1;
  r = db.MakeNumber(1, kHost, 0x01020304);
  r->host.hits.hits = 3;
  r->host.domain = db.Text("example.com");
  r = db.MakeNumber(1, kHost, 0x05060708);
  // With this flag the domain below is a plain number. Code that took it for a text id would count
  // a holder for id 77, and Balanced would report it.
  r->host.host_flags = HOST_PROXY_MEMBER;
  r->host.domain = 77;  // a numeric cluster member's domain is a number
  r = db.Make(1, kAgent, "Mozilla/5.0 (X11)");
  r->agent.browser = db.Text("Firefox 1");
  r->agent.platform = db.Text("Linux");
  r = db.Make(1, kBrowser, "Firefox 1");
  r->browser.robot = db.Text("(None)");
  r = db.Make(1, kReferrer, "http://r.example/x");
  r->refer.ref_domain = db.Text("r.example");
  r->refer.local_page = db.Text("/index.html");
  r->refer.urls.top[0] = {db.Text("http://r.example/x?q=1"), 4};
  r->refer.urls.top[1] = {db.Text("http://r.example/x?q=2"), 1};
  r = db.Make(1, kSearchEngine, "Search One");
  for (int i = 0; i < 3; ++i) r->refdomain.pages.top[i] = {db.Text(("/p" + std::to_string(i)).c_str()), 9u - i};
  r = db.Make(1, kSecondLevelDomain, "example.com");
  r->sld.tld = db.Text("com");
  // A visit of five steps: three, the skipped mark, the exit.
  {
    // The name of a Path is a list of base-128 text ids parted by commas. The null step adds its
    // comma and no id, so the result reads id,id,id,,id. Text takes a reference for each step,
    // which Balanced counts as held by the list.
    std::string list;
    const char* steps[] = {"/index.html", "/a.html", "/b.html", nullptr, "/c.html"};
    for (const char* s : steps) {
      if (!list.empty() || s != steps[0]) list += ',';
      if (!s) continue;
      char code[8];
      PrintBase128(code, db.Text(s));
      list += code;
    }
    r = db.Make(1, kPath, list.c_str());
    r->count.count = 2;
  }
  {
    // A record with two keys is inserted through its whole header, as Make has room for one name
    // only. Both keys go in without a Ref, as in Make.
    Data2Header key{};
    key.set = 1;
    key.type = 27;
    key.flags = FLAG_KEY2;
    key.name = db.st.Insert("Search One");
    key.key2 = db.st.Insert("cheap flights");
    r = db.table.Insert(&key);
    r->pair.count = 3;
  }
  r = db.MakeNumber(0, kSubReport, 1);
  r->set.site_name = db.Text("Main");
  r->set.site_url = db.Text("http://main.example/");
  r->set.visits = 4;
  r = db.MakeNumber(1, kLogFile, 1);
  r->log.folder1 = db.Text("/var/log/");
  r->log.file_name = db.Text("access.log");
  r->log.lines = 100;
  r = db.MakeNumber(0, kReport, 1);
  r->report.msg_valid = 1;
  r->report.download_msg = db.Text("Downloaded 1 log");
  r = db.MakeNumber(1, kDNSTranslation, 0x01020304);
  r->dns.host_name = db.Text("host.example.com");
  r = db.MakeNumber(1, kParseError, 17);
  r->parse_error.text = db.Text("a line that did not parse");
  r = db.MakeNumber(1, kYear, 2024);
  r->date.hits.bytes = {1, 5};
  r = db.MakeNumber(1, kLogHeader, 1);
  r->log_head.head_count = 3;
  // Copies the three characters without a NUL; head_count gives the length.
  std::memcpy(r->log_head.head, "#V\n", 3);
  r = db.Make(1, kCode, "200");
  r->hitsonly.hits.hits = 9;
}

// A Path name with each listed request id replaced by its text.
std::string Spelled(const StringTable& st, STID list) {
  // Comparing ids between two tables would prove nothing, since each string table hands out its
  // own. Commas are copied as they stand, so a skipped step still shows as two in a row.
  std::string out;
  for (const char* p = st.Get(list); *p;) {
    const char* end = nullptr;
    const uint32_t id = *p == ',' ? 0 : ParseBase128(p, &end);
    // At a comma nothing was parsed and end is still null. When ParseBase128 consumes nothing, the
    // character is stepped over, so that the loop moves on in either case.
    if (*p == ',' || end == p) {
      if (*p == ',') out += ',';
      ++p;
      continue;
    }
    out += st.Get(id);
    p = end;
  }
  return out;
}

// True when every live text is held exactly as often as its count says.
::testing::AssertionResult Balanced(Db& db) {
  // Counts the holders first, from names, second keys, text fields and the steps inside Path
  // names, then compares them with the string table in both directions: a live text with a wrong
  // count, and a held id that is not live.
  std::map<STID, int> holders;
  auto hold = [&](uint32_t id) {
    if (id) ++holders[id];
  };
  for (long id = db.table.First(); id; id = db.table.Next(id)) {
    const AnyEntry* e = db.table.Get(id);
    if (DTNameIsString(&e->h)) hold(e->h.name);
    if (DTKey2IsString(&e->h)) hold(e->h2.key2);
    // The callback is a plain function pointer and can't capture, so the map travels through the
    // void pointer.
    DTEachFieldString(e, true, [](uint32_t s, void* arg) {
      if (s) ++(*static_cast<std::map<STID, int>*>(arg))[s];
    }, &holders);
    if (e->h.type == kPath) {
      const std::string list = db.st.Get(e->h.name);
      for (const char* p = list.c_str(); *p;) {
        const char* end = nullptr;
        const uint32_t s = ParseBase128(p, &end);
        if (end == p) {
          ++p;
          continue;
        }
        hold(s);
        p = end;
      }
    }
  }
  for (STID id = db.st.First(); id; id = db.st.Next(id)) {
    // The count of a text stands one above its holders: after a single call of Text it is 2, which
    // gives one holder here.
    const int refs = db.st.GetRef(id) - 1;
    // The lookup creates a zero for a text nobody holds, so such a text passes only if its count
    // leaves nothing over.
    if (refs != holders[id])
      return ::testing::AssertionFailure()
             << "'" << db.st.Get(id) << "' counts " << refs << " holders " << holders[id];
    // Removing each checked id leaves just those that records hold although the string table no
    // longer has them.
    holders.erase(id);
  }
  for (auto& [id, n] : holders)
    if (n) return ::testing::AssertionFailure() << "id " << id << " held but not live";
  return ::testing::AssertionSuccess();
}

// Gives each test a temporary folder of its own, so files with the same name in different tests
// can't meet.
class ItemStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/itemstream_testXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  bool Write(Db& db, const std::string& path) {
    FileSpec f;
    f.SetPath(path.c_str());
    return DataWriteAll(f, db.pool, &db.table, &db.st, 0, nullptr);
  }
  // The reader reports trouble on standard output, so the text is captured and handed back on
  // request. Googletest allows one capture at a time: don't call this between CaptureStdout and
  // GetCapturedStdout. The result is false when the file can't be opened or its header is invalid;
  // damage further on gives a message and still returns true.
  bool Merge(Db& db, const std::string& path, std::string* out = nullptr) {
    FileSpec f;
    f.SetPath(path.c_str());
    ::testing::internal::CaptureStdout();
    const bool ok = DataMerge(f, &db.table, &db.st, 0);
    const std::string text = ::testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return ok;
  }
  std::string dir_;
};

TEST_F(ItemStreamTest, RequestPacksFixedPartThenNameThenExtension) {
  Db db;
  AnyEntry* r = db.Make(1, kRequest, "/index.html");
  r->file.ext = db.Text("html");
  r->file.hits.hits = 0x01020304;
  uint8_t buffer[kISRecordRoom];
  const int len = DataPack(&db.st, r, 0, buffer, sizeof buffer);
  // The record takes 184 bytes in memory, of which the first 4 are not stored. Then come 11
  // characters and a NUL for the name, and 4 and a NUL for the extension: 180 + 12 + 5 = 197.
  ASSERT_EQ(len, 180 + 12 + 5);
  EXPECT_EQ(DecodeFixed16BE(buffer + ISFieldAt(offsetof(DataHeader, set))), 1);
  EXPECT_EQ(buffer[ISFieldAt(offsetof(DataHeader, type))], kRequest);
  // The name's text comes first; the hits are big-endian; the extension's
  // text lies just behind the name's NUL; no alias.
  EXPECT_EQ(DecodeFixed32BE(buffer + ISFieldAt(offsetof(DataHeader, name))), 1u);
  EXPECT_EQ(DecodeFixed32BE(buffer + ISFieldAt(offsetof(FileEntry, hits))), 0x01020304u);
  // Text positions count from 1 at the end of the fixed part, which leaves 0 free to mean no text.
  // The name fills positions 1 to 12, so the extension starts at 13.
  EXPECT_EQ(DecodeFixed32BE(buffer + ISFieldAt(offsetof(FileEntry, ext))), 13u);
  EXPECT_EQ(DecodeFixed32BE(buffer + ISFieldAt(offsetof(FileEntry, alias))), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 180), "/index.html");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 192), "html");

  // Unpacked, it takes exactly those bytes and gets its texts back.
  ISHeader header;
  uint8_t head[kISHeaderSize];
  DataWriteHdr(head);
  ASSERT_TRUE(DataReadHdr(head, sizeof head, &header));
  // A string table without these texts shows that they come from the buffer and not from ids that
  // happen to match.
  Db other;
  FullEntry e;
  const char* error = nullptr;
  ASSERT_EQ(DataUnpack(&other.st, buffer, len, &e, &header, &error), len);
  EXPECT_STREQ(other.st.Get(e.e.h.name), "/index.html");
  EXPECT_STREQ(other.st.Get(e.e.file.ext), "html");
  EXPECT_EQ(e.e.file.hits.hits, 0x01020304u);
}

TEST_F(ItemStreamTest, RecordWithoutTextsIsItsFixedPartOnly) {
  Db db;
  AnyEntry* r = db.MakeNumber(1, kYear, 2024);
  r->date.visits = 7;
  AnyEntry* s = db.MakeNumber(0, kSubReport, 3);  // texts all empty
  uint8_t buffer[kISRecordRoom];
  ISHeader header;
  uint8_t head[kISHeaderSize];
  DataWriteHdr(head);
  ASSERT_TRUE(DataReadHdr(head, sizeof head, &header));
  for (const AnyEntry* rec : {r, s}) {
    const int len = DataPack(&db.st, rec, 0, buffer, sizeof buffer);
    EXPECT_EQ(len, DTItemSize(&rec->h) - static_cast<int>(kISFixedSkip));
    FullEntry e;
    const char* error = nullptr;
    EXPECT_EQ(DataUnpack(&db.st, buffer, len, &e, &header, &error), len);
    // The leading bytes are not part of the stream, so both sides are compared from kISFixedSkip
    // on.
    EXPECT_EQ(std::memcmp(e.bytes + kISFixedSkip, reinterpret_cast<const uint8_t*>(rec) + kISFixedSkip, len), 0);
  }
}

TEST_F(ItemStreamTest, HeaderLayout) {
  uint8_t head[kISHeaderSize];
  DataWriteHdr(head);
  EXPECT_EQ(std::memcmp(head + kISMagicAt, "ISTM", 4), 0);
  EXPECT_EQ(DecodeFixed32BE(head + kISVersionAt), 0x00010003u);
  EXPECT_EQ(DecodeFixed16BE(head + kISTypesAt), 112);
  EXPECT_EQ(DecodeFixed16BE(head + kISSizesAt + 2 * kRequest), 184);
  EXPECT_EQ(DecodeFixed16BE(head + kISSizesAt + 2 * kLogHeader), 2068);
  // Magic, version and type count take 4 + 4 + 2 bytes, then each type has a 2-byte size, and 2
  // bytes close the header: 10 + 2 * 112 + 2 = 236. With the 72 types of the old versions it is 10
  // + 2 * 72 + 2 = 156.
  EXPECT_EQ(kISHeaderSize, 236);
  EXPECT_EQ(kISOldHeaderSize, 156);
}

TEST_F(ItemStreamTest, LongTextsAreClippedAndAFullBufferLosesThem) {
  uint8_t buffer[64];
  int used = 20;
  ::testing::internal::CaptureStdout();
  // The text area starts at 16 and 20 bytes are used, so the position is 20 - 16 + 1 = 5. Ten
  // bytes are left up to the limit of 30, enough for nine characters and the NUL, while the whole
  // text needs 17; hence the 17/10 in the message.
  const uint32_t pos = DataPutString(buffer, &used, 30, 16, "0123456789abcdef");
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(used, 30);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer) + 20, "012345678");
  // Now used equals the limit and not even a NUL fits, so the text is dropped and its field gets
  // 0, the same as no text.
  EXPECT_EQ(DataPutString(buffer, &used, 30, 16, "x"), 0u);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("DataPutString: String too long, clipped (17/10)!"), std::string::npos);
  EXPECT_NE(out.find("DataPutString: buffer full, string lost!"), std::string::npos);

  // The text limit holds even where the room is larger.
  Db db;
  AnyEntry* r = db.Make(1, kCode, std::string(20000, 'z').c_str());
  std::vector<uint8_t> big(kISRecordRoom);
  ::testing::internal::CaptureStdout();
  const int len = DataPack(&db.st, r, 0, big.data(), kISRecordRoom);
  ::testing::internal::GetCapturedStdout();
  // 32 bytes of fixed part, then the clipped text and its NUL.
  EXPECT_EQ(len, 32 + kISMaxText + 1);
}

TEST_F(ItemStreamTest, RoundTripGivesTheSameStreamAndBalancedReferences) {
  Db a;
  Build(a);
  ASSERT_TRUE(Balanced(a));
  ASSERT_TRUE(Write(a, Path("one.is")));
  // The save goes through a .tmp file beside the target, which must be gone once it has succeeded.
  EXPECT_FALSE(access(Path("one.is.tmp").c_str(), F_OK) == 0);
  Db b;
  ASSERT_TRUE(Merge(b, Path("one.is")));
  EXPECT_EQ(b.table.Count(), a.table.Count());
  EXPECT_TRUE(Balanced(b));
  ASSERT_TRUE(Write(b, Path("two.is")));
  // The unzipped contents are compared, so the test doesn't depend on how the bytes were packed by
  // gzip.
  const Bytes one = Gunzip(Path("one.is")), two = Gunzip(Path("two.is"));
  // Guards the comparison below, which two streams with nothing but a header would also pass.
  ASSERT_GT(one.size(), static_cast<size_t>(kISHeaderSize));
  EXPECT_EQ(one, two);

  // Every record is back under the same key texts.
  AnyEntry* r = b.table.Find(1, kRequest, b.st.Find("/a.html"));
  ASSERT_TRUE(r);
  EXPECT_STREQ(b.st.Get(r->file.alias), "/index.html");
  EXPECT_EQ(r->file.hits.hits, 2u);
  // The lookup needs the same flags as the insert: without FLAG_NUMBER the name would stand for a
  // text id.
  r = b.table.Find(1, kHost | FLAG_NUMBER << 8, 0x05060708);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->host.domain, 77u);
  r = b.table.Find(0, kReport | FLAG_NUMBER << 8, 1);
  ASSERT_TRUE(r);
  EXPECT_STREQ(b.st.Get(r->report.download_msg), "Downloaded 1 log");
  // Without this flag the check inside the loop would pass unseen if no Path had been merged.
  bool path_seen = false;
  for (DataHeader* h = b.table.DTSortType(kPath, nullptr); h; h = b.table.ListNext(h)) {
    path_seen = true;
    EXPECT_EQ(Spelled(b.st, h->name), "/index.html,/a.html,/b.html,,/c.html");
  }
  EXPECT_TRUE(path_seen);
}

TEST_F(ItemStreamTest, ClearedFlagsAreLeftOutOfTheCopies) {
  Db a;
  AnyEntry* r = a.MakeNumber(1, kYear, 2024);
  uint8_t buffer[kISRecordRoom];
  r->h.flags |= 0x40;
  // The third argument names the flag bits to clear. They are cleared in the packed copy only, and
  // the record in the table keeps its 0x40. Flags lie at byte 7 in memory, so at byte 3 once the
  // first 4 are skipped.
  DataPack(&a.st, r, 0x40, buffer, sizeof buffer);
  EXPECT_EQ(buffer[3], FLAG_NUMBER);
  EXPECT_EQ(r->h.flags, FLAG_NUMBER | 0x40);
}

TEST_F(ItemStreamTest, MergingIntoAFilledTableAddsAsEntrySum) {
  Db a, b, expect;
  Build(a);
  Build(b);
  Build(expect);  // same texts in the same order: the same ids in all three
  ASSERT_TRUE(Write(a, Path("a.is")));
  ASSERT_TRUE(Merge(b, Path("a.is")));
  // Every record merged in finds its key already there, so the count must not grow.
  EXPECT_EQ(b.table.Count(), a.table.Count());
  EXPECT_TRUE(Balanced(b));
  for (long id = expect.table.First(); id; id = expect.table.Next(id)) {
    FullEntry x, y;
    const AnyEntry* e = expect.table.Get(id);
    const int size = DTItemSize(&e->h);
    std::memcpy(x.bytes, e, size);
    // The same id is used in both tables, which holds because Build ran in the same order on each.
    // EntrySum then adds this copy into x, and x is what the merged record must equal.
    std::memcpy(y.bytes, a.table.Get(id), size);
    EntrySum(&x.e, &y.e, 0, nullptr);
    AnyEntry* got = b.table.Find(e->h.set, e->h.type | e->h.flags << 8, e->h.name);
    if (!got) {  // a record with a second key
      // Find takes a single name, so a record with two keys is searched for by its bytes. The 12
      // from offset 4 cover set, type, flags, name and second key.
      for (long g = b.table.First(); g; g = b.table.Next(g))
        if (std::memcmp(reinterpret_cast<uint8_t*>(b.table.Get(g)) + 4, x.bytes + 4, 12) == 0)
          got = b.table.Get(g);
    }
    ASSERT_TRUE(got) << DTTypeName(e->h.type);
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(got) + 4, x.bytes + 4, size - 4), 0)
        << DTTypeName(e->h.type);
  }
  // Twice into one table doubles what EntrySum adds.
  Db c;
  ASSERT_TRUE(Merge(c, Path("a.is")));
  ASSERT_TRUE(Merge(c, Path("a.is")));
  EXPECT_TRUE(Balanced(c));
  // Each merge adds the sample's 5 hits, so two give 10; likewise 9 becomes 18 below, the path's 2
  // becomes 4 and the pair's 3 becomes 6. For the path this also needs both merges to arrive at
  // the same list of ids, or there would be two records of 2.
  EXPECT_EQ(c.table.Find(1, kRequest, c.st.Find("/index.html"))->file.hits.hits, 10u);
  EXPECT_EQ(c.table.Find(1, kCode, c.st.Find("200"))->hitsonly.hits.hits, 18u);
  for (DataHeader* h = c.table.DTSortType(kPath, nullptr); h; h = c.table.ListNext(h))
    EXPECT_EQ(reinterpret_cast<AnyEntry*>(h)->count.count, 4u);
  for (DataHeader* h = c.table.DTSortType(27, nullptr); h; h = c.table.ListNext(h))
    EXPECT_EQ(reinterpret_cast<AnyEntry*>(h)->pair.count, 6u);
}

// Writing and reading with the same code could hide a mistake made in both. Here a separate Python
// script reads the file, and its output must match line by line what is built from the table:
// type, set and flags, then the name, then the second key and the texts that aren't empty, each
// behind a bar.
TEST_F(ItemStreamTest, IndependentReaderAgrees) {
  Db a;
  Build(a);
  ASSERT_TRUE(Write(a, Path("a.is")));
  std::string expected;
  for (long id = a.table.First(); id; id = a.table.Next(id)) {
    const AnyEntry* e = a.table.Get(id);
    char line[64];
    snprintf(line, sizeof line, "%d %d %d ", e->h.type, e->h.set, e->h.flags);
    expected += line;
    if (DTNameIsString(&e->h)) {
      if (e->h.type == kPath) {
        expected += Spelled(a.st, e->h.name);
      } else {
        expected += a.st.Get(e->h.name);
      }
    } else {
      expected += "#" + std::to_string(e->h.name);
    }
    if (DTKey2IsString(&e->h)) expected += std::string("|") + a.st.Get(e->h2.key2);
    // Carries both the output and the string table through the callback's one pointer.
    std::pair<std::string*, StringTable*> into(&expected, &a.st);
    DTEachFieldString(e, false, [](uint32_t s, void* arg) {
      auto* p = static_cast<std::pair<std::string*, StringTable*>*>(arg);
      if (s) *p->first += std::string("|") + p->second->Get(s);
    }, &into);
    expected += "\n";
  }
  const std::string cmd = std::string("/usr/bin/python3 " QEL_TEST_DIR "/database/itemstream_reader.py ") +
                          Path("a.is") + " > " + Path("py.txt");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  FILE* f = fopen(Path("py.txt").c_str(), "r");
  ASSERT_TRUE(f);
  std::string got;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
  fclose(f);
  EXPECT_EQ(got, expected);
}

// --- Old versions ---

// A record of an old stream: the fixed part from a native image of the new
// layout (renumbered to the old type), then the texts at the given fields.
struct OldRecord {
  // Starts as all zeros, so a field that a test doesn't set is stored as 0.
  FullEntry e{};
  int stored;
  // Offsets count from the start of the record in memory, with the 4 unstored bytes included. The
  // order here is the order of the texts in the stream and needn't follow that of the fields.
  std::vector<std::pair<int, std::string>> texts;  // offset, text
};

// Takes the records by value, as it changes their types, positions and byte order. The type of
// each record must be in sizes, or at() throws; types without an entry there get 16 in the header.
Bytes OldStream(uint32_t version, std::vector<OldRecord> records, const std::map<int, int>& sizes) {
  Bytes out;
  PutFixed32BE(&out, kISMagic);
  PutFixed32BE(&out, version);
  PutFixed16BE(&out, OLD_NUM_TYPES);
  for (int t = 0; t < OLD_NUM_TYPES; ++t) PutFixed16BE(&out, sizes.count(t) ? sizes.at(t) : 16);
  PutFixed16BE(&out, 0);
  for (OldRecord& r : records) {
    const int old_type = r.e.e.h.type;
    r.e.e.h.type = static_cast<uint8_t>(r.stored);  // the new type, for the byte order
    std::string area;
    for (auto& [offset, text] : r.texts) {
      // Positions start at 1: with "/old.html" first, taking 10 bytes with its NUL, the next text
      // gets 11. They have to be set before the flip, so that they are turned to big-endian with
      // the other fields.
      SetWord(r.e.bytes, offset, static_cast<uint32_t>(area.size() + 1));
      area += text;
      area += '\0';
    }
    DTFlipRecord(&r.e);
    // The flip is done by type and knows the new numbers, but the stream must carry the old one,
    // so it is put back afterwards.
    r.e.e.h.type = static_cast<uint8_t>(old_type);
    const int fixed = sizes.at(old_type) - static_cast<int>(kISFixedSkip);
    out.insert(out.end(), r.e.bytes + kISFixedSkip, r.e.bytes + kISFixedSkip + fixed);
    out.insert(out.end(), area.begin(), area.end());
  }
  return out;
}

// For a record named by a text, pass 0 as the name and list the text at offset 8; OldStream then
// stores its position there.
OldRecord Old(int old_type, int new_type, int set, uint8_t flags, uint32_t name) {
  OldRecord r;
  r.e.e.h.type = static_cast<uint8_t>(old_type);
  r.e.e.h.set = static_cast<uint16_t>(set);
  r.e.e.h.flags = flags;
  r.e.e.h.name = name;
  r.stored = new_type;
  return r;
}

TEST_F(ItemStreamTest, OldStreamsAreConverted) {
  const std::map<int, int> sizes = {{1, 184}, {5, 104}, {20, 16}, {25, 168}, {32, 20},
                                    {52, 84}, {67, 72}, {68, 360}};
  for (uint32_t version : {kISVersion11, kISVersion12}) {
    SCOPED_TRACE(version);
    const bool v12 = version == kISVersion12;
    std::vector<OldRecord> recs;
    OldRecord r = Old(1, 1, 1, 0, 0);
    // The text at offset 164 has no place in the new record. The checks below want visits at 0 and
    // the text absent from the string table.
    r.texts = {{8, "/old.html"}, {160, "html"}, {164, "thrown away"}};
    // In 1.2 this word is an alias. In 1.1 it is given a value that is no text position, and the
    // alias must still come out as 0.
    if (v12) r.texts.push_back({172, "/alias.html"}); else SetWord(r.e.bytes, 172, 0x12345678);
    r.e.e.file.hits.hits = 3;
    recs.push_back(r);
    r = Old(20, 20, 1, 0, 0);  // a Path: dropped from 1.1
    r.texts = {{8, "/old.html,/alias.html"}};
    recs.push_back(r);
    r = Old(5, 5, 1, 0, 0);
    r.texts = {{8, "Safari 412.2"}};
    if (v12) r.texts.push_back({100, "(None)"});
    recs.push_back(r);
    r = Old(25, 25, 1, 0, 0);
    r.texts = {{8, "/old.html"}};
    // Each word holds its own offset, so the checks below show where it went. Words up to 76 stay
    // in place, 80 is a new word set to 0, and the old 80 moves to 84, and so on up to the last,
    // from 164 to 168.
    for (int off = 28; off < 168; off += 4) SetWord(r.e.bytes, off, static_cast<uint32_t>(off));
    recs.push_back(r);
    recs.push_back(Old(32, 44, 1, FLAG_NUMBER, 5));
    r = Old(68, 102, 1, FLAG_NUMBER, 1);
    r.texts = {{60, "access.log"}, {52, "/var/log/"}};
    // The three words are the old file size, modification time and resume position. In the new
    // record size and resume position have a high part too, which must be 0.
    SetWord(r.e.bytes, 40, 11);
    SetWord(r.e.bytes, 44, 22);
    SetWord(r.e.bytes, 48, 33);
    recs.push_back(r);
    r = Old(67, 101, 0, FLAG_NUMBER, 1);
    r.texts = {{12, "Main"}};
    recs.push_back(r);
    r = Old(52, 86, 1, FLAG_NUMBER, 2024);
    r.e.e.date.hits.bytes = {0, 1000};
    recs.push_back(r);
    WriteFile(Path("old.is"), OldStream(version, recs, sizes));

    Db db;
    ASSERT_TRUE(Merge(db, Path("old.is")));
    EXPECT_TRUE(Balanced(db));
    AnyEntry* e = db.table.Find(1, kRequest, db.st.Find("/old.html"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->file.hits.hits, 3u);
    EXPECT_STREQ(db.st.Get(e->file.ext), "html");
    EXPECT_EQ(e->file.visits, 0u);
    EXPECT_EQ(db.st.Find("thrown away"), 0u);
    if (v12) EXPECT_STREQ(db.st.Get(e->file.alias), "/alias.html"); else EXPECT_EQ(e->file.alias, 0u);
    EXPECT_EQ(db.table.DTSortType(kPath, nullptr) != nullptr, v12);
    e = db.table.Find(1, kBrowser, db.st.Find("Safari 2.x"));
    ASSERT_TRUE(e);
    // The name was rewritten during the merge, and the text it came with must not linger without a
    // holder.
    EXPECT_EQ(db.st.Find("Safari 412.2"), 0u);
    if (v12) EXPECT_STREQ(db.st.Get(e->browser.robot), "(None)"); else EXPECT_EQ(e->browser.robot, 0u);
    e = db.table.Find(1, kRequestHistory, db.st.Find("/old.html"));
    ASSERT_TRUE(e);
    EXPECT_EQ(Word(e, 76), 76u);
    EXPECT_EQ(Word(e, 80), 0u);
    EXPECT_EQ(Word(e, 84), 80u);
    EXPECT_EQ(Word(e, 168), 164u);
    EXPECT_TRUE(db.table.Find(1, kHighMemoryOne | FLAG_NUMBER << 8, 5));
    e = db.table.Find(1, kLogFile | FLAG_NUMBER << 8, 1);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->log.size_hi, 0);
    EXPECT_EQ(e->log.size_lo, 11u);
    EXPECT_EQ(e->log.mod_time, 22u);
    EXPECT_EQ(e->log.resume_lo, 33u);
    EXPECT_EQ(e->log.resume_hi, 0u);
    EXPECT_EQ(e->log.stream_kind, 1);
    EXPECT_STREQ(db.st.Get(e->log.file_name), "access.log");
    e = db.table.Find(0, kSubReport | FLAG_NUMBER << 8, 1);
    ASSERT_TRUE(e);
    // The stored sub-report has no visit bytes. The 1000 comes from the Year record of set 1,
    // which follows it in the stream.
    EXPECT_EQ(e->set.visit_bytes.lo, 1000u);
    EXPECT_STREQ(db.st.Get(e->set.site_name), "Main");
  }
}

TEST_F(ItemStreamTest, FixBrowserNames) {
  // The pairs sit at the edges: 400 gives 2.x and 399.1 still 1.x, 85 gives 1.x and 84 gives 0.x.
  // Case is ignored, while a single digit or a letter after the space leaves the name as it is.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Safari 412", "Safari 2.x"}, {"safari 400", "Safari 2.x"}, {"Safari 85", "Safari 1.x"},
      {"Safari 399.1", "Safari 1.x"}, {"Safari 84", "Safari 0.x"}, {"Safari 4", "Safari 4"},
      {"Safari x1", "Safari x1"}, {"Firefox 12", "Firefox 12"}};
  for (auto [before, after] : cases) {
    Db db;
    STID id = db.Text(before);
    FixBrowser(&db.st, &id);
    EXPECT_STREQ(db.st.Get(id), after) << before;
    // 2 means one holder. FixBrowser has to move the caller's reference from the old text to the
    // new one, and leave it alone if the name doesn't change.
    EXPECT_EQ(db.st.GetRef(id), 2) << before;
    if (std::strcmp(before, after) != 0) {
      EXPECT_EQ(db.st.Find(before), 0u) << before;
    }
  }
}

// --- Bad files ---

TEST_F(ItemStreamTest, InvalidHeadersMergeNothing) {
  uint8_t good[kISHeaderSize];
  DataWriteHdr(good);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
  };
  // The number of types must fit the version: 72 is refused for 1.3 and 112 for 1.1, though each
  // is right for the other.
  const std::vector<Case> cases = {
      {"magic", [](Bytes& b) { b[kISMagicAt] = 'X'; }},
      {"1.3 with 72 types", [](Bytes& b) { EncodeFixed16BE(b.data() + kISTypesAt, 72); }},
      {"1.1 with 112 types", [](Bytes& b) { EncodeFixed32BE(b.data() + kISVersionAt, kISVersion11); }},
      {"unknown version", [](Bytes& b) { EncodeFixed32BE(b.data() + kISVersionAt, 0x00010004); }},
      {"short", [](Bytes& b) { b.resize(100); }},
      {"empty", [](Bytes& b) { b.clear(); }},
  };
  for (const Case& c : cases) {
    Bytes b(good, good + sizeof good);
    c.change(b);
    WriteFile(Path("bad.is"), b);
    Db db;
    std::string out;
    EXPECT_FALSE(Merge(db, Path("bad.is"), &out)) << c.what;
    EXPECT_NE(out.find("Invalid item stream file header!"), std::string::npos) << c.what;
    EXPECT_EQ(db.table.Count(), 0) << c.what;
  }
  Db db;
  std::string out;
  EXPECT_FALSE(Merge(db, Path("missing.is"), &out));
  EXPECT_NE(out.find("Unable to open '"), std::string::npos);
}

TEST_F(ItemStreamTest, DamagedStreamsStopWithAMessage) {
  Db a;
  Build(a);
  ASSERT_TRUE(Write(a, Path("a.is")));
  const Bytes sound = Gunzip(Path("a.is"));
  const size_t first = kISHeaderSize;  // the first record: /index.html
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    const char* message;
    int records;  // merged before the damage
  };
  // Within a stored record the type is at byte 2, the flags at 3 and the name's position at 4 to
  // 7. For the sizes, the high byte of 184 (0x00B8) is changed: 0x40B8 is 16568, and 0xFFB8 is -72
  // as a signed number. The position 0x7001 is 28673, still below the 30720 from which a position
  // reads as an error text, so it counts as misplaced.
  const std::vector<Case> cases = {
      {"cut inside the fixed part", [&](Bytes& b) { b.resize(first + 100); },
       "the stream ends inside a record", 0},
      {"cut inside the texts", [&](Bytes& b) { b.resize(first + 185); }, "unterminated", 0},
      {"type 0", [&](Bytes& b) { b[first + 2] = 0; }, "type out of range", 0},
      {"type 200", [&](Bytes& b) { b[first + 2] = 200; }, "type out of range", 0},
      {"filler type", [&](Bytes& b) { b[first + 2] = 83; }, "unused type", 0},
      {"second key on a request", [&](Bytes& b) { b[first + 3] |= FLAG_KEY2; }, "second key", 0},
      {"accumulation flag", [&](Bytes& b) { b[first + 3] |= FLAG_ACCUM; }, "accumulation", 0},
      {"stored size too large", [&](Bytes& b) { b[10 + 2 * kRequest] = 0x40; }, "size out of range", 0},
      {"negative stored size", [&](Bytes& b) { b[10 + 2 * kRequest] = 0xFF; }, "size out of range", 0},
      {"name far behind", [&](Bytes& b) { b[first + 6] = 0x70; }, "misplaced", 0},
      {"unterminated last text", [&](Bytes& b) { b.back() = 'x'; }, "unterminated", a.table.Count() - 1},
  };
  for (const Case& c : cases) {
    Bytes b = sound;
    c.change(b);
    WriteFile(Path("bad.is"), b);
    Db db;
    std::string out;
    EXPECT_TRUE(Merge(db, Path("bad.is"), &out)) << c.what;
    EXPECT_NE(out.find("Damaged item stream"), std::string::npos) << c.what << ": " << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
    EXPECT_EQ(db.table.Count(), c.records) << c.what;
    // A record given up half way must also give back the references to the texts it had already
    // taken in.
    EXPECT_TRUE(Balanced(db)) << c.what;
  }
  // A position of 30720 or more reads as an error text; the record is kept.
  Bytes b = sound;
  b[first + 4] = 0;
  b[first + 5] = 0;
  // 0x7800 is 30720, the lowest position that reads as an error text.
  b[first + 6] = 0x78;
  b[first + 7] = 0;
  WriteFile(Path("bad.is"), b);
  Db db;
  ASSERT_TRUE(Merge(db, Path("bad.is")));
  EXPECT_TRUE(db.table.Find(1, kRequest, db.st.Find("(Str Read Error)")));
  EXPECT_TRUE(Balanced(db));

  // A gzip stream damaged part way: what came before stays, the error is told.
  FILE* f = fopen(Path("a.is").c_str(), "rb");
  Bytes gz;
  // An int, so that EOF stays distinct from a byte of 0xFF.
  int ch;
  while ((ch = fgetc(f)) != EOF) gz.push_back(static_cast<uint8_t>(ch));
  fclose(f);
  // Spares the start of the file and the last 8 bytes, where gzip keeps its checksum and length,
  // so the damage lies in the compressed data alone.
  for (size_t i = gz.size() / 2; i < gz.size() - 8; ++i) gz[i] ^= 0x5A;
  WriteFile(Path("bad.is"), gz);
  Db dz;
  std::string out;
  EXPECT_TRUE(Merge(dz, Path("bad.is"), &out));
  // Either message is right: zlib may refuse the changed data, or may first unpack it into bytes
  // that no longer form a record.
  EXPECT_TRUE(out.find("Read error on data stream") != std::string::npos ||
              out.find("Damaged item stream") != std::string::npos) << out;
  EXPECT_TRUE(Balanced(dz));
}

TEST_F(ItemStreamTest, FailedSaveIsReportedAndKeepsTheOldFile) {
  Db a;
  Build(a);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(Write(a, Path("no/such/folder/a.is")));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("DataWriteAll: Failed to open the stream for output."), std::string::npos);

  // A save that fails part way (a file-size limit) leaves the old stream.
  ASSERT_TRUE(Write(a, Path("keep.is")));
  const Bytes before = Gunzip(Path("keep.is"));
  Db big;
  // Many records with differing names and counts, so that the stream outgrows the 4096-byte limit
  // even when compressed.
  for (int i = 0; i < 20000; ++i) {
    AnyEntry* r = big.Make(1, kRequest, ("/page/" + std::to_string(i * 7919)).c_str());
    r->file.hits.bytes = {static_cast<uint32_t>(i), static_cast<uint32_t>(i * 31)};
  }
  FileSpec f;
  f.SetPath(Path("keep.is").c_str());
  // The save says it failed.
  EXPECT_EQ(qel_test::WithFileLimit(4096, [&] { return !DataWriteAll(f, big.pool, &big.table, &big.st, 0, nullptr); }),
            0);
  EXPECT_EQ(Gunzip(Path("keep.is")), before);
  // A failed save must also remove its half-written temporary file.
  EXPECT_NE(access(Path("keep.is.tmp").c_str(), F_OK), 0);
}

}  // namespace
