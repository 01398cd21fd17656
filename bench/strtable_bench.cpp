// Interning rate of the string table over the request paths, agents and
// referrers of the shared access log, then lookups, a save and a load.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/filespec.h"
#include "common/pool.h"
#include "database/strtable.h"

namespace {

// The steady clock never steps back, so a change of the system time cannot distort a measured
// span.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  MPInit();
  std::vector<std::string> texts;
  std::ifstream log(QEL_SHARED_DATA "/access-combined-10k.log");
  for (std::string line; std::getline(log, line);) {
    // The quoted fields: request line, referrer, agent.
    size_t at = 0;
    while ((at = line.find('"', at)) != std::string::npos) {
      size_t end = line.find('"', at + 1);
      // A quote without a partner ends the line's scan; the texts already taken from it stay.
      if (end == std::string::npos) break;
      // With quotes at 5 and 9 this takes the 3 bytes from 6 to 8; an empty field, its quotes
      // adjacent, is skipped.
      if (end > at + 1) texts.push_back(line.substr(at + 1, end - at - 1));
      at = end + 1;
    }
  }
  if (texts.empty()) {
    fprintf(stderr, "no texts read\n");
    return 1;
  }
  // Many distinct texts: each log text with a round number appended.
  const int rounds = 20;
  void* pool = MPNew();
  StringTable st(pool);
  st.AllowLarge(true);
  auto start = std::chrono::steady_clock::now();
  size_t inserts = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& t : texts) {
      // Building the text is timed along with the insert, and the lookups below build theirs the
      // same way.
      std::string text = t + "#" + std::to_string(r);
      // A zero id ends the run, so the printed rate covers successful inserts only.
      if (!st.Insert(text.c_str(), static_cast<int>(text.size()))) return 1;
      ++inserts;
    }
  }
  const double insert_s = Seconds(start);
  start = std::chrono::steady_clock::now();
  // Both loops cover the same rounds and texts, so `inserts` is also the number of lookups made.
  size_t found = 0;
  for (int r = 0; r < rounds; ++r)
    for (const std::string& t : texts) found += st.Find((t + "#" + std::to_string(r)).c_str()) != 0;
  const double find_s = Seconds(start);

  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char dir[] = "/tmp/strtable_benchXXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string path = std::string(dir) + "/report.str";
  FileSpec file;
  file.SetPath(path.c_str());
  start = std::chrono::steady_clock::now();
  if (!st.Write(file)) return 1;
  const double write_s = Seconds(start);
  start = std::chrono::steady_clock::now();
  void* pool2 = MPNew();
  {
    // The inner scope destroys the loaded table before its pool goes; load_s therefore includes
    // that destruction.
    StringTable loaded(file, pool2, true);
    if (loaded.Count() != st.Count()) return 1;
  }
  const double load_s = Seconds(start);
  MPDelete(pool2);
  // rmdir removes only an empty directory, so the file goes first.
  unlink(path.c_str());
  rmdir(dir);
  printf("%d texts in %d pages; write %.3f s, load %.3f s; %zu lookups found %zu in %.3f s\n",
         st.Count(), st.ChunkCount(), write_s, load_s, inserts, found, find_s);
  MPDelete(pool);
  printf("%.0f inserts/s, %.0f lookups/s\n", inserts / insert_s, inserts / find_s);
  return 0;
}
