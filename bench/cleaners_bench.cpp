// Rate of the field cleaners over the fields of the shared sample access log, as
// the entry normaliser runs them: host, path (with the absolute-URL test,
// extension and directory prefix), query, referrer, and the speed bucket.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "process/cleaners.h"

namespace {

// Reads the whole sample log into memory first, so that file reading and field splitting stay
// outside the timed loop. Split cuts each line with the help of Quoted, and main keeps only the
// entries whose texts fit its scratch buffer. In each round a field is copied afresh into that one
// buffer before it is cleaned, since the cleaners work on writable text. What they return is added
// to a sum printed as the checksum, which keeps the calls from being optimised away and lets two
// builds be compared.
struct Fields {
  std::string host, path, query, referrer;
  uint32_t bytes = 0;
};

// The next double-quoted field at or after `at` (backslash escapes kept).
bool Quoted(const std::string& line, size_t* at, std::string* out) {
  // On success *at is left just past the closing quote, so the next call goes on from there; on
  // failure neither *at nor *out is changed.
  size_t open = line.find('"', *at);
  if (open == std::string::npos) return false;
  // A backslash is stepped over together with the character after it, so \" does not end the
  // field. A backslash at the very end of the line takes i beyond its size, which is why the test
  // below is >= and not ==.
  size_t i = open + 1;
  while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
  if (i >= line.size()) return false;
  *out = line.substr(open + 1, i - open - 1);
  *at = i + 1;
  return true;
}

// host ident user [date] "request" status bytes "referrer" "agent"
bool Split(const std::string& line, Fields* f) {
  const size_t space = line.find(' ');
  if (space == std::string::npos) return false;
  f->host = line.substr(0, space);
  size_t at = space;
  std::string request;
  if (!Quoted(line, &at, &request)) return false;
  // The target lies between the first and the last space, so one with spaces in it stays whole:
  // "GET /a b HTTP/1.0" has s1 = 3 and s2 = 8 and gives "/a b". With a single space the length
  // wraps round to the largest size_t, and substr takes all the rest.
  const size_t s1 = request.find(' '), s2 = request.rfind(' ');
  const std::string target = s1 == std::string::npos ? request : request.substr(s1 + 1, s2 - s1 - 1);
  const size_t q = target.find('?');
  f->path = target.substr(0, q);
  f->query = q == std::string::npos ? "" : target.substr(q + 1);
  // The scan starts just past the request's closing quote. When the size is "-" the conversion
  // stops there and bytes stays 0.
  unsigned status = 0, bytes = 0;
  std::sscanf(line.c_str() + at, " %u %u", &status, &bytes);
  f->bytes = bytes;
  if (!Quoted(line, &at, &f->referrer)) return false;
  // An empty referrer makes main skip the referrer cleaner for this entry.
  if (f->referrer == "-") f->referrer.clear();
  // Must stay below the 16384 bytes of that buffer: the longest text let through is 15999
  // characters, 16000 with its NUL, which leaves 384 bytes over.
  constexpr size_t kRoom = 16000;  // the scratch buffer of main
  return f->host.size() < kRoom && f->path.size() < kRoom && f->query.size() < kRoom &&
         f->referrer.size() < kRoom;
}

}  // namespace

int main() {
  std::ifstream in(QEL_SHARED_DATA "/access-combined-10k.log");
  std::vector<Fields> entries;
  for (std::string line; std::getline(in, line);) {
    Fields f;
    if (Split(line, &f)) entries.push_back(f);
  }
  if (entries.empty()) {
    std::printf("no sample log\n");
    return 1;
  }

  constexpr int kRounds = 200;
  char buf[16384];
  char dir[256];
  uint64_t sink = 0, fields = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; r++) {
    for (const Fields& f : entries) {
      std::memcpy(buf, f.host.c_str(), f.host.size() + 1);
      logfield::CleanHost(buf);
      sink += static_cast<unsigned char>(buf[0]);

      std::memcpy(buf, f.path.c_str(), f.path.size() + 1);
      uint32_t length = CleanFileName(buf, true);
      // FileIsURL gets the addresses of path and length and may change both, so the steps after it
      // use path and not buf.
      const char* path = buf;
      if (FileIsURL(buf, &path, &length)) sink++;
      sink += length + static_cast<unsigned char>(*FigureExtension(path));
      DirName(dir, path, 2, sizeof dir);
      sink += static_cast<unsigned char>(dir[1]);
      fields++;

      if (!f.query.empty()) {
        std::memcpy(buf, f.query.c_str(), f.query.size() + 1);
        CleanSearch(buf, false);
        sink += static_cast<unsigned char>(buf[0]);
        fields++;
      }
      if (!f.referrer.empty()) {
        std::memcpy(buf, f.referrer.c_str(), f.referrer.size() + 1);
        uint32_t ref_len = 0;
        if (CleanReferrer(buf, &ref_len)) sink++;
        sink += ref_len;
        fields++;
      }
      sink += static_cast<uint64_t>(LogBPS(f.bytes, 600));
      fields += 2;  // the host and the transfer
    }
  }
  // The field count has grown over all the rounds, while the entry count is that of one round and
  // has to be multiplied by kRounds.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("checksum %016llx over %zu entries\n", static_cast<unsigned long long>(sink), entries.size());
  std::printf("cleaners: %.0f fields/s, %.0f entries/s (host, path with URL test, extension and "
              "directory, query, referrer, speed bucket)\n",
              static_cast<double>(fields) / seconds, static_cast<double>(entries.size()) * kRounds / seconds);
  return 0;
}
