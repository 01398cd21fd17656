#include "common/writer.h"

#include <cstring>

bool WriterPut(Writer& sink, char const* data, long len) {
  while (len > 0) {
    long taken = len;
    if (!sink(data, &taken)) return false;
    if (taken < 1) return false;  // a sink that takes nothing would stall us for ever
    if (taken > len) taken = len;
    data += taken;
    len -= taken;
  }
  return true;
}

ArrayWriter::ArrayWriter(char* array, int32_t capacity)
    : capacity_(capacity < 1 ? 1 : capacity), room_(capacity_ - 1), pos_(array) {
  if (capacity < 1) pos_ = nullptr;  // no byte at all: not even the NUL fits
}

ArrayWriter::~ArrayWriter() {
  if (pos_) *pos_ = '\0';
}

unsigned char ArrayWriter::operator()(char const* data, long* len) {
  offered_ += *len;
  long n = *len < room_ ? *len : room_;
  if (n > 0 && pos_) {
    std::memcpy(pos_, data, n);
    pos_ += n;
    room_ -= static_cast<int32_t>(n);
  }
  return 1;
}
