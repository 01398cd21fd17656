// A gzip writer onto an open file descriptor whose zlib memory comes from a
// pool: the database files and item streams are written through it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

class GzWriter {
 public:
  // level: zlib's compression level (the files use 3, "wb3"). The pool must
  // outlive the writer; when it has no room for the buffer, ok() is false.
  GzWriter(int fd, void* pool, int level = 3);
  ~GzWriter() { End(); }
  GzWriter(const GzWriter&) = delete;
  GzWriter& operator=(const GzWriter&) = delete;

  bool ok() const { return open_; }
  // Compresses length bytes; false once a write or the library failed.
  [[nodiscard]] bool Write(const void* bytes, size_t length);
  // Ends the gzip stream; false when its last bytes could not be written.
  [[nodiscard]] bool Finish();
  // Frees zlib's state; the writer takes nothing more.
  void End();
  // Why the last call failed: the library's (LibraryFailed) or the system's text.
  bool LibraryFailed() const { return zlib_error_ != 0; }
  const char* ErrorText() const;

 private:
  static constexpr unsigned kBuffer = 65536;

  bool Step(int flush);
  bool Flush();
  bool Fail(int rc);

  int fd_;                     // the caller's descriptor, never closed here
  z_stream z_{};               // the deflate state
  uint8_t* buffer_ = nullptr;  // kBuffer bytes of compressed output
  bool open_ = false;          // deflate initialised and not ended
  bool failed_ = false;        // a write or the library failed
  int zlib_error_ = 0;         // the library's failure code, 0 none
  int errno_ = 0;              // the system's failure code, 0 none
};
