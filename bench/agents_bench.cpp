// Rate of agent work per entry over the shared sample access log: cleaning
// (with trimming), then the platform, browser name, brand and robot lookups
// made for a new agent record.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "process/agents.h"
#include "process/browsers.h"
#include "tests/process/log_agents.h"

int main() {
  const std::vector<std::string> agents = qel_test::LogAgents();
  if (agents.empty()) {
    std::printf("no sample log\n");
    return 1;
  }
  constexpr int kRounds = 50;
  std::vector<char> work(8192);
  char name[512];
  unsigned long sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; r++) {
    for (const std::string& agent : agents) {
      if (agent.size() + 1 > work.size()) work.resize(agent.size() + 1);
      std::memcpy(work.data(), agent.c_str(), agent.size() + 1);
      sink += static_cast<unsigned long>(CleanAgent(work.data(), true));
      sink += std::strlen(FigurePlatform(work.data()));
      FigureBrowser(work.data(), name, sizeof name);
      sink += static_cast<unsigned long>(MajorBrowser(name));
      if (FigureRobot(name) == nullptr) sink += BrowserBrand(name) != nullptr;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("checksum %lu\n", sink);
  std::printf("agents: %.0f agents/s (clean, platform, browser, brand and robot per agent)\n",
              static_cast<double>(agents.size()) * kRounds / seconds);
  return 0;
}
