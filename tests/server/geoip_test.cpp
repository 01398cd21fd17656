/*
 * Checks the address lookup against databases built byte by byte in memory, and against
 * geoiplookup's answers for files on disk. Tree, Structure and CityFile assemble a file image in
 * which the first octet alone decides the record, Load hands it to the loader, and GeoIP then
 * answers for an address at detail 1, 2 or 3. The loaded database is state that all tests share,
 * so a test loads before it asks and the fixture's TearDown empties it again. GeoIPFileTest takes
 * the longer way through SubGeoIPLoad, with database files written to a temporary working folder.
 */
#include "server/geoip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/cfgfile.h"
#include "config/config.h"
#include "tests/pool_environment.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* kDebianCountryFile = "/usr/share/GeoIP/GeoIP.dat";

// Numbers in the file are three bytes, lowest byte first, so bits above the 24th are dropped
// without notice.
void Put24(Bytes& out, uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
  out.push_back((v >> 16) & 0xFF);
}

// A search tree in the published layout that decides on the first octet
// alone: 255 nodes in heap order, the 256 leaves ending with leaf(octet).
// Nodes past the 255th are padding that no walk reaches.
Bytes Tree(const std::function<uint32_t(int)>& leaf, uint32_t nodes = 255) {
  Bytes out;
  for (uint32_t n = 0; n < 255; ++n) {
    for (uint32_t child : {2 * n + 1, 2 * n + 2}) Put24(out, child < 255 ? child : leaf(child - 255));
  }
  // Each node takes two 3-byte children, so the tree is 1530 bytes long at the default of 255
  // nodes. A larger count matters when the segment value is larger, because the city records start
  // only after that many nodes.
  out.resize(6 * static_cast<size_t>(nodes), 0);
  return out;
}

// Appends the end mark, three 0xFF bytes and the edition byte. For a city file the segment value
// has to follow directly after it.
void Structure(Bytes& out, int edition) {
  out.insert(out.end(), {0xFF, 0xFF, 0xFF});
  out.push_back(static_cast<unsigned char>(edition));
}

// The first octet sits in the top bits, in host order, which is how GeoIP takes its argument.
uint32_t Ip(int a, int b = 0, int c = 0, int d = 1) {
  return (static_cast<uint32_t>(a) << 24) | (b << 16) | (c << 8) | d;
}

std::string Dotted(uint32_t ip) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
  return text;
}

bool Load(const Bytes& b) { return GeoIPLoadBytes(b.data(), b.size()); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A city database of revision 1: one record per first octet, the octet's
// country, region and city chosen by `record`.
struct CityRow {
  int country;
  std::string region, city;
};
// The image is tree, records, end mark and segment value, in that order. The records are built
// first because the leaves need their offsets.
Bytes CityFile(const std::function<CityRow(int)>& record) {
  constexpr uint32_t kSegment = 255;
  Bytes records;
  std::vector<uint32_t> offsets;
  for (int octet = 0; octet < 256; ++octet) {
    // The offset is noted before the record is appended, so records may differ in length.
    offsets.push_back(static_cast<uint32_t>(records.size()));
    CityRow r = record(octet);
    Bytes one;
    one.push_back(static_cast<unsigned char>(r.country));
    one.insert(one.end(), r.region.begin(), r.region.end());
    one.push_back(0);
    one.insert(one.end(), r.city.begin(), r.city.end());
    one.push_back(0);
    one.push_back(0);  // postal code
    Put24(one, 1800000);  // latitude and longitude, as the format stores them
    Put24(one, 1800000);
    Put24(one, 0);  // metro and area codes
    // Short records are padded to 50 bytes, longer ones stay as they are: two region letters and a
    // city of 100 characters make 1 + 3 + 101 + 1 + 9 = 115 bytes.
    if (one.size() < 50) one.resize(50, 0);
    records.insert(records.end(), one.begin(), one.end());
  }
  // A leaf less the segment value is the record's offset behind the tree; octet 0 therefore holds
  // exactly kSegment.
  Bytes out = Tree([&](int octet) { return kSegment + offsets[octet]; });
  out.insert(out.end(), records.begin(), records.end());
  Structure(out, 2);
  Put24(out, kSegment);
  return out;
}

class GeoIPTest : public ::testing::Test {
 protected:
  // A load of nothing drops the database; otherwise the next test would start with this one's
  // answers.
  void TearDown() override { GeoIPLoadBytes(nullptr, 0); }
};

TEST_F(GeoIPTest, WithoutADatabaseEveryAnswerIsUnknown) {
  GeoIPLoadBytes(nullptr, 0);
  EXPECT_EQ(GeoIPEdition(), 0);
  for (uint32_t ip : {Ip(1), Ip(8, 8, 8, 8), 0xFFFFFFFFu})
    for (int detail : {1, 2, 3}) EXPECT_STREQ(GeoIP(ip, detail), "--");
}

TEST_F(GeoIPTest, EditionsAndTheirAnswers) {
  // Country edition, with and without structure information, and an edition
  // byte above 105.
  // (255 would make the bytes FF FF FF, which the format reads as structure information.)
  auto country_tree = Tree([](int octet) { return 16776960u + (octet == 255 ? 0 : octet); });
  struct Case {
    const char* name;
    Bytes file;
    int edition;
  };
  Bytes plain = country_tree;
  Bytes marked = country_tree;
  Structure(marked, 1);
  Bytes high = country_tree;
  // Edition bytes above 105 count as the same edition less 105, so 106 has to behave like 1.
  Structure(high, 106);
  Bytes trailing = country_tree;  // three 0xFF as the last bytes: no edition byte
  // The 0x00 keeps the mark apart from the tree, whose own last bytes are 00 FF FF.
  trailing.insert(trailing.end(), {0x00, 0xFF, 0xFF, 0xFF});
  for (const Case& c : {Case{"no structure", plain, 1}, Case{"edition 1", marked, 1},
                        Case{"edition 106", high, 1}, Case{"trailing 0xFF", trailing, 1}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Load(c.file));
    // GeoIPEdition gives the kind of database, not the edition byte: 1 for countries, 2 for
    // regions, 3 for cities and 0 when nothing is loaded.
    EXPECT_EQ(GeoIPEdition(), c.edition);
    EXPECT_STREQ(GeoIP(Ip(0), 1), "--");  // segment + 0
    EXPECT_STREQ(GeoIP(Ip(1), 1), "ap");
    EXPECT_STREQ(GeoIP(Ip(225), 3), "us");  // the country code, whatever the detail
    EXPECT_STREQ(GeoIP(Ip(253), 2), "bq");  // codes the format added later
    EXPECT_STREQ(GeoIP(Ip(254), 1), "ss");
  }
}

TEST_F(GeoIPTest, RegionEditions) {
  // Revision 1: octet k ends with segment + i(k).
  std::map<int, uint32_t> rev1 = {{1, 0}, {2, 5}, {3, 1}, {4, 676}, {5, 677}, {6, 1352}, {7, 1353 + 360 * 74}};
  Bytes file = Tree([&](int octet) { return 16000000u + (rev1.count(octet) ? rev1[octet] : 0); });
  Structure(file, 3);
  ASSERT_TRUE(Load(file));
  EXPECT_EQ(GeoIPEdition(), 2);
  struct Case {
    int octet, detail;
    const char* want;
  } cases[] = {{1, 2, "--"},    {2, 2, "us-ae"}, {2, 1, "us"},    {3, 2, "us-aa"}, {4, 2, "us-zz"},
               {5, 2, "ca-aa"}, {5, 1, "ca"},    {6, 2, "ca-zz"}, {7, 2, "fr"},    {7, 1, "fr"}};
  for (const Case& c : cases) EXPECT_STREQ(GeoIP(Ip(c.octet), c.detail), c.want) << c.octet << " " << c.detail;

  // Revision 0: below 1000 a country, from 1000 US states.
  Bytes old = Tree([](int octet) { return 16700000u + (octet < 128 ? octet : 1000 + 26 * 2 + 4); });
  Structure(old, 7);
  ASSERT_TRUE(Load(old));
  EXPECT_EQ(GeoIPEdition(), 2);
  EXPECT_STREQ(GeoIP(Ip(74), 2), "fr");
  EXPECT_STREQ(GeoIP(Ip(200), 2), "us-ce");
  EXPECT_STREQ(GeoIP(Ip(200), 1), "us");
}

TEST_F(GeoIPTest, CityEdition) {
  Bytes file = CityFile([](int octet) -> CityRow {
    switch (octet) {
      case 1: return {114, "00", "Phnom Penh"};  // kh: region 00 is a region
      case 2: return {74, "00", "Paris"};        // fr: region 00 means none
      case 3: return {225, "CA", ""};            // no city name
      case 4: return {225, "ca", std::string(100, 'x')};
      default: return {225, "NY", "New York"};
    }
  });
  ASSERT_TRUE(Load(file));
  EXPECT_EQ(GeoIPEdition(), 3);
  EXPECT_STREQ(GeoIP(Ip(1), 2), "kh-00");
  EXPECT_STREQ(GeoIP(Ip(2), 2), "fr");
  EXPECT_STREQ(GeoIP(Ip(2), 1), "fr");
  EXPECT_STREQ(GeoIP(Ip(3), 2), "us-ca");
  EXPECT_STREQ(GeoIP(Ip(9), 3), "New York, New York, United States");
  EXPECT_STREQ(GeoIP(Ip(2), 3), "Paris, France");
  // Only the start is compared here: an empty city name is replaced by "Unknown".
  std::string unknown = GeoIP(Ip(3), 3);
  EXPECT_EQ(unknown.rfind("Unknown, ", 0), 0u) << unknown;
  // The comma right after 64 letters shows that a city name of 100 characters is cut at 64.
  std::string long_city = GeoIP(Ip(4), 3);
  EXPECT_EQ(long_city.rfind(std::string(64, 'x') + ", ", 0), 0u) << long_city;
}

TEST_F(GeoIPTest, HostileFilesNeverReadOutsideThemselves) {
  // A tree whose nodes point past the file's end, a city record past the end,
  // a city record without its NULs, an unknown edition and a cut segment.
  Bytes runaway;
  // The single node has 5000 for both children. That is far below the country range, so it reads
  // as a node number, and node 5000 would start at byte 30000 of a 10-byte file.
  Put24(runaway, 5000);
  Put24(runaway, 5000);
  Structure(runaway, 1);
  ASSERT_TRUE(Load(runaway));
  EXPECT_STREQ(GeoIP(Ip(1), 3), "--");

  // For octet 1 the record would already lie 60000 bytes behind the tree, in a file of 1537 bytes.
  // The largest value, for octet 255, still fits into 24 bits.
  Bytes city = Tree([](int octet) { return 255u + 60000u * octet; });
  Structure(city, 2);
  Put24(city, 255);
  ASSERT_TRUE(Load(city));
  for (int octet : {1, 128, 255})
    for (int detail : {1, 2, 3}) EXPECT_STREQ(GeoIP(Ip(octet), detail), "--");

  // A segment value without a zero byte, so no NUL follows the region.
  constexpr uint32_t kSegment = 0x010101;
  // The tree is padded to 65793 nodes to match the segment value, which puts the record at byte 6
  // * 65793. Each leaf equals the segment value and so means offset 0.
  Bytes open_text = Tree([](int) { return kSegment; }, kSegment);
  open_text.insert(open_text.end(), {74, 'A', 'B'});  // country, then a region that never ends
  Structure(open_text, 2);
  Put24(open_text, kSegment);
  ASSERT_TRUE(Load(open_text));
  // The country byte is still good, so only the endless region is dropped.
  EXPECT_STREQ(GeoIP(Ip(9), 2), "fr");
  EXPECT_EQ(std::string(GeoIP(Ip(9), 3)).rfind("Unknown, ", 0), 0u);

  Bytes unknown = Tree([](int) { return 16776960u; });
  Structure(unknown, 9);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Load(unknown));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unsupported edition of the GeoIP database (9)!\n");
  // The load before this one succeeded, so 0 shows that a refused file also drops the earlier
  // database.
  EXPECT_EQ(GeoIPEdition(), 0);

  Bytes cut = Tree([](int) { return 16776960u; });
  Structure(cut, 2);
  cut.push_back(1);  // a segment needs three bytes
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Load(cut));
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(GeoIP(Ip(1), 1), "--");
}

TEST_F(GeoIPTest, LittleEndianWords) {
  // The leading zero makes the word start at offset 1, so a read that ignored the offset would
  // give another number.
  const unsigned char block[] = {0, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(__lwbrx(block, 1), 0x12345678u);
}

TEST_F(GeoIPTest, LookupsFromManyThreadsAgree) {
  Bytes file = CityFile([](int octet) -> CityRow {
    return {1 + octet % 250, std::string(1, static_cast<char>('A' + octet % 26)) + "B", "City" + std::to_string(octet)};
  });
  ASSERT_TRUE(Load(file));
  // These 768 answers are taken on one thread before the others start. The threads must walk
  // octets and details in the same order, since k only counts along.
  std::vector<std::string> want;
  for (int octet = 0; octet < 256; ++octet)
    for (int detail : {1, 2, 3}) want.push_back(GeoIP(Ip(octet), detail));
  // Each thread counts in its own element, so no lock is needed, and the counts are checked after
  // the join. An answer kept in a buffer common to all threads would show up here as a mismatch.
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        size_t k = 0;
        for (int octet = 0; octet < 256; ++octet)
          for (int detail : {1, 2, 3})
            if (want[k++] != GeoIP(Ip(octet), detail)) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// The loader reads from the "config" folder under the working folder.
class GeoIPFileTest : public GeoIPTest {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/qel_geoip_XXXXXX";
    dir_ = mkdtemp(pattern);
    mkdir((dir_ + "/config").c_str(), 0755);
    CFGSet("WorkDir", 0, (dir_ + "/").c_str());
    CFGSetDefPath(0);
  }
  void TearDown() override {
    // The override hides the base version, which has to be called by hand to empty the database.
    GeoIPTest::TearDown();
    CFGSetDefPath(1);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void Write(const std::string& name, const Bytes& b) {
    // The unnamed stream is closed at the end of the statement, so the file is complete before
    // SubGeoIPLoad opens it.
    std::ofstream(dir_ + "/config/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  // geoiplookup's codes, lower-cased, for each address.
  std::map<std::string, std::string> Reference(const std::string& database, const std::vector<uint32_t>& ips) {
    std::string list = dir_ + "/addresses";
    {
      // The inner block closes the list before the script reads it.
      std::ofstream out(list);
      for (uint32_t ip : ips) out << Dotted(ip) << "\n";
    }
    std::string command = "python3 " QEL_TEST_DIR "/server/geoip_lookup.py '" + database + "' '" + list + "'";
    std::map<std::string, std::string> answers;
    FILE* p = popen(command.c_str(), "r");
    // When the command cannot be run or prints nothing the map stays empty, and the callers notice
    // by comparing its size with the number of addresses.
    char line[256];
    while (p && std::fgets(line, sizeof line, p)) {
      std::istringstream fields(line);
      std::string address, code;
      fields >> address >> code;
      answers[address] = Lower(code);
    }
    if (p) pclose(p);
    return answers;
  }
  std::string dir_;
};

// Earlier files stay in the folder, so each step shows that the newly written one is tried before
// them: city, then region, then country.
TEST_F(GeoIPFileTest, FirstFileThatOpensIsUsed) {
  Bytes country = Tree([](int octet) { return 16776960u + octet % 250; });
  Write("GeoIP.dat", country);
  SubGeoIPLoad();
  EXPECT_EQ(GeoIPEdition(), 1);
  Bytes region = Tree([](int) { return 16000000u + 5; });
  Structure(region, 3);
  Write("GeoIPRegion.dat", region);
  SubGeoIPLoad();
  EXPECT_EQ(GeoIPEdition(), 2);
  Write("GeoIPCity.dat", CityFile([](int) { return CityRow{74, "A8", "Paris"}; }));
  SubGeoIPLoad();
  EXPECT_EQ(GeoIPEdition(), 3);
  EXPECT_STREQ(GeoIP(Ip(80), 2), "fr-a8");
}

TEST_F(GeoIPFileTest, CountriesAgreeWithGeoiplookup) {
  if (access(kDebianCountryFile, R_OK) != 0) GTEST_SKIP() << "no country database installed";
  std::system(("cp " + std::string(kDebianCountryFile) + " '" + dir_ + "/config/GeoIP.dat'").c_str());
  SubGeoIPLoad();
  ASSERT_EQ(GeoIPEdition(), 1);
  std::set<uint32_t> ips;
  std::ifstream log(QEL_SHARED_DATA "/access-combined-10k.log");
  std::string line;
  while (std::getline(log, line)) {
    in_addr a;
    // Lines that don't start with an IPv4 address are passed over. The set also removes repeats,
    // which the size comparison with the answers relies on.
    if (inet_pton(AF_INET, line.substr(0, line.find(' ')).c_str(), &a) == 1) ips.insert(ntohl(a.s_addr));
  }
  ASSERT_GT(ips.size(), 100u);
  // The fixed seed gives the same additional addresses on each run.
  std::mt19937 random(20261219);
  while (ips.size() < 10000u + 100u) ips.insert(static_cast<uint32_t>(random()));
  std::vector<uint32_t> all(ips.begin(), ips.end());
  auto want = Reference(dir_ + "/config/GeoIP.dat", all);
  ASSERT_EQ(want.size(), all.size());
  int differ = 0;
  for (uint32_t ip : all) {
    std::string ours = GeoIP(ip, 1);
    // Every mismatch is counted, but only the first nine are printed.
    if (ours != want[Dotted(ip)] && ++differ < 10) ADD_FAILURE() << Dotted(ip) << ": " << ours << " vs " << want[Dotted(ip)];
  }
  EXPECT_EQ(differ, 0);
}

TEST_F(GeoIPFileTest, RegionsAndCitiesAgreeWithGeoiplookup) {
  std::vector<uint32_t> ips;
  for (int octet = 1; octet < 255; ++octet) ips.push_back(Ip(octet, 7, 7, 7));
  std::map<int, uint32_t> rev1;
  // The multiplier spreads the octets over all three ranges: octet 48 gives 112, a US pair, octet
  // 38 gives 922, a Canadian one, and octet 1 gives 7919, country 18.
  for (int octet = 0; octet < 256; ++octet) rev1[octet] = (octet * 7919u) % 20000;
  Bytes region = Tree([&](int octet) { return 16000000u + rev1[octet]; });
  Structure(region, 3);
  Bytes city = CityFile([](int octet) -> CityRow {
    const char* regions[] = {"CA", "00", "A8", "NY", "07"};
    // Region 00 meets both kinds of country: octet 6 is Cambodia and keeps it, octet 1 is country
    // 2 and loses it.
    int country = octet % 3 == 0 ? 114 : 1 + octet % 250;  // every third one Cambodia
    return {country, regions[octet % 5], "Town" + std::to_string(octet)};
  });
  // The region file has to come first. With GeoIPCity.dat already in the folder the loader would
  // take that one, and the region answers would be compared with the wrong database.
  for (auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{{"GeoIPRegion.dat", region}, {"GeoIPCity.dat", city}}) {
    SCOPED_TRACE(name);
    Write(name, bytes);
    SubGeoIPLoad();
    auto want = Reference(dir_ + "/config/" + name, ips);
    ASSERT_EQ(want.size(), ips.size());
    for (uint32_t ip : ips) {
      std::string theirs = want[Dotted(ip)];
      // Region 00 names no region, except in Cambodia.
      if (theirs.size() == 5 && theirs.substr(2) == "-00" && theirs.substr(0, 2) != "kh") theirs = theirs.substr(0, 2);
      EXPECT_EQ(GeoIP(ip, 2), theirs) << Dotted(ip);
      EXPECT_EQ(GeoIP(ip, 1), theirs.substr(0, 2)) << Dotted(ip);
    }
  }
}

}  // namespace
