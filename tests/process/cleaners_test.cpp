/*
 * Checks the functions that clean log fields, mostly with tables of raw text and expected result,
 * run on buffers without a spare byte. Where a function returns a pointer or a length, the tests
 * also check where it points and that it agrees with the text. Order matters in one chain:
 * CleanFileName runs first, and the length it returns goes on to FileIsURL. LogBPS is compared
 * with a floating-point formula and the decoding with Python, which needs /usr/bin/python3 and a
 * writable /tmp. The last test parses a sample log and sends the fields of each entry through the
 * cleaners.
 */
#include "process/cleaners.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/numbers.h"
#include "process/parser.h"

namespace {

// Runs a cleaner on a buffer of exactly the input's size (and its NUL), so the
// sanitizer build catches any byte read or written past it.
template <typename F>
std::string InPlace(const std::string& input, F clean) {
  std::vector<char> buf(input.begin(), input.end());
  buf.push_back('\0');
  clean(buf.data());
  const std::string out(buf.data());
  // Cleaning may shorten a text but not lengthen it, because the buffer ends right after the
  // input's NUL.
  EXPECT_LE(out.size(), input.size()) << input;
  return out;
}

struct Case {
  const char* in;
  const char* out;
};

TEST(CleanHost, KeepsTheNameWithoutPortCaseOrTrailingDots) {
  const Case cases[] = {
      {"WWW.Example.COM.:8080", "www.example.com"},
      {"...", ""},
      {"a..b..", "a..b"},
      {"User@Host-1/x", "user@host-1/x"},
      {"h_o st!\xC3\xA9.com", "host.com"},
      {":80", ""},
      {"", ""},
      {"localhost", "localhost"},  // unlike the resolver's cleaner, a name without '.' stays
      // Clean already (taken as they are) and one byte away from it.
      {"10.0.0.1", "10.0.0.1"},
      {"x@y/z-1.example", "x@y/z-1.example"},
      {"a.", "a"},
      {"ab\xC3", "ab"},
      {"ab:", "ab"},
      {"aB", "ab"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(InPlace(c.in, [](char* t) { logfield::CleanHost(t); }), c.out) << c.in;
}

struct PathCase {
  const char* in;
  // Passed on as the cleaner's own switch for lower case; the CleanSearch table uses it too.
  bool lower;
  const char* out;
};

// In "/a/b/../c//d/./e#top" the ".." takes back "b", the double slash becomes one, "./" vanishes
// and '#' ends the text, leaving "/a/c/d/e". A ".." at the root stays at the root. A decoded zero
// byte becomes '_', as a real one would end the string early.
TEST(CleanFileName, DecodesAndResolvesSegmentsInPlace) {
  const PathCase cases[] = {
      {"/a/b/../c//d/./e#top", false, "/a/c/d/e"},
      {"/../x", false, "/x"},
      {"a/../b", false, "b"},
      {"a/../../b", false, "b"},
      {"/a/b/../../../c", false, "/c"},
      {"/a/..", false, "/"},
      {"/a/b/..", false, "/a/"},
      {"/a/.", false, "/a/"},
      {"/./././x", false, "/x"},
      {"/a/..#x", false, "/"},
      {"/a/.#x", false, "/a/"},
      {"/a#b/../c", false, "/a"},
      {"/.hidden/x", false, "/.hidden/x"},
      {"/a/..b/c", false, "/a/..b/c"},
      {"/%41%00", true, "/a_"},
      {"/%41%00", false, "/A_"},
      {"/x\\x41y\\x00", false, "/xAy_"},
      {"/x\\x41Y", true, "/xay"},
      // Decoded bytes are plain text: no segment step, no fragment, no slash run.
      {"/a/%2e%2e/b", false, "/a/../b"},
      {"/a%2F%2Fb%23c", false, "/a//b#c"},
      {"/a/.%2e/b", false, "/a/../b"},
      {"/a\\\\b\\\"c\\d", false, "/a\\b\"c\\d"},
      {"/A/\xC3\x89/%C3%89", true, "/a/\xC3\x89/\xC3\x89"},
      {"/%zz%4", false, "/%zz%4"},
      {"//a///b/", false, "/a/b/"},
      // Slashes after a step would join the '/' before it: still one.
      {"/.//x", false, "/x"},
      {"/a/b/..//c", false, "/a/c"},
      {"/..//x", false, "/x"},
      {"a/..//b", false, "b"},
      {"http://Host//a///b", false, "http://Host/a/b"},
      {"HTTP://Host//a", true, "http://host/a"},
      {"http:///x", false, "http://x"},
      {"", false, ""},
  };
  for (const PathCase& c : cases) {
    uint32_t length = 0;
    const std::string out = InPlace(c.in, [&](char* t) { length = CleanFileName(t, c.lower); });
    EXPECT_EQ(out, c.out) << c.in;
    // The returned length has to match the NUL's place, because callers pass it on without
    // measuring the text again.
    EXPECT_EQ(length, out.size()) << c.in;
  }
}

TEST(CleanFileName, LongPathsEndInDotsAtTheLimit) {
  // The segment holds nothing to clean, so any difference between output and input comes from the
  // length limit alone.
  const std::string segment = "/abcdefgh";
  for (size_t size : {size_t{8192}, size_t{8193}, size_t{9000}, size_t{100000}}) {
    std::string path;
    while (path.size() < size) path += segment;
    path.resize(size);
    uint32_t length = 0;
    const std::string out = InPlace(path, [&](char* t) { length = CleanFileName(t, false); });
    if (size <= kCleanPathMax) {
      EXPECT_EQ(out, path);
      EXPECT_EQ(length, size);
    } else {
      EXPECT_EQ(length, kCleanPathMax) << size;
      ASSERT_EQ(out.size(), kCleanPathMax);
      // The three dots count towards the limit: the first kCleanPathMax - 3 characters are kept
      // and the dots fill the rest.
      EXPECT_EQ(out.substr(0, kCleanPathMax - 3), path.substr(0, kCleanPathMax - 3));
      EXPECT_EQ(out.substr(kCleanPathMax - 3), "...");
    }
  }
  // The limit applies to the cleaned text, not the raw one.
  std::string escaped;
  while (escaped.size() < 3 * 8000) escaped += "%41";
  // 8000 escapes of three bytes each, 24000 raw bytes, shrink to 8000 letters, and no dots are
  // added.
  uint32_t length = 0;
  const std::string out = InPlace(escaped, [&](char* t) { length = CleanFileName(t, false); });
  EXPECT_EQ(length, 8000u);
  EXPECT_EQ(out, std::string(8000, 'A'));
}

struct URLCase {
  const char* in;
  const char* host;  // null: not a URL
  const char* path;  // null: the constant "/"
};

TEST(FileIsURL, TakesTheHostAndPointsAtThePath) {
  const URLCase cases[] = {
      {"http://user:pw@WWW.Example.COM:80/Path/x?q=1", "www.example.com", "/Path/x?q=1"},
      {"http://Example.com:8080/a", "example.com:8080", "/a"},
      {"https://example.com", "example.com", nullptr},
      {"FTP://a.b./x", "a.b", "/x"},
      {"ftp://u@h@i.org:80/z", "i.org", "/z"},
      {"http://:80/p", "", "/p"},
      {"/http://x/", nullptr, nullptr},
      {"mailto:a@b.c", nullptr, nullptr},
      {"http:x", nullptr, nullptr},
      {"http/a://b", nullptr, nullptr},
      {"news://x/y", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const URLCase& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<char> buf(c.in, c.in + std::strlen(c.in) + 1);
    // Kept to show that a text which is not a URL comes back byte for byte unchanged.
    const std::vector<char> before = buf;
    const char* path = nullptr;
    // Goes in as the length of the whole text and comes out as the length of the path.
    uint32_t length = static_cast<uint32_t>(std::strlen(c.in));
    const int rc = FileIsURL(buf.data(), &path, &length);
    if (c.host == nullptr) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(buf, before);
      continue;
    }
    ASSERT_EQ(rc, 1);
    EXPECT_STREQ(buf.data(), c.host);
    if (c.path == nullptr) {
      // Compares addresses: a URL without a path yields the shared constant, not a byte of the
      // buffer.
      EXPECT_EQ(path, kTextSlash);
      EXPECT_EQ(length, 1u);
    } else {
      // The path must lie in the same buffer, behind the host that was moved to the front, so it
      // stays valid only as long as that buffer.
      ASSERT_GE(path, buf.data());
      ASSERT_LT(path, buf.data() + buf.size());
      EXPECT_STREQ(path, c.path);
      EXPECT_EQ(length, std::strlen(c.path));
    }
  }
}

TEST(FileIsURL, FollowsTheCleanedPath) {
  // As the entry normaliser runs them: the cleaned length goes on to FileIsURL.
  std::string text = "http://Proxy.Example.org:80//a/./b/../c?x=1";
  // The cleaner shortens the text inside the string, whose own size does not change. That is why
  // the results are read as C strings below.
  uint32_t length = CleanFileName(text.data(), false);
  const char* path = nullptr;
  ASSERT_EQ(FileIsURL(text.data(), &path, &length), 1);
  EXPECT_STREQ(text.c_str(), "proxy.example.org");
  EXPECT_STREQ(path, "/a/c?x=1");
  EXPECT_EQ(length, 8u);
}

// Each byte is decoded once. In "%2B+" the escape gives a '+' that stays, and only the literal '+'
// becomes a blank. Incomplete escapes such as a lone '%' are kept, and lower case touches A to Z
// but not the bytes of an accented letter.
TEST(CleanSearch, DecodesAndLowersWhenAsked) {
  const PathCase cases[] = {
      {"q=a+b%20c%00d", false, "q=a b c_d"},
      {"Q=%41B", true, "q=ab"},
      {"a\\\\b\\\"C", true, "a\\b\"c"},
      {"\\x41\\x00", false, "A_"},
      {"%2B+", false, "+ "},
      {"100%", false, "100%"},
      {"%C3%89\xC3\x89", true, "\xC3\x89\xC3\x89"},
      {"\\", false, "\\"},
      {"", false, ""},
  };
  for (const PathCase& c : cases)
    EXPECT_EQ(InPlace(c.in, [&](char* t) { CleanSearch(t, c.lower); }), c.out) << c.in;
}

struct RefCase {
  const char* in;
  const char* out;
  int query;  // offset of the query separator, -1: none
};

// The separator reported is the last '?' or ';': in the first row that is the ';' at 43, not the
// '?' at 37. Blanks replace '+' from the first '?' on, so "a+b?c+d" becomes "a+b?c d". An escaped
// "%3F" does not count as a separator. A port goes only if it is the default of its scheme,
// compared as a number, so "0080" goes from http while 80 stays on https.
TEST(CleanReferrer, NormalisesSchemeHostPortAndSplitsTheQuery) {
  const RefCase cases[] = {
      {"HTTP://WWW.Example.COM:80/Path/Page.html?q=a+b;x=1",
       "http://www.example.com/Path/Page.html?q=a b;x=1", 43},
      {"about:blank", "About", -1},
      {"javascript:void(0)", "Javascript", -1},
      {"file:///C:/x.html", "File", -1},
      {"bookmarks", "Bookmarks", -1},
      {"BOOKMARK", "BOOKMARK", -1},
      {"-", "-", -1},
      {"", "", -1},
      {"https://Secure.Example.com:443/a", "https://secure.example.com/a", -1},
      {"https://x.com:80/a", "https://x.com:80/a", -1},
      {"http://x.com:8080/a", "http://x.com:8080/a", -1},
      {"http://x.com:8/a", "http://x.com:8/a", -1},
      {"ftp://X.com:21/f", "ftp://x.com/f", -1},
      {"gopher://g.org:70/", "gopher://g.org/", -1},
      {"http://x.com:0080/a", "http://x.com/a", -1},
      {"http://Example.COM./A%20B", "http://example.com/A B", -1},
      {"http://x.com..:80/a", "http://x.com./a", -1},
      {"http://x.com/a+b?c+d", "http://x.com/a+b?c d", 16},
      {"http://x.com/?a=1?b=2", "http://x.com/?a=1?b=2", 17},
      {"http://x.com/a%3Fb", "http://x.com/a?b", -1},
      {"http://x.com/a\\x00b\\x41%00#frag?q", "http://x.com/abA_", -1},
      {"http://x.com/\\\"q\\\\", "http://x.com/\"q\\", -1},
      {"http://X.COM", "http://x.com", -1},
      {"www.Site.com:8080/X?A+B", "www.Site.com:8080/X?A B", 19},
      {"www.Site.com/a:b", "www.Site.com/a:b", -1},
      {"x:/a%41", "x:/aA", -1},
      {"/local?q=a+b", "/local?q=a b", 6},
      {":", "", -1},
  };
  for (const RefCase& c : cases) {
    SCOPED_TRACE(c.in);
    long query = -1;
    // A length that no row expects, so a call that fails to set it is noticed.
    uint32_t length = 12345;
    const std::string out = InPlace(c.in, [&](char* t) {
      if (const char* q = CleanReferrer(t, &length)) {
        // The pointer is turned into an offset here because InPlace frees its buffer on return.
        query = q - t;
        EXPECT_GE(q, t);
        EXPECT_LT(q, t + std::strlen(t));
      }
    });
    EXPECT_EQ(out, c.out);
    // Without a query the length covers the whole text; with one it stops just before the
    // separator.
    if (c.query < 0) {
      EXPECT_EQ(query, -1);
      EXPECT_EQ(length, out.size());
    } else {
      EXPECT_EQ(query, c.query);
      EXPECT_EQ(length, static_cast<uint32_t>(c.query));
      EXPECT_TRUE(out[c.query] == '?' || out[c.query] == ';');
    }
  }
}

// Only ":80" at the very end is removed, so ":800", ":8080" and ":80y" stay. The last '@' ends the
// user part, but "host@" keeps "host" because nothing follows it.
TEST(CleanDomain, DropsUserPartAndPortEighty) {
  const Case cases[] = {
      {"user@WWW.Example.com:80", "www.example.com"},
      {"Example.com:8080", "example.com:8080"},
      {"example.com:800", "example.com:800"},
      {"x:80y", "x:80y"},
      {"a_b!c.com.", "abc.com"},
      {"host@", "host"},
      {"a@b@C.org", "c.org"},
      {"\xC3\xA9t\xC3\xA9.fr", "t.fr"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(InPlace(c.in, CleanDomain), c.out) << c.in;
}

// The text ends at the first comma, semicolon or blank. "JA-JPM" is shortened to "ja-jp", while
// the longer "ja-jpmx" stays whole.
TEST(CleanLang, KeepsTheFirstLanguage) {
  const Case cases[] = {
      {"en-US,en;q=0.5", "en-us"}, {"JA-JPM", "ja-jp"}, {"ja-jpmx", "ja-jpmx"},
      {"fr fr", "fr"},             {"DE;q=1", "de"},    {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(InPlace(c.in, CleanLang), c.out) << c.in;
}

TEST(FigureExtension, PointerCopyOrConstant) {
  struct ExtCase {
    const char* path;
    const char* ext;
    int offset;  // >= 0: the result points into the path there; -1: a copy; -2: a constant
  };
  // Has to outlive the table below, which holds a pointer into it. Its forty-letter extension is
  // expected back as a shortened copy.
  const std::string long_ext = "/a/b." + std::string(40, 'x');
  const ExtCase cases[] = {
      {"/a/b.HTML?x", "HTML", -1},
      {"/a/b.html", "html", 5},
      {"/a/b.", "", 5},
      {".htaccess", "htaccess", 1},
      {"/a/b.c;x", "c", -1},
      {"/a/b.php$x", "php", -1},
      {"/a/", "/", -2},
      {"/a/?x.y", "/", -2},
      {"/a/b", "(None)", -2},
      {"index", "(None)", -2},
      {"/a.b/c", "(None)", -2},
      {"?x.y", "(None)", -2},
      {"", "(None)", -2},
      {long_ext.c_str(), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", -1},
  };
  for (const ExtCase& c : cases) {
    SCOPED_TRACE(c.path);
    const char* ext = FigureExtension(c.path);
    EXPECT_STREQ(ext, c.ext);
    if (c.offset >= 0) {
      // An extension that runs to the end of the path is returned in place, without a copy, so it
      // lives no longer than the path.
      EXPECT_EQ(ext, c.path + c.offset);
    } else if (c.offset == -1) {
      // A copy is needed when a query or another sign follows the extension, as the path itself
      // has no NUL there. The pointer must then lie outside the path.
      EXPECT_TRUE(ext < c.path || ext > c.path + std::strlen(c.path));
    } else {
      EXPECT_TRUE(ext == kTextSlash || ext == kTextNone);
    }
  }
}

// Both paths carry a query, so each call has to make a copy. With one buffer shared by the
// threads, one of them would sooner or later read "jpeg" where it expects "gif".
TEST(FigureExtension, EachThreadHasItsOwnCopy) {
  auto run = [](const char* path, const char* want, bool* ok) {
    for (int i = 0; i < 20000; i++) {
      const char* ext = FigureExtension(path);
      // Reading the same result ten times gives the other thread more time to overwrite it.
      for (int spin = 0; spin < 10; spin++)
        if (std::strcmp(ext, want) != 0) *ok = false;
    }
  };
  bool ok1 = true, ok2 = true;
  std::thread a(run, "/x.gif?one", "gif", &ok1);
  std::thread b(run, "/y.jpeg?two", "jpeg", &ok2);
  // The flags are read only after both joins, so no thread can still be writing them.
  a.join();
  b.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

// Levels below one count as one, and asking for more than the path has gives its deepest
// directory. Characters from '?' or ';' on are not searched for slashes. A directory that doesn't
// fit gives way to a shorter one: for "/a/b/c/d" with 3 levels and size 7, "/a/b/c/" is too long
// and "/a/b/" is returned. "/ab/" needs size 6; at 5 the answer is "/".
TEST(DirName, PrefixOfLevelsWithinTheBuffer) {
  struct DirCase {
    const char* path;
    int levels;
    long size;
    const char* out;
  };
  const DirCase cases[] = {
      {"/a/b/c/d.html", 2, 256, "/a/b/"},
      {"/a/d.html", 2, 256, "/a/"},
      {"/a/b/c/d.html", 0, 256, "/a/"},
      {"/a/b/c/d.html", 1, 256, "/a/"},
      {"/a/b/c/", 3, 256, "/a/b/c/"},
      {"d.html", 1, 256, "/"},
      {"", 1, 256, "/"},
      {"/a/b/c?x/y/z", 5, 256, "/a/b/"},
      {"/a/b;x/", 3, 256, "/a/"},
      {"/abcdef/x", 1, 6, "/"},
      {"/ab/x", 1, 6, "/ab/"},
      {"/ab/x", 1, 5, "/"},
      {"/a/b/c/d", 3, 7, "/a/b/"},
      {"ab/c", 1, 3, "/"},
      {"/a/b", 1, 2, "/"},
      {"/a/b", 1, 1, ""},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " levels " + std::to_string(c.levels) + " size " +
                 std::to_string(c.size));
    // Eight guard bytes follow the size that DirName is told, and the loop below checks that they
    // are untouched.
    std::vector<char> out(c.size + 8, 'Z');
    DirName(out.data(), c.path, c.levels, c.size);
    EXPECT_STREQ(out.data(), c.out);
    for (size_t i = c.size; i < out.size(); i++) EXPECT_EQ(out[i], 'Z') << i;
  }
  char untouched = 'Z';
  DirName(&untouched, "/a/", 1, 0);
  EXPECT_EQ(untouched, 'Z');
}

TEST(LogBPS, BandEdgesAndTheSpeedTheyApproximate) {
  // At the first edge the two formulas part: 397000 * 5400 / 31 has 27 bits,
  // 397001 * 540 / (32 / 3) has 25, plus the band's 1.
  EXPECT_EQ(LogBPS(397000, 31), 28);
  EXPECT_EQ(LogBPS(397001, 31), 27);
  EXPECT_EQ(LogBPS(0, 600), 1);
  // Every band tracks one scale: the bits of nine times the bytes per second.
  std::mt19937 rng(7);
  // Upper bounds for the random sizes, used in turn, so that small transfers are drawn as often as
  // very large ones.
  const uint32_t edges[] = {397000, 2300000, 23000000, 230000000, 0xFFFFFFFFu};
  int worst = 0;
  for (int i = 0; i < 200000; i++) {
    const uint32_t edge = edges[i % 5];
    const uint32_t bytes = 1000 + rng() % edge;
    // The power of two spreads the times over many scales, up to about 8.4 million, where an even
    // draw would give nearly only large ones. The 30 keeps them above the range that LogBPS treats
    // as one time.
    const uint32_t time = 30 + static_cast<uint32_t>(std::ldexp(1.0, rng() % 24)) + rng() % 1000;
    const double speed = static_cast<double>(bytes) * 5400.0 / time;
    // The factor 5400 is 9 times 600, for times counted in 1/600 second. The number of bits is
    // floor(log2) + 1, and one more is added: a speed of 1000 has 10 bits and gives 11. Speeds
    // below 1 share bucket 1.
    const int want = speed < 1 ? 1 : static_cast<int>(std::floor(std::log2(speed))) + 2;
    const int got = LogBPS(bytes, time);
    worst = std::max(worst, std::abs(got - want));
    // A difference of one is allowed, because the bands calculate in whole numbers and can round
    // across a power of two.
    if (std::abs(got - want) > 1) ADD_FAILURE() << bytes << " bytes in " << time << ": " << got;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_LE(worst, 1);
  // Times the caller should not pass still give a bucket, never a division by zero.
  EXPECT_EQ(LogBPS(1000, 0), LogBPS(1000, 30));
  EXPECT_EQ(LogBPS(5000000, 1), LogBPS(5000000, 30));
  // Adding 337, half of 675, rounds the division to the nearest number. The ull suffix makes the
  // sum 64 bits wide, as it would wrap to 336 in 32 bits. The divisor comes to 6362915 and the
  // quotient to 674.
  EXPECT_EQ(LogBPS(0xFFFFFFFFu, 0xFFFFFFFFu), Log2(0xFFFFFFFFu / ((0xFFFFFFFFull + 337) / 675)) + 3);
  EXPECT_GE(LogBPS(0xFFFFFFFFu, 0xFFFFFFFEu), 1);
}

// Python's urllib.parse decodes each text, given with its mode as one leading
// letter: 's' a query ('+' a blank), 'p' a path; capitals lower-case A-Z too.
// Texts and answers travel as raw bytes, each ended by a NUL (a decoded zero
// byte is "_", so no answer holds one).
std::vector<std::string> PythonDecode(const std::vector<std::string>& queries) {
  // The order of steps matters: '+' turns into a blank before the escapes are decoded, so a '+'
  // from "%2B" survives. The [:-1] drops the empty piece behind the last NUL. The lower() of a
  // bytes object changes only ASCII letters, which is the rule the cleaners are held to.
  static const char kScript[] =
      "import sys, urllib.parse\n"
      "answers = []\n"
      "for q in sys.stdin.buffer.read().split(b'\\0')[:-1]:\n"
      "    mode, raw = q[:1], q[1:]\n"
      "    if mode in b'sS': raw = raw.replace(b'+', b' ')\n"
      "    out = urllib.parse.unquote_to_bytes(raw).replace(b'\\0', b'_')\n"
      "    answers.append(out.lower() if mode.isupper() else out)\n"
      "sys.stdout.buffer.write(b''.join(a + b'\\0' for a in answers))\n";
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/cleaners_test_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string script = std::string(dir) + "/decode.py", input = std::string(dir) + "/in";
  // The unnamed stream closes at the end of this statement, so the script is complete on disk
  // before Python starts. The block below closes the input file in the same way.
  std::ofstream(script) << kScript;
  {
    std::ofstream in(input, std::ios::binary);
    for (const std::string& q : queries) in << q << '\0';
  }
  std::string output;
  // popen gives a pipe in one direction only, here for reading the answers, so the questions go in
  // through a file.
  FILE* p = popen(("/usr/bin/python3 " + script + " < " + input).c_str(), "r");
  char block[65536];
  for (size_t n; p && (n = std::fread(block, 1, sizeof block, p)) > 0;) output.append(block, n);
  if (p) {
    EXPECT_EQ(pclose(p), 0);
  }
  // The files go first, since rmdir removes only an empty directory.
  unlink(script.c_str());
  unlink(input.c_str());
  rmdir(dir);
  std::vector<std::string> answers;
  // Takes only pieces that end in a NUL, empty ones included. Output that breaks off therefore
  // gives too few answers, which the caller's size check catches.
  for (size_t at = 0, end; (end = output.find('\0', at)) != std::string::npos; at = end + 1)
    answers.push_back(output.substr(at, end - at));
  return answers;
}

TEST(CleanerDecoding, AgreesWithPythonUrllib) {
  // Escapes, near-escapes and bytes of every class, but none of the characters
  // that paths treat specially ('/', '.', '#', backslash).
  const std::string alphabet = "%%%%0123456789abcdefABCDEFgGzZ+ -_=&\x01\x7f\x80\xc3\xff";
  // The four '%' in the alphabet make escapes and broken escapes frequent in short random texts.
  std::mt19937 rng(20261219);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; i++) {
    std::string t;
    const int n = 1 + static_cast<int>(rng() % 24);
    for (int j = 0; j < n; j++) t += alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  // Complete and broken escapes side by side. As a query it decodes to "_%0%%A%4g", the two bytes
  // of an accented letter, a '+' and a blank.
  texts.push_back("%00%0%%%41%4g%C3%A9%2B+");
  std::vector<std::string> queries;
  // Each text is tried in the four modes, which makes 12004 questions, all answered by a single
  // Python run.
  for (const std::string& t : texts)
    for (char mode : {'s', 'S', 'p', 'P'}) queries.push_back(mode + t);
  const std::vector<std::string> want = PythonDecode(queries);
  ASSERT_EQ(want.size(), queries.size());
  for (size_t i = 0; i < queries.size(); i++) {
    const char mode = queries[i][0];
    const std::string text = queries[i].substr(1);
    const bool lower = mode == 'S' || mode == 'P';
    const std::string got = mode == 's' || mode == 'S'
                                ? InPlace(text, [&](char* t) { CleanSearch(t, lower); })
                                : InPlace(text, [&](char* t) { CleanFileName(t, lower); });
    EXPECT_EQ(got, want[i]) << "mode " << mode << ": " << ::testing::PrintToString(text);
    // One failure is enough; going on could print thousands more.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(CleanersOnRealLog, EveryFieldCleansAsExpected) {
  std::ifstream file(std::string(QEL_SHARED_DATA) + "/access-combined-10k.log", std::ios::binary);
  std::stringstream s;
  s << file.rdbuf();
  std::string log = s.str();
  // A file that can't be opened reads as empty, so this stops the test before it passes on
  // nothing.
  ASSERT_GT(log.size(), 1000000u);
  std::vector<char> buf(log.begin(), log.end());
  buf.push_back('\0');

  ParseLogs parser(0, 0);
  std::map<std::string, int> extensions, dirs;
  int entries = 0, urls = 0, queries = 0, referrers = 0, ref_queries = 0, decoded = 0;
  size_t at = 0;
  while (at < log.size()) {
    ParseResult r;
    const int rc = parser.ParseLine(buf.data() + at, &r);
    // A line of length 0 would keep the loop at the same place for good.
    ASSERT_GT(r.length, 0u);
    at += r.length;
    if (rc != kParseEntry) continue;
    entries++;
    SCOPED_TRACE(std::string(r.host) + " " + r.path);

    // Copies are taken before each cleaner runs, because it overwrites the field.
    const std::string host = r.host;
    logfield::CleanHost(r.host);
    EXPECT_EQ(r.host, host);  // the sample's hosts are all addresses

    const std::string raw = r.path;
    const uint32_t length = CleanFileName(r.path, false);
    EXPECT_EQ(length, std::strlen(r.path));
    EXPECT_EQ(r.path[0], '/');
    for (const char* p = std::strstr(r.path, "//"); p; p = std::strstr(p + 1, "//"))
      EXPECT_EQ(p[-1], ':');  // only a "://" inside the path survives
    EXPECT_EQ(std::strstr(r.path, "/./"), nullptr);
    // A path without '%' and "//" is expected back unchanged. This relies on the sample as well,
    // since a '#' or a "/../" would also alter a path.
    if (raw.find('%') != std::string::npos) {
      decoded++;
    } else if (raw.find("//") == std::string::npos) {
      EXPECT_EQ(raw, r.path);
    }
    const char* path = nullptr;
    // A separate variable, as FileIsURL may change the length it is given.
    uint32_t path_len = length;
    urls += FileIsURL(r.path, &path, &path_len);
    // The key is stored as a string of its own, so it stays intact when a later call reuses the
    // thread's copy.
    extensions[FigureExtension(r.path)]++;
    char dir[256];
    DirName(dir, r.path, 1, sizeof dir);
    // The directory must be the beginning of the cleaned path, as rfind with position 0 looks only
    // there.
    EXPECT_EQ(std::string(r.path).rfind(dir, 0), 0u);
    dirs[dir]++;

    if (r.query) {
      queries++;
      const size_t before = std::strlen(r.query);
      CleanSearch(r.query, true);
      EXPECT_LE(std::strlen(r.query), before);
      // Holds because the sample's queries have no "%2B", which would decode to a '+' that stays.
      EXPECT_EQ(std::strchr(r.query, '+'), nullptr);
    }
    if (r.referrer) {
      referrers++;
      const std::string raw_ref = r.referrer;
      uint32_t ref_len = 0;
      const char* q = CleanReferrer(r.referrer, &ref_len);
      ASSERT_EQ(raw_ref.rfind("http", 0), 0u);  // every referrer of the sample is a web page
      EXPECT_EQ(std::string(r.referrer).rfind("http", 0), 0u);
      const std::string cleaned = r.referrer;
      // The search starts behind the "//" of the scheme. If no slash follows, the result is npos
      // and substr takes the whole text, so a referrer that is just a host is checked too.
      const size_t host_end = cleaned.find('/', cleaned.find("//") + 2);
      const std::string scheme_host = cleaned.substr(0, host_end);
      for (char c : scheme_host) EXPECT_FALSE(c >= 'A' && c <= 'Z') << cleaned;
      if (q) {
        ref_queries++;
        EXPECT_EQ(q, r.referrer + ref_len);
        EXPECT_TRUE(*q == '?' || *q == ';');
      } else {
        EXPECT_EQ(ref_len, cleaned.size());
      }
    }
  }
  // Exact for this sample file; the counts further down are mostly minimums, there to show that
  // each branch of the loop was really used.
  EXPECT_EQ(entries, 9999);
  EXPECT_EQ(urls, 0);  // an origin server's log: no proxy requests
  EXPECT_GT(decoded, 10);
  EXPECT_GT(queries, 500);
  EXPECT_GT(referrers, 5000);
  EXPECT_GT(ref_queries, 10);
  // The sample's main kinds of page.
  EXPECT_GT(extensions["png"], 2000);
  EXPECT_GT(extensions["css"], 1000);
  EXPECT_GT(extensions["html"], 500);
  EXPECT_GT(extensions["/"], 500);
  EXPECT_GT(extensions["(None)"], 0);
  EXPECT_GT(dirs["/blog/"], 1000);
  EXPECT_GT(dirs["/"], 500);
}

}  // namespace
