// The referrers of the shared sample log (the fourth double-quoted field of
// each combined-format line), for the search and domain tests.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace qel_test {

// Every line's referrer, "-" included; *lines receives the number of lines read.
inline std::vector<std::string> LogReferrers(const std::string& path, int* lines = nullptr) {
  std::ifstream log(path);
  std::vector<std::string> out;
  int n = 0;
  for (std::string line; std::getline(log, line); ++n) {
    size_t q = 0;
    for (int i = 0; i < 3 && q != std::string::npos; ++i) q = line.find('"', q + 1);
    if (q == std::string::npos) continue;
    size_t close = line.find('"', q + 1);
    if (close != std::string::npos) out.push_back(line.substr(q + 1, close - q - 1));
  }
  if (lines) *lines = n;
  return out;
}

}  // namespace qel_test
