// Log URLs that name a remote folder: the folder is listed into memory over one
// connection and every matching name fetched into the logs folder with the
// same client.
#pragma once

#include <cstdint>
#include <memory>

#include "common/filespec.h"
#include "common/netclient.h"
#include "common/writer.h"
#include "process/download.h"

// Size of the memory a folder listing is read into.
constexpr int kListingSize = 262144;

// A Writer that fills a fixed text buffer, kept terminated; what does not fit
// is claimed and dropped, and marks the overflow.
class MemWriter : public Writer {
 public:
  MemWriter(char* buffer, long size);
  MemWriter(const MemWriter&) = delete;
  MemWriter& operator=(const MemWriter&) = delete;
  unsigned char operator()(char const* data, long* len) override;
  bool OverP() const { return overflow_ != 0; }

 private:
  char* pos_;
  int32_t room_;
  uint8_t overflow_ = 0;
};

// The URL's last path part; the empty end of the text when the URL ends in
// '/', has no '/', or has its last one in the "://" after the scheme.
char const* GetFileName(char const* url);
// The last path part is empty or holds '*' or '?'.
bool IsDirStar(char const* url);

// Lists the folder url names into buffer, one name per line. Null on success,
// else the error message (not printed).
char const* DirIntoMem(char const* url, char const* user, char const* password, char* buffer,
                       int size, unsigned char reuse, unsigned char passive,
                       std::unique_ptr<NetClient>* slot, DownStatus* status);

// Downloads what one log URL names (a file, or for ftp and sftp every matching
// file of a folder) into folder. True when nothing failed. status may be null.
bool MultiDownload(char const* url, FileSpec& folder, char const* user, char const* password,
                   unsigned char passive, DownStatus* status);
