// Record filters: each of the 68 numbered filters on a fixture database keeps
// what a Python reimplementation of its rule keeps; the selection context of
// IsFilter (sets, proxy members, the drill-down kinds); list matching and the
// search test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../pool_environment.h"
#include "table_fixture.h"
#include "common/dates.h"
#include "common/pool.h"
#include "common/text.h"
#include "common/webutil.h"
#include "config/config.h"
#include "config/translate.h"
#include "config/vocabulary.h"
#include "database/datatable.h"
#include "database/records.h"
#include "database/strtable.h"
#include "database/trend.h"
#include "process/cleaners.h"
#include "process/domains.h"
#include "server/filters.h"
#include "server/namekeys.h"

namespace {

// Tests filter results against a second source of truth and against hand-made cases. The large
// test fills the table with pseudo-random records, writes what it knows of them to a JSON file,
// has a Python script print a row of 0s and 1s per record, and compares that row with SubFilter.
// The smaller tests build a few records and call MatchList, IsFilter, FilterSelect, MatchSet and
// SearchMatch directly. They share the record table and string table of the base fixture, and
// record names go into the string table before the record is keyed by the resulting id.
class FiltersTest : public qel_test::TableTest {
 protected:
  AnyEntry* Add(int set, int type, const std::string& name) {
    return dt_->Insert(set, type, st_->Insert(name.c_str()));
  }
  // Uses Insert rather than Find, so a text that is not there yet gets an id too. Tests call it
  // twice with the same text and rely on getting the same id back.
  uint32_t Sid(const std::string& text) { return st_->Insert(text.c_str()); }
  // Sets a list key in the global set and in sub-report 1.
  void List(const char* key, const std::string& items) {
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on after
    // it.
    ASSERT_TRUE(CFGSet(key, 0, items.c_str())) << key;
    CFGSet(key, 1, items.c_str());
  }
};

// Quotes a text for JSON. Just the quote and the backslash are escaped, which is enough because
// names hold no control characters and the list texts are split at their newlines before they get
// here.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Writes a 32-bit count at a byte offset from the start of the record, header included. The offset
// depends on the kind of key, so the caller picks it; memcpy avoids alignment and aliasing
// trouble.
void SetWord(AnyEntry* r, int offset, uint32_t value) {
  std::memcpy(reinterpret_cast<uint8_t*>(r) + offset, &value, 4);
}

// The index ties three things together: made[i], the i-th record in the JSON and the i-th line the
// script prints must be the same record. A record that is skipped while building must therefore
// not reach made.
TEST_F(FiltersTest, EveryFilterAsItsRule) {
  // The lists the filters read; the oracle gets the same items.
  const std::vector<std::pair<std::string, std::string>> lists = {
      {"PageExt", "html\nhtm\n/"}, {"GraphicsExt", "gif\njpg"}, {"Ads", "*feat*"},
      {"Goal", "*g1*"},            {"GoalTwo", "*g2*"},         {"SServList", "www-a"},
      {"User1", "-*excl*\n*u1-*"}, {"User2", "+*excl*\n*u2-*"},
  };
  for (const auto& l : lists) List(l.first.c_str(), l.second);
  std::vector<std::pair<std::string, std::string>> all_lists = lists;
  // Gives User3 to User12 one pattern apiece, such as *u3-* for k = 3. The closing dash keeps the
  // numbers apart: *u1-* does not match the token u11-.
  for (int k = 3; k <= 12; k++) {
    const std::string key = "User" + std::to_string(k), items = "*u" + std::to_string(k) + "-*";
    List(key.c_str(), items);
    all_lists.push_back({key, items});
  }
  // UseFolder and FilterN are written again as literals in the JSON below (use_folder 1, n 3).
  // Change both places together, or the script works from other settings than the filters.
  ASSERT_TRUE(CFGSet("UseFolder", 0, "1"));
  CFGSet("UseFolder", 1, "1");
  ASSERT_TRUE(CFGSet("FilterN", 0, "3"));
  CFGSet("FilterN", 1, "3");

  // The sub-report's data runs from noon of 10 March 2024 to 18:00 of 20 May 2024.
  const uint32_t first = MakeGMT(2024, 2, 10, 12, 0, 0), last = MakeGMT(2024, 4, 20, 18, 0, 0);
  // MakeGMT counts months from zero, so the 2 and 4 above are March and May. The sub-report's own
  // record sits in set 0 under the number of the set it describes.
  AnyEntry* sub = dt_->Insert(0, kSubReport | (FLAG_NUMBER << 8), 1);
  sub->set.first_time = first;
  sub->set.last_time = last;
  // Logs 1 and 2 in folders www-b and www-a; log 3 without a folder.
  for (uint32_t log : {1u, 2u, 3u}) {
    // Log records go into set 1 whatever their number. The numbers equal the set numbers used for
    // the other records, which is how a record's log is looked up further down.
    AnyEntry* e = dt_->Insert(1, kLogFile | (FLAG_NUMBER << 8), log);
    e->log.folder1 = log == 3 ? 0 : Sid(log == 1 ? "www-b" : "www-a");
  }

  // The fixed seed makes each run build the same records. Adding or removing a single rng() call
  // shifts every later draw, which can upset the check at the end that filters both keep and leave
  // out something.
  std::mt19937 rng(5);
  const char* tokens[] = {"feat", "u1-", "u2-",  "u3-",  "u4-", "u5-", "u6-",    "u7-",    "u8-",
                          "u9-",  "u10-", "u11-", "u12-", "g1",  "g2",  "excl", "Robots", "x"};
  constexpr unsigned kTokens = sizeof tokens / sizeof tokens[0];
  DTSetCur(21 * 86400, last, 30);  // the interest score looks at 30 days
  // The draws from these two arrays use literal moduli, 7 for exts and 5 for hosts, so a change of
  // length must be carried over to them.
  const char* exts[] = {".html", ".gif", ".jpg", ".zip", "/", "", ".htm"};
  const char* hosts[] = {"www.google.com", "search.yahoo.com", "www.bing.com", "example.org", "isp.net"};
  // One name in ten is a bracketed tag. The others join one to four tokens, the index and an
  // extension, as in /feat_u1-_12.gif, so one name can match several lists at once. The index
  // keeps the names distinct.
  auto random_name = [&](int i) {
    if (rng() % 10 == 0) return "(tag" + std::to_string(i) + ")";
    std::string name = "/";
    for (int n = 1 + rng() % 4; n > 0; n--) name += std::string(tokens[rng() % kTokens]) + "_";
    return name + std::to_string(i) + exts[rng() % 7];
  };

  // The record pointer is kept while hundreds more records are inserted, so the test relies on
  // records staying where they are in memory.
  struct Made {
    AnyEntry* rec;
    std::string facts;
  };
  std::vector<Made> made;
  // The draw below uses % 14, the number of kinds listed here.
  const int kinds[] = {kRequest, kHost, kReferrer, kBrowser, kRefDomain, kPhrase, kEnginePhrase,
                       kDay, kHour, kWeek, kMonth, kQuarter, kYear, kLogFile};
  const uint32_t day0 = first / 86400;
  for (int i = 0; i < 800; i++) {
    const int type = kinds[rng() % 14];
    const int set = 1 + static_cast<int>(rng() % 3);
    std::string name = random_name(i);
    // The two special names are each used once at most, at indexes 0 and 1. The random name is
    // drawn first and then replaced, so the replacement does not disturb the sequence of draws.
    if (i < 2 && type != kLogFile) name = i == 0 ? "(Unknown)" : "(Unresolved)";
    if (i >= 2 && i < 40 && type == kBrowser) name = i % 2 ? "GoogleBot" : "Ask Jeeves";  // indexers
    // The second name equals the first unless the record has a second key. A branch that changes
    // name therefore has to set second as well.
    std::string second = name;
    AnyEntry* r = nullptr;
    bool numeric = false, key2 = false;
    uint32_t number = 0;
    if (type == kHost && rng() % 3 == 0) {
      numeric = true;
      number = 0x0A000000u + static_cast<uint32_t>(i);
      r = dt_->Insert(set, kHost | (FLAG_NUMBER << 8), number);
      // Sixteen bytes hold the longest dotted address, 15 characters, and its terminator.
      char dotted[16];
      PrintIPAddr(number, dotted);
      name = second = dotted;
    } else if (type == kHost && rng() % 3 == 0) {
      name = second = std::string(hosts[rng() % 5]).insert(0, std::to_string(i) + ".") ;
      if (rng() % 2) name = second = hosts[i % 5];
      // One record must not stand under two sets of facts, since the later counts would overwrite
      // those the earlier facts describe. A name already in the set is passed over.
      if (dt_->Find(set, type, st_->Find(name.c_str()))) continue;
      r = Add(set, type, name);
    } else if (type >= kDay || type == kHour) {
      numeric = true;
      switch (type) {
        // From three hours before the start of the data to four hours after it, so records fall on
        // both sides of the first hour.
        case kHour: number = first / 3600 - 3 + rng() % 8; break;
        // From two days before the first day to 72 days after it. The last day, 20 May, is 71 days
        // after 10 March, so the range passes both ends by a little.
        case kDay: number = day0 - 2 + rng() % 75; break;
        case kWeek: number = (day0 + 4) / 7 - 1 + rng() % 13; break;
        // Months are counted from January 1900: 1488 is January 2024 and the largest value, 1494,
        // is July, so the range reaches beyond March to May at both ends.
        case kMonth: number = (2024 - 1900) * 12 + rng() % 7; break;
        case kQuarter: number = (2024 - 1900) * 4 + rng() % 3; break;
        // Years are counted from 1900, which gives 2023, 2024 and 2025.
        case kYear: number = 123 + rng() % 3; break;
        default: number = 4 + static_cast<uint32_t>(i); break;  // log ids past the three above
      }
      // Log records are looked up in set 1, so the set drawn above does not apply to them.
      const int record_set = type == kLogFile ? 1 : set;
      if (dt_->Find(record_set, type | (FLAG_NUMBER << 8), number)) continue;  // one record per key
      r = dt_->Insert(record_set, type | (FLAG_NUMBER << 8), number);
      name = second = std::to_string(number);
      // About half of the new logs stay without a folder. The others get www-a, which is on the
      // SServList set above, or www-c, which is not.
      if (type == kLogFile && r->log.folder1 == 0 && rng() % 2) r->log.folder1 = Sid(rng() % 2 ? "www-a" : "www-c");
    } else if (type == kEnginePhrase) {
      // Three in four engine phrases get a second key. Adding 1000 to the index keeps its number
      // clear of the first names, whose indexes stay below 800.
      key2 = rng() % 4 != 0;
      second = key2 ? random_name(i + 1000) : name;
      // A record with two keys needs the whole header filled in. Here the flag has a field of its
      // own, while the short form of Insert takes it shifted into the type.
      Data2Header k{};
      k.set = static_cast<uint16_t>(set);
      k.type = kEnginePhrase;
      k.flags = key2 ? FLAG_KEY2 : 0;
      k.name = Sid(name);
      k.key2 = key2 ? Sid(second) : 0;
      r = dt_->Insert(&k);
    } else {
      if (dt_->Find(set, type, st_->Find(name.c_str()))) continue;
      r = Add(set, type, name);
    }
    if (!r) continue;
    // Counts where the type keeps them.
    const uint32_t hits = rng() % 5, errors = rng() % 4 == 0 ? rng() % 3 : 0;
    // -1 tells the script that this type of record has no such field; 0 would be a real value.
    int pagekind = -1, refkind = -1;
    uint32_t goal1 = 0, goal2 = 0, hijacks = 0, reloads = 0, hostflags = 0;
    std::string robot = "", refdomain = "";
    if (key2) {
      // The second key moves the counts four bytes on, so the hits are at 16 instead of 12. Phrase
      // records get no error count, and the facts below report 0 errors for them.
      SetWord(r, 16, hits);
    } else if (type == kPhrase || type == kEnginePhrase) {
      SetWord(r, 12, hits);
    } else if (type != kLogFile) {
      SetWord(r, 12, hits);
      SetWord(r, 24, errors);
    }
    switch (type) {
      case kRequest:
        // Sets exactly one of the four lowest bits, giving 1, 2, 4 or 8.
        pagekind = 1 << (rng() % 4);
        r->file.file_flags = static_cast<uint32_t>(pagekind);
        reloads = r->file.reloads = rng() % 3 == 0 ? 1 : 0;
        goal1 = r->file.goal1_enters = rng() % 5;
        goal2 = r->file.goal2_enters = rng() % 5;
        break;
      case kHost:
        hostflags = r->host.host_flags = static_cast<uint16_t>(rng() % 2);
        break;
      case kReferrer:
        refkind = r->refer.ref_kind = static_cast<uint16_t>(1 + rng() % 3);
        refdomain = hosts[rng() % 5];
        r->refer.ref_domain = Sid(refdomain);
        break;
      case kBrowser: {
        const char* robots[] = {"(None)", "(Unknown)", "Googlebot"};
        robot = robots[rng() % 3];
        r->browser.robot = Sid(robot);
        break;
      }
      case kRefDomain:
        goal1 = r->refdomain.goal1s = rng() % 5;
        goal2 = r->refdomain.goal2s = rng() % 5;
        hijacks = r->refdomain.hijacks = rng() % 2;
        break;
      case kPhrase:
        goal1 = r->phrase.goal1s = rng() % 5;
        goal2 = r->phrase.goal2s = rng() % 5;
        break;
      default:
        if (type >= kHour && type <= kYear) {
          goal1 = r->date.goal1s = rng() % 5;
          goal2 = r->date.goal2s = rng() % 5;
        }
        break;
    }
    // The history is written just where the type has one and the item is at least 96 bytes long; a
    // shorter item would be written past its end.
    if (HasHist(type) && DTItemSize(&r->h) >= 96 && rng() % 2) {
      HitHistory& h = r->ext.history;
      h.first_time = first;
      h.last_time = last;
      // A flat history of 2 a day, in half of the cases with a jump to 200 on day 3, gives the
      // interest score both quiet and lively records. The inner draw happens for d == 3 alone.
      for (int d = 0; d < 32; d++) h.day_counts[d] = static_cast<uint8_t>(d == 3 && rng() % 2 ? 200 : 2);
    }
    // The score comes from the program's own function and is handed to the script as a fact. The
    // comparison thus tests what the filters do with it, not the score itself.
    const bool interest = HasHist(type) && DTItemSize(&r->h) >= 96 && InterestHist(r->ext.history) != 0;
    // The folder of the record's log.
    std::string folder = "null";
    // A log record is its own log. For other records the set number serves as the log number, so
    // set 1 leads to www-b, set 2 to www-a and set 3 to no folder.
    const AnyEntry* log = type == kLogFile ? r : dt_->Find(1, kLogFile | (FLAG_NUMBER << 8), r->h.set);
    if (log && log->log.folder1) folder = Json(st_->Get(log->log.folder1));
    char ext[64], ext2[64];
    StrCopy(ext, FigureExtension(name.c_str()), sizeof ext);
    StrCopy(ext2, FigureExtension(second.c_str()), sizeof ext2);
    std::ostringstream f;
    f << "{\"type\":" << type << ",\"key2\":" << (key2 ? "true" : "false") << ",\"numeric\":" << (numeric ? "true" : "false")
      << ",\"number\":" << number << ",\"name\":" << Json(name) << ",\"second\":" << Json(second)
      << ",\"hits\":" << (type == kLogFile ? 0 : hits) << ",\"errors\":" << (key2 || type == kPhrase || type == kEnginePhrase || type == kLogFile ? 0 : errors)
      << ",\"pagekind\":" << pagekind << ",\"refkind\":" << refkind << ",\"hostflags\":" << hostflags
      << ",\"robot\":" << Json(robot) << ",\"goal1\":" << goal1 << ",\"goal2\":" << goal2
      << ",\"hijacks\":" << hijacks << ",\"reloads\":" << reloads << ",\"interest\":" << (interest ? "true" : "false")
      << ",\"ext\":" << Json(ext) << ",\"ext2\":" << Json(ext2) << ",\"folder\":" << folder
      << ",\"engine_name\":" << (SrchEngTran(name.c_str()) ? "true" : "false")
      << ",\"engine_refdomain\":" << (SrchEngTran(refdomain.c_str()) ? "true" : "false")
      << ",\"sldnotisp\":" << (SLDNotISP(name.c_str()) ? "true" : "false")
      << ",\"indexer\":" << (CFGTranNil(114, name.c_str()) ? "true" : "false") << "}";
    made.push_back({r, f.str()});
  }
  // Duplicates are dropped on the way, so fewer than 800 records remain. This stops a fixture that
  // has shrunk too far to say much.
  ASSERT_GT(made.size(), 500u);

  std::ostringstream json;
  json << "{\"n\":3,\"use_folder\":1,\"first\":" << first << ",\"last\":" << last << ",\"week1day\":0,\"lists\":{";
  for (size_t i = 0; i < all_lists.size(); i++) {
    json << (i ? "," : "") << Json(all_lists[i].first) << ":[";
    std::istringstream items(all_lists[i].second);
    std::string item;
    for (bool first_item = true; std::getline(items, item); first_item = false)
      json << (first_item ? "" : ",") << Json(item);
    json << "]";
  }
  json << "},\"records\":[";
  for (size_t i = 0; i < made.size(); i++) json << (i ? "," : "") << made[i].facts;
  json << "]}";
  const std::string path = std::string(QEL_BINARY_DIR) + "/filters_fixture.json";
  // The temporary stream is destroyed at the end of this statement, so the file is written out and
  // closed before the script starts.
  std::ofstream(path) << json.str();

  FILE* p = popen(("python3 " QEL_TEST_DIR "/server/filters_oracle.py " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> expected;
  // Holds the 68 answers, the newline and the terminator with room to spare; the loop keeps the
  // first 68 characters.
  char line[256];
  while (std::fgets(line, sizeof line, p)) expected.push_back(std::string(line, 68));
  EXPECT_EQ(pclose(p), 0);
  // Must stop the test on a mismatch, because the loops below index expected by the position in
  // made.
  ASSERT_EQ(expected.size(), made.size());

  int kept[kFilterCount] = {}, left[kFilterCount] = {}, wrong = 0;
  for (size_t i = 0; i < made.size(); i++) {
    for (unsigned n = 0; n < kFilterCount; n++) {
      if (n == 28 && i > 0) continue;  // no filter: logged once, lets the record pass
      // SubFilter answers true for a record to leave out, the opposite of the script's 1 for keep,
      // hence the negation.
      const bool keeps = !SubFilter(made[i].rec, 1, n);
      (keeps ? kept : left)[n]++;
      // The count goes on past 20 while the messages stop there, so one broken rule does not flood
      // the log.
      if (keeps != (expected[i][n] == '1') && ++wrong <= 20)
        ADD_FAILURE() << "filter " << n << " on " << made[i].facts;
    }
  }
  EXPECT_EQ(wrong, 0);
  // The fixture tries every real filter both ways.
  for (unsigned n = 1; n < kFilterCount; n++) {
    // These numbers, and filter 0, are excused from having to go both ways. They are still
    // compared with the script above, number 28 on the first record alone.
    if (n == 28 || n == 32 || n == 36 || n == 51 || n == 67) continue;
    EXPECT_GT(kept[n], 0) << "filter " << n << " keeps nothing";
    EXPECT_GT(left[n], 0) << "filter " << n << " leaves nothing out";
  }
}

TEST_F(FiltersTest, MatchList) {
  List("User1", "-*.gif\n*");
  // The catch-all * matches x.gif too, but the exclusion ahead of it must win.
  EXPECT_FALSE(MatchList(1, cfg::User1, "x.gif"));
  EXPECT_TRUE(MatchList(1, cfg::User1, "x.htm"));
  // A + marks an exclusion just as a - does, and a blank after the mark is allowed.
  List("User1", "+ *.gif\n*");
  EXPECT_FALSE(MatchList(1, cfg::User1, "x.gif"));
  // Without a catch-all, a name that matches no item is refused.
  List("User1", "*.htm");
  EXPECT_FALSE(MatchList(1, cfg::User1, "x.gif"));
}

TEST_F(FiltersTest, SelectionContext) {
  // IsFilter answers true when the record is to be left out. After the set comes a filter number;
  // the last three arguments are the drill-down kind, an id and a text.
  AnyEntry* log = dt_->Insert(1, kLogFile | (FLAG_NUMBER << 8), 7);
  AnyEntry* host = Add(1, kHost, "proxy.example");
  // The host is in the selected set, so the flag is what gets it left out below.
  host->host.host_flags = HOST_PROXY_MEMBER;
  AnyEntry* other = Add(2, kRequest, "/a");
  SetWord(other, 12, 1);
  EXPECT_FALSE(IsFilter(log, 5, 0, 0, 0, 0, 0, nullptr));  // a log file ignores the set
  EXPECT_TRUE(IsFilter(host, 1, 0, 0, 0, 0, 0, nullptr));
  EXPECT_TRUE(IsFilter(other, 1, 0, 0, 0, 0, 0, nullptr));
  EXPECT_FALSE(IsFilter(other, 2, 0, 0, 0, 0, 0, nullptr));
  EXPECT_TRUE(IsFilter(other, 2, 6, 0, 0, 0, 0, nullptr));  // filter 6: errors without hits

  // Kind 1 with "/": top-level items only.
  struct Case {
    const char* name;
    bool left_out;
  };
  for (Case c : {Case{.name = "/a", .left_out = false}, Case{.name = "/a/", .left_out = true},
                 Case{.name = "/a/b", .left_out = true}, Case{.name = "/", .left_out = false}}) {
    // The /a made here is a new record in set 1; the earlier one belongs to set 2.
    AnyEntry* r = Add(1, kRequest, c.name);
    EXPECT_EQ(IsFilter(r, 1, 0, 0, 0, 1, 0, "/"), c.left_out) << c.name;
  }
  AnyEntry* abc = Add(1, kRequest, "/Docs/x");
  // The capital D in the name shows that the path is compared without regard to case.
  EXPECT_FALSE(IsFilter(abc, 1, 0, 0, 0, 1, 0, "/docs"));
  EXPECT_TRUE(IsFilter(abc, 1, 0, 0, 0, 1, 0, "/img"));
  EXPECT_FALSE(IsFilter(abc, 1, 0, 0, 0, 25, 0, "/img"));  // an unknown kind selects all
  EXPECT_FALSE(IsFilter(abc, 1, 0, 0, 0, 1, 0, ""));
  // Kinds by id: the name, the referring domain.
  EXPECT_FALSE(IsFilter(abc, 1, 0, 0, 0, 16, abc->h.name, "x"));
  // The text is the same x as in the call before, so the id alone decides; adding 1 simply makes
  // it a different one.
  EXPECT_TRUE(IsFilter(abc, 1, 0, 0, 0, 16, abc->h.name + 1, "x"));
  AnyEntry* ref = Add(1, kReferrer, "http://a.example/");
  ref->refer.ref_domain = Sid("a.example");
  EXPECT_FALSE(IsFilter(ref, 1, 0, 0, 0, 2, Sid("a.example"), "a.example"));
  EXPECT_TRUE(IsFilter(ref, 1, 0, 0, 0, 2, Sid("b.example"), "b.example"));

  // The FilterKey callback says the same.
  FilterKey key{};
  key.set = 1;
  key.kind = 1;
  std::strcpy(key.text, "/docs");
  // The sense is reversed from IsFilter: /docs gave false there, for not left out, and gives true
  // here, for selected.
  EXPECT_TRUE(FilterSelect(&abc->h, &key));
  std::strcpy(key.text, "/img");
  EXPECT_FALSE(FilterSelect(&abc->h, &key));
  int set = 2;
  EXPECT_TRUE(MatchSet(&other->h, &set));
  EXPECT_FALSE(MatchSet(&abc->h, &set));
}

// The drill-down kinds that read names through the classifiers.
TEST_F(FiltersTest, SelectionKinds) {
  struct Case {
    int type;
    const char* name;
    int kind;
    const char* text;
    bool left_out;
  };
  // google.ad stands for "Google, Andorra". Kinds 19 and 21 take it under plain Google, while kind
  // 20 does not. Goog finds nothing, so the start of a name is not enough.
  const Case cases[] = {
      {.type = kHost, .name = "www.google.com", .kind = 19, .text = "Google", .left_out = false},
      {.type = kHost, .name = "google.ad", .kind = 19, .text = "Google", .left_out = false},  // "Google, Andorra"
      {.type = kHost, .name = "www.google.com", .kind = 19, .text = "Goog", .left_out = true},
      {.type = kHost, .name = "example.org", .kind = 19, .text = "Google", .left_out = true},
      {.type = kHost, .name = "google.ad", .kind = 21, .text = "Google", .left_out = false},
      {.type = kHost, .name = "google.ad", .kind = 20, .text = "Google", .left_out = true},
      {.type = kHost, .name = "www.google.com", .kind = 20, .text = "Google", .left_out = false},
      {.type = kHost, .name = "google.ad", .kind = 9, .text = "Google, Andorra", .left_out = false},
      {.type = kPlatform, .name = "Windows XP", .kind = 13, .text = "Windows", .left_out = false},
      {.type = kPlatform, .name = "Linux", .kind = 13, .text = "Windows", .left_out = true},
      {.type = kBrowser, .name = "Mozilla Firefox 2.x", .kind = 14, .text = "8.x", .left_out = false},
      {.type = kHost, .name = "a.example.org", .kind = 15, .text = "a9", .left_out = false},
      {.type = kHost, .name = "a.example.org", .kind = 17, .text = "a9", .left_out = false},
      {.type = kHost, .name = "a.example.org", .kind = 24, .text = "Unknown", .left_out = false},
      {.type = kHost, .name = "a.example.org", .kind = 24, .text = "Paris", .left_out = true},
      {.type = kReferrer, .name = "http://www.example.org/x", .kind = 23, .text = "example.org", .left_out = false},
      {.type = kReferrer, .name = "http://www.example.net/x", .kind = 23, .text = "example.org", .left_out = true},
      {.type = kRequest, .name = "/A/b", .kind = 10, .text = "/a", .left_out = false},
  };
  for (const Case& c : cases) {
    // Several cases share a host name, so a record made by an earlier case is used again.
    AnyEntry* r = dt_->Find(1, c.type, st_->Find(c.name));
    if (!r) r = Add(1, c.type, c.name);
    EXPECT_EQ(IsFilter(r, 1, 0, 0, 0, c.kind, 0, c.text), c.left_out) << c.name << " kind " << c.kind;
  }
  AnyEntry* ref = Add(1, kReferrer, "http://www.google.ad/search");
  // Add fills in just the key, so the referring domain has to be set by hand before kind 19 can
  // look at it.
  ref->refer.ref_domain = Sid("google.ad");
  EXPECT_FALSE(IsFilter(ref, 1, 0, 0, 0, 19, 0, "Google"));  // the referring domain is the host
  EXPECT_TRUE(IsFilter(ref, 1, 0, 0, 0, 21, 0, "Google"));   // kind 21 takes the name itself
}

// SearchMatch answers true when the record fails the search, so EXPECT_FALSE marks a hit. A
// leading ~ turns the answer round. A leading quote makes the rest a regular expression: as a
// wildcard, /prod.*html would need a dot right after /prod.
TEST_F(FiltersTest, Search) {
  AnyEntry* page = Add(1, kRequest, "/products/index.html");
  EXPECT_FALSE(SearchMatch(page, "*index*", 1));
  EXPECT_TRUE(SearchMatch(page, "*about*", 1));
  EXPECT_TRUE(SearchMatch(page, "~*index*", 1));
  EXPECT_FALSE(SearchMatch(page, "'/prod.*html", 1));
  AnyEntry* host = dt_->Insert(1, kHost | (FLAG_NUMBER << 8), 0x0A000001);
  // The DNS record has the same set and number as the host, which links the address to its name.
  AnyEntry* dns = dt_->Insert(1, kDNSTranslation | (FLAG_NUMBER << 8), 0x0A000001);
  dns->dns.host_name = Sid("gw.example.net");
  EXPECT_FALSE(SearchMatch(host, "*.example.net", 1));  // the looked-up name is searched
  AnyEntry* day = dt_->Insert(1, kDay | (FLAG_NUMBER << 8), 19000);
  EXPECT_TRUE(SearchMatch(day, "*", 1));  // numbers are never searched
}

}  // namespace
