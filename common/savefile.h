// Saving a file whole or not at all: every data file the program writes goes
// through a SaveFile. The bytes go to a temporary file of the caller's name
// and mode; Commit makes them durable (fsync), renames the temporary file over
// the target and makes the rename durable (fsync of the folder). Until then
// the old file stays as it was, and a save that fails at any step, or is never
// committed, leaves no temporary file behind.
//
// The temporary file is made without a name where the file system allows it
// (O_TMPFILE) and is linked at its temporary name only when complete, so even
// a process killed part way leaves nothing; elsewhere it is created at its
// name exclusively (O_CREAT | O_EXCL | O_NOFOLLOW). Either way whatever lay at
// the temporary name before (a leftover file, a planted link) is removed, never
// followed or reused, and the new file has exactly the mode given.
//
// A second form serves a save of several files that one marker completes
// (database/holder.cpp): Stage makes the file whole and durable at its
// temporary name, Rename later puts it in place.
//
// SaveGz writes a gzip stream into a SaveFile through the pool-backed GzWriter.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "common/gzwriter.h"

// Writes all length bytes to fd, retrying after signals and short writes;
// false (errno set) when the system refused or wrote nothing. *done (may be
// null) gets the bytes written, also when it failed part way.
[[nodiscard]] bool SFWriteAll(int fd, const void* bytes, size_t length, size_t* done = nullptr);

// Tests: false makes every later temporary file at its name, as on a file
// system without unnamed files; true (the default) goes back.
void SFSetUnnamed(bool unnamed);

// The step at which a save failed.
enum class SaveStep { kNone, kCreate, kWrite, kSync, kRename, kFolder };

class SaveFile {
 public:
  // Opens the temporary file temp for target; both must lie in one folder
  // (the rename cannot cross folders). When it could not be made, or temp
  // lies elsewhere, ok() is false (step kCreate).
  SaveFile(std::string target, std::string temp, mode_t mode);
  // Removes the temporary file unless Commit or Rename took it.
  ~SaveFile();
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;

  // True while no step failed.
  bool ok() const { return step_ == SaveStep::kNone; }
  // The open temporary file for writers of their own (GzWriter); -1 once it
  // is closed or could not be made.
  int fd() const { return fd_; }
  // Appends bytes; false once any step failed.
  [[nodiscard]] bool Write(const void* bytes, size_t length);
  // A stdio stream onto the file for writers that print (null when the file
  // could not be made); Commit and Stage flush and close it first, and its
  // errors fail the save. Do not mix it with Write.
  FILE* Stream();
  // Bytes Write put into the file so far.
  size_t written() const { return written_; }
  // Marks the save failed (a writer of the caller's failed); errno_value (0:
  // EIO) is kept for ErrorText unless an earlier step failed first.
  void Fail(int errno_value);

  // Makes the file durable, puts it in place of the target and makes that
  // durable. False, with the step and its error kept, when any step failed;
  // the target then is as it was unless only the folder sync failed (kFolder).
  [[nodiscard]] bool Commit();
  // Write-now, rename-later: makes the file whole and durable at its
  // temporary name and closes it. The destructor still removes it unless
  // Rename is called.
  [[nodiscard]] bool Stage();
  // REQUIRES: Stage succeeded. Renames the staged file over the target and
  // syncs the folder. On failure the destructor removes the staged file
  // unless Keep was called.
  [[nodiscard]] bool Rename();
  // REQUIRES: Stage succeeded. The staged file is no longer removed by the
  // destructor, whether or not Rename runs or succeeds: a marker of the
  // caller's now owns it.
  void Keep() { owned_ = false; }

  SaveStep step() const { return step_; }
  int error() const { return error_; }
  const char* ErrorText() const;
  const std::string& target() const { return target_; }
  const std::string& temp() const { return temp_; }

 private:
  bool Fault(SaveStep step, int error);
  bool Link();        // gives an unnamed temporary file its temporary name
  bool CloseStream(); // flushes and closes stream_
  bool Finish();      // fsync, name, close: the file whole at temp_
  bool SyncFolder();  // fsync of the folder of target_

  std::string target_;            // the file the save replaces
  std::string temp_;              // the temporary name
  int fd_ = -1;                   // the temporary file while open
  FILE* stream_ = nullptr;        // Stream's writer over a copy of fd_, or null
  size_t written_ = 0;            // bytes Write wrote
  bool unnamed_ = false;          // made with O_TMPFILE and not yet linked
  bool owned_ = false;            // temp_ names our file, to remove on failure
  SaveStep step_ = SaveStep::kNone;  // the first step that failed
  int error_ = 0;                 // errno of that step
};

// A gzip stream into a SaveFile; the pool holds zlib's memory and must outlive
// the writer.
class SaveGz {
 public:
  // level: zlib's compression level (the files use 3). ok() is false when
  // the file could not be made or zlib had no memory.
  SaveGz(SaveFile& file, void* pool, int level = 3);
  SaveGz(const SaveGz&) = delete;
  SaveGz& operator=(const SaveGz&) = delete;

  bool ok() const { return file_.ok() && gz_.ok() && !failed_; }
  // Compresses length bytes; false once anything failed.
  [[nodiscard]] bool Write(const void* bytes, size_t length);
  // Ends the gzip stream (its last bytes written); the file is then the
  // caller's to commit or stage. False when the stream failed.
  [[nodiscard]] bool Finish();
  // Finish, then commits the file; false when either failed.
  [[nodiscard]] bool Commit();
  // Finish, then stages the file (SaveFile::Stage).
  [[nodiscard]] bool Stage();
  // True when the stream failed (then gz() tells why), false when the file did.
  bool StreamFailed() const { return failed_; }
  const GzWriter& gz() const { return gz_; }
  SaveFile& file() { return file_; }

 private:
  SaveFile& file_;       // the caller's file, committed or staged here
  GzWriter gz_;          // the deflate stream onto file_.fd()
  bool failed_ = false;  // the stream failed (a write or the library)
};
