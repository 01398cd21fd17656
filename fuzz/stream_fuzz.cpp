// Opens the input as a file (telling plain, gzip, bzip2 and zip apart by its first
// bytes) and as a memory block, and reads it through lines, raw consumes and a
// forward seek. Damaged compressed input must end in an error, never a crash.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/pool.h"
#include "common/stream.h"

namespace {

void ReadAll(INObj* in, uint64_t seek_to) {
  char line[300];
  uint64_t offset = 0;
  for (int i = 0; i < 4 && INGetStr(line, sizeof line, &offset, in) > 0; ++i) {
  }
  char* p = INPtr(in, &offset);
  if (p != nullptr && INAvail(in) > 7) INConsume(in, 7);
  INSeek(in, offset + seek_to);
  while (INGetStr(line, sizeof line, &offset, in) > 0) {
  }
  InInfo info;
  INStat(in, &info);
  INWasError(in);
  INClose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (MPInit(), true);
  (void)ready;
  void* pool = MPNew();
  uint64_t seek_to = size > 0 ? data[size - 1] * 131u : 0;
  if (size > 0) {
    std::vector<uint8_t> copy(data, data + size);
    FILE* file = fmemopen(copy.data(), copy.size(), "rb");
    if (file != nullptr) {
      INObj* in = INFOpen(file, pool);
      ReadAll(in, seek_to);
    }
  }
  ReadAll(INOpenMem(data, size, pool), seek_to);
  MPDelete(pool);
  return 0;
}
