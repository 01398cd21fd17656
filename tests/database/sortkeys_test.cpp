// Sort keys and list sorts: every key keeps equal records in input order, the
// bucket pre-sort and the name sort agree with Python's stable sorted(), and
// keys read nothing past a short record.
#include "database/sortkeys.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/pool.h"
#include "database/strtable.h"
#include "database/trend.h"

namespace {

class PoolEnv : public testing::Environment {
 public:
  void SetUp() override { MPInit(); }
};
testing::Environment* const env = testing::AddGlobalTestEnvironment(new PoolEnv);

// Records owned by the test, each exactly its type's size (so a read past the
// end is caught by the address sanitizer).
class Records {
 public:
  DataHeader* Add(int type, int flags = 0) {
    DataHeader probe{};
    probe.type = static_cast<uint8_t>(type);
    probe.flags = static_cast<uint8_t>(flags);
    const int size = DTItemSize(&probe);
    blocks_.emplace_back(new uint32_t[size / 4]());
    auto* h = reinterpret_cast<DataHeader*>(blocks_.back().get());
    h->type = static_cast<uint8_t>(type);
    h->flags = static_cast<uint8_t>(flags);
    sizes_.push_back(size);
    return h;
  }
  int Size(size_t i) const { return sizes_[i]; }
  DataHeader* At(size_t i) const { return reinterpret_cast<DataHeader*>(blocks_[i].get()); }
  size_t Count() const { return blocks_.size(); }

 private:
  std::vector<std::unique_ptr<uint32_t[]>> blocks_;
  std::vector<int> sizes_;
};

std::vector<DTSortItem> Items(const std::vector<DataHeader*>& recs) {
  std::vector<DTSortItem> items;
  for (size_t i = 0; i < recs.size(); ++i)
    items.push_back({recs[i], static_cast<uint32_t>(i + 1), -1, nullptr});
  return items;
}

std::vector<uint32_t> Order(const std::vector<DTSortItem>& items) {
  std::vector<uint32_t> ids;
  for (const DTSortItem& it : items) ids.push_back(it.id);
  return ids;
}

std::vector<uint32_t> Sorted(const std::vector<DataHeader*>& recs, DTCompare cmp,
                             StringTable* st = nullptr) {
  std::vector<DTSortItem> items = Items(recs);
  DTSort(items, cmp, st);
  return Order(items);
}

// Small values with many ties, now and then a large one; the header keeps
// its key.
void Fill(DataHeader* h, int size, std::mt19937& rng, uint32_t big) {
  auto* w = reinterpret_cast<uint32_t*>(h);
  for (int i = 3; i < size / 4; ++i) {
    const uint32_t r = rng() % 16;
    w[i] = r < 12 ? rng() % 4 : (r < 15 ? rng() % big : rng());
  }
  h->set = static_cast<uint16_t>(rng() % 4 + 1);
  h->name = rng() % 50 + 1;
}

struct KeyName {
  const char* name;
  DTCompare cmp;
};

const KeyName kOracleKeys[] = {
    {"DTByHits", DTByHits},           {"DTByRHits", DTByRHits},
    {"DTByPages", DTByPages},         {"DTByDowns", DTByDowns},
    {"DTByNPageNDown", DTByNPageNDown}, {"DTByErrs", DTByErrs},
    {"DTByRequests", DTByRequests},   {"DTByBytes", DTByBytes},
    {"DTByHijacks", DTByHijacks},     {"DTByOldest", DTByOldest},
    {"DTByNewest", DTByNewest},       {"DTByVisits", DTByVisits},
    {"DTByUnique", DTByUnique},       {"DTByTrackVisits", DTByTrackVisits},
    {"DTBySrchVisits", DTBySrchVisits}, {"DTByRobotVisits", DTByRobotVisits},
    {"DTByReloads", DTByReloads},     {"DTByViews", DTByViews},
    {"DTByDuration", DTByDuration},   {"DTByEnter", DTByEnter},
    {"DTByExit", DTByExit},           {"DTBySingle", DTBySingle},
    {"DTByTotTime", DTByTotTime},     {"DTByTime", DTByTime},
    {"DTBySteps", DTBySteps},         {"DTByGoal1s", DTByGoal1s},
    {"DTByGoal2s", DTByGoal2s},       {"DTByValue", DTByValue},
    {"DTByValueHits", DTByValueHits}, {"DTByValueVisits", DTByValueVisits},
    {"DTByNameNum", DTByNameNum},     {"DTByRNameNum", DTByRNameNum},
    {"DTBySet", DTBySet},             {"DTByLogLines", DTByLogLines},
    {"DTByLogValid", DTByLogValid},   {"DTByLogErrs", DTByLogErrs},
    {"DTByLogFiltered", DTByLogFiltered}, {"DTByLogSkipped", DTByLogSkipped},
    {"DTByLogNotIn", DTByLogNotIn},   {"DTByLogSize", DTByLogSize},
    {"DTByLogDisk", DTByLogDisk},     {"DTByLogDate", DTByLogDate},
    {"ByHitsSName", ByHitsSName},
};

// Types of every layout: Request, Host, Agent, Referrer, Referring Domain,
// Search Engine, Second Level Domain, Phrase, Path, a pair with a second key,
// Day, Log File, Request History.
const int kTypes[] = {kRequest, kHost, kAgent, kReferrer, kRefDomain, kSearchEngine,
                      kSecondLevelDomain, kPhrase, kPath, kEnginePhrase, kDay, kLogFile,
                      kRequestHistory};

class SortOracle : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel-sortkeys-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { system(("rm -rf '" + dir_ + "'").c_str()); }

  // Writes one case file and remembers the order our sort gave.
  void AddCase(const std::string& key, int type, const Records& recs,
               const std::vector<uint32_t>& ours, const std::vector<std::string>* texts = nullptr) {
    const std::string path = dir_ + "/case" + std::to_string(expected_.size());
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%s %d\n", key.c_str(), type);
    for (size_t i = 0; i < recs.Count(); ++i) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(recs.At(i));
      for (int b = 0; b < recs.Size(i); ++b) fprintf(f, "%02x", bytes[b]);
      if (texts) fprintf(f, " %s", (*texts)[i].c_str());
      fputc('\n', f);
    }
    fclose(f);
    std::ostringstream line;
    for (size_t i = 0; i < ours.size(); ++i) line << (i ? " " : "") << ours[i] - 1;
    expected_[path] = {key + " on type " + std::to_string(type), line.str()};
  }

  void CheckAll() {
    const std::string cmd = "/usr/bin/python3 " QEL_TEST_DIR "/database/sortkeys_oracle.py " + dir_ + "/case*";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::map<std::string, std::string> got;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, p)) > 0) {
      std::string s(line, n);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      const size_t sp = s.find(' ');
      got[s.substr(0, sp)] = sp == std::string::npos ? "" : s.substr(sp + 1);
    }
    free(line);
    ASSERT_EQ(pclose(p), 0);
    ASSERT_EQ(got.size(), expected_.size());
    for (const auto& [path, want] : expected_) EXPECT_EQ(want.second, got[path]) << want.first;
  }

  std::string dir_;
  std::map<std::string, std::pair<std::string, std::string>> expected_;
};

TEST_F(SortOracle, EveryKeyOnEveryLayoutMatchesPythonSorted) {
  std::mt19937 rng(20150517);
  for (const KeyName& key : kOracleKeys) {
    for (int type : kTypes) {
      Records recs;
      std::vector<DataHeader*> list;
      for (int i = 0; i < 300; ++i) {
        DataHeader* h = recs.Add(type, type == kEnginePhrase ? FLAG_KEY2 : 0);
        // Up to 600 so the bucket sorts see the top bucket as well.
        Fill(h, recs.Size(i), rng, 600);
        list.push_back(h);
      }
      AddCase(key.name, type, recs, Sorted(list, key.cmp));
    }
  }
  CheckAll();
}

TEST_F(SortOracle, NameSortRunsMatchPythonSorted) {
  void* pool = MPNew();
  StringTable st(pool);
  std::mt19937 rng(7);
  const char* words[] = {"/index.html", "/a", "/A/b", "/b", "/about/", "/zeta", "/Zeta/x", "/", "/about"};
  for (int n : {5, 512, 513, 1700}) {
    Records recs;
    std::vector<DataHeader*> list;
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) {
      std::string t = words[rng() % 9];
      for (char& c : t)
        if (rng() % 2) c = static_cast<char>(toupper(c));
      if (rng() % 3 == 0) t += std::to_string(rng() % 20);
      DataHeader* h = recs.Add(kRequest);
      h->name = st.Insert(t.c_str());
      texts.push_back(t);
      list.push_back(h);
    }
    AddCase("ByName", kRequest, recs, Sorted(list, ByName, &st), &texts);
  }
  CheckAll();
  MPDelete(pool);
}

bool Bucketed(DTCompare cmp, int type) {
  return (cmp == DTByHits && (type == kHost || type == kAgent || type == kSecondLevelDomain ||
                              type == kPhrase || type == kPath)) ||
         (cmp == DTByPages && type == kSecondLevelDomain) ||
         (cmp == DTByGoal1s && type == kPhrase) || (cmp == DTByErrs && type == kHost) ||
         (cmp == DTByVisits && type == kHost);
}

// Every comparator of the table, on every layout: adjacent records are in
// order, and records the key holds equal keep their input order.
TEST(SortKeys, EveryKeyIsStable) {
  DTSetCur(21 * 86400, 16572u * 86400, 40);
  std::mt19937 rng(99);
  for (int k = 0; k < kSortKeys; ++k) {
    const DTCompare cmp = sort_funct[k];
    if (cmp == ByName) continue;  // the name sort has its own check
    for (int type : kTypes) {
      Records recs;
      std::vector<DataHeader*> list;
      for (int i = 0; i < 200; ++i) {
        DataHeader* h = recs.Add(type, type == kEnginePhrase ? FLAG_KEY2 : 0);
        Fill(h, recs.Size(i), rng, 250);  // below the top bucket
        list.push_back(h);
      }
      const std::vector<uint32_t> order = Sorted(list, cmp);
      ASSERT_EQ(order.size(), list.size());
      for (size_t i = 1; i < order.size(); ++i) {
        DataHeader* a = list[order[i - 1] - 1];
        DataHeader* b = list[order[i] - 1];
        SCOPED_TRACE("key " + std::to_string(k) + " type " + std::to_string(type));
        // The bucket pass orders by the bucketed word only; the oracle test checks it.
        if (!Bucketed(cmp, type)) {
          EXPECT_TRUE(cmp(a, b));
        }
        if (cmp(a, b) && cmp(b, a)) {
          EXPECT_LT(order[i - 1], order[i]);
        }
      }
    }
  }
}

TEST(SortKeys, EdgeCasesOfTheKeys) {
  Records recs;
  // Empty list and no comparator: unchanged.
  EXPECT_TRUE(Sorted({}, DTByHits).empty());
  std::vector<DataHeader*> hosts;
  for (uint32_t hits : {3u, 300u, 300u, 0u, 0u}) {
    auto* h = reinterpret_cast<HostEntry*>(recs.Add(kHost));
    h->hits.hits = hits;
    hosts.push_back(&h->h);
  }
  reinterpret_cast<HostEntry*>(hosts[4])->hits.errors = 9;  // not looked at in the buckets
  EXPECT_EQ(Sorted(hosts, nullptr), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Sorted(hosts, DTByHits), (std::vector<uint32_t>{2, 3, 1, 4, 5}));
  // DTByGoal1Percent does not know Host records: input order.
  EXPECT_EQ(Sorted(hosts, DTByGoal1Percent), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  // Outside the buckets (a Request list) the error count breaks the tie of 0 hits.
  std::vector<DataHeader*> reqs;
  for (uint32_t errors : {1u, 5u, 3u}) {
    auto* r = reinterpret_cast<FileEntry*>(recs.Add(kRequest));
    r->hits.errors = errors;
    reqs.push_back(&r->h);
  }
  EXPECT_EQ(Sorted(reqs, DTByHits), (std::vector<uint32_t>{2, 3, 1}));
  // Requests without views end last, among themselves in input order.
  std::vector<DataHeader*> timed;
  const uint32_t views[] = {0, 2, 0, 1, 4};
  const uint32_t secs[] = {50, 10, 60, 30, 40};
  for (int i = 0; i < 5; ++i) {
    auto* r = reinterpret_cast<FileEntry*>(recs.Add(kRequest));
    r->views = views[i];
    r->view_time = secs[i];
    timed.push_back(&r->h);
  }
  EXPECT_EQ(Sorted(timed, DTByTime), (std::vector<uint32_t>{4, 5, 2, 1, 3}));
  // Phrases with a zero count come first under DTBySteps.
  std::vector<DataHeader*> phrases;
  const uint32_t counts[] = {4, 0, 2, 0};
  const uint32_t steps[] = {8, 1, 8, 0};
  for (int i = 0; i < 4; ++i) {
    auto* p = reinterpret_cast<PhraseEntry*>(recs.Add(kPhrase));
    p->count = counts[i];
    p->visit_pages = steps[i];
    phrases.push_back(&p->h);
  }
  EXPECT_EQ(Sorted(phrases, DTBySteps), (std::vector<uint32_t>{2, 4, 3, 1}));
}

TEST(SortKeys, FixedOffsetsBeyondAShortRecordReadZero) {
  // 16-byte count records: keys that read fields of longer layouts at fixed
  // offsets see zeros (the address sanitizer would catch a read past them).
  DTSetCur(21 * 86400, 16572u * 86400, 40);
  Records recs;
  std::vector<DataHeader*> list;
  for (uint32_t c : {5u, 9u, 5u, 1u}) {
    auto* e = reinterpret_cast<CountEntry*>(recs.Add(kLocalPhrase));
    e->count = c;
    list.push_back(&e->h);
  }
  for (int k = 0; k < kSortKeys; ++k) Sorted(list, sort_funct[k]);
  EXPECT_EQ(Sorted(list, DTByVisits), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Sorted(list, DTByNewest), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Sorted(list, DTByGrowth), (std::vector<uint32_t>{2, 1, 3, 4}));
  EXPECT_EQ(Sorted(list, DTByHits), (std::vector<uint32_t>{2, 1, 3, 4}));
}

TEST(SortKeys, NameKeysComeFromThePageLayer) {
  Records recs;
  std::vector<DataHeader*> list;
  for (uint32_t n : {3u, 1u, 2u}) {
    DataHeader* h = recs.Add(kDayWeek, FLAG_NUMBER);
    h->name = n;
    list.push_back(h);
  }
  // Not supplied: input order.
  EXPECT_EQ(Sorted(list, ByDayOfWeek), (std::vector<uint32_t>{1, 2, 3}));
  DTNameKeys keys;
  keys.by_day_of_week = DTByNameNum;
  keys.by_name = DTByRNameNum;
  DTSetNameKeys(keys);
  EXPECT_EQ(Sorted(list, ByDayOfWeek), (std::vector<uint32_t>{2, 3, 1}));
  // ByName on numeric names goes to the supplied key, not the name sort.
  EXPECT_EQ(Sorted(list, ByName), (std::vector<uint32_t>{1, 3, 2}));
  DTSetNameKeys(DTNameKeys{});
}

}  // namespace
