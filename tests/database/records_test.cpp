/*
 * Checks the tables that describe each record type: size, name, set, field widths and string
 * fields, together with the functions that use them to flip byte order and to walk string ids.
 * Most tests build a header with just a type and flags, since these select the layout, and then
 * compare with the structs or with fixed byte offsets. Merging and the file byte order depend on
 * these tables, so a changed struct must be matched there.
 */
#include "database/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "common/coding.h"

namespace {

// Name, set and link stay 0; type and flags are enough for DTItemSize to choose a size.
DataHeader Header(int type, uint8_t flags = 0) {
  DataHeader h{};
  h.type = static_cast<uint8_t>(type);
  h.flags = flags;
  return h;
}

// FLAG_ACCUM adds an extension whose length depends on the type: a Request grows by 300 bytes from
// 184 to 484, a Sub-Report by 160 from 72 to 232, and a Report stays at 48.
TEST(RecordTypesTest, ItemSizes) {
  struct Case {
    int type;
    uint8_t flags;
    int size;
  } cases[] = {
      {kRequest, 0, 184},         {kRequest, FLAG_ACCUM, 484}, {kSubReport, 0, 72},
      {kSubReport, FLAG_ACCUM, 232}, {kReport, 0, 48},         {kReport, FLAG_ACCUM, 48},
      {kHour, FLAG_ACCUM, 84},    {kHourDay, FLAG_ACCUM, 444}, {kLogHeader, 0, 2068},
      {kLogFile, FLAG_ACCUM, 364}, {kSetMask, 0, 144},         {NoType, 0, 12},
      {kPath, FLAG_ACCUM | FLAG_NUMBER, 36}, {111, FLAG_ACCUM, 16},
  };
  for (const Case& c : cases) {
    DataHeader h = Header(c.type, c.flags);
    EXPECT_EQ(DTItemSize(&h), c.size) << c.type << " flags " << int(c.flags);
  }
}

TEST(RecordTypesTest, NamesAndSets) {
  EXPECT_STREQ(DTTypeName(23), "Cookie");
  EXPECT_STREQ(DTTypeName(95), "Cookie");
  EXPECT_STREQ(DTTypeName(110), "FillerS5");
  EXPECT_STREQ(DTTypeName(111), "FillerS5");
  EXPECT_STREQ(DTTypeName(0), "Header");
  EXPECT_STREQ(DTTypeName(9), "Referring Domain");
  EXPECT_STREQ(DTTypeName(28), "Request/CGI Argument");
  EXPECT_STREQ(DTTypeName(101), "Sub-Report");
  for (int t : {86, 106, 1, 0, 111}) EXPECT_EQ(DTRegSetType(t), 1) << t;
  for (int t : {87, 88, 100, 101, 102, 103, 104, 105}) EXPECT_EQ(DTRegSetType(t), 0) << t;
  // Every name but the two pairs above is unique.
  std::set<std::string> names;
  for (int t = 0; t < NumberOfTypes; ++t) names.insert(DTTypeName(t));
  // Types 23 and 95 share one name and so do 110 and 111, so the 112 types yield 110 different
  // names.
  EXPECT_EQ(names.size(), static_cast<size_t>(NumberOfTypes - 2));
}

// 112 is the first number past the table, and -1 shows that the lower bound is tested as well
// before the name is looked up.
TEST(RecordTypesDeathTest, TypeOutOfRangeStops) {
  EXPECT_DEATH(DTTypeName(112), "type>=0 && type<NumberOfTypes");
  EXPECT_DEATH(DTTypeName(-1), "type>=0 && type<NumberOfTypes");
}

// The field widths describe each layout exactly: they add up to the size, and
// every string field is a whole 32-bit field.
TEST(RecordTypesTest, FieldRunsCoverEveryLayout) {
  for (int t = 0; t < NumberOfTypes; ++t) {
    SCOPED_TRACE(t);
    const TypeDesc& d = DTTypeDesc(t);
    // Holds the width of a field at the byte where it starts and 0 elsewhere, so a 4 at some
    // offset proves that a 32-bit field begins there and not in the middle of another.
    std::vector<uint8_t> width_at(d.size, 0);
    int offset = 0;
    // A run of width 0 ends the list. Offsets past the size are counted but not stored, so a
    // description that is too long fails the sum below without writing outside the vector.
    for (const FieldRun* run = d.fields; run->width; ++run) {
      ASSERT_TRUE(run->width == 1 || run->width == 2 || run->width == 4);
      ASSERT_EQ(offset % run->width, 0);
      for (int i = 0; i < run->count; ++i, offset += run->width)
        if (offset < d.size) width_at[offset] = run->width;
    }
    EXPECT_EQ(offset, d.size);
    // The extension is flipped as 32-bit words, so its length must divide by 4.
    EXPECT_EQ(d.accum % 4, 0);
    EXPECT_EQ(width_at[0], 4);  // next
    EXPECT_EQ(width_at[4], 2);  // set
    EXPECT_EQ(width_at[6], 1);  // type
    EXPECT_EQ(width_at[8], 4);  // name
    for (const StringField& f : d.strings) {
      // Offset 0 holds the next field, which is no string, so it can serve as the end mark.
      if (!f.offset) break;
      ASSERT_LT(f.offset, d.size);
      EXPECT_EQ(width_at[f.offset], 4) << "string field at " << f.offset;
    }
    if (d.others) {
      // The list of other hits takes 100 bytes, 25 words, all of which must be flipped as words.
      for (int off = d.others; off < d.others + 100; off += 4) EXPECT_EQ(width_at[off], 4);
    }
    if (d.reserved) {
      EXPECT_EQ(d.accum, 0);
    }
  }
  // Ties the described sizes to the compiled structs, so a field added to one side alone is
  // noticed.
  EXPECT_EQ(DTTypeDesc(kRequest).size, sizeof(FileEntry));
  EXPECT_EQ(DTTypeDesc(kHost).size, sizeof(HostEntry));
  EXPECT_EQ(DTTypeDesc(kReferrer).size, sizeof(ReferEntry));
  EXPECT_EQ(DTTypeDesc(kSearchEngine).size, sizeof(RefDomainEntry));
  EXPECT_EQ(DTTypeDesc(kLogFile).size, sizeof(LogEntry));
  EXPECT_EQ(DTTypeDesc(kPhraseHistory).size, sizeof(HistoryEntry));
  EXPECT_EQ(DTTypeDesc(kSetMask).size, sizeof(SetMaskEntry));
}


TEST(RecordTypesTest, FlipGivesTheFileByteOrder) {
  alignas(8) uint8_t buffer[kMaxRecordSize] = {};
  auto* f = reinterpret_cast<FileEntry*>(buffer);
  f->h = Header(kRequest);
  f->h.set = 0x0102;
  f->h.name = 0x0A0B0C0D;
  f->hits.hits = 0x11223344;
  f->hits.bytes = {0x55, 0x66};
  f->history.hist.day_counts[0] = 0x77;
  f->history.hist.day_shift = 3;
  f->history.hist.tally = 0x1234;
  f->history.hist.newest_day = 0x4D2B;
  f->goal2_enters = 0xCAFEBABE;
  // After the flip, multi-byte fields must decode as big-endian at their fixed offsets, while
  // single bytes such as the type at 6 and day_counts[0] at 56 stay as they were.
  DTFlipRecord(buffer);
  EXPECT_EQ(DecodeFixed16BE(buffer + 4), 0x0102);
  EXPECT_EQ(buffer[6], kRequest);
  EXPECT_EQ(DecodeFixed32BE(buffer + 8), 0x0A0B0C0Du);
  EXPECT_EQ(DecodeFixed32BE(buffer + 12), 0x11223344u);
  EXPECT_EQ(DecodeFixed32BE(buffer + 28), 0x55u);
  EXPECT_EQ(DecodeFixed32BE(buffer + 32), 0x66u);
  EXPECT_EQ(buffer[36 + 20], 0x77);
  EXPECT_EQ(buffer[36 + 52], 3);
  EXPECT_EQ(DecodeFixed16BE(buffer + 36 + 54), 0x1234);
  EXPECT_EQ(DecodeFixed16BE(buffer + 36 + 56), 0x4D2B);
  EXPECT_EQ(DecodeFixed32BE(buffer + 180), 0xCAFEBABEu);
  // A second flip restores the record. That works because type and flags are single bytes and
  // select the same layout in either byte order.
  DTFlipRecord(buffer);
  EXPECT_EQ(f->goal2_enters, 0xCAFEBABEu);
  EXPECT_EQ(f->history.hist.tally, 0x1234);

  // An accumulating record flips its extension as words too.
  std::memset(buffer, 0, sizeof buffer);
  auto* c = reinterpret_cast<CountEntry*>(buffer);
  c->h = Header(kLanguage, FLAG_ACCUM);
  c->count = 7;
  // The first 16 is the size of a count record, the second leads to the fifth word of its
  // extension. Raw bytes are used so that the expected reversal can be read off directly.
  std::memcpy(buffer + 16 + 16, "\x01\x02\x03\x04", 4);
  DTFlipRecord(buffer);
  EXPECT_EQ(DecodeFixed32BE(buffer + 12), 7u);
  EXPECT_EQ(std::memcmp(buffer + 32, "\x04\x03\x02\x01", 4), 0);
}

void Collect(uint32_t id, void* arg) { static_cast<std::vector<uint32_t>*>(arg)->push_back(id); }

// With whole false, a list of hits ends at its first free slot; with whole true, all of its slots
// are visited and free ones come back as 0.
std::vector<uint32_t> Strings(const AnyEntry& e, bool whole) {
  std::vector<uint32_t> ids;
  DTEachFieldString(&e, whole, Collect, &ids);
  return ids;
}

TEST(RecordTypesTest, StringFieldsByType) {
  AnyEntry e;
  std::memset(&e, 0, sizeof e);
  e.host.h = Header(kHost);
  e.host.domain = 9;
  EXPECT_EQ(Strings(e, true), std::vector<uint32_t>({9}));
  e.host.host_flags = HOST_PROXY_MEMBER;
  EXPECT_EQ(Strings(e, true), std::vector<uint32_t>({9}));  // a named member: domain is a sid
  e.host.h.flags = FLAG_NUMBER;
  EXPECT_TRUE(Strings(e, true).empty());  // numeric member: domain is an address

  std::memset(&e, 0, sizeof e);
  e.report.h = Header(kReport);
  e.report.download_msg = 5;
  EXPECT_TRUE(Strings(e, true).empty());
  e.report.msg_valid = 1;
  EXPECT_EQ(Strings(e, true), std::vector<uint32_t>({5}));

  std::memset(&e, 0, sizeof e);
  e.refer.h = Header(kReferrer);
  e.refer.ref_domain = 3;
  e.refer.local_page = 4;
  e.refer.urls.top[0] = {7, 2};
  e.refer.urls.top[2] = {8, 1};  // behind a free slot
  EXPECT_EQ(Strings(e, false), std::vector<uint32_t>({3, 4, 7}));
  std::vector<uint32_t> whole = Strings(e, true);
  // Two single fields plus 12 list slots make 14, so index 4 is the third slot, holding the 8 that
  // the shorter walk missed.
  EXPECT_EQ(whole.size(), 14u);
  EXPECT_EQ(whole[4], 8u);

  std::memset(&e, 0, sizeof e);
  e.log.h = Header(kLogFile);
  e.log.folder1 = 1;
  e.log.folder2 = 2;
  e.log.file_name = 3;
  e.log.folder3 = 4;
  e.log.folder4 = 5;
  std::vector<uint32_t> log = Strings(e, true);
  // Compared as sets because the order of the five fields is not part of the rule; an unexpected 0
  // or other id would still fail.
  EXPECT_EQ(std::set<uint32_t>(log.begin(), log.end()), std::set<uint32_t>({1, 2, 3, 4, 5}));

  std::memset(&e, 0, sizeof e);
  e.phrase.h = Header(kPhrase);
  // A Phrase has no string fields, so its count of 12 must not be reported as an id.
  e.phrase.count = 12;
  EXPECT_TRUE(Strings(e, true).empty());
}

}  // namespace
