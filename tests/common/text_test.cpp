/*
 * These tests pin down the text helpers: character classes, case-blind matching, bounded copying,
 * number parsing, the base64 and base128 codecs and the hash. Most feed a table of inputs with
 * fixed expected results through one function, so a changed edge case shows up as a failed row.
 * Buffers are pre-filled with a marker byte where a test must prove that nothing was written
 * beyond the stated size. The codecs are also run in both directions, and the hash is compared
 * with values computed by a separate Python process.
 */
#include "common/text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(CharTables, ClassesAndCaseMapsAreAsciiOnly) {
  struct Row {
    int byte;
    unsigned char ctype, upper, lower;
  };
  // The class is a sum of bits: 1 upper case, 2 lower case, 4 decimal digit, 8 hex digit, 0x10
  // white space. So 'F' is 1 + 8 = 9, 'g' is 2 and '0' is 4 + 8 = 12. Punctuation, '_' and control
  // bytes other than white space have no bit set.
  const Row rows[] = {
      {'A', 9, 'A', 'a'},   {'F', 9, 'F', 'f'},   {'G', 1, 'G', 'g'},   {'Z', 1, 'Z', 'z'},
      {'a', 10, 'A', 'a'},  {'f', 10, 'F', 'f'},  {'g', 2, 'G', 'g'},   {'z', 2, 'Z', 'z'},
      {'0', 12, '0', '0'},  {'9', 12, '9', '9'},  {' ', 0x10, ' ', ' '}, {'\t', 0x10, '\t', '\t'},
      {'\n', 0x10, '\n', '\n'}, {'\v', 0x10, '\v', '\v'}, {'\f', 0x10, '\f', '\f'},
      {'\r', 0x10, '\r', '\r'}, {0, 0, 0, 0},      {'@', 0, '@', '@'},   {'[', 0, '[', '['},
      {'`', 0, '`', '`'},   {'{', 0, '{', '{'},   {'_', 0, '_', '_'},   {0x7F, 0, 0x7F, 0x7F},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.byte);
    EXPECT_EQ(__ctype_table[r.byte], r.ctype);
    EXPECT_EQ(__toupper_table[r.byte], r.upper);
    EXPECT_EQ(__tolower_table[r.byte], r.lower);
  }
  // No locale: the upper half has no class and maps to itself.
  for (int c = 0x80; c < 256; c++) {
    EXPECT_EQ(__ctype_table[c], 0) << c;
    EXPECT_EQ(__toupper_table[c], c) << c;
    EXPECT_EQ(__tolower_table[c], c) << c;
  }
  // 64 digits and the pad character, which sits at index 64, just past the highest digit value.
  EXPECT_EQ(std::strlen(Base64Vector), 65u);
  EXPECT_EQ(Base64Vector[64], '=');
}

TEST(KeywordTests, MatchIsWholeWordAndCaseBlind) {
  struct Case {
    const char* keyword;
    const char* text;
    int expected;
  };
  // The text must begin with the keyword, and the byte after it must not be a letter, '_' or '-'.
  // A digit does end the word, so "GET2" matches while "GET-x" does not. An empty keyword still
  // has that second condition to meet: it matches "" and "/x" but not "a".
  const Case cases[] = {
      {"GET", "GET", 1},      {"GET", "get?x", 1},   {"GET", "GET2", 1},  {"GET", "get /index", 1},
      {"GET", "GET1", 1},     {"GET", "GETS", 0},    {"GET", "GET_x", 0}, {"GET", "GETX", 0},
      {"GET", "GET-x", 0},    {"GET", "GE", 0},      {"GET", "", 0},      {"", "", 1},
      {"", "/x", 1},          {"", "a", 0},          {"", "-", 0},        {"", "_", 0},
      {"post", "POST\xe9", 1},  // bytes above 0x7F are not letters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Match(c.keyword, c.text), c.expected) << c.keyword << " / " << c.text;
  }

  // The array ends at its null entry and the result is the index of the matching entry, or -1.
  // Null text is a plain mismatch, unlike a null array, which aborts.
  const char* const vect[] = {"HEAD", "GET", "POST", nullptr};
  const char* const empty[] = {nullptr};
  EXPECT_EQ(MatchVect("post /a", vect), 2);
  EXPECT_EQ(MatchVect("GET", vect), 1);
  EXPECT_EQ(MatchVect("GETS", vect), -1);
  EXPECT_EQ(MatchVect("", vect), -1);
  EXPECT_EQ(MatchVect(nullptr, vect), -1);
  EXPECT_EQ(MatchVect("GET", empty), -1);
}

TEST(KeywordTests, MatchVectWithoutArrayStops) {
  // The death test runs the call in a child process. The pattern leaves the number after
  // "Strings:" open, so moving the assertion within its source does not break the test.
  EXPECT_DEATH(MatchVect("GET", nullptr), "Strings:[0-9]+: failed assertion `vect'");
}

TEST(KeywordTests, LeadInAndOrdering) {
  struct Lead {
    const char* prefix;
    const char* text;
    int expected;
  };
  // A plain case-blind prefix test with no word boundary: "AB" leads "abc", which Match would
  // refuse. An empty prefix leads everything here.
  const Lead leads[] = {
      {"", "", 1}, {"", "abc", 1}, {"AB", "abc", 1}, {"abc", "ABC", 1}, {"abcd", "abc", 0}, {"b", "abc", 0},
  };
  for (const Lead& l : leads) EXPECT_EQ(IsStrLead(l.prefix, l.text), l.expected) << l.prefix << " / " << l.text;

  // A term that starts with a letter must not follow another letter: "bot" is refused inside
  // "Robot" but found in "9bot". A refused place does not end the search, so "robot bot" succeeds
  // on its second word. A term starting with another character has no such condition, hence "/x"
  // in "a/x". An empty term is never found, the opposite of IsStrLead.
  const Lead ins[] = {
      {"bot", "Robot", 0},  {"bot", "my-bot", 1},   {"bot", "a-bot", 1}, {"bot", "bot/2", 1},
      {"BOT", "x bOt", 1},  {"bot", "robot bot", 1}, {"", "bot", 0},     {"bot", "", 0},
      {"/x", "a/x", 1},     {"/x", "a/y", 0},        {"2x", "12x", 1},   {"bot", "9bot", 1},
      {"bot", "\xe9" "bot", 1},  // a byte above 0x7F is no letter
      {"botx", "bot", 0},
  };
  for (const Lead& l : ins) EXPECT_EQ(IsStrIn(l.prefix, l.text), l.expected) << l.prefix << " / " << l.text;

  struct Order {
    const char* a;
    const char* b;
    int gt;
  };
  // Bytes above 0x7F sort below the letters here, as negative values of a signed char would.
  // IsStrCmp below orders the same bytes the other way, so the two cannot be swapped for one
  // another.
  const Order orders[] = {
      {"abc", "ABC", 0}, {"ABC", "abc", 0}, {"abcd", "abc", 1}, {"abc", "abcd", 0},
      {"b", "A", 1},     {"a", "B", 0},     {"\xe9", "a", 0},   {"a", "\xe9", 1},
      {"", "", 0},       {"x", "", 1},      {"[", "z", 1},  // '[' sorts after 'Z' once upper-cased
  };
  for (const Order& o : orders) EXPECT_EQ(IsStrGT(o.a, o.b), o.gt) << o.a << " > " << o.b;

  EXPECT_EQ(IsStrCmp("abc", "ABC"), 0);
  // The result is the difference of the first unequal upper-cased bytes, not just a sign. The
  // terminator counts as 0, so "ab" against "abc" gives 0 - 67 = -67.
  EXPECT_EQ(IsStrCmp("abc", "abd"), 'C' - 'D');
  EXPECT_EQ(IsStrCmp("ab", "abc"), -'C');
  EXPECT_EQ(IsStrCmp("abc", "ab"), 'C');
  EXPECT_EQ(IsStrCmp("\xe9", "a"), 0xE9 - 'A');  // unsigned bytes
}

TEST(Copying, LoggableTextEscapesControls) {
  struct Case {
    const char* text;
    long size;
    // The size counts the terminator. With size 6 there is room for five characters: "ab" takes
    // two and the four of "\x0a" no longer fit, so output ends there, even though the "cd" behind
    // it would have fitted.
    const char* shown;
  } cases[] = {
      {"550 no\r\nSFTP: forged", 64, "550 no\\x0d\\x0aSFTP: forged"},
      {"\x1b[2Jred\x7f", 64, "\\x1b[2Jred\\x7f"},
      {"a\\x0a", 64, "a\\\\x0a"},         // a literal "\x0a" stays apart from an escape
      {"caf\xc3\xa9 \t", 64, "caf\xc3\xa9 \\x09"},
      {"ab\ncd", 6, "ab"},               // an escape that does not fit is left out whole
      {"abc", 1, ""},
      {nullptr, 8, ""},
  };
  for (const Case& c : cases) {
    char out[80];
    std::memset(out, '#', sizeof out);
    EXPECT_STREQ(StrLoggable(out, c.text, c.size), c.shown) << (c.text ? c.text : "(null)");
    // The byte just past the stated size must still hold the fill, also when the output was cut
    // short.
    EXPECT_EQ(out[c.size], '#');
  }
}

TEST(Copying, CopyTokenCaseAndFind) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  // The size includes the terminator, so 4 stores three characters and 1 stores just the NUL. Size
  // 0 must leave the buffer alone, since not even a NUL fits.
  StrCopy(out, "abcdef", 4);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(out[4], 'x');
  StrCopy(out, "abcdef", 1);
  EXPECT_STREQ(out, "");
  std::memset(out, 'x', sizeof out);
  StrCopy(out, "abcdef", 0);  // no room at all
  EXPECT_EQ(out[0], 'x');
  StrCopy(out, "ab", 8);
  EXPECT_STREQ(out, "ab");

  char line[] = "a,,b";
  char* cursor = line;
  // Neighbouring separators yield an empty token, where strtok would skip them. Once the text is
  // used up, further calls keep returning "" and not null, so a caller cannot tell the end from an
  // empty last field by the token alone.
  const char* expected[] = {"a", "", "b", "", ""};
  for (const char* e : expected) EXPECT_STREQ(StrToken(&cursor, ','), e);
  char single[] = "abc";
  cursor = single;
  EXPECT_STREQ(StrToken(&cursor, ','), "abc");
  // The cursor stops on the terminator, not behind it, which is what keeps later calls inside the
  // buffer.
  EXPECT_EQ(*cursor, 0);

  char mixed[] = "MiXeD 1\xe9Z";
  lowcase(mixed);
  EXPECT_STREQ(mixed, "mixed 1\xe9z");
  upcase(mixed);
  EXPECT_STREQ(mixed, "MIXED 1\xe9Z");

  // Positions count from 1, leaving 0 free to mean "not found". Searching for the NUL also gives
  // 0, and a high byte is passed as its unsigned value.
  EXPECT_EQ(strindx("abcb", 'b'), 2);
  EXPECT_EQ(strindx("abc", 'x'), 0);
  EXPECT_EQ(strindx("abc", 0), 0);
  EXPECT_EQ(strindx("a\xe9", 0xE9), 2);

  // The comparison respects case: "get" is found at index 1, past "GET", and "Get" not at all. The
  // count bounds the search, so with 2 the third entry is never reached.
  const char* const values[] = {"GET", "get", "POST"};
  EXPECT_EQ(FindValue("get", values, 3), 1);
  EXPECT_EQ(FindValue("POST", values, 3), 2);
  EXPECT_EQ(FindValue("POST", values, 2), -1);
  EXPECT_EQ(FindValue("GET", values, 0), -1);
  EXPECT_EQ(FindValue("Get", values, 3), -1);
}

TEST(Numbers, MyAtol) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // An optional '-' is followed by digits up to the first other byte. Leading blanks and '+' are
  // not skipped and give 0. The wrapped row is 2^32 + 1, of which the low 32 bits are 1.
  const Case cases[] = {
      {"-12x", -12}, {" 5", 0},   {"+5", 0},  {"x", 0}, {"", 0},          {"-", 0},
      {"0", 0},      {"42", 42},  {"007", 7}, {"12 3", 12},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      {"4294967297", 1},  // wraps, as documented
  };
  for (const Case& c : cases) EXPECT_EQ(my_atol(c.text), c.value) << c.text;
}

TEST(Numbers, MyAtollCountsPast32Bits) {
  // Unlike my_atol, this one takes no minus sign, accepts null as 0 and stops at INT64_MAX when
  // the number is too large, where the other wraps.
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"5368709120", int64_t{5} << 30}, {"4294967297 x", 4294967297}, {"-1", 0}, {"", 0},
      {"9223372036854775807", INT64_MAX}, {"99999999999999999999", INT64_MAX}, {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(my_atoll(c.text), c.value) << (c.text ? c.text : "(null)");
}

TEST(Base64, EncodesTheStandardVectors) {
  struct Case {
    std::string bytes;
    const char* code;
  };
  const Case cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
      {"abc", "YWJj"},   {"a", "YQ=="},         {std::string("\0\0", 2), "AAA="},
      {"user:pass", "dXNlcjpwYXNz"},
  };
  for (const Case& c : cases) {
    // Each started group of three bytes becomes four characters, plus the NUL: four bytes need 4 *
    // 2 + 1 = 9.
    std::vector<char> out(4 * ((c.bytes.size() + 2) / 3) + 1, 'x');  // exactly the stated room
    Base64EncodeLen(out.data(), c.bytes.data(), c.bytes.size());
    EXPECT_STREQ(out.data(), c.code);
    // Base64Encode gets no length and takes its input as a C string, so bytes with an embedded NUL
    // can be tested through Base64EncodeLen alone.
    if (c.bytes.find('\0') == std::string::npos) {
      Base64Encode(out.data(), c.bytes.c_str());
      EXPECT_STREQ(out.data(), c.code);
    }
  }
}

TEST(Base64, DecodesAndRejects) {
  struct Case {
    const char* code;
    bool ok;
    const char* text;  // what dest holds afterwards
  };
  // A wrong length is refused before any group is decoded, leaving "". A fault in a later group
  // keeps the groups before it, hence "abc". 0xD9 is 'Y' with the top bit set and must not pass
  // for 'Y'. In "=WJj" the digits are 0, 22, 9 and 35, which pack into the bytes 0x01, 'b', 'c'.
  const Case cases[] = {
      {"YQ==", true, "a"},
      {"", true, ""},
      {"Zm8=", true, "fo"},
      {"Zm9vYmFy", true, "foobar"},
      {"dXNlcjpwYXNz", true, "user:pass"},
      {"YQ==YWJj", false, ""},  // a pad closes only the last group
      {"Zm8=YWJj", false, ""},
      {"YWJ", false, ""},        // length not a multiple of 4
      {"YWJjZ", false, ""},
      {"YW!j", false, ""},       // outside the alphabet
      {"YWJj\xd9WJj", false, "abc"},
      {"YWJj YWJ", false, "abc"},
      {"YQ=A", true, "a"},       // '=' in the third place drops two bytes
      {"=WJj", true, "\x01" "bc"},  // elsewhere '=' reads as the digit 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    char out[32];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(Base64Decode(out, sizeof out, c.code), c.ok);
    EXPECT_STREQ(out, c.text);
  }
}

// Network input reaches the decoder through the Authorization header: however
// long the text, nothing is written past the size given.
TEST(Base64, DecodeNeverWritesPastItsSize) {
  const std::string code = "Zm9vYmFy";  // "foobar": 6 bytes and the NUL
  for (size_t size = 0; size <= 8; size++) {
    SCOPED_TRACE(size);
    // An exact heap block, so that the sanitizer build sees any overrun too.
    std::vector<char> guard(size + 4, 'x');
    char* out = guard.data();
    const bool ok = Base64Decode(out, size, code.c_str());
    EXPECT_EQ(ok, size >= 7);
    for (size_t i = size; i < guard.size(); i++) EXPECT_EQ(guard[i], 'x') << "byte " << i;
    // With size 0 there is no place for a terminator, so the contents are checked from 1 up. A
    // group is stored when its three bytes and a NUL fit: sizes 4 to 6 hold "foo", and the second
    // group needs 7.
    if (size > 0) {
      EXPECT_NE(std::memchr(out, 0, size), nullptr) << "not terminated";
      // What fitted before the fault is kept, in whole groups.
      EXPECT_STREQ(out, size >= 7 ? "foobar" : size >= 4 ? "foo" : "");
    }
  }
  // A long hostile header into a small buffer.
  std::string big;
  // "QUFB" decodes to "AAA". Of the 3000 bytes, five groups fill 15 places of the 16-byte block
  // and the NUL takes the last.
  for (int i = 0; i < 1000; i++) big += "QUFB";
  char* small = static_cast<char*>(std::malloc(16));
  EXPECT_FALSE(Base64Decode(small, 16, big.c_str()));
  EXPECT_STREQ(small, "AAAAAAAAAAAAAAA");
  std::free(small);
}

TEST(Base64, RoundTripsEveryLength) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  for (size_t n = 0; n < 64; n++) {
    std::string bytes;
    for (size_t i = 0; i < n; i++) bytes += static_cast<char>(1 + rng() % 255);  // no NUL inside
    std::vector<char> code(4 * ((n + 2) / 3) + 1);
    Base64EncodeLen(code.data(), bytes.data(), n);
    ASSERT_EQ(std::strlen(code.data()), code.size() - 1);
    // Exactly the text and its NUL: the decoder must succeed without asking for spare room.
    std::vector<char> back(n + 1);
    ASSERT_TRUE(Base64Decode(back.data(), back.size(), code.data())) << n;
    EXPECT_EQ(std::string(back.data()), bytes) << n;
  }
}

TEST(Base128, CodesReadBackAndJoin) {
  struct Case {
    uint32_t value;
    const char* code;
  };
  // The number is written in base 128, highest digit first and without leading zeros. The low six
  // bits of a digit pick a base64 character and the seventh becomes its top bit: 64 is 'A' | 0x80
  // = 0xC1. 128 has the digits 1 and 0, so "BA". The largest value has 15 on top, 'P', and four
  // digits of 127, making five characters the longest code.
  const Case cases[] = {
      {0, "A"},
      {1, "B"},
      {63, "/"},
      {64, "\xc1"},
      {127, "\xaf"},  // '/' | 0x80
      {128, "BA"},
      {16383, "\xaf\xaf"},
      {16384, "BAA"},
      {4294967295u, "P\xaf\xaf\xaf\xaf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    char out[8];
    char* end = PrintBase128(out, c.value);
    EXPECT_STREQ(out, c.code);
    EXPECT_EQ(end, out + std::strlen(c.code));
    EXPECT_EQ(*end, 0);
    // Read back, stopping at a following separator.
    std::string joined = std::string(c.code) + ",x";
    const char* stop = nullptr;
    EXPECT_EQ(ParseBase128(joined.c_str(), &stop), c.value);
    EXPECT_EQ(stop, joined.c_str() + std::strlen(c.code));
  }
  // Codes appended one after another and split again.
  char list[64];
  char* p = list;
  const uint32_t values[] = {5, 64, 300000, 0};
  for (uint32_t v : values) {
    // The returned pointer stands on the NUL, so the comma overwrites it and the next code follows
    // directly.
    p = PrintBase128(p, v);
    *p++ = ',';
  }
  *p = 0;
  const char* q = list;
  for (uint32_t v : values) {
    // The same pointer serves as input and as end pointer, which moves q to the separator.
    EXPECT_EQ(ParseBase128(q, &q), v);
    ASSERT_EQ(*q, ',');
    q++;
  }
  EXPECT_EQ(ParseBase128("=B", nullptr), 0u);  // '=' is no code digit
  // The end pointer may also be a char**, for codes in a writable buffer.
  char mutable_code[] = "BA=";
  char* mend = nullptr;
  EXPECT_EQ(ParseBase128(mutable_code, &mend), 128u);
  EXPECT_EQ(mend, mutable_code + 2);
}

// Two lower-case digits a byte, high half first; no bytes give an empty string.
std::string Hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The lookup2 values end up in files, so they are checked against the
// reference implementation in text_lookup2.py, not against themselves.
TEST(Hash, MatchesTheReferenceLookup2) {
  struct Key {
    uint32_t seed;
    std::vector<unsigned char> bytes;
  };
  std::vector<Key> keys;
  const uint32_t seeds[] = {0, 0x64732423u, 0x43215432u, 0x65437654u, 0x3456fedcu, 0x9374febcu,
                            0xffffffffu};
  std::mt19937 rng(2024);
  for (uint32_t seed : seeds) {
    for (size_t n = 0; n <= 40; n++) {  // every tail length, one to three full blocks
      Key k{seed, {}};
      for (size_t i = 0; i < n; i++) k.bytes.push_back(static_cast<unsigned char>(rng()));
      keys.push_back(k);
    }
  }
  const char* texts[] = {"", "a", "index.html", "/images/logo.gif", "Mozilla/5.0 (X11; Linux)"};
  for (const char* t : texts) {
    keys.push_back({0x64732423u, std::vector<unsigned char>(t, t + std::strlen(t))});
    // Counting the terminator makes a different key of the same text, so both lengths are checked.
    keys.push_back({0x9374febcu, std::vector<unsigned char>(t, t + std::strlen(t) + 1)});  // with its NUL
  }
  Key big{0x3456fedcu, {}};  // a download-check block
  for (int i = 0; i < 1024; i++) big.bytes.push_back(static_cast<unsigned char>(rng()));
  keys.push_back(big);

  // A writable array, because mkstemp replaces the X's with the name it chose.
  char path[] = "/tmp/lookup2_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string input;
  for (const Key& k : keys) {
    char seed[16];
    std::snprintf(seed, sizeof seed, "%08x", k.seed);
    // One line a key: the seed as eight hex digits, a space, then the bytes. An empty key still
    // gets its line, which keeps the answers in step with the keys.
    input += std::string(seed) + " " + Hex(k.bytes.data(), k.bytes.size()) + "\n";
  }
  ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  const std::string cmd = std::string("/usr/bin/python3 ") + QEL_TEST_DIR "/common/text_lookup2.py < " + path;
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<uint32_t> expected;
  char line[64];
  while (std::fgets(line, sizeof line, pipe)) expected.push_back(static_cast<uint32_t>(std::strtoul(line, nullptr, 16)));
  // pclose waits for the script and returns its exit status. The input file is removed after that,
  // since the shell opens it by name.
  EXPECT_EQ(pclose(pipe), 0);
  unlink(path);
  // Answers are paired with keys by position, so a missing line must stop the test before
  // expected[i] reads out of range.
  ASSERT_EQ(expected.size(), keys.size());

  // Room for the longest key, 1024 bytes, moved up by one.
  std::vector<unsigned char> shifted(1100);
  for (size_t i = 0; i < keys.size(); i++) {
    const Key& k = keys[i];
    EXPECT_EQ(hash(k.bytes.data(), k.bytes.size(), k.seed), expected[i])
        << "seed " << std::hex << k.seed << " length " << std::dec << k.bytes.size();
    // The words are read byte by byte: an odd address gives the same value.
    if (!k.bytes.empty()) std::memcpy(shifted.data() + 1, k.bytes.data(), k.bytes.size());
    EXPECT_EQ(hash(shifted.data() + 1, k.bytes.size(), k.seed), expected[i]);
  }
}

}  // namespace

namespace {

// The inline form the data table's index uses gives hash()'s value for its
// two key lengths.
TEST(HashWords, EqualsTheByteHashOfTheWords) {
  uint32_t seed = 0x64732423u, x = 12345;
  for (int i = 0; i < 20000; i++) {
    uint32_t w[3];
    // x carries over from word to word and from round to round, with i mixed in. The unsigned
    // arithmetic wraps by definition, so the sequence is the same on each run.
    for (uint32_t& v : w) v = x = x * 1103515245u + 12345u + static_cast<uint32_t>(i);
    // Two words are 8 bytes and three are 12. The third word is filled in both cases, so with a
    // count of 2 it must not affect the value.
    for (const int count : {2, 3}) {
      unsigned char bytes[12];
      // The bytes are the words as they lie in memory, so the equality is tested for the byte
      // order of the machine running it.
      std::memcpy(bytes, w, sizeof bytes);
      ASSERT_EQ(HashWords(w, count, seed), hash(bytes, 4 * static_cast<size_t>(count), seed))
          << i << " " << count;
    }
    seed = seed * 69069u + 1;
  }
}

}  // namespace
