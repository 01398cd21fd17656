// Builds the flat view of a configuration with 100 sub-reports and measures how
// many list tests per second it answers on the request paths of a real log.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/pool.h"
#include "config/config.h"
#include "config/flatview.h"

namespace {

// Times two things apart from each other: building the flat view, and the list tests made on it.
// LogPaths takes the text between the first two spaces after a line's first quote, so "GET /x
// HTTP/1.0" gives "/x", and drops lines where no such text begins. The lists of all 100 sets have
// to be in the configuration before FilterBuild runs, as the view is built from them. Each path is
// then tested against every set.
std::vector<std::string> LogPaths(const char* name) {
  std::vector<std::string> paths;
  std::ifstream in(name);
  std::string line;
  while (std::getline(in, line)) {
    size_t quote = line.find('"');
    if (quote == std::string::npos) continue;
    size_t start = line.find(' ', quote);
    if (start == std::string::npos) continue;
    size_t end = line.find(' ', start + 1);
    paths.push_back(line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
  }
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  const char* log = argc > 1 ? argv[1] : QEL_SHARED_DATA "/access-combined-10k.log";
  std::vector<std::string> paths = LogPaths(log);
  if (paths.empty()) {
    std::fprintf(stderr, "no request paths in %s\n", log);
    return 1;
  }
  MPInit();
  CFGReset(100);
  const char* sections[] = {"presentations", "images", "blog", "projects", "articles"};
  for (int set = 1; set <= 100; set++) {
    std::string list = "-*.gif, -/" + std::string(sections[set % 5]) + "/private/*, /" +
                       sections[set % 5] + "/*, /" + sections[(set + 2) % 5] + "/*" +
                       std::to_string(set) + "*, *.html";
    _CFGSet(cfg::SFileList, set, list.c_str());
  }
  void* pool = MPNew();
  auto built = std::chrono::steady_clock::now();
  FilterBuild(pool);
  double build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - built).count();

  long calls = 0, hits = 0;
  auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  // The clock is read only after a full pass over the paths, so that reading it costs little
  // beside the tests; the run therefore goes on past one second to the end of its pass.
  while (seconds < 1.0) {
    for (const std::string& path : paths) {
      for (int set = 1; set <= 100; set++) hits += FlMatchList(cfg::SFileList, set, path.c_str());
      calls += 100;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The view was built with this pool, so it is given up before the pool is deleted.
  FilterBuild(nullptr);
  MPDelete(pool);
  std::printf("flat view of 100 sub-reports built in %.2f ms; %ld of %ld tests matched\n", build_ms, hits,
              calls);
  std::printf("FlMatchList: %.0f calls/s\n", calls / seconds);
  return 0;
}
