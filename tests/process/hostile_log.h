// A hostile log made from the shared sample log: its real lines, some with a
// delimiter or line break inserted, with broken and unusual lines among them
// (escapes, dot segments, a 40 KB agent, dates far ahead and behind and next
// year, lines no format fits, blank lines, a NUL run, a header that switches
// the format, a NUL inside a line) and a last line without its line break.
#pragma once

#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace qel_test {

inline std::string SharedLogText() { return ReadFile(QEL_SHARED_DATA "/access-combined-10k.log"); }

// The lines of a text, each with its "\n".
inline std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line + "\n");
  return out;
}

// The real lines moved `shift_days` days later (the shared log holds May
// 2015 only, up to the 21st), damaged and interleaved by `seed`.
inline std::string HostileLog(const std::vector<std::string>& real, int shift_days, uint32_t seed) {
  using namespace std::string_literals;
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  const std::string next_year = std::to_string(parts.tm_year + 1900 + 1);
  const std::string date = "[22/May/2015:10:05:03 +0000]";
  const std::vector<std::string> hostile = {
      "10.0.0.1 - - " + date + " \"GET /a\\\"b HTTP/1.1\" 200 1 \"r\\\"x\" \"a\\\\b\"\n",
      "10.0.0.1 - - " + date + " \"GET /x HTTP/1.0\" 200 5 \"r\r\"\n",
      "10.0.0.1 - - " + date + " \"GET /A/./B/../C//D%41%00 HTTP/1.0\" 200 5 \"HTTP://Ex.COM:80/q?a+b\" "
          "\"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.1.4322; 0123456789ab) via proxy\"\n",
      "10.0.0.1 - - " + date + " \"GET http://Host.Example:80/p/index.html HTTP/1.0\" 200 1\n",
      "10.0.0.1 - - " + date + " \"GET / HTTP/1.0\" 200 1 \"-\" \"" + std::string(40000, 'B') + "\"\n",
      "10.0.0.1 - - [17/May/2099:10:05:03 +0000] \"GET /late HTTP/1.0\" 200 1\n",
      // Next year: an entry, counted, then refused as lying beyond next month.
      "10.0.0.1 - - [10/Jun/" + next_year + ":10:05:03 +0000] \"GET /ahead HTTP/1.0\" 200 1\n",
      "10.0.0.1 - - [17/May/2014:10:05:03 +0000] \"GET /early HTTP/1.0\" 200 1\n",
      "garbage that no format fits\n",
      "\n",
      "\r\n",
      "\r",
      "10.0.0.1 - - " + date + " \"GET /nul\0in HTTP/1.0\" 200 1\n"s,
      std::string(3000, '\0'),
      "#Fields: date time c-ip cs-uri-stem sc-status\n",
      "2015-05-22 10:05:04 10.1.1.1 /w3c/one 200\n",
      "2015-05-22 10:05:05 10.1.1.2 /w3c/two 404\n",
      "10.0.0.1 - - " + date + " \"GET /crlf HTTP/1.0\" 200 1 \"-\" \"a\"\r\n",
  };
  std::mt19937 rng(seed);
  const char bytes[] = {'\0', '\n', '\r', '\t', ' ', '"', '\\', '%', '?', ';', '#', '/', '[', ']', '+', 'v'};
  std::string out;
  for (std::string line : real) {
    const size_t at = line.find("/May/2015");
    if (shift_days != 0 && at != std::string::npos && at >= 2 && line[at - 2] >= '0' && line[at - 2] <= '3') {
      const int day = std::stoi(line.substr(at - 2, 2)) + shift_days;
      if (day >= 10 && day <= 31) line.replace(at - 2, 2, std::to_string(day));
    }
    if (rng() % 8 == 0) line.insert(line.begin() + static_cast<long>(rng() % line.size()), bytes[rng() % sizeof bytes]);
    out += line;
    if (rng() % 40 == 0) out += hostile[rng() % hostile.size()];
  }
  for (const std::string& h : hostile) out += h;
  return out + "10.0.0.9 - - " + date + " \"GET /unterminated HTTP/1.0\" 200 1";
}

}  // namespace qel_test
