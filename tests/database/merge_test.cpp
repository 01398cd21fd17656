/*
 * Checks how two records of one type are combined: EntrySum merges b into a, EntryMax raises a's
 * fields to b's, and EntryNorm moves a's recent history on to a given time. Make supplies zeroed
 * records, the tests fill a few fields, and the outcome is read back from a. The string tests
 * follow reference counts through the same calls: they snapshot the counts, take one reference per
 * id a record holds, merge, release a, and expect the snapshot again. They need the pool layer
 * initialised first, which the global environment does.
 */
#include "database/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/pool.h"
#include "common/text.h"
#include "database/hitcounters.h"
#include "database/strtable.h"

namespace {

// StringAccountingTest calls MPNew in its own SetUp, so MPInit has to run earlier; GoogleTest sets
// up global environments before the first fixture.
class PoolEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { MPInit(); }
};
// Registered during static initialisation, before RUN_ALL_TESTS can start. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

constexpr uint32_t kDay = 86400;
// A day number: times in seconds are written as kMonday * kDay plus an offset within the day,
// while newest_day is compared with the bare number.
constexpr uint32_t kMonday = 19723;

// Clears the whole AnyEntry, not just the layout of the given type, so that memcmp on records is
// meaningful and fields a test leaves alone read as 0.
AnyEntry Make(int type, uint8_t flags = 0, uint16_t set = 1) {
  AnyEntry e;
  std::memset(&e, 0, sizeof e);
  e.h.type = static_cast<uint8_t>(type);
  e.h.flags = flags;
  e.h.set = set;
  return e;
}

// The offset counts bytes from the start of the record and is not range-checked. memcpy reads the
// word in host order without breaking aliasing or alignment rules.
uint32_t Word(const AnyEntry& e, int offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&e) + offset, 4);
  return v;
}

void SetWord(AnyEntry& e, int offset, uint32_t v) {
  std::memcpy(reinterpret_cast<uint8_t*>(&e) + offset, &v, 4);
}

// Merging b twice into an empty record: the added words double, the taken ones
// are b's. Offsets list the 32-bit words of each kind.
TEST(EntrySumTest, TwiceDoublesTheAddedCounters) {
  struct Case {
    int type;
    std::vector<int> added;
    std::vector<int> taken;
  };
  // The four counters right behind the 12-byte header, shared by many rows; with() returns a copy
  // of them extended by a row's own offsets.
  std::vector<int> hits = {12, 16, 20, 24};
  auto with = [&](std::vector<int> more) {
    std::vector<int> all = hits;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // These are byte offsets, so a field inserted into a layout shifts the numbers of its rows. The
  // Request row ends at 180, the last word of a 184-byte record. Rows with an empty added list
  // check taken words alone.
  const std::vector<Case> cases = {
      {kRequest, with({136, 140, 144, 148, 152, 156, 164, 168, 176, 180}), {132, 160}},
      {kHost, with({36}), {40}},
      {kAgent, with({44}), {36, 40}},
      {kBrowser, with({96}), {100}},
      {kUser, with({96}), {}},
      {kReferrer, with({}), {96, 100}},
      {kSearchEngine, with({96, 100, 104, 108, 112}), {}},
      {kCookie, hits, {}},
      {kExtension, hits, {}},
      {kSecondLevelDomain, hits, {36}},
      {kCampaign, {12, 16, 20, 24, 28}, {}},
      {kCookieSupport, {12}, {}},
      {kPath, {12}, {}},
      {kMonthYear, with({36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80}), {}},
      {kParseError, {}, {12}},
      {kServerDown, {}, {12}},
      {kSubReport, {20, 24, 28, 32, 36, 40, 44}, {12, 16}},
      {kLogFile, {12, 16, 20, 24, 28, 32, 36}, {40, 44, 48, 52, 56, 60, 72, 76, 84, 88, 340, 344, 352, 356, 360}},
      {kDNSTranslation, {}, {16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DTTypeName(c.type));
    AnyEntry b = Make(c.type);
    // Each word gets its own value, 1007, 1014 and so on, running on from the added to the taken
    // offsets, so a word that lands in the wrong place does not match.
    uint32_t v = 1000;
    for (int off : c.added) SetWord(b, off, v += 7);
    for (int off : c.taken) SetWord(b, off, v += 7);
    AnyEntry a = Make(c.type);
    // EntrySum gets b through a non-const pointer, so each merge works on a fresh copy and b stays
    // intact for the comparison.
    AnyEntry b1 = b, b2 = b;
    EntrySum(&a, &b1, 1);
    EntrySum(&a, &b2, 1);
    // An added word of 1007 has to read 2014 after the two merges.
    for (int off : c.added) EXPECT_EQ(Word(a, off), 2 * Word(b, off)) << "added at " << off;
    for (int off : c.taken) EXPECT_EQ(Word(a, off), Word(b, off)) << "taken at " << off;
  }
}

// The blocks are independent because Make rebuilds both records, except that the second Host merge
// carries on with the records of the first. No string table is passed, so the ids are plain
// numbers with no text behind them.
TEST(EntrySumTest, FieldRules) {
  // Request: the extension only when a has none, the alias always kept, flags ORed.
  AnyEntry a = Make(kRequest);
  AnyEntry b = Make(kRequest);
  a.file.ext = 4;
  a.file.alias = 0;
  a.file.file_flags = 1;
  b.file.ext = 5;
  b.file.alias = 6;
  b.file.file_flags = 16;
  EntrySum(&a, &b, 1);
  EXPECT_EQ(a.file.ext, 4u);
  EXPECT_EQ(a.file.alias, 0u);
  EXPECT_EQ(a.file.file_flags, 17u);

  // Host: a proxy-cluster member takes nothing; otherwise the later visit wins.
  a = Make(kHost);
  b = Make(kHost);
  a.host.host_flags = HOST_PROXY_MEMBER;
  a.host.domain = 3;
  b.host.hits.hits = 9;
  b.host.domain = 4;
  // If a field got through, b's 9 hits or its domain 4 would show in the byte comparison with this
  // copy.
  AnyEntry before = a;
  EntrySum(&a, &b, 1);
  EXPECT_EQ(std::memcmp(&a, &before, sizeof(HostEntry)), 0);
  // Without the flag the same pair merges. b is the older visit, 400 against 500, so last_visit
  // and last_month stay a's, yet domain still changes from 3 to b's 4.
  a.host.host_flags = 0;
  a.host.last_visit = 500;
  a.host.last_month = 7;
  b.host.last_visit = 400;
  b.host.last_month = 6;
  b.host.host_flags = HOST_ROBOTS_TXT;
  EntrySum(&a, &b, 1);
  EXPECT_EQ(a.host.last_visit, 500u);
  EXPECT_EQ(a.host.last_month, 7);
  EXPECT_EQ(a.host.domain, 4u);
  EXPECT_EQ(a.host.host_flags, HOST_ROBOTS_TXT);

  // Pairs: with a second key b's key and count; without, the word at 12 adds.
  a = Make(kBadLink, FLAG_KEY2);
  b = Make(kBadLink, FLAG_KEY2);
  a.pair.key2 = 8;
  a.pair.count = 2;
  b.pair.key2 = 8;
  b.pair.count = 3;
  EntrySum(&a, &b, 1);
  EXPECT_EQ(a.pair.count, 5u);
  a = Make(kHighMemoryOne);
  b = Make(kHighMemoryOne);
  a.pair.key2 = 10;
  b.pair.key2 = 11;
  EntrySum(&a, &b, 1);
  EXPECT_EQ(a.pair.key2, 21u);
  EXPECT_EQ(a.pair.count, 0u);

  // Sub-Report: names only when b has one; first the earlier non-zero time.
  a = Make(kSubReport, FLAG_NUMBER, 0);
  b = Make(kSubReport, FLAG_NUMBER, 0);
  a.set.site_name = 3;
  a.set.site_url = 4;
  // A 0 here means no time yet, so b's 70 is taken although 0 is smaller; last_time keeps the
  // later 90 over 80.
  a.set.first_time = 0;
  a.set.last_time = 90;
  b.set.site_url = 5;
  b.set.first_time = 70;
  b.set.last_time = 80;
  b.set.between_time = {1, 5};
  // lo wraps at kVLUnit: 1 + (kVLUnit - 1) fills one whole unit, which carries into hi and leaves
  // {1, 0}.
  b.set.visit_bytes = {0, kVLUnit - 1};
  a.set.visit_bytes = {0, 1};
  EntrySum(&a, &b, 1);
  EXPECT_EQ(a.set.site_name, 3u);
  EXPECT_EQ(a.set.site_url, 5u);
  EXPECT_EQ(a.set.first_time, 70u);
  EXPECT_EQ(a.set.last_time, 90u);
  EXPECT_EQ(a.set.between_time.hi, 1u);
  EXPECT_EQ(a.set.visit_bytes.hi, 1u);
  EXPECT_EQ(a.set.visit_bytes.lo, 0u);

  // Log File: last taken and seen are kept, the rest taken or added.
  a = Make(kLogFile, FLAG_NUMBER);
  b = Make(kLogFile, FLAG_NUMBER);
  a.log.last_taken = 11;
  a.log.seen = 1;
  b.log.last_taken = 22;
  b.log.done = 1;
  b.log.cont = 1;
  b.log.stream_kind = 2;
  // The value needs more than eight bits and sits at a high index, so a copy cut short or narrowed
  // to bytes would fail.
  b.log.parser_state[123] = 0x104;
  b.log.bytes_read = {2, 3};
  a.log.bytes_read = {1, 1};
  EntrySum(&a, &b, 1);
  EXPECT_EQ(a.log.last_taken, 11u);
  EXPECT_EQ(a.log.seen, 1);
  EXPECT_EQ(a.log.done, 1);
  EXPECT_EQ(a.log.cont, 1);
  EXPECT_EQ(a.log.stream_kind, 2);
  EXPECT_EQ(a.log.parser_state[123], 0x104);
  EXPECT_EQ(a.log.bytes_read.hi, 3u);
  EXPECT_EQ(a.log.bytes_read.lo, 4u);

  // Log Header and Report: b's contents.
  a = Make(kLogHeader, FLAG_NUMBER);
  b = Make(kLogHeader, FLAG_NUMBER);
  b.log_head.file_size = 77;
  b.log_head.head_count = 3;
  std::memcpy(b.log_head.head, "abc", 3);
  // b's head is 0 at this index, beyond its three counted bytes. The z has to vanish, which shows
  // that the head is replaced past head_count.
  a.log_head.head[10] = 'z';
  EntrySum(&a, &b, 1);
  EXPECT_EQ(a.log_head.file_size, 77u);
  EXPECT_EQ(a.log_head.head_count, 3);
  EXPECT_EQ(a.log_head.head[10], 0);
  EXPECT_EQ(std::memcmp(a.log_head.head, "abc", 3), 0);
  a = Make(kReport, 0, 0);
  b = Make(kReport, 0, 0);
  b.report.update_time = 123;
  b.report.cur_month = 9;
  // A Report field is taken even when b's is 0, so this 5 is lost.
  a.report.mem_used = 5;
  EntrySum(&a, &b, 1);
  EXPECT_EQ(a.report.update_time, 123u);
  EXPECT_EQ(a.report.cur_month, 9);
  EXPECT_EQ(a.report.mem_used, 0u);

  // DNS: the later lookup time.
  a = Make(kDNSTranslation, FLAG_NUMBER);
  b = Make(kDNSTranslation, FLAG_NUMBER);
  // The two fields are decided separately: a's later time of 50 stays, while the host name comes
  // from b although its lookup is older.
  a.dns.lookup_time = 50;
  b.dns.lookup_time = 40;
  b.dns.host_name = 3;
  EntrySum(&a, &b, 1);
  EXPECT_EQ(a.dns.lookup_time, 50u);
  EXPECT_EQ(a.dns.host_name, 3u);

  // History records accumulate.
  a = Make(kReferrerHistory);
  b = Make(kReferrerHistory);
  // The two hits are 60 seconds apart on one day, so after the merge they share a slot: days[0] is
  // 2.
  HistoryHit(&a.history, kMonday * kDay, 1488, 1);
  HistoryHit(&b.history, kMonday * kDay + 60, 1488, 1);
  EntrySum(&a, &b, 1);
  EXPECT_EQ(a.history.total, 2u);
  EXPECT_EQ(a.history.days[0], 2u);
}

TEST(EntrySumTest, SetMasks) {
  struct Case {
    // A 0 in a takes b's number. Where one number is negative and the other positive, the smaller
    // magnitude comes out positive: -2 with 5 gives 2, and so does 4 with -2. Two equal negatives
    // stay as they are.
    int16_t a_first, b_first, result;
  } cases[] = {{0, 3, 3}, {-2, 5, 2}, {4, -2, 2}, {-3, -3, -3}, {6, 0, 6}};
  for (const Case& c : cases) {
    AnyEntry a = Make(kSetMask, 0, 2);
    AnyEntry b = Make(kSetMask, 0, 2);
    a.set_mask.first_set = c.a_first;
    b.set_mask.first_set = c.b_first;
    a.set_mask.mask[0] = 1;
    b.set_mask.mask[0] = 4;
    b.set_mask.mask[31] = 0x80000000u;
    b.set_mask.sequence = 9;
    EntrySum(&a, &b, 1);
    EXPECT_EQ(a.set_mask.first_set, c.result) << c.a_first << " " << c.b_first;
    // With a first_set of 0, b contributes nothing, even though its mask and sequence are filled
    // in. Otherwise the bits 1 and 4 combine to 5 and the sequence becomes b's 9.
    if (c.b_first) {
      EXPECT_EQ(a.set_mask.mask[0], 5u);
      EXPECT_EQ(a.set_mask.mask[31], 0x80000000u);
      EXPECT_EQ(a.set_mask.sequence, 9);
    } else {
      EXPECT_EQ(a.set_mask.mask[0], 1u);
      EXPECT_EQ(a.set_mask.sequence, 0);
    }
  }
  // The high-memory choices record in set 1 takes the five words at 16.
  AnyEntry a = Make(kSetMask, FLAG_NUMBER, 1);
  AnyEntry b = Make(kSetMask, FLAG_NUMBER, 1);
  // mem_choices overlays the set_mask words, so mem_rep1 reads mask[0] = 10 and mem_rep3 reads
  // mask[2] = 12. The five words end at mask[4]; b's mask[5] = 15 and its first_set stay behind.
  for (int i = 0; i < 6; ++i) b.set_mask.mask[i] = 10 + i;
  b.set_mask.first_set = 3;
  EntrySum(&a, &b, 1);
  EXPECT_EQ(a.mem_choices.mem_rep1, 10u);
  EXPECT_EQ(a.mem_choices.mem_rep3, 12u);
  EXPECT_EQ(a.set_mask.mask[4], 14u);
  EXPECT_EQ(a.set_mask.mask[5], 0u);
  EXPECT_EQ(a.set_mask.first_set, 0);
}

// EntryMax decides field by field, so the result can mix both records: hits stays a's 10 while
// pages rises to b's 7. A field outside the type's rule keeps a's value even when b's is larger,
// as visit_pages shows.
TEST(EntryMaxTest, RaisesFieldByField) {
  AnyEntry a = Make(kRefDomain);
  AnyEntry b = Make(kRefDomain);
  a.refdomain.hits.hits = 10;
  b.refdomain.hits.hits = 5;
  b.refdomain.hits.pages = 7;
  a.refdomain.value = -5;
  b.refdomain.value = -1;
  b.refdomain.goal1s = 4;
  b.refdomain.visit_pages = 99;
  EntryMax(&a, &b, 1);
  EXPECT_EQ(a.refdomain.hits.hits, 10u);
  EXPECT_EQ(a.refdomain.hits.pages, 7u);
  EXPECT_EQ(a.refdomain.value, -1);  // signed
  EXPECT_EQ(a.refdomain.goal1s, 4u);
  EXPECT_EQ(a.refdomain.visit_pages, 0u);  // left as it was

  a = Make(kSubReport, FLAG_NUMBER, 0);
  b = Make(kSubReport, FLAG_NUMBER, 0);
  // In EntrySum a 0 here gives way to b's time; in EntryMax it stays, so the two functions must
  // not share this rule.
  a.set.first_time = 0;
  b.set.first_time = 50;
  b.set.visits = 3;
  b.set.hosts = 8;
  EntryMax(&a, &b, 1);
  EXPECT_EQ(a.set.first_time, 0u);  // the smaller, without a zero test
  EXPECT_EQ(a.set.visits, 3u);
  EXPECT_EQ(a.set.hosts, 0u);

  a = Make(kLogFile, FLAG_NUMBER);
  b = Make(kLogFile, FLAG_NUMBER);
  // Unlike first_time of a Sub-Report above, a 0 in this field is replaced by b's 30.
  a.log.earliest_time = 0;
  b.log.earliest_time = 30;
  b.log.unused = 9;
  b.log.lines = 4;
  EntryMax(&a, &b, 1);
  EXPECT_EQ(a.log.earliest_time, 30u);
  EXPECT_EQ(a.log.unused, 0u);
  EXPECT_EQ(a.log.lines, 4u);

  a = Make(kWord);
  b = Make(kWord);
  b.phrase.count = 2;
  b.phrase.value = 3;
  EntryMax(&a, &b, 1);
  EXPECT_EQ(a.phrase.count, 2u);
  EXPECT_EQ(a.phrase.value, 3);

  // EntryMax accepts set masks without stopping but does not raise them: a's mask stays 0 although
  // b has a bit set.
  a = Make(kSetMask, 0, 2);
  b = Make(kSetMask, 0, 2);
  b.set_mask.mask[0] = 1;
  EntryMax(&a, &b, 1);
  EXPECT_EQ(a.set_mask.mask[0], 0u);
}

// Every type with a rule merges, raises and normalizes two empty records
// without stopping and without touching their keys.
TEST(EntrySumTest, EveryTypeWithARule) {
  int merged = 0;
  for (int t = 1; t < NumberOfTypes; ++t) {
    if (DTTypeDesc(t).reserved) continue;
    AnyEntry a = Make(t, FLAG_NUMBER);
    AnyEntry b = Make(t, FLAG_NUMBER);
    a.h.name = b.h.name = 42;
    EntrySum(&a, &b, 1);
    // These three types have no rule in EntryMax and would end the process, as
    // TypesWithoutARuleStop checks.
    if (t != kLogHeader && t != kReport && t != kDNSTranslation) EntryMax(&a, &b, 1);
    EntryNorm(&a, 1000 * kDay, 1);
    EXPECT_EQ(a.h.type, t);
    EXPECT_EQ(a.h.name, 42u);
    ++merged;
  }
  // The loop visits types 1 to 111, and the subtracted groups add up to the 35 reserved ones,
  // which leaves 76. Changing which types are reserved changes this sum.
  EXPECT_EQ(merged, 111 - 11 - 4 - 4 - 9 - 1 - 6);
}

// Records read from files may hold any bytes: merging, raising and shifting
// them must stay defined (the sanitizer build checks).
TEST(EntrySumTest, ArbitraryBytesStayDefined) {
  // A fixed seed makes a failing round repeatable.
  uint32_t seed = 99;
  auto next = [&seed] {
    // Unsigned arithmetic wraps by definition. The byte is cut from bits 16 to 23 because the low
    // bits of such a generator repeat after short cycles.
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (int round = 0; round < 40; ++round) {
    for (int t = 1; t < NumberOfTypes; ++t) {
      if (DTTypeDesc(t).reserved) continue;
      AnyEntry a, b;
      auto* pa = reinterpret_cast<uint8_t*>(&a);
      auto* pb = reinterpret_cast<uint8_t*>(&b);
      for (size_t i = 0; i < sizeof a; ++i) pa[i] = next();
      for (size_t i = 0; i < sizeof b; ++i) pb[i] = next();
      // The types must be valid and equal, since a mismatch stops EntrySum. Odd rounds also give
      // both records the same set, so rules that depend on it meet equal as well as differing
      // sets.
      a.h.type = b.h.type = static_cast<uint8_t>(t);
      if (round % 2) b.h.set = a.h.set;
      // Random ids belong to no table, hence the null; the third argument runs through 0 to 6.
      EntrySum(&a, &b, round % 7, nullptr);
      if (t != kLogHeader && t != kReport && t != kDNSTranslation) EntryMax(&a, &b, round % 7);
      EntryNorm(&a, (seed >> 1) * 3u, round % 7);
      ASSERT_EQ(a.h.type, t);
    }
  }
}

// EXPECT_DEATH runs the call in a child process and matches what it wrote to stderr, so the test
// itself carries on and can reuse a and b.
TEST(EntryMergeDeathTest, TypesWithoutARuleStop) {
  AnyEntry a = Make(kReport, 0, 0);
  AnyEntry b = Make(kReport, 0, 0);
  EXPECT_DEATH(EntryMax(&a, &b, 1), "Invalid type in EntryMax");
  a = Make(kLogHeader);
  b = Make(kLogHeader);
  EXPECT_DEATH(EntryMax(&a, &b, 1), "Invalid type in EntryMax");
  a = Make(kDNSTranslation);
  b = Make(kDNSTranslation);
  EXPECT_DEATH(EntryMax(&a, &b, 1), "Invalid type in EntryMax");
  a = Make(35);
  b = Make(35);
  EXPECT_DEATH(EntrySum(&a, &b, 1), "Invalid type in EntrySum");
  a = Make(NoType);
  b = Make(NoType);
  EXPECT_DEATH(EntrySum(&a, &b, 1), "Invalid type in EntrySum");
  // Request and Directory both keep their history in the file layout, yet they cannot be merged:
  // the check compares type numbers, not layouts.
  a = Make(kRequest);
  b = Make(kDirectory);
  EXPECT_DEATH(EntrySum(&a, &b, 1), "aptr->m.h.type==bptr->m.h.type");
  EXPECT_DEATH(EntryMax(&a, &b, 1), "aptr->m.h.type==bptr->m.h.type");
}

TEST(EntryNormTest, ShiftsRecentHistoryOfItsTypes) {
  for (int type : {kRequest, kDirectory, kBrowser, kPlatform, kRobot, kReferrer, kRefDomain,
                   kSearchEngine, kUser, kDomain, kGroup, kServer, kExtension, kHost}) {
    AnyEntry e = Make(type);
    // Request and Directory hold the history at another place than the other types. Extension gets
    // one filled in as well, to show that EntryNorm leaves it unshifted; Host is only compared as
    // a zeroed record.
    HitHistory* h = (type == kRequest || type == kDirectory) ? &e.file.history.hist : &e.hitvisit.history;
    if (type == kHost) h = nullptr;
    if (h) {
      h->newest_day = kMonday;
      h->day_counts[0] = 5;
    }
    AnyEntry before = e;
    // Slots count back from newest_day, so moving it on by two days moves the 5 from slot 0 to
    // slot 2. The extra 100 seconds stay within the day and change nothing.
    EntryNorm(&e, (kMonday + 2) * kDay + 100, 1);
    if (type == kExtension || type == kHost) {
      EXPECT_EQ(std::memcmp(&e, &before, sizeof e), 0) << type;
    } else {
      EXPECT_EQ(h->newest_day, kMonday + 2) << type;
      EXPECT_EQ(h->day_counts[2], 5) << type;
    }
  }
}

class StringAccountingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = MPNew();
    st_ = new StringTable(pool_);
  }
  // The table was built on the pool, so it has to go first.
  void TearDown() override {
    delete st_;
    MPDelete(pool_);
  }
  // A text the test itself holds (count 3), so that every record reference
  // shows in the count and none frees it.
  STID Held(const std::string& text) {
    STID id = st_->Insert(text.c_str());
    st_->Ref(id);
    st_->Ref(id);
    return id;
  }
  // The record's references: one per id it holds.
  void Own(std::initializer_list<STID> ids) {
    for (STID id : ids) st_->Ref(id);
  }
  // Walks the ids until Next returns 0. Comparing two of these maps finds a text that was freed or
  // left behind as well as a wrong count.
  std::map<STID, int> Counts() const {
    std::map<STID, int> counts;
    for (STID id = st_->First(); id; id = st_->Next(id)) counts[id] = st_->GetRef(id);
    return counts;
  }
  void* pool_ = nullptr;
  StringTable* st_ = nullptr;
};

TEST_F(StringAccountingTest, StringSizes) {
  // A text costs its length plus 10, here 20, while its count is 1 or 2. Beyond that the cost is
  // shared by count - 1, with half the divisor added for rounding: 21 / 2 = 10 at a count of 3.
  STID id = st_->Insert("0123456789");  // 10 bytes
  EXPECT_EQ(Entry_StrSize(st_, 0), 0u);
  EXPECT_EQ(Entry_StrSize(st_, id), 20u);
  st_->Ref(id);
  EXPECT_EQ(Entry_StrSize(st_, id), 20u);
  st_->Ref(id);  // 3 holders
  EXPECT_EQ(Entry_StrSize(st_, id), (20u + 1) / 2);
  // At a count of 63 the share is 51 / 62 = 0, so a widely shared text costs its holders nothing.
  for (int i = 0; i < 60; ++i) st_->Ref(id);  // 63
  EXPECT_EQ(Entry_StrSize(st_, id), (20u + 31) / 62);

  AnyEntry r = Make(kReferrer);
  STID name = st_->Insert("http://example.org/");
  STID dom = st_->Insert("example.org");
  STID u1 = st_->Insert("http://example.org/?q=1");
  STID u2 = st_->Insert("http://example.org/?q=2");
  r.h.name = name;
  r.refer.ref_domain = dom;
  r.refer.urls.top[0] = {u1, 3};
  r.refer.urls.top[2] = {u2, 1};  // past the first free slot: not counted
  // 29 + 21 + 33 = 83. With FLAG_NUMBER the name is a number rather than a text, so its 29 drops
  // out and 54 remains.
  EXPECT_EQ(EntryStrSize(st_, &r), (19u + 10) + (11 + 10) + (23 + 10));
  r.h.flags = FLAG_NUMBER;
  EXPECT_EQ(EntryStrSize(st_, &r), (11u + 10) + (23 + 10));
}

TEST_F(StringAccountingTest, UnRefReleasesEveryId) {
  STID name = Held("/a.html");
  STID key2 = Held("phrase");
  STID ext = Held("html");
  STID alias = Held("/a/");
  STID path_name;
  STID r1 = Held("/1"), r2 = Held("/2"), r3 = Held("/3"), exit_id = Held("/exit");
  {
    // A Path name: three steps, an empty element and the exit request.
    char text[64];
    // Gives r1,r2,r3,,exit with each id in base 128. PrintBase128 returns the end of what it
    // wrote, and Held reads the buffer as a C string, so the text must end in a terminator after
    // the last id.
    char* p = text;
    for (STID id : {r1, r2, r3}) {
      p = PrintBase128(p, id);
      *p++ = ',';
    }
    *p++ = ',';
    p = PrintBase128(p, exit_id);
    path_name = Held(text);
  }
  // Taken after the Held calls but before the first Own, so equality at the end means the records
  // gave back exactly what they took.
  const std::map<STID, int> before = Counts();

  AnyEntry req = Make(kRequest);
  req.h.name = name;
  req.file.ext = ext;
  req.file.alias = alias;
  Own({name, ext, alias});
  AnyEntry pair = Make(kEnginePhrase, FLAG_KEY2);
  pair.h.name = name;
  pair.h2.key2 = key2;
  Own({name, key2});
  // The numbers equal live ids on purpose: if DTUnRef took them for strings, the counts of name
  // and key2 would end one too low.
  AnyEntry numeric = Make(kEnginePhrase, FLAG_KEY2 | FLAG_NUMBER | FLAG_NUMBER2);
  numeric.h.name = name;  // numbers, not ids: no references
  numeric.h2.key2 = key2;
  AnyEntry path = Make(kPath);
  path.h.name = path_name;
  // A Path owns its own text and also the ids spelled out inside it, so all five references have
  // to come back.
  Own({path_name, r1, r2, r3, exit_id});
  AnyEntry log = Make(kLogFile, FLAG_NUMBER);
  log.log.folder1 = ext;
  log.log.folder4 = alias;
  Own({ext, alias});

  for (const AnyEntry* e : {&req, &pair, &numeric, &path, &log}) DTUnRef(e, st_);
  EXPECT_EQ(Counts(), before);
}

// What a merge reader does: b's field references pass to a as EntrySum takes
// them; b's key references are released by the caller; dropping a then
// leaves every count as it was before the records were made.
TEST_F(StringAccountingTest, MergeBalancesReferences) {
  STID name = Held("http://ref.example/");
  STID d1 = Held("ref.example"), d2 = Held("other.example");
  STID p1 = Held("/local1"), p2 = Held("/local2");
  std::vector<STID> urls;
  for (int i = 0; i < 20; ++i) urls.push_back(Held("http://ref.example/?n=" + std::to_string(i)));
  const std::map<STID, int> before = Counts();

  AnyEntry a = Make(kReferrer);
  a.h.name = name;
  a.refer.ref_domain = d1;
  a.refer.local_page = p1;
  Own({name, d1, p1});
  for (int i = 0; i < 12; ++i) {
    a.refer.urls.top[i] = {urls[i], static_cast<uint32_t>(100 - i)};
    Own({urls[i]});
  }
  AnyEntry b = Make(kReferrer);
  b.h.name = name;
  b.refer.ref_domain = d2;
  b.refer.local_page = p1;  // the same text as a's
  Own({name, d2, p1});
  for (int i = 0; i < 10; ++i) {  // urls 6..15: six shared, four new, two of them large
    const int u = 6 + i;
    b.refer.urls.top[i] = {urls[u], static_cast<uint32_t>(u >= 14 ? 500 - i : 10 - i)};
    Own({urls[u]});
  }
  // Puts the two large entries, 492 and 491, in front of the counts 10 down to 3, the same falling
  // order that a's list has.
  std::sort(std::begin(b.refer.urls.top), std::begin(b.refer.urls.top) + 10,
            [](const OtherHit& x, const OtherHit& y) { return x.count > y.count; });

  // The lists name 16 different urls for 12 slots, so the merge has to give back references of
  // urls that lose their place, besides the second reference to each shared url, to p1 and to the
  // replaced d1.
  EntrySum(&a, &b, 1, st_);
  st_->UnRef(b.h.name);  // the caller's release of b's key
  EXPECT_EQ(a.refer.ref_domain, d2);
  EXPECT_EQ(a.refer.urls.top[0].id, urls[14]);
  DTUnRef(&a, st_);
  EXPECT_EQ(Counts(), before);
  (void)p2;
}

// Each case covers one way a reference can go: kept, replaced, equal in both records, or present
// in b alone. The names stay 0, so no key references are involved.
TEST_F(StringAccountingTest, MergeBalancesReferencesOfEveryStringField) {
  STID s[8];
  for (int i = 0; i < 8; ++i) s[i] = Held("text" + std::to_string(i));
  const std::map<STID, int> before = Counts();
  struct Case {
    AnyEntry a, b;
  };
  std::vector<Case> cases;
  {
    Case c{Make(kRequest), Make(kRequest)};
    c.a.file.ext = s[0];  // kept; b's released
    c.b.file.ext = s[1];
    c.b.file.alias = s[2];  // a keeps its alias (none)
    cases.push_back(c);
  }
  {
    Case c{Make(kHost), Make(kHost)};
    c.a.host.domain = s[0];  // replaced by b's
    c.b.host.domain = s[3];
    cases.push_back(c);
  }
  {
    Case c{Make(kHost), Make(kHost)};
    c.a.host.host_flags = HOST_PROXY_MEMBER;  // takes nothing
    c.a.host.domain = s[0];
    c.b.host.domain = s[3];
    cases.push_back(c);
  }
  {
    Case c{Make(kAgent), Make(kAgent)};
    c.a.agent.browser = s[4];
    c.a.agent.platform = s[5];
    c.b.agent.browser = s[4];
    c.b.agent.platform = s[6];
    cases.push_back(c);
  }
  {
    Case c{Make(kSubReport, FLAG_NUMBER, 0), Make(kSubReport, FLAG_NUMBER, 0)};
    c.a.set.site_name = s[0];
    c.a.set.site_url = s[1];
    c.b.set.site_name = s[2];  // b's url is 0: a keeps its own
    cases.push_back(c);
  }
  {
    Case c{Make(kLogFile, FLAG_NUMBER), Make(kLogFile, FLAG_NUMBER)};
    c.a.log.folder1 = s[0];
    c.a.log.file_name = s[1];
    c.b.log.folder1 = s[0];
    c.b.log.file_name = s[2];
    c.b.log.folder3 = s[3];
    cases.push_back(c);
  }
  {
    Case c{Make(kReport, 0, 0), Make(kReport, 0, 0)};
    // download_msg is treated as a string id only while msg_valid is set.
    c.a.report.msg_valid = 1;
    c.a.report.download_msg = s[5];
    c.b.report.msg_valid = 1;
    c.b.report.download_msg = s[6];
    cases.push_back(c);
  }
  {
    Case c{Make(kRefDomain), Make(kRefDomain)};
    c.a.refdomain.pages.top[0] = {s[0], 4};
    c.b.refdomain.pages.top[0] = {s[0], 2};
    c.b.refdomain.pages.top[1] = {s[7], 1};
    cases.push_back(c);
  }
  {
    Case c{Make(kParseError, FLAG_NUMBER), Make(kParseError, FLAG_NUMBER)};
    SetWord(c.a, 12, s[1]);
    SetWord(c.b, 12, s[2]);
    cases.push_back(c);
  }
  {
    Case c{Make(kDNSTranslation, FLAG_NUMBER), Make(kDNSTranslation, FLAG_NUMBER)};
    c.a.dns.host_name = s[3];
    c.b.dns.host_name = s[4];
    cases.push_back(c);
  }
  // Takes references with the same field walk that lists a type's string ids, so a case needs no
  // list of its own. The callback is a plain function pointer, so the table travels through arg.
  auto own_fields = [&](const AnyEntry& e) {
    DTEachFieldString(&e, true, [](uint32_t id, void* arg) { static_cast<StringTable*>(arg)->Ref(id); }, st_);
  };
  for (Case& c : cases) {
    SCOPED_TRACE(DTTypeName(c.a.h.type));
    own_fields(c.a);
    own_fields(c.b);
    EntrySum(&c.a, &c.b, 1, st_);
    // Only a is released: after EntrySum, b's field references have either passed to a or been
    // given back.
    DTUnRef(&c.a, st_);
    EXPECT_EQ(Counts(), before);
  }
}

// Texts made for the records alone are freed when the merged record goes.
TEST_F(StringAccountingTest, MergedTextsAreFreedWithTheirRecord) {
  const int32_t count_before = st_->Count();
  // A new text has a count of 1 after Insert and 2 with its first holder; a second holder brings
  // it to 3. Once the last holder lets go, the text is freed.
  auto fresh = [&](const char* text) {
    STID id = st_->Insert(text);
    if (st_->GetRef(id) == 1) {
      st_->Ref(id);  // the first holder: Insert then Ref
    } else {
      st_->Ref(id);
    }
    return id;
  };
  AnyEntry a = Make(kRequest);
  AnyEntry b = Make(kRequest);
  a.h.name = fresh("/index.html");
  a.file.ext = fresh("html");
  b.h.name = fresh("/index.html");
  b.file.ext = fresh("html");
  b.file.alias = fresh("/index/");
  // The html count goes from 3 back to 2 because a keeps its own extension and b's reference is
  // dropped.
  EntrySum(&a, &b, 1, st_);
  st_->UnRef(b.h.name);
  EXPECT_EQ(st_->GetRef(a.file.ext), 2);
  EXPECT_STREQ(st_->Get(b.file.alias), "");  // not taken: released and freed
  DTUnRef(&a, st_);
  EXPECT_EQ(st_->Count(), count_before);
}

}  // namespace
