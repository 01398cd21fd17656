// Sinks and small file helpers shared by the URL client tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/writer.h"

// Collects every byte; optionally takes at most `step` bytes per call, or says
// stop after `stop_after` bytes.
class StringSink : public Writer {
 public:
  explicit StringSink(long step = 0, long stop_after = -1) : step_(step), stop_after_(stop_after) {}
  unsigned char operator()(char const* data, long* len) override {
    ++calls;
    if (stop_after_ >= 0 && static_cast<long>(text.size()) >= stop_after_) return 0;
    if (step_ > 0 && *len > step_) *len = step_;
    text.append(data, *len);
    return 1;
  }
  std::string text;
  long calls = 0;

 private:
  long step_;
  long stop_after_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// Bytes that differ at every position, so an offset slip shows.
inline std::string Pattern(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

// A fresh temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qelnc.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str())) {
    }
  }
  std::string path;
};

// True when data equals bytes from..to (to -1: the end) of file, checked by
// writing data out and comparing the two files with cmp.
inline bool CmpIdentical(const std::string& data, const std::string& file, long from = 0,
                         long to = -1) {
  long full = static_cast<long>(ReadFile(file).size());
  if (to < 0 || to > full) to = full;
  if (from > to) from = to;
  if (static_cast<long>(data.size()) != to - from) return false;
  char name[] = "/tmp/qelnc_got.XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return false;
  close(fd);
  std::string got = name;
  WriteFile(got, data);
  std::string cmd = "cmp -s -n " + std::to_string(to - from) + " -i " + std::to_string(from) +
                    ":0 '" + file + "' '" + got + "'";
  int rc = std::system(cmd.c_str());
  unlink(got.c_str());
  return rc == 0;
}
