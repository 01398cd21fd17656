// Runs "qelvora -Process" in a folder of its own and reads back what it
// saved: the program's lines and exit status, and the saved database as a
// multiset of records in their portable form (texts in place of ids), so two
// databases built by different runs can be compared record for record.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/filespec.h"
#include "common/pool.h"
#include "database/datatable.h"
#include "database/itemstream.h"
#include "database/records.h"
#include "database/strtable.h"
#include "tests/server/program_fixture.h"

namespace qel_test {

inline const std::string kSampleLog = QEL_SHARED_DATA "/access-combined-10k.log";
inline const std::string kShiftScript = QEL_TEST_DIR "/server/shift_log.py";

// A "-Process" run started in the background with its output on a pipe.
class ProcessChild {
 public:
  ProcessChild(const std::string& folder, const std::string& arguments = "-Process") {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      execl(kProgram.c_str(), "qelvora", arguments.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~ProcessChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // Reads output until `text` appears (true) or the run ends or `seconds` pass.
  bool WaitForText(const std::string& text, double seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (output.find(text) == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0 || !ReadSome(left)) return output.find(text) != std::string::npos;
    }
    return true;
  }
  // Waits for the end (at most `seconds`); the exit status, -1 for a signal
  // or a time-out (the run is then killed).
  int Wait(double seconds = 120) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (ReadSome(200)) {
      if (std::chrono::steady_clock::now() > end) break;
    }
    int raw = 0;
    for (;;) {
      pid_t got = waitpid(pid_, &raw, WNOHANG);
      if (got == pid_) break;
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &raw, 0);
        break;
      }
      ReadSome(50);
    }
    pid_ = -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  void Signal(int number) {
    if (pid_ > 0) kill(pid_, number);
  }
  std::string output;

 private:
  // False at the end of the output or after `ms` without any.
  bool ReadSome(int ms) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
      close(out_);
      out_ = -1;
      return false;
    }
    output.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1;
};

// The output and exit status of one whole "-Process" run in folder.
inline Outcome RunProcess(const std::string& folder) {
  ProcessChild child(folder);
  Outcome r;
  r.status = child.Wait();
  r.output = child.output;
  return r;
}

// Record types whose contents describe the runs rather than the logs' data.
inline bool RunRecord(int type) { return type == kLogHeader || type == kLogFile || type == kReport; }

// The saved database of a data folder.
struct SavedDatabase {
  explicit SavedDatabase(const std::string& data) {
    pool = MPNew();
    FileSpec str, dat;
    str.SetPath((data + "/report.str").c_str());
    dat.SetPath((data + "/report.dat").c_str());
    st = new StringTable(str, pool, true);
    dt = new DataTable(dat, pool, *st, true);
  }
  ~SavedDatabase() {
    delete dt;
    delete st;
    MPDelete(pool);
  }
  SavedDatabase(const SavedDatabase&) = delete;
  SavedDatabase& operator=(const SavedDatabase&) = delete;

  // Every record but the run's own, packed with its texts, sorted. Without
  // gaps, the Server Down records are left out: the gap detector starts anew
  // with every run, so runs that split a log find fewer gaps than one run.
  std::vector<std::string> Records(bool gaps = true) const {
    std::vector<std::string> all;
    std::vector<char> buffer(kISRecordRoom);
    for (long id = dt->First(); id; id = dt->Next(id)) {
      const AnyEntry* r = dt->Get(id);
      if (RunRecord(r->h.type) || (!gaps && r->h.type == kServerDown)) continue;
      int n = DataPack(st, r, 0, buffer.data(), kISRecordRoom);
      all.emplace_back(buffer.data(), static_cast<size_t>(n));
    }
    std::sort(all.begin(), all.end());
    return all;
  }
  // Totals people read first: every hit, byte, host and visit of sub-report 1.
  struct Totals {
    uint64_t hits = 0, bytes = 0, days = 0;
    uint32_t hosts = 0, visits = 0;
    bool operator==(const Totals&) const = default;
  };
  Totals Sums() const {
    Totals t;
    for (long id = dt->First(); id; id = dt->Next(id)) {
      const AnyEntry* r = dt->Get(id);
      if (r->h.type == kDay && r->h.set == 1) {
        const Hits& h = reinterpret_cast<const HitsEntry*>(r)->hits;
        t.hits += h.hits;
        t.bytes += (uint64_t{h.bytes.hi} << 32) | h.bytes.lo;
        t.days++;
      }
      if (r->h.type == kSubReport && r->h.name == 1) {
        t.hosts = r->set.hosts;
        t.visits = r->set.visits;
      }
    }
    return t;
  }
  // The domain of a numeric host of sub-report 1, "" when there is none.
  std::string HostDomain(uint32_t address) const {
    AnyEntry* r = dt->Find(1, kHost | (FLAG_NUMBER << 8), address);
    return r ? st->Get(r->host.domain) : "";
  }
  // Hits of the record (set 1, type, name text); -1 when absent.
  int64_t HitsOf(int type, const char* name) const {
    STID id = st->Find(name);
    AnyEntry* r = id ? dt->Find(1, type, id) : nullptr;
    return r ? reinterpret_cast<const HitsEntry*>(r)->hits.hits : -1;
  }

  void* pool;
  StringTable* st;
  DataTable* dt;
};

// Where two sorted record lists differ, for a failure message.
inline std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> only_a, only_b;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_b));
  auto show = [](const std::vector<std::string>& v) {
    if (v.empty()) return std::string("none");
    const std::string& r = v.front();
    char head[64];
    std::snprintf(head, sizeof head, "type %d set %d, ", r.size() > 2 ? static_cast<uint8_t>(r[2]) : -1,
                  r.size() > 1 ? (static_cast<uint8_t>(r[0]) << 8 | static_cast<uint8_t>(r[1])) : -1);
    return std::to_string(v.size()) + " records, first " + head;
  };
  return "only in the first: " + show(only_a) + "; only in the second: " + show(only_b);
}

// A folder with logs/, config/ and the configuration text.
class ProcessFolder {
 public:
  explicit ProcessFolder(const std::string& config = "Format: 5\nNumSets: 1\nIncremental: 1\nDNS: 0\n") {
    char pattern[] = "/tmp/qel_process_XXXXXX";
    path = mkdtemp(pattern);
    chmod(path.c_str(), 0755);
    mkdir((path + "/logs").c_str(), 0755);
    mkdir((path + "/config").c_str(), 0755);
    if (!config.empty()) WriteFile(path + "/config/qelvora.conf", config);
  }
  ~ProcessFolder() { Shell("rm -rf '" + path + "'"); }
  ProcessFolder(const ProcessFolder&) = delete;
  ProcessFolder& operator=(const ProcessFolder&) = delete;
  std::string Data(const std::string& name = "") const { return path + "/data/" + name; }
  std::string Logs(const std::string& name = "") const { return path + "/logs/" + name; }
  std::string path;
};

// Copies `lines` lines (0: all) of the sample log shifted by `days` into
// `out`, appending when asked; the copies keep the log's order.
inline void ShiftedLog(const std::string& out, int days, int lines = 0, bool append = false,
                       const std::string& in = kSampleLog) {
  Outcome r = Shell("python3 '" + kShiftScript + "' '" + in + "' '" + out + "' " + std::to_string(days) + " " +
                    std::to_string(lines) + (append ? " append" : ""));
  ASSERT_EQ(r.status, 0) << r.output;
}

}  // namespace qel_test
