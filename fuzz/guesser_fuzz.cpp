// Guesses the format of arbitrary log text. The page block must stay within
// its buffer, carry no raw control byte from the sample, keep its table rows
// closed, and propose only words the user format compiler knows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/pool.h"
#include "common/stream.h"
#include "config/config.h"
#include "process/guesser.h"
#include "process/parser.h"

namespace {

[[noreturn]] void Fail(int check) {
  fprintf(stderr, "check %d failed\n", check);
  abort();
}

size_t Count(const char* text, const char* what) {
  size_t n = 0;
  for (const char* p = std::strstr(text, what); p; p = std::strstr(p + 1, what)) n++;
  return n;
}

void CheckSuggestion(const char* page) {
  const char* mark = std::strstr(page, "should work:<br>");
  if (!mark) return;
  mark += std::strlen("should work:<br>");
  const char* end = std::strstr(mark, "<br>&#160;</td>");
  if (!end) Fail(1);
  const std::string words(mark, end);
  ParseLogs parser(0, 0);
  parser.SetUserFormat(words.c_str());
  if (parser.user_start[0] != 0) Fail(2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (MPInit(), CFGReset(1), true);
  (void)ready;
  void* pool = MPNew();
  INObj* in = INOpenMem(data, size, pool);
  const long page_size = size % 2 ? kGuessBlockMax : 2000;  // also a page too small
  std::vector<char> page(page_size + 1, '\0');
  char* end = GuessFormat(page.data(), page_size, in, pool, 3, 0, "");
  INClose(in);
  if (end < page.data() || end >= page.data() + page_size || *end) Fail(3);
  for (const char* p = page.data(); p < end; p++)
    if (static_cast<unsigned char>(*p) < 32 && *p != '\n') Fail(4);
  if (page_size == kGuessBlockMax) {
    // The block closes one row more than it opens: that of the page frame around it.
    if (Count(page.data(), "<tr") + 1 != Count(page.data(), "</tr>")) Fail(5);
    CheckSuggestion(page.data());
  }

  // The line splitter over the same bytes as one NUL-terminated text.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::vector<FieldInfo> info(kGuessColumns);
  std::memset(info.data(), 0, sizeof(FieldInfo) * kGuessColumns);
  const int used = RateLine(text.data(), info.data());
  if (used < 1 || static_cast<size_t>(used) > size + 1) Fail(6);
  int result[kGuessColumns];
  BuildResult(info.data(), 1, result);
  for (int k : result)
    if (k < kNoColumn || k >= kGuessKinds) Fail(7);
  MPDelete(pool);
  return 0;
}
