// Item stream rate: a database built from the requests and hosts of the shared
// access log (copied into several sub-reports) is written as an item stream and
// merged back into empty tables.
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/filespec.h"
#include "common/pool.h"
#include "database/datatable.h"
#include "database/itemstream.h"
#include "database/strtable.h"

namespace {

// Fills one pair of tables from the log, writes it to a temporary file three times, then merges
// that file three times, each time into new tables. Reading the log and building the records is
// not timed. Every merge has to give as many records as the source holds, or the run fails, so a
// rate is never printed for a merge that came out short. The rates come from the mean time of one
// write and one merge.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

constexpr int kSets = 40;

}  // namespace

int main() {
  MPInit();
  void* pool = MPNew();
  StringTable st(pool);
  DataTable table(pool, st);
  st.AllowLarge(true);
  table.AllowLarge(true);
  std::ifstream log(QEL_SHARED_DATA "/access-combined-10k.log");
  long lines = 0;
  for (std::string line; std::getline(log, line);) {
    const size_t space = line.find(' ');
    const size_t quote = line.find('"');
    if (space == std::string::npos || quote == std::string::npos) continue;
    const size_t path_at = line.find(' ', quote);
    // A missing first space is passed on as npos, so the single test below covers both spaces.
    const size_t path_end = path_at == std::string::npos ? path_at : line.find(' ', path_at + 1);
    if (path_end == std::string::npos) continue;
    const std::string host = line.substr(0, space);
    const std::string path = line.substr(path_at + 1, path_end - path_at - 1);
    // Only a dot after the last slash starts an extension: "/x/logo.png" gives "png" and "/a.b/c"
    // gives none. At most 8 characters are kept.
    const size_t dot = path.rfind('.');
    const std::string ext = dot != std::string::npos && path.find('/', dot) == std::string::npos
                                ? path.substr(dot + 1, 8) : "";
    in_addr addr{};
    // A dotted IPv4 host is keyed by its address in host byte order, with FLAG_NUMBER in the byte
    // above the record type; other hosts are keyed by the id of their text.
    const bool numeric = inet_pton(AF_INET, host.c_str(), &addr) == 1;
    for (int set = 1; set <= kSets; ++set) {
      AnyEntry* r = table.Insert(set, kRequest, st.Insert(path.c_str()));
      if (!r) return 1;
      r->file.hits.hits += 1;
      r->file.hits.bytes.lo += static_cast<uint32_t>(line.size());
      // The record may be there from an earlier line, so the extension is set, and its text's
      // reference taken, only while the field is empty. Otherwise every hit would add a reference.
      if (!r->file.ext && !ext.empty()) {
        r->file.ext = st.Insert(ext.c_str());
        st.Ref(r->file.ext);
      }
      AnyEntry* h = numeric ? table.Insert(set, kHost | FLAG_NUMBER << 8, ntohl(addr.s_addr))
                            : table.Insert(set, kHost, st.Insert(host.c_str()));
      if (!h) return 1;
      h->host.hits.hits += 1;
    }
    ++lines;
  }
  const long records = table.Count();
  if (records == 0) {
    fprintf(stderr, "no records built\n");
    return 1;
  }
  char dir[] = "/tmp/itemstream_benchXXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/backup.is";
  FileSpec file;
  file.SetPath(path.c_str());

  auto start = std::chrono::steady_clock::now();
  const int rounds = 3;
  for (int i = 0; i < rounds; ++i)
    if (!DataWriteAll(file, pool, &table, &st, 0, nullptr)) return 1;
  const double write_s = Seconds(start) / rounds;

  double merge_s = 0;
  for (int i = 0; i < rounds; ++i) {
    // The inner block ends the life of both tables before the pool they were made with is deleted.
    void* pool2 = MPNew();
    {
      StringTable st2(pool2);
      DataTable table2(pool2, st2);
      st2.AllowLarge(true);
      table2.AllowLarge(true);
      // The clock starts anew here, so that making the pool and the tables is left out of the
      // merge time.
      start = std::chrono::steady_clock::now();
      if (!DataMerge(file, &table2, &st2, 0)) return 1;
      merge_s += Seconds(start);
      if (table2.Count() != records) {
        fprintf(stderr, "merged %ld of %ld records\n", static_cast<long>(table2.Count()), records);
        return 1;
      }
    }
    MPDelete(pool2);
  }
  merge_s /= rounds;
  // The size has to be read before the file is removed, and the file removed before rmdir, which
  // takes only an empty folder.
  const long long bytes = FileSpec(file).GetSize();
  unlink(path.c_str());
  rmdir(dir);
  MPDelete(pool);
  printf("%ld log lines, %ld records in %d sub-reports, stream %lld bytes\n", lines, records, kSets, bytes);
  printf("write: %.0f records/s\n", records / write_s);
  printf("merge: %.0f records/s\n", records / merge_s);
  // This is the rate of a whole round trip: 1000 records written in 0.1 s and merged in 0.3 s
  // would give 2500 per second.
  printf("write+merge: %.0f records per second\n", records / (write_s + merge_s));
  return 0;
}
