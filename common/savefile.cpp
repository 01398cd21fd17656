/*
 * Collects a new file's bytes under a temporary name and swaps it over the target with one rename.
 * The constructor opens the descriptor; Write, Stream or a SaveGz fill it; Finish then flushes,
 * syncs, names and closes it. Commit renames straight after that, while Stage leaves the rename to
 * a later call of Rename. Failures go through Fault, which keeps the first step and its errno, and
 * unnamed_ and owned_ tell whether the temporary name still has to be made and whether the
 * destructor must remove it.
 */
#include "common/savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

bool use_unnamed = true;  // SFSetUnnamed

// Works on the text alone: "a" gives ".", "/a" gives "/", "x/a" gives "x". So "x//a" gives "x/"
// and counts as another folder than "x/a".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool SFWriteAll(int fd, const void* bytes, size_t length, size_t* done) {
  const char* p = static_cast<const char*>(bytes);
  size_t put = 0;
  bool ok = true;
  while (put < length) {
    const ssize_t n = write(fd, p + put, length - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so callers that read it get EIO.
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    put += static_cast<size_t>(n);
  }
  if (done) *done = put;
  return ok;
}

void SFSetUnnamed(bool unnamed) { use_unnamed = unnamed; }

SaveFile::SaveFile(std::string target, std::string temp, mode_t mode)
    : target_(std::move(target)), temp_(std::move(temp)) {
  if (temp_.empty() || temp_.back() == '/' || FolderOf(temp_) != FolderOf(target_)) {
    Fault(SaveStep::kCreate, EINVAL);
    return;
  }
  // Whatever lies at the temporary name goes first: a leftover of a killed
  // save would hand on its mode, a planted link would be followed. A name
  // that cannot be removed (a folder) fails the save here.
  if (unlink(temp_.c_str()) != 0 && errno != ENOENT) {
    Fault(SaveStep::kCreate, errno == EISDIR || errno == EPERM ? EEXIST : errno);
    return;
  }
#ifdef O_TMPFILE
  // An unnamed file gets its name through /proc at the end; without /proc
  // it could never be named, so it is not made.
  static const bool can_link = access("/proc/self/fd", X_OK) == 0;
  if (can_link && use_unnamed) fd_ = open(FolderOf(temp_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd_ >= 0) {
    unnamed_ = true;
    // O_TMPFILE applies the umask like open does; the mode then is exact.
    return;
  }
  // Not every file system has unnamed files; a missing folder fails below too.
#endif
  fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd_ < 0) {
    Fault(SaveStep::kCreate, errno);
    return;
  }
  // Set only after the exclusive create succeeded, so a failed open never makes the destructor
  // unlink a file someone else put there.
  owned_ = true;
}

SaveFile::~SaveFile() {
  if (stream_) std::fclose(stream_);
  if (fd_ >= 0) close(fd_);
  if (owned_) unlink(temp_.c_str());
}

// Always returns false, so callers can return its result directly.
bool SaveFile::Fault(SaveStep step, int error) {
  if (step_ == SaveStep::kNone) {
    step_ = step;
    error_ = error;
  }
  return false;
}

void SaveFile::Fail(int errno_value) { Fault(SaveStep::kWrite, errno_value ? errno_value : EIO); }

bool SaveFile::Write(const void* bytes, size_t length) {
  if (!ok() || fd_ < 0) return false;
  size_t done = 0;
  const bool wrote = SFWriteAll(fd_, bytes, length, &done);
  written_ += done;
  return wrote || Fault(SaveStep::kWrite, errno);
}

FILE* SaveFile::Stream() {
  if (stream_ || !ok() || fd_ < 0) return stream_;
  // The stream gets a copy of the descriptor, because fclose closes what it holds and Finish still
  // needs fd_ for fsync.
  const int copy = dup(fd_);
  if (copy >= 0) stream_ = fdopen(copy, "w");
  if (!stream_) {
    Fault(SaveStep::kWrite, errno);
    if (copy >= 0) close(copy);
  }
  return stream_;
}

bool SaveFile::CloseStream() {
  if (!stream_) return true;
  const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
  // Saved before fclose, which may change errno.
  const int error = errno;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!flushed) return Fault(SaveStep::kWrite, error ? error : EIO);
  return closed || Fault(SaveStep::kWrite, errno);
}

const char* SaveFile::ErrorText() const { return std::strerror(error_ ? error_ : EIO); }

bool SaveFile::Link() {
  if (!unnamed_) return true;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  // Another save may have made the name meanwhile; ours replaces it.
  if (unlink(temp_.c_str()) != 0 && errno != ENOENT) return Fault(SaveStep::kRename, errno);
  // linkat refuses an existing name, hence the unlink before it; AT_SYMLINK_FOLLOW makes it link
  // the open file itself, not the /proc symlink.
  if (linkat(AT_FDCWD, self, AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return Fault(SaveStep::kRename, errno);
  unnamed_ = false;
  owned_ = true;
  return true;
}

bool SaveFile::Finish() {
  if (!CloseStream() || !ok() || fd_ < 0) return false;
  if (fsync(fd_) != 0) return Fault(SaveStep::kSync, errno);
  if (!Link()) return false;
  const int fd = fd_;
  // Cleared before close, so the destructor cannot close the same number again, even when close
  // reports an error.
  fd_ = -1;
  if (close(fd) != 0) return Fault(SaveStep::kSync, errno);
  return true;
}

bool SaveFile::SyncFolder() {
  const int fd = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fault(SaveStep::kFolder, errno);
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  return synced || Fault(SaveStep::kFolder, error);
}

bool SaveFile::Commit() {
  if (!Finish()) return false;
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) return Fault(SaveStep::kRename, errno);
  // The temporary name is gone once the rename succeeds, so a failing folder sync must not lead to
  // an unlink.
  owned_ = false;
  return SyncFolder();
}

bool SaveFile::Stage() { return Finish(); }

bool SaveFile::Rename() {
  // An open descriptor means that Finish has not completed, so the file may be neither synced nor
  // named.
  if (!ok() || fd_ >= 0 || unnamed_) return Fault(SaveStep::kRename, EINVAL);
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) return Fault(SaveStep::kRename, errno);
  owned_ = false;
  return SyncFolder();
}

// --- SaveGz ---

SaveGz::SaveGz(SaveFile& file, void* pool, int level) : file_(file), gz_(file.fd(), pool, level) {}

bool SaveGz::Write(const void* bytes, size_t length) {
  if (!ok()) return false;
  if (!gz_.Write(bytes, length)) {
    failed_ = true;
    // Zero is recorded as EIO.
    file_.Fail(0);
    return false;
  }
  return true;
}

bool SaveGz::Finish() {
  if (!ok()) {
    gz_.End();
    return false;
  }
  const bool finished = gz_.Finish();
  gz_.End();
  if (!finished) {
    failed_ = true;
    file_.Fail(0);
  }
  return finished;
}

// The gzip stream must end first, since the file's own commit syncs and closes the descriptor gz_
// writes to.
bool SaveGz::Commit() { return Finish() && file_.Commit(); }

bool SaveGz::Stage() { return Finish() && file_.Stage(); }
