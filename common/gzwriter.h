// A gzip writer onto an open file descriptor: the database files and item
// streams are written through it.
//
// The bytes are cut into blocks of kGzBlock bytes, each deflated on its own
// with the 32 KiB before it as its dictionary, and the blocks' outputs follow
// each other in one gzip member (each but the last ends on a byte boundary,
// a sync flush). The output depends only on the bytes and the level, never on
// the threads: a stream of more than one block is deflated by up to
// kGzWorkers threads of the writer's own, side by side, and written in order
// by the caller's thread; a stream of one block (or one for which no thread
// can be had) is deflated on the caller's thread alone. Any gzip reader
// reads it as one member.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

// Bytes of one block, and the most threads that deflate blocks.
constexpr size_t kGzBlock = size_t{128} << 10;
constexpr int kGzWorkers = 3;

struct GzCrew;
struct GzBlock;

class GzWriter {
 public:
  // level: zlib's compression level (the files use 3, "wb3"). The pool gives
  // the caller's thread its deflate state and must outlive the writer; when
  // it has no room, ok() is false. The blocks and the workers' states come
  // from the system heap, as a pool serves one thread only.
  GzWriter(int fd, void* pool, int level = 3);
  ~GzWriter() { End(); }
  GzWriter(const GzWriter&) = delete;
  GzWriter& operator=(const GzWriter&) = delete;

  bool ok() const { return open_; }
  // Compresses length bytes; false once a write or the library failed.
  [[nodiscard]] bool Write(const void* bytes, size_t length);
  // Ends the gzip stream; false when its last bytes could not be written.
  [[nodiscard]] bool Finish();
  // Stops the workers and frees zlib's state and the blocks; the writer
  // takes nothing more.
  void End();
  // Why the last call failed: the library's (LibraryFailed) or the system's text.
  bool LibraryFailed() const { return zlib_error_ != 0; }
  const char* ErrorText() const;

  // Tests: the most workers writers made from now on may start (0: every
  // block on the caller's thread); -1, the default, for kGzWorkers, fewer on
  // a machine of fewer processors.
  static void SetWorkers(int count);

 private:
  bool StartBlock();               // an empty current block; false without memory
  bool Submit(bool last);          // hands the current block on and starts the next
  bool WriteDone(bool wait);       // writes the finished blocks at the front, in order
  bool WriteBlock(GzBlock* block); // its output (after the header; the trailer after the last)
  bool Put(const void* bytes, size_t length);
  bool Fail(int rc);

  int fd_;                         // the caller's descriptor, never closed here
  int level_;                      // zlib's compression level
  z_stream z_{};                   // the caller's thread's raw deflate state (pool memory)
  bool open_ = false;              // z_ initialised and not ended
  bool failed_ = false;            // a write or the library failed
  bool header_ = false;            // the gzip header is written
  int zlib_error_ = 0;             // the library's failure code, 0 none
  int errno_ = 0;                  // the system's failure code, 0 none
  uLong crc_ = 0;                  // CRC-32 of the bytes of the blocks written
  uint64_t total_ = 0;             // bytes taken so far
  GzBlock* current_ = nullptr;     // the block being filled (heap), or null
  GzBlock* spare_ = nullptr;       // without workers: the block written last, for reuse
  bool tried_workers_ = false;     // the workers were asked for (once a second block began)
  GzCrew* crew_ = nullptr;         // the workers and the blocks handed to them, or null
};
