// The page kit's name keys: the orders of the name comparators against
// Python's sorted() on 1,000 mixed names, host names of any length, the
// weekday and history-column keys and the description key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../pool_environment.h"
#include "table_fixture.h"
#include "common/pool.h"
#include "config/config.h"
#include "database/datatable.h"
#include "database/records.h"
#include "database/sortkeys.h"
#include "database/strtable.h"
#include "server/namekeys.h"

namespace {

// Records outside any table, zeroed, each with room for the largest type.
struct Records {
  // Each record has its own heap block, so pointers returned by Add stay valid while this vector
  // grows. They end with the Records object.
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  DataHeader* Add(int type, uint8_t flags, uint32_t name) {
    blocks.emplace_back(new uint8_t[kMaxRecordSize]());
    auto* h = reinterpret_cast<DataHeader*>(blocks.back().get());
    h->type = static_cast<uint8_t>(type);
    h->flags = flags;
    h->name = name;
    h->set = 1;
    return h;
  }
};

// The offset counts bytes from the start of the record, header included. Copying bytes avoids any
// demand on the type or alignment of the field there.
void SetWord(DataHeader* h, int offset, uint32_t value) {
  std::memcpy(reinterpret_cast<uint8_t*>(h) + offset, &value, 4);
}

// Hex keeps tabs and non-ASCII bytes in a name from disturbing the tab-separated oracle input:
// "b9" becomes "6239". The unsigned char matters, as a negative char would index outside digits.
std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Dotted(uint32_t ip) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
  return buf;
}

// The indices of the records in the order DTSort gives with cmp.
std::vector<int> SortedBy(const std::vector<DataHeader*>& records, DTCompare cmp, StringTable* st) {
  std::vector<DTSortItem> items;
  for (size_t i = 0; i < records.size(); i++)
    items.push_back({.rec = records[i], .id = static_cast<uint32_t>(i), .link = -1, .text = nullptr});
  DTSort(items, cmp, st);
  std::vector<int> order;
  // The id set before the sort is the record's original index, so the result can be compared
  // directly with the index lists from Python.
  for (const DTSortItem& item : items) order.push_back(static_cast<int>(item.id));
  return order;
}

class NameKeysTest : public qel_test::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    InstallNameKeys();
  }
  // A DNS Translation record naming address ip.
  void Resolve(uint32_t ip, const std::string& name) {
    // The record type sits in the low byte and the flags in the next one; FLAG_NUMBER says that
    // the name is a number, here the address, and not a string table id.
    AnyEntry* dns = dt_->Insert(1, kDNSTranslation | (FLAG_NUMBER << 8), ip);
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_NE(dns, nullptr);
    dns->dns.lookup_time = 1;
    dns->dns.host_name = st_->Insert(name.c_str());
  }
};

TEST_F(NameKeysTest, HostNamesOfAnyLength) {
  const std::string long_name = std::string(300, 'h') + ".example.com";
  Resolve(0x0A000001, long_name);
  Resolve(0x0A000002, "short.example");
  EXPECT_EQ(std::string(HostName(0x0A000001, 1)), long_name);
  // With 0 as second argument the address stays dotted although a name is recorded for it. With 1
  // an address without a record, as in the next line, falls back to the dotted form.
  EXPECT_STREQ(HostName(0x0A000001, 0), "10.0.0.1");
  EXPECT_STREQ(HostName(0xFFFFFFFF, 1), "255.255.255.255");
  // Two results stay valid together.
  const char* a = HostName(0x0A000001, 1);
  // Both pointers are checked after this second call, so it must not overwrite the text of the
  // first.
  const char* b = HostName(0x0A000002, 1);
  EXPECT_EQ(std::string(a), long_name);
  EXPECT_STREQ(b, "short.example");
}

// 1,000 host names and 1,000 pair records of mixed case, numbers, addresses
// (some resolved) and IPv6 texts, sorted by each name key, against Python.
TEST_F(NameKeysTest, OrdersMatchPythonSorted) {
  // The fixed seed gives the same names on each run of a build, so a failure can be repeated.
  std::mt19937 rng(11);
  const char* words[] = {"alpha", "Alpha", "ALPHA", "beta", "b", "zulu", "Zulu-9", "_under", "(Unknown)",
                         "caf\xc3\xa9", "CAF\xc3\x89", "a.b.c", "www.example.com", "WWW.Example.com"};
  auto random_name = [&](int kind) -> std::string {
    switch (kind) {
      case 0: {
        // The modulus is the number of entries in words and must change with the list.
        std::string w = words[rng() % 14];
        if (rng() % 2) w += std::to_string(rng() % 30);
        return w;
      }
      // A third of the numbers get a leading zero, so texts such as "07" and "7" can meet in one
      // sort.
      case 1: return std::string(rng() % 3 == 0 ? "0" : "") + std::to_string(rng() % 1000);
      case 2: {
        char buf[48];
        std::snprintf(buf, sizeof buf, rng() % 2 ? "2001:db8::%x" : "2001:DB8:%X::1", static_cast<unsigned>(rng() % 4096));
        return buf;
      }
      default: return std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + ".0.1";
    }
  };

  Records recs;
  std::vector<DataHeader*> hosts, pairs;
  std::ostringstream lines, pair_lines;
  // Addresses can repeat: i = 3 and i = 503 share the last byte 3 and collide when their random
  // third byte matches. The table holds one name per address, so the oracle must be given that
  // same name both times.
  std::map<uint32_t, std::string> decided;
  for (int i = 0; i < 1000; i++) {
    const uint32_t hits = rng() % 4;
    std::string name, rname;
    DataHeader* h;
    if (i % 4 == 3) {  // a numeric address, a third of them resolved
      const uint32_t ip = 0x0A000000u | (rng() % 200) << 8 | static_cast<uint32_t>(i % 250);
      h = recs.Add(kHost, FLAG_NUMBER, ip);
      rname = Dotted(ip);
      if (decided.count(ip)) {
        name = decided[ip];  // an address met before keeps its name
      } else if (rng() % 3 == 0) {
        name = random_name(0);
        if (rng() % 4 == 0) name += std::string(40, 'x');
        Resolve(ip, name);
      } else {
        name = rname;
      }
      decided[ip] = name;
    } else {
      name = random_name(i % 4);
      rname = name;
      h = recs.Add(kHost, 0, st_->Insert(name.c_str()));
    }
    SetWord(h, 12, hits);
    hosts.push_back(h);
    // The columns are index, hits, second-key flag, name, second name and raw name. A host has no
    // second key, so its name stands twice; the raw name differs only for a resolved address,
    // where it is the dotted form.
    lines << i << '\t' << hits << "\t0\t" << Hex(name) << '\t' << Hex(name) << '\t' << Hex(rname) << '\n';

    // A pair record: half of them with a second key.
    const std::string first = random_name(rng() % 3), second = random_name(rng() % 3);
    const bool key2 = rng() % 2;
    DataHeader* p = recs.Add(kEnginePhrase, key2 ? FLAG_KEY2 : 0, st_->Insert(first.c_str()));
    // A second key takes the word at offset 12 and moves the hits to 16; without one the hits are
    // at 12.
    if (key2) {
      SetWord(p, 12, st_->Insert(second.c_str()));
      SetWord(p, 16, hits);
    } else {
      SetWord(p, 12, hits);
    }
    pairs.push_back(p);
    // Without a second key the first name is written in the second name's column too, so the
    // oracle sorts such a pair by its only name.
    pair_lines << i << '\t' << hits << '\t' << key2 << '\t' << Hex(first) << '\t' << Hex(key2 ? second : first)
               << '\t' << Hex(first) << '\n';
  }

  // Writes the input to a file, runs the Python script on it and reads back one line per sort key:
  // the key's name, then the record indices in sorted order.
  auto oracle = [](const std::string& input, const char* file) {
    const std::string path = std::string(QEL_BINARY_DIR) + "/" + file;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(path) << input;
    const std::string command = "python3 " QEL_TEST_DIR "/server/namekeys_oracle.py " + path;
    std::map<std::string, std::vector<int>> orders;
    FILE* p = popen(command.c_str(), "r");
    // A line must fit whole, or its rest would be read as a new key. A thousand indices of up to
    // three digits, each with a separator, need about 4,000 characters.
    char line[16384];
    while (p && std::fgets(line, sizeof line, p)) {
      std::istringstream in(line);
      std::string key;
      in >> key;
      for (int i; in >> i;) orders[key].push_back(i);
    }
    if (p) {
      EXPECT_EQ(pclose(p), 0);
    }
    return orders;
  };
  auto host_orders = oracle(lines.str(), "namekeys_hosts.tsv");
  auto pair_orders = oracle(pair_lines.str(), "namekeys_pairs.tsv");
  // Stops here if the script gave no usable output. Further down, a key missing from the map
  // yields an empty list, which fails the comparison.
  ASSERT_EQ(host_orders.size(), 6u);

  struct Key {
    const char* name;
    DTCompare cmp;
  };
  for (Key k : {Key{.name = "ByName", .cmp = ByName}, Key{.name = "ByULName", .cmp = ByULName},
                Key{.name = "ByRName", .cmp = ByRName}, Key{.name = "ByNameLen", .cmp = ByNameLen}})
    EXPECT_EQ(SortedBy(hosts, k.cmp, st_.get()), host_orders[k.name]) << k.name;
  for (Key k : {Key{.name = "ByName", .cmp = ByName}, Key{.name = "ByULName", .cmp = ByULName},
                Key{.name = "BySName", .cmp = BySName}, Key{.name = "BySULName", .cmp = BySULName}})
    EXPECT_EQ(SortedBy(pairs, k.cmp, st_.get()), pair_orders[k.name]) << k.name << " (pairs)";
}

TEST_F(NameKeysTest, DayOfWeekStartsTheWeekOnWeek1Day) {
  Records recs;
  std::vector<DataHeader*> days;
  for (uint32_t d : {4u, 1u, 7u, 2u, 6u, 3u, 5u}) days.push_back(recs.Add(kDayWeek, FLAG_NUMBER, d));
  auto names = [&](const std::vector<int>& order) {
    std::vector<uint32_t> out;
    for (int i : order) out.push_back(days[i]->name);
    return out;
  };
  EXPECT_EQ(names(SortedBy(days, ByDayOfWeek, st_.get())), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
  // Week1Day counts from 0 while the records count from 1: "1" puts record 2 first and "6" puts
  // record 7 first.
  ASSERT_TRUE(CFGSet("Week1Day", 0, "1"));
  EXPECT_EQ(names(SortedBy(days, ByDayOfWeek, st_.get())), (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 1}));
  ASSERT_TRUE(CFGSet("Week1Day", 0, "6"));
  EXPECT_EQ(names(SortedBy(days, ByDayOfWeek, st_.get())), (std::vector<uint32_t>{7, 1, 2, 3, 4, 5, 6}));
}

TEST_F(NameKeysTest, HistoryColumn) {
  Records recs;
  std::vector<DataHeader*> rows;
  // value in column c, total hits
  const uint32_t values[][2] = {{5, 10}, {9, 1}, {5, 20}, {0, 99}, {9, 1}};
  for (auto v : values) {
    DataHeader* h = recs.Add(kRequestHistory, 0, st_->Insert(std::to_string(rows.size()).c_str()));
    SetWord(h, 12, v[1]);
    // The columns are 4-byte words from offset 28, so column 13 is at 80 and column 35 at 168.
    // Only these two get the row's value; the others listed get 1.
    for (int c : {0, 13, 14, 27, 28, 35}) SetWord(h, 28 + 4 * c, c == 13 || c == 35 ? v[0] : 1);
    rows.push_back(h);
  }
  SetHistCol(-1);
  EXPECT_EQ(GetHistCol(), -1);
  EXPECT_EQ(SortedBy(rows, ByHistCol, st_.get()), (std::vector<int>{0, 1, 2, 3, 4}));  // no column: as it was
  for (int column : {13, 35}) {
    SetHistCol(column);
    EXPECT_EQ(GetHistCol(), column);
    // Largest first; equal values by more hits, equal hits as they were.
    EXPECT_EQ(SortedBy(rows, ByHistCol, st_.get()), (std::vector<int>{1, 4, 2, 0, 3})) << column;
  }
  SetHistCol(0);  // all ones: by hits
  EXPECT_EQ(SortedBy(rows, ByHistCol, st_.get()), (std::vector<int>{3, 2, 0, 1, 4}));
  // The column is global state that outlives the test, so it is set back to none.
  SetHistCol(-1);
}

TEST_F(NameKeysTest, Descriptions) {
  Records recs;
  std::vector<DataHeader*> rows;
  for (const char* code : {"us", "de", "fr"}) rows.push_back(recs.Add(kTopLevelDomain, 0, st_->Insert(code)));
  rows.push_back(recs.Add(kTopLevelDomain, FLAG_NUMBER, 20));
  rows.push_back(recs.Add(kTopLevelDomain, FLAG_NUMBER, 3));
  SetDescType(13);
  EXPECT_STREQ(GetDescription("de"), "Germany");
  // Numbers first and ascending; then France, Germany, United States.
  EXPECT_EQ(SortedBy(rows, ByDescription, st_.get()), (std::vector<int>{4, 3, 2, 1, 0}));
  SetDescType(0);
}

}  // namespace
