// Fetching one remote log into its local copy in the logs folder: incremental
// by byte range (checked against the copy's last 2048 bytes), whole when the
// remote file was replaced, not at all when it is unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/filespec.h"
#include "common/netclient.h"
#include "common/writer.h"

// The agent every download announces.
constexpr char kDownloadAgent[] = "Qelvora/3.0.14";
// Bytes of the local copy the remote file must repeat before it is continued.
constexpr int kDownloadOverlap = 2048;
// Seed of the block hashes of the overlap check.
constexpr uint32_t kDownloadHashSeed = 0x3456fedc;

// The local copy before a download.
struct FileStatus {
  int64_t size = 0;        // -1 when it could not be read
  uint32_t mod_time = 0;   // filled by the caller
  uint32_t first = 0;      // hash of the first 1024 bytes
  uint32_t second = 0;     // hash of the second 1024 bytes
  uint32_t before_last = 0;  // hash of the second-to-last 1024 bytes
  uint32_t last = 0;         // hash of the last 1024 bytes
};

// Progress and errors of one download step of a run.
class DownStatus {
 public:
  DownStatus();
  DownStatus(const DownStatus&) = delete;
  DownStatus& operator=(const DownStatus&) = delete;

  // size >= 1: the caller's two buffers hold the texts; smaller: the own ones.
  void SetErrorStore(char* error, char* previous, int size);
  void SetStatusStore(char* store, int size);
  void SetStatus(char const* text);
  // Stores message (and " On '<url>'.\n" with the password masked, when it fits).
  void SetError(char const* message, char const* url);
  char const* ErrorMesg() const;
  char const* ErrorPrevMesg() const;

  uint8_t all_well = 1;
  uint8_t partial = 0;  // 1 a partial download was done, 2 one was refused
  int32_t files = 0;
  int32_t errors = 0;
  int64_t written = 0;  // bytes written to local copies
  int64_t remote = 0;   // sizes of the remote files
  int32_t ticks = 0;

 private:
  char* error_;
  char* previous_;
  int32_t error_size_;
  char* status_ = nullptr;
  int32_t status_size_ = 0;
  char own_error_[128];
  char own_previous_[128];
};

// Size and block hashes of an open local copy; see the header comment of the
// definition for where the stream is left.
void GetFileStatus(FILE* file, FileStatus* status);

// Writes a download to the local file, optionally checking that its first
// 2048 bytes repeat the copy's last two 1024-byte blocks first.
class CheckSumWriter : public Writer {
 public:
  CheckSumWriter(FILE*& file, FileSpec* spec);
  CheckSumWriter(const CheckSumWriter&) = delete;
  CheckSumWriter& operator=(const CheckSumWriter&) = delete;
  void SetChecks(long hash1, long hash2, unsigned char restart);
  int64_t GetSize() const { return written_; }
  // True while the check is incomplete, or after it failed.
  bool GetFailed() const { return checking_ || failed_; }
  unsigned char operator()(char const* data, long* len) override;

 private:
  bool Put(char const* data, long len);

  FILE*& file_;
  FileSpec* spec_;
  int64_t written_ = 0;
  uint32_t hash1_ = 0;
  uint32_t hash2_ = 0;
  uint8_t checking_ = 0;
  uint8_t restart_ = 1;
  uint8_t failed_ = 0;
  int32_t collected_ = 0;
  char check_[kDownloadOverlap];
};

// Downloads url into file (its name set by the caller). depth is 0 for a first
// attempt; reuse with a slot passes one client from file to file; quiet turns
// a "not a plain file" answer into a skip. status may be null.
bool InnerDownload(char const* url, FileSpec& file, char const* user, char const* password,
                   DownStatus* status, int depth, unsigned char passive, unsigned char reuse,
                   std::unique_ptr<NetClient>* slot, unsigned char quiet);
