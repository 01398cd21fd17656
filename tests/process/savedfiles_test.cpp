// The files the program saves hold exactly the bytes they held when these
// fixtures were made: a fixed database, string table, item stream, current-
// visits file and DNS cache are saved and each file, decompressed, is compared
// with its copy under tests/data/saved/ (binary copies kept gzip-compressed). A change to how files are written
// must not change what they hold.
//
// QEL_SAVE_FIXTURES=1 writes the copies instead (only when a format changes
// on purpose).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/dns.h"
#include "common/filespec.h"
#include "common/pool.h"
#include "database/datatable.h"
#include "database/itemstream.h"
#include "database/strtable.h"
#include "process/parser.h"
#include "process/visits.h"
#include "tests/pool_environment.h"
#include "tests/test_files.h"

namespace {

constexpr uint32_t kT0 = 1700000000;

std::string Fixture(const std::string& name) { return std::string(QEL_TEST_DIR) + "/data/saved/" + name; }

std::string ReadPlain(const std::string& path) { return qel_test::ReadFile(path); }

// Every gzip member of the file, decompressed.
std::string ReadGzip(const std::string& path) {
  const std::vector<uint8_t> bytes = qel_test::Gunzip(path);
  return std::string(bytes.begin(), bytes.end());
}

// Compares bytes with the fixture of that name (or writes it); binary
// fixtures are kept gzip-compressed.
void ExpectFixture(const std::string& name, const std::string& bytes, bool gzip = true) {
  if (std::getenv("QEL_SAVE_FIXTURES")) {
    if (gzip) qel_test::Gzip(Fixture(name), bytes, "wb9");
    else qel_test::WriteFile(Fixture(name), bytes);
    return;
  }
  const std::string want = gzip ? ReadGzip(Fixture(name)) : ReadPlain(Fixture(name));
  ASSERT_FALSE(want.empty()) << "no fixture " << Fixture(name);
  ASSERT_EQ(bytes.size(), want.size()) << name;
  size_t first = 0;
  while (first < bytes.size() && bytes[first] == want[first]) first++;
  EXPECT_EQ(first, bytes.size()) << name << ": first difference at byte " << first;
}

class SavedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    pool_ = MPNew();
    st_ = new StringTable(pool_);
    dt_ = new DataTable(pool_, *st_);
  }
  void TearDown() override {
    VisitFini(false);
    delete dt_;
    delete st_;
    MPDelete(pool_);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  FileSpec Spec(const char* name) const {
    FileSpec f;
    f.SetPath(Path(name).c_str());
    return f;
  }
  STID Text(const std::string& s) {
    const STID id = st_->Insert(s.c_str());
    st_->Ref(id);
    return id;
  }
  // Records of several layouts: texts, numbers, a second key, a deleted
  // record and an in-memory link the file must not keep.
  void Populate() {
    for (int i = 0; i < 120; ++i) {
      auto* r = reinterpret_cast<FileEntry*>(dt_->Insert(1 + i % 2, kRequest, Text("/page/" + std::to_string(i))));
      r->hits.hits = static_cast<uint32_t>(i * 3);
      r->hits.errors = static_cast<uint32_t>(i % 5);
      r->history.hist.day_counts[i % 32] = static_cast<uint8_t>(i);
      r->history.hist.first_time = kT0 - 86400 * static_cast<uint32_t>(i);
      r->ext = Text(i % 3 ? "html" : "gif");
      auto* h = reinterpret_cast<HostEntry*>(dt_->Insert(1, kHost | (FLAG_NUMBER << 8), 0x0A000000u + i));
      h->hits.bytes = {static_cast<uint32_t>(i * 1000), static_cast<uint32_t>(i)};
      h->open_visit = 99;
      h->last_month = 1385;
      h->domain = Text("example" + std::to_string(i % 7) + ".com");
    }
    Data2Header key{};
    key.set = 2;
    key.type = kEnginePhrase;
    key.flags = FLAG_KEY2;
    key.name = Text("engine");
    key.key2 = Text("phrase words");
    reinterpret_cast<PairEntry*>(dt_->Insert(&key))->count = 5;
    reinterpret_cast<DateEntry*>(dt_->Insert(3, kDay | (FLAG_NUMBER << 8), 16572))->value = -25;
    dt_->DropType(kRequest, [](DataHeader* r, void*) -> unsigned char {
      return reinterpret_cast<FileEntry*>(r)->hits.hits == 21;
    }, nullptr);
    st_->UnRef(st_->Find("/page/7"));
  }
  qel_test::TempFolder folder_{"qel-saved"};
  const std::string dir_ = folder_.path();
  void* pool_ = nullptr;
  StringTable* st_ = nullptr;
  DataTable* dt_ = nullptr;
};

TEST_F(SavedFilesTest, DatabaseFilesAndItemStreamHoldTheirFixtureBytes) {
  Populate();
  FileSpec str = Spec("report.str"), dat = Spec("report.dat"), stream = Spec("report.gz");
  ASSERT_TRUE(st_->Write(str));
  ASSERT_TRUE(dt_->Write(dat));
  ASSERT_TRUE(DataWriteAll(stream, pool_, dt_, st_, 0, nullptr));
  ExpectFixture("report.str.gz", ReadGzip(Path("report.str")));
  ExpectFixture("report.dat.gz", ReadGzip(Path("report.dat")));
  ExpectFixture("itemstream.gz", ReadGzip(Path("report.gz")));
}

TEST_F(SavedFilesTest, CurrentVisitsFileHoldsItsFixtureBytes) {
  for (bool ids : {false, true}) {
    SCOPED_TRACE(ids);
    VisitSettings settings;
    settings.visit_ids = ids;
    settings.data_folder.SetPath((dir_ + "/").c_str());
    VisitInit(pool_, false, dt_, st_, settings);
    for (int i = 0; i < 40; ++i) {
      HostEntry* h = i % 4 ? &dt_->Insert(1 + i % 3, kHost, Text("host" + std::to_string(i % 9) + ".example"))->host
                           : &dt_->Insert(1, kHost | (FLAG_NUMBER << 8), 0xC0A80000u + i)->host;
      ParseResult e{};
      std::string session = "sess-" + std::to_string(i % 11);
      e.session = session.data();
      VisitEntry* v = VisitFind(h, Text("Agent/" + std::to_string(i % 5)), kT0 + 60 * i, &e, st_);
      ASSERT_NE(v, nullptr);
      v->last_time = kT0 + 60 * i;
      v->hits++;
      v->bytes = {static_cast<uint32_t>(i * 77), 0};
      v->last_page = Text("/last/" + std::to_string(i));
      v->value = -i;
      for (int r = 0; r <= i % 12; ++r) VisitUnique(v, Text("/req/" + std::to_string(r * (i + 1))), st_);
    }
    ASSERT_TRUE(VisitFini(true));
    ExpectFixture(ids ? "curvisits-ids.gz" : "curvisits.gz", ReadGzip(Path("curvisits.gz")));
  }
}

// Answer 2: every line is kept as it is.
int KeepAll(void*, unsigned long, const char*, unsigned long, unsigned char) { return 2; }

TEST_F(SavedFilesTest, DnsCacheHoldsItsFixtureBytes) {
  std::string text;
  for (int i = 0; i < 60; ++i)
    text += std::to_string(28000000 + i * 13) + " 10.1." + std::to_string(i / 7) + "." + std::to_string(i + 1) +
            (i % 6 ? " name" + std::to_string(i) + ".example.org" : " *") + "\n";
  text += "damaged line\n";
  qel_test::WriteFile(Path("dnscache"), text);
  FileSpec cache = Spec("dnscache");
  DNSSetResultFunct(nullptr, KeepAll, nullptr);
  testing::internal::CaptureStdout();
  DNSExpire(cache, pool_);
  testing::internal::GetCapturedStdout();
  ExpectFixture("dnscache", ReadPlain(Path("dnscache")), false);
}

}  // namespace
