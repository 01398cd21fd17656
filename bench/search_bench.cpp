// Rate of the referrer work of crunching: the query walk with the search-term
// test, phrase cleaning and word splitting, the referring host's domain and
// its search-engine title, over the referrers of the shared sample log.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "process/domains.h"
#include "process/search.h"

// The referrers are gathered before the clock starts, so reading the log is not timed. Each round
// then takes every referrer through the host lookups and, if it has a query, through the token
// walk.
int main() {
  std::ifstream in(QEL_SHARED_DATA "/access-combined-10k.log");
  std::vector<std::string> referrers;
  for (std::string line; std::getline(in, line);) {
    size_t q = 0;
    // Quotes one and two enclose the request, and the third opens the referrer. The npos test must
    // stop the loop, since npos + 1 wraps to 0 and would restart the search.
    for (int i = 0; i < 3 && q != std::string::npos; ++i) q = line.find('"', q + 1);
    if (q == std::string::npos) continue;
    size_t close = line.find('"', q + 1);
    if (close != std::string::npos) referrers.push_back(line.substr(q + 1, close - q - 1));
  }
  if (referrers.empty()) {
    std::printf("no sample log\n");
    return 1;
  }
  constexpr int kRounds = 200;
  // Gathers something from each result and is printed at the end, so the compiler cannot drop the
  // work as unused.
  unsigned long sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (const std::string& ref : referrers) {
      const char* s = ref.c_str();
      const char* host = std::strstr(s, "://");
      if (host) {
        char name[256];
        size_t n = std::strcspn(host + 3, "/?#");
        // Longer hosts are cut to 255 bytes, leaving room for the terminating zero.
        if (n > 255) n = 255;
        std::memcpy(name, host + 3, n);
        name[n] = 0;
        if (const char* title = SrchEngTran(name)) sink += std::strlen(title);
        char sld[kSLDSize];
        SLDfromURL(sld, s);
        sink += static_cast<unsigned char>(sld[0]);
      }
      const char* query = std::strchr(s, '?');
      if (!query) continue;
      const char* p = query + 1;
      for (;;) {
        int v, e, next;
        // The offsets count from p, not from the start of the query: with v = 2 and e = 9 the
        // value is the 7 bytes from p + 2. A next below 1 ends the walk.
        QueryToken(p, &v, &e, &next);
        if (next < 1) break;
        if (SearchTermP(p, e - v)) {
          char phrase[kPhraseSize];
          CleanPhrase(phrase, p + v, e - v, sizeof phrase);
          char* cursor = phrase;
          while (char* w = GetAWord(&cursor)) sink += static_cast<unsigned char>(w[0]);
        }
        p += next;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double total = static_cast<double>(referrers.size()) * kRounds;
  std::printf("checksum %lu\n", sink);
  std::printf("search: %.0f referrers/s (query walk, phrases, words, domain and engine)\n",
              total / seconds);
  return 0;
}
