// The agent texts of the shared combined log: the last quoted field of every
// line that ends in one (escaped quotes inside it are kept as written).
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace qel_test {

inline std::vector<std::string> LogAgents() {
  std::vector<std::string> agents;
  std::ifstream in(std::string(QEL_SHARED_DATA) + "/access-combined-10k.log", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 2 || line.back() != '"') continue;
    size_t open = line.size() - 1;
    while (open > 0) {
      open = line.rfind('"', open - 1);
      if (open == std::string::npos || open == 0 || line[open - 1] != '\\') break;
    }
    if (open == std::string::npos || open == 0 || line[open - 1] != ' ') continue;
    agents.push_back(line.substr(open + 1, line.size() - open - 2));
  }
  return agents;
}

}  // namespace qel_test
