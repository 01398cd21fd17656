#include "common/gzwriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/pool.h"
#include "common/pool_hooks.h"
#include "common/savefile.h"

GzWriter::GzWriter(int fd, void* pool, int level) : fd_(fd) {
  const MPZlibHooks hooks = MPgzset(pool);
  z_.zalloc = hooks.alloc;
  z_.zfree = hooks.free;
  z_.opaque = hooks.opaque;
  if (!MPPreAlloc(pool, kBuffer)) return;  // no memory: the save fails
  buffer_ = static_cast<uint8_t*>(MPAlloc(pool, kBuffer));
  // 15 + 16: a gzip header and trailer around a full-size window.
  open_ = deflateInit2(&z_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  if (!open_) zlib_error_ = Z_MEM_ERROR;
}

void GzWriter::End() {
  if (open_) deflateEnd(&z_);
  open_ = false;
}

bool GzWriter::Write(const void* bytes, size_t length) {
  if (!open_ || failed_) return false;
  z_.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  z_.avail_in = static_cast<uInt>(length);
  while (z_.avail_in > 0)
    if (!Step(Z_NO_FLUSH)) return false;
  return true;
}

bool GzWriter::Finish() {
  if (!open_ || failed_) return false;
  for (;;) {
    z_.next_out = buffer_;
    z_.avail_out = kBuffer;
    const int rc = deflate(&z_, Z_FINISH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Fail(rc);
    if (!Flush()) return false;
    if (rc == Z_STREAM_END) return true;
  }
}

const char* GzWriter::ErrorText() const {
  return zlib_error_ ? zError(zlib_error_) : std::strerror(errno_);
}

bool GzWriter::Step(int flush) {
  z_.next_out = buffer_;
  z_.avail_out = kBuffer;
  const int rc = deflate(&z_, flush);
  if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(rc);
  return Flush();
}

bool GzWriter::Flush() {
  const size_t left = kBuffer - z_.avail_out;
  if (left == 0 || SFWriteAll(fd_, buffer_, left)) return true;
  errno_ = errno;
  failed_ = true;
  return false;
}

bool GzWriter::Fail(int rc) {
  zlib_error_ = rc;
  failed_ = true;
  return false;
}
