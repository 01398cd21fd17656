// Parsing speed of one parser over a log held in memory: prints the entries
// found and, as its last line, "N lines/s". Usage: parse_bench [LOG] [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process/parser.h"

int main(int argc, char** argv) {
  const std::string path =
      argc > 1 ? argv[1] : std::string(QEL_SHARED_DATA) + "/access-combined-10k.log";
  const double min_seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "Cannot read %s\n", path.c_str());
    return 1;
  }
  std::stringstream s;
  s << in.rdbuf();
  const std::string log = s.str();
  std::vector<char> buf(log.size() + 1);

  using Clock = std::chrono::steady_clock;
  double seconds = 0;
  uint64_t lines = 0, entries = 0, others = 0;
  int passes = 0;
  // The parser writes into the lines, so every pass starts from a fresh copy;
  // only the parsing itself is timed.
  while (seconds < min_seconds || passes == 0) {
    std::memcpy(buf.data(), log.data(), log.size());
    buf[log.size()] = 0;
    ParseLogs parser(0, 0);
    ParseResult r;
    char* at = buf.data();
    char* end = at + log.size();
    const auto t0 = Clock::now();
    while (at < end) {
      const int rc = parser.ParseLine(at, &r, static_cast<int>(end - at));
      if (rc == kParseEntry)
        entries++;
      else
        others++;
      lines++;
      at += r.length;
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    passes++;
  }
  std::printf("%s: %d passes, %llu lines, %llu entries, %llu other lines, %.3f s\n", path.c_str(),
              passes, static_cast<unsigned long long>(lines),
              static_cast<unsigned long long>(entries), static_cast<unsigned long long>(others),
              seconds);
  std::printf("%.0f lines/s\n", lines / seconds);
  return 0;
}
