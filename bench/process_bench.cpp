// A whole "qelvora -Process" run over a corpus log, plain and gzipped, in a
// fresh folder (host-name lookups off, every report on), timed beside
// Debian's analog reading the same file with all its reports on. The two run
// alternately, a few pairs per form (QEL_BENCH_PAIRS, default 3), since this
// machine's speed drifts between minutes. Prints the median wall time (with
// the range) and the peak resident memory of both, and last "ratio R":
// analog's median time divided by ours.
//
// Usage: process_bench CORPUS [CORPUS2]
//   CORPUS: the 1,000,000-line log from shared/data/make-corpus.py;
//   CORPUS2 (optional): a longer one, to show how the cost grows (its runs
//   join the plain pairs, so both medians come from the same minutes).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// One run of ours; with `show`, its "Read ..." line is printed.
Measure Ours(const std::string& log, const std::string& name, bool show) {
  const std::string folder = Folder(log, name);
  Measure m = Time(folder, {Program(), "-Process"}, folder + "/run.log");
  const std::string read = Shell("grep -m1 '^Read ' '" + folder + "/run.log'");
  if (show || read.empty()) std::printf("  qelvora: %s", read.empty() ? "(no read line)\n" : read.c_str());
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

// The runs of one program on one input: the median wall time (the VM's
// speed drifts by up to a factor two between minutes, so one run says
// little), the range, and the highest peak RSS of any run.
struct Series {
  std::vector<double> seconds;
  long peak_kib = 0;
  void Add(const Measure& m) {
    seconds.push_back(m.seconds);
    peak_kib = std::max(peak_kib, m.peak_kib);
  }
  double Median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    if (n == 0) return 0;
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
  double Min() const { return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end()); }
  double Max() const { return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()); }
};

void Show(const char* who, const Series& s) {
  std::printf("  %-8s wall %.2f s median (%.2f-%.2f, %zu runs), peak RSS %.1f MB\n", who, s.Median(),
              s.Min(), s.Max(), s.seconds.size(), s.peak_kib / 1024.0);
}

// Pairs of runs per form, from QEL_BENCH_PAIRS (default 3).
int Pairs() {
  const char* text = std::getenv("QEL_BENCH_PAIRS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 3;
}

// Runs ours and the analog alternately, `pairs` times, the first of each pair
// taking turns so that a drift of the machine's speed weighs on both alike;
// with a `longer` corpus, a run of ours over it joins each pair (the growth
// figure) and goes into `ours_longer`.
void Interleave(int pairs, const std::string& log, const std::string& name, Series* ours, Series* analog,
                const std::string& longer = "", Series* ours_longer = nullptr) {
  for (int i = 0; i < pairs; i++) {
    const bool ours_first = i % 2 == 0;
    if (!ours_first) analog->Add(Analog(log));
    ours->Add(Ours(log, name, i == 0));
    if (ours_first) analog->Add(Analog(log));
    if (!longer.empty()) ours_longer->Add(Ours(longer, name, i == 0));
    std::printf("  pair %d: qelvora %.2f s, analog %.2f s", i + 1, ours->seconds.back(), analog->seconds.back());
    if (!longer.empty()) std::printf(", qelvora longer %.2f s", ours_longer->seconds.back());
    std::printf("\n");
  }
}

// A corpus's absolute path, or "" (said on stderr) when it names no file.
// Both programs run in folders of their own, so a relative path would name
// nothing there (analog then reads no file and looks fast).
std::string Corpus(const char* path) {
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) {
    std::fprintf(stderr, "no such corpus: %s\n", path);
    return "";
  }
  std::string absolute = resolved;
  std::free(resolved);
  return absolute;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS [CORPUS2]\n", argv[0]);
    return 2;
  }
  const std::string corpus = Corpus(argv[1]);
  if (corpus.empty()) return 2;
  if (Shell("command -v analog").empty()) {
    std::fprintf(stderr, "analog is not installed (Debian package analog)\n");
    return 2;
  }
  const std::string longer = argc > 2 ? Corpus(argv[2]) : "";
  if (argc > 2 && longer.empty()) return 2;
  char pattern[] = "/tmp/qel_bench_gz_XXXXXX";
  const std::string gz_folder = mkdtemp(pattern);
  const std::string gz = gz_folder + "/corpus.log.gz";
  Shell("gzip -c '" + corpus + "' > '" + gz + "'");
  const int pairs = Pairs();

  std::printf("plain %s%s%s\n", corpus.c_str(), longer.empty() ? "" : ", longer ", longer.c_str());
  Series ours_plain, analog_plain, ours_longer;
  Interleave(pairs, corpus, "corpus.log", &ours_plain, &analog_plain, longer, &ours_longer);
  Show("qelvora", ours_plain);
  Show("analog", analog_plain);
  if (!longer.empty()) {
    Show("longer", ours_longer);
    std::printf("  growth %.2f (median time of the longer corpus over the first's)\n",
                ours_longer.Median() / ours_plain.Median());
  }

  std::printf("gzip %s\n", gz.c_str());
  Series ours_gz, analog_gz;
  Interleave(pairs, gz, "corpus.log.gz", &ours_gz, &analog_gz);
  Show("qelvora", ours_gz);
  Show("analog", analog_gz);
  Shell("rm -rf '" + gz_folder + "'");

  std::printf("ratio R %.2f plain, %.2f gzip (medians of %d interleaved pairs)\n",
              analog_plain.Median() / ours_plain.Median(), analog_gz.Median() / ours_gz.Median(), pairs);
  return 0;
}
