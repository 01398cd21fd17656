// A whole "qelvora -Process" run over a corpus log, plain and gzipped, in a
// fresh folder (host-name lookups off, every report on), timed beside
// Debian's analog reading the same file with all its reports on. Prints the
// wall time and peak resident memory of both, and last "ratio R": analog's
// time divided by ours.
//
// Usage: process_bench CORPUS [CORPUS2]
//   CORPUS: the 1,000,000-line log from shared/data/make-corpus.py;
//   CORPUS2 (optional): a longer one, to show how the cost grows.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_run.h"

namespace {

using qel_bench::Program;
using qel_bench::Shell;

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Runs argv in folder with its output to log; wall time and peak RSS.
Measure Time(const std::string& folder, const std::vector<std::string>& argv, const std::string& log) {
  Measure m;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    FILE* out = std::fopen(log.c_str(), "w");
    if (out) {
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int raw = 0;
  rusage usage{};
  wait4(pid, &raw, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_kib = usage.ru_maxrss;
  m.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return m;
}

// A fresh folder whose logs/ holds the log (a hard link when it can be).
std::string Folder(const std::string& log, const std::string& name) {
  char pattern[] = "/tmp/qel_process_bench_XXXXXX";
  std::string folder = mkdtemp(pattern);
  mkdir((folder + "/logs").c_str(), 0755);
  mkdir((folder + "/config").c_str(), 0755);
  const std::string target = folder + "/logs/" + name;
  if (link(log.c_str(), target.c_str()) != 0) Shell("cp '" + log + "' '" + target + "'");
  std::ofstream(folder + "/config/qelvora.conf") << "Format: 5\nNumSets: 1\nIncremental: 0\nDNS: 0\n";
  return folder;
}

Measure Ours(const std::string& log, const std::string& name) {
  const std::string folder = Folder(log, name);
  Measure m = Time(folder, {Program(), "-Process"}, folder + "/run.log");
  const std::string read = Shell("grep -m1 '^Read ' '" + folder + "/run.log'");
  std::printf("  qelvora: %s", read.empty() ? "(no read line)\n" : read.c_str());
  if (m.status != 0) std::printf("  qelvora exit status %d\n", m.status);
  Shell("rm -rf '" + folder + "'");
  return m;
}

Measure Analog(const std::string& log) {
  char pattern[] = "/tmp/qel_analog_bench_XXXXXX";
  std::string folder = mkdtemp(pattern);
  std::ofstream(folder + "/analog.cfg") << "LOGFILE " << log
                                        << "\nLOGFORMAT COMBINED\nALL ON\nDNS NONE\nOUTFILE " << folder
                                        << "/report.html\nUNCOMPRESS *.gz \"gzip -cd\"\n";
  Measure m = Time(folder, {"analog", "-G", "+g" + folder + "/analog.cfg"}, folder + "/analog.log");
  if (m.status != 0) std::printf("  analog exit status %d\n", m.status);
  Shell("rm -rf '" + folder + "'");
  return m;
}

void Show(const char* who, const Measure& m) {
  std::printf("  %-8s wall %.2f s, peak RSS %.1f MB\n", who, m.seconds, m.peak_kib / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS [CORPUS2]\n", argv[0]);
    return 2;
  }
  // Both programs run in folders of their own, so a relative path would name
  // nothing there (analog then reads no file and looks fast).
  char* resolved = realpath(argv[1], nullptr);
  if (resolved == nullptr) {
    std::fprintf(stderr, "no such corpus: %s\n", argv[1]);
    return 2;
  }
  const std::string corpus = resolved;
  std::free(resolved);
  if (Shell("command -v analog").empty()) {
    std::fprintf(stderr, "analog is not installed (Debian package analog)\n");
    return 2;
  }
  char pattern[] = "/tmp/qel_bench_gz_XXXXXX";
  const std::string gz_folder = mkdtemp(pattern);
  const std::string gz = gz_folder + "/corpus.log.gz";
  Shell("gzip -c '" + corpus + "' > '" + gz + "'");

  std::printf("plain %s\n", corpus.c_str());
  Measure ours_plain = Ours(corpus, "corpus.log");
  Measure analog_plain = Analog(corpus);
  Show("qelvora", ours_plain);
  Show("analog", analog_plain);
  std::printf("  ratio R (plain) %.2f\n", analog_plain.seconds / ours_plain.seconds);

  std::printf("gzip %s\n", gz.c_str());
  Measure ours_gz = Ours(gz, "corpus.log.gz");
  Measure analog_gz = Analog(gz);
  Show("qelvora", ours_gz);
  Show("analog", analog_gz);
  Shell("rm -rf '" + gz_folder + "'");

  if (argc > 2) {
    char* longer_path = realpath(argv[2], nullptr);
    if (longer_path == nullptr) {
      std::fprintf(stderr, "no such corpus: %s\n", argv[2]);
      return 2;
    }
    std::printf("plain %s\n", longer_path);
    Measure longer = Ours(longer_path, "corpus.log");
    std::free(longer_path);
    Show("qelvora", longer);
    std::printf("  growth %.2f (its time over the first corpus's)\n", longer.seconds / ours_plain.seconds);
  }
  std::printf("ratio R %.2f plain, %.2f gzip\n", analog_plain.seconds / ours_plain.seconds,
              analog_gz.seconds / ours_gz.seconds);
  return 0;
}
