// Rate of the per-line text work of log parsing: the lookup2 hash of every
// line, the request-method keyword match and the word-start search of agent
// classification, over the shared sample access log.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"

int main() {
  std::ifstream in(QEL_SHARED_DATA "/access-combined-10k.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.empty()) {
    std::printf("no sample log\n");
    return 1;
  }
  size_t bytes = 0;
  for (const std::string& l : lines) bytes += l.size();

  const char* const methods[] = {"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", nullptr};
  constexpr int kRounds = 200;
  uint32_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; r++) {
    for (const std::string& l : lines) {
      const char* s = l.c_str();
      sink += hash(s, l.size(), 0x64732423u);
      const char* request = std::strchr(s, '"');
      if (request) sink += static_cast<uint32_t>(MatchVect(request + 1, methods));
      sink += static_cast<uint32_t>(IsStrIn("bot", s));
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double total_lines = static_cast<double>(lines.size()) * kRounds;
  std::printf("checksum %08x\n", sink);
  std::printf("text: %.0f lines/s, %.1f MB/s (hash, method match and word search per line)\n",
              total_lines / seconds, static_cast<double>(bytes) * kRounds / seconds / 1e6);
  return 0;
}
