/*
 * Brings a local file up to date with a remote one and records the outcome in a DownStatus.
 * InnerDownload packs its arguments into an Attempt for Fetch, which chooses the request by the
 * size of the local copy. A copy of at most 2048 bytes is fetched whole if the remote file is
 * newer; a larger one is continued from 2048 bytes before its end. CheckSumWriter compares that
 * overlap with the hashes GetFileStatus took beforehand and appends only what follows it. When the
 * overlap, dates or sizes disagree, Fetch calls itself again, usually for the whole file.
 */
#include "process/download.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/numbers.h"
#include "common/savefile.h"
#include "common/text.h"
#include "common/thread.h"
#include "process/logcatalogue.h"

// --- DownStatus ---

DownStatus::DownStatus() : error_(own_error_), previous_(own_previous_), error_size_(128) {
  own_error_[0] = '\0';
  own_previous_[0] = '\0';
}

// The caller's buffers are used in place, so they must stay valid as long as this object uses
// them. Both share one size, previous may be null, and changing stores starts with empty texts.
void DownStatus::SetErrorStore(char* error, char* previous, int size) {
  if (size >= 1 && error) {
    error_ = error;
    previous_ = previous;
    error_size_ = size;
  } else {
    error_ = own_error_;
    previous_ = own_previous_;
    error_size_ = 128;
  }
  error_[0] = '\0';
  if (previous_) previous_[0] = '\0';
}

void DownStatus::SetStatusStore(char* store, int size) {
  status_ = store;
  status_size_ = store ? size : 0;
}

void DownStatus::SetStatus(char const* text) {
  if (text && *text && status_ && status_size_ > 0) StrCopy(status_, text, status_size_);
}

void DownStatus::SetError(char const* message, char const* url) {
  if (message && *message && error_size_ > 0) {
    if (previous_) StrCopy(previous_, error_, error_size_);
    StrCopy(error_, message, error_size_);
    if (url) {
      char shown[1100];
      NetMaskURL(url, shown, sizeof shown);
      size_t have = std::strlen(error_);
      size_t need = have + std::strlen(shown) + 8;  // " On '" "'.\n" and the NUL
      if (need <= static_cast<size_t>(error_size_))
        snprintf(error_ + have, error_size_ - have, " On '%s'.\n", shown);
    }
  }
  all_well = 0;
  ++errors;
}

char const* DownStatus::ErrorMesg() const { return all_well ? nullptr : error_; }

char const* DownStatus::ErrorPrevMesg() const {
  if (all_well || !previous_ || !previous_[0]) return nullptr;
  return previous_;
}

// --- Local copy state ---

namespace {

uint32_t BlockHash(FILE* file) {
  // Zeroed so that a short read still gives a defined hash, with zeros in place of the absent
  // bytes.
  char block[1024] = {0};
  if (std::fread(block, 1, sizeof block, file) != sizeof block) {
  }
  return hash(block, sizeof block, kDownloadHashSeed);
}

}  // namespace

// The size, and when it is above 2048 bytes the four block hashes, after which
// the stream stands at the end; otherwise the stream stays at the start.
void GetFileStatus(FILE* file, FileStatus* status) {
  int64_t size = MYfsize(file, 0);
  status->size = size < 0 ? -1 : size;
  if (size <= kDownloadOverlap) return;
  status->first = BlockHash(file);
  status->second = BlockHash(file);
  // For a size of 5000 the two blocks cover bytes 2952 to 3975 and 3976 to 4999. CheckSumWriter
  // hashes the first 2048 downloaded bytes in the same two halves.
  MYfsetpos(file, size - kDownloadOverlap);
  status->before_last = BlockHash(file);
  status->last = BlockHash(file);
  MYfsetpos(file, size);
}

// --- CheckSumWriter ---

CheckSumWriter::CheckSumWriter(FILE*& file, FileSpec* spec) : file_(file), spec_(spec) {}

// Must be called before the first data arrives. The casts drop any sign extension a wider long
// carries, so the later comparison is between plain 32-bit values.
void CheckSumWriter::SetChecks(long hash1, long hash2, unsigned char restart) {
  hash1_ = static_cast<uint32_t>(hash1);
  hash2_ = static_cast<uint32_t>(hash2);
  restart_ = restart;
  checking_ = 1;
  collected_ = 0;
}

bool CheckSumWriter::Put(char const* data, long len) {
  size_t put = std::fwrite(data, 1, static_cast<size_t>(len), file_);
  written_ += static_cast<int64_t>(put);
  if (put == static_cast<size_t>(len)) return true;
  std::printf("write error: %s\n", std::strerror(errno));
  std::printf("Disk write error while downloading!\n");
  return false;
}

// Receives the body piece by piece; 1 asks for more and 0 stops the transfer. While checking it
// sets *len to the bytes it took. With pieces of 1500 it takes 1500, then 548 to reach 2048, and
// the other 952 must be offered again to be written.
unsigned char CheckSumWriter::operator()(char const* data, long* len) {
  if (!file_) return 1;
  if (checking_) {
    long take = kDownloadOverlap - collected_;
    if (*len < take) take = *len;
    std::memcpy(check_ + collected_, data, static_cast<size_t>(take));
    collected_ += static_cast<int32_t>(take);
    *len = take;
    if (collected_ < kDownloadOverlap) return 1;
    if (hash(check_, 1024, kDownloadHashSeed) == hash1_ &&
        hash(check_ + 1024, 1024, kDownloadHashSeed) == hash2_) {
      std::printf("Checksum OK.\n");
      checking_ = 0;
      return 1;  // these bytes repeat the end of the local copy
    }
    if (!restart_) {
      std::printf("Checksum failed, aborting.\n");
      // failed_ tells Fetch that the overlap differed, as opposed to a write error, which also
      // returns 0.
      failed_ = 1;
      return 0;
    }
    std::printf("Checksum failed, starting at begining.\n");
    checking_ = 0;
    std::fclose(file_);
    file_ = spec_->Fopen("wb");
    if (!file_) return 0;
    return Put(check_, kDownloadOverlap);
  }
  return Put(data, *len);
}

// --- One download ---

namespace {

bool Success(NetClientStatus s) { return s <= NCS_REDIRECT; }

char const* StatusError(NetClient* client, int32_t wrote, unsigned char quiet, bool* skipped) {
  *skipped = false;
  if (!client) return "Unknown download error!";
  NetClientStatus s = client->GetStatus();
  if (Success(s)) return nullptr;
  switch (s) {
    case NCS_BAD_URL: return "Invalid URL!";
    case NCS_BAD_PROTOCOL: return "Unsupported protocol!";
    case NCS_NO_HOST: return "Host not found!";
    case NCS_FAILED:
    case NCS_NO_RESPONSE:
      return wrote > 0 ? "Transfer failed part way through!" : "No response from server!";
    case NCS_NOT_FOUND: return "Remote file not found!";
    case NCS_NOT_AUTHORIZED: return "Not authorized!";
    case NCS_REFUSED: return "Server error.";
    case NCS_NOT_FILE:
      if (!quiet) return "Trying to download a directory, or other access error, skipping.";
      // No error is returned here, so skipped is what keeps Fetch from treating the file as
      // freshly fetched and changing its date.
      std::printf("Trying to download a directory, or other access error, skipping.\n");
      *skipped = true;
      return nullptr;
    default: return "Unknown download error!";
  }
}

// The arguments that stay the same across restarts; only depth and whole change between calls of
// Fetch. The pointers and the file are borrowed and must last until the outermost call returns.
struct Attempt {
  char const* url;
  FileSpec& file;
  char const* user;
  char const* password;
  DownStatus* status;
  unsigned char passive, reuse, quiet;
  std::unique_ptr<NetClient>* slot;  // the reused client between files, or null
};

bool Fetch(const Attempt& a, int depth, bool whole);

// Hands a reusable client back to the slot; any other is closed here.
void Release(const Attempt& a, std::unique_ptr<NetClient>& client, unsigned char reuse) {
  // reuse is nonzero only when a slot exists, which Fetch sees to, so the slot is not tested here.
  // After the move client is empty and the reset does nothing.
  if (client && reuse && client->IsReusable()) *a.slot = std::move(client);
  client.reset();
}

// whole: fetch the entire file whatever the local copy holds (a restart). Whole
// files go to a hidden temporary name and replace the copy only once complete,
// so a failed or short transfer leaves the copy as it was.
bool Fetch(const Attempt& a, int depth, bool whole) {
  DownStatus* st = a.status;
  char shown[1100];
  NetMaskURL(a.url, shown, sizeof shown);
  char line[1200];
  if (depth == 0) {
    snprintf(line, sizeof line, "Downloading log file: '%s'", shown);
    std::printf("%s\n", line);
    if (st) st->SetStatus(line);
  }
  if (st) ++st->files;

  char name[FS_NAME_BUFFER];
  a.file.GetName(name);
  char const* error = nullptr;
  bool error_has_url = true;
  char unable[FS_NAME_BUFFER + 40];
  snprintf(unable, sizeof unable, "Unable to open '%s' for output!\n", name);

  // A copy that is a link into the data or config folder is neither read
  // for its status nor written through: it would hand the database or the
  // configuration to the remote side's bytes.
  if (a.file.IsFile() && LMInsideOwnFolders(a.file.Path())) {
    std::printf("%s: '%s'\n", kLMOwnFolderMessage, name);
    if (st) st->SetError(kLMOwnFolderMessage, nullptr);
    return false;
  }

  FileSpec temp(a.file);
  char temp_name[256];
  snprintf(temp_name, sizeof temp_name, ".dl-%.250s", name);
  FILE* local = nullptr;
  FileStatus fs;
  int64_t size = 0;
  if (!whole) {
    // "rb+" neither creates nor empties a file. A null result is therefore normal for a missing
    // copy, but an error below when the file exists.
    local = a.file.Fopen("rb+");
    if (local) {
      GetFileStatus(local, &fs);
      fs.mod_time = static_cast<uint32_t>(a.file.GetModDate());
      size = MYfsize(local, 1);
    }
  }
  if (!name[0] || !temp.SetName(temp_name) || (!local && !whole && a.file.IsFile())) {
    std::printf("%s", unable);
    if (st) st->SetError(unable, nullptr);
    if (local) std::fclose(local);
    return false;
  }

  uint32_t start = FineTime();
  unsigned char reuse = a.slot ? a.reuse : 0;
  std::unique_ptr<NetClient> client;
  if (reuse && *a.slot) {
    client = std::move(*a.slot);
    client->Reuse(a.url);
    client->SetReuse();
  } else {
    client = NetClient::New(a.url);
    if (reuse) client->SetReuse();
  }
  int64_t wrote = 0;
  bool restart = false, restart_incremental = false;
  unsigned long remote_time = 0;

  // The whole file into the temporary name, renamed over the copy when complete.
  auto whole_body = [&]() {
    SaveFile save(a.file.Path(), temp.Path(), 0666);
    FILE* out = save.Stream();
    if (!out) {
      error = unable;
      error_has_url = false;
      return;
    }
    // No checks are set on this writer, so it never reopens the file by name.
    CheckSumWriter w(out, &temp);
    client->DoBody(w);
    wrote = w.GetSize();
    bool ok = Success(client->GetStatus());
    if (std::fflush(out) != 0 || std::ferror(out)) ok = false;
    long length = client->GetLength();
    NetClientStatus s = client->GetStatus();
    // A body can be short although the status is good. With a stated length of 5000 and 4200 bytes
    // written the old copy is kept and an error set; a negative length leaves nothing to compare.
    bool short_body = ok && (s == NCS_OK || s == NCS_FULL) && length >= 0 && wrote < length;
    if (ok && !short_body) {
      // The old copy is closed before it is replaced, and the null keeps the later code from
      // closing it twice.
      if (local) {
        std::fclose(local);
        local = nullptr;
      }
      if (!save.Commit() && save.step() != SaveStep::kFolder) error = "Can't delete old copy of file.";
    } else if (short_body) {
      error = "Transfer failed part way through!";
    }
  };

  if (client) {
    if (a.user && *a.user) client->SetUserPassword(a.user, a.password ? a.password : "");
    else if (a.password && *a.password) client->SetUserPassword("", a.password);
    client->SetPassive(a.passive);
    client->SetAgent(kDownloadAgent);
    // An unreadable size (-1) is continued like a large copy, as it always was.
    if (fs.size >= 0 && fs.size <= kDownloadOverlap) {
      // A size of 0 sets no date limit, so an empty copy is fetched whatever its date.
      if (fs.size != 0) client->SetNewerThan(fs.mod_time);
      client->DoFullHeader();
      NetClientStatus s = client->GetStatus();
      if (s == NCS_NOT_MODIFIED) {
        if (fs.size >= 0 && client->GetSize() == fs.size) {
          std::printf("Current copy is uptodate.\n");
        } else {
          std::printf("Size doesn't match, restarting as full download.\n");
          restart = true;
        }
      } else if (Success(s)) {
        // An error answer's body is the server's page, never the log.
        if (depth == 0) std::printf("Full download.\n");
        whole_body();
      }
    } else {
      client->SetNewerThan(fs.mod_time);
      // The range reaches back over the overlap so that the writer can compare it: a copy of 10000
      // bytes asks from 7952 to the end.
      client->SetByteRange(size - kDownloadOverlap, -1);
      client->DoFullHeader();
      switch (client->GetStatus()) {
        case NCS_FULL:
          std::printf("Partial download denied, doing full download.\n");
          if (st) st->partial = 2;
          whole_body();
          break;
        case NCS_PARTIAL: {
          std::printf("Partial download.\n");
          if (st) st->partial = 1;
          // New data goes behind the old end. The stream was last read from, and C requires a
          // positioning call before it may be written.
          MYfsetpos(local, size);
          CheckSumWriter w(local, &a.file);
          // With restart 0 a mismatch leaves the copy untouched and leads to a whole download
          // through the temporary file.
          w.SetChecks(fs.before_last, fs.last, 0);
          client->DoBody(w);
          wrote = w.GetSize();
          if (w.GetFailed()) {
            std::printf("Partial doesn't match, restarting as full download.\n");
            if (st) st->written += kDownloadOverlap;
            restart = true;
          } else if (local && (std::fflush(local) != 0 || !Success(client->GetStatus()))) {
            // A broken transfer appends nothing: the copy keeps its old end.
            if (ftruncate(fileno(local), size) != 0) {
            }
          }
          break;
        }
        case NCS_NOT_MODIFIED: {
          remote_time = client->GetModDate();
          long remote_size = client->GetSize();
          // A remote date of 0 says nothing, so the copy stands. A remote file that is older yet
          // larger means the copy is merely incomplete and is continued. Otherwise more than a day
          // between the dates, or sizes that differ, calls for the whole file.
          long gap = static_cast<long>(remote_time) - static_cast<long>(fs.mod_time);
          if (remote_time == 0) {
            std::printf("Current copy is uptodate.\n");
          } else if (remote_time < fs.mod_time && fs.size >= 0 && remote_size > fs.size) {
            std::printf("Local copy smaller, restarting as incremental download.\n");
            restart_incremental = true;
          } else if (std::labs(gap) > 86400 ||
                     (remote_size > 0 && (fs.size < 0 || remote_size != fs.size))) {
            std::printf("Dates or sizes don't match, restarting as full download.\n");
            restart = true;
          } else {
            std::printf("Current copy is uptodate.\n");
          }
          break;
        }
        default:
          break;
      }
    }
  }
  if (local) {
    std::fclose(local);
    local = nullptr;
  }

  if (restart || restart_incremental) {
    // A restart fetches the whole file; a copy dated after the remote file is
    // dated back and continued instead.
    Release(a, client, reuse);
    // Dated two hours before the remote file, so the next request's newer-than test no longer
    // holds the data back.
    if (restart_incremental) a.file.SetModDate(static_cast<time_t>(remote_time) - 7200);
    // Starting from depth 0, depths 0, 1 and 2 may restart, so there are at most four attempts.
    if (depth <= 2) {
      if (st) {
        // The nested call counts the file again and adds the time from its own start, so the file
        // counts once and no time twice.
        --st->files;
        st->ticks += static_cast<int32_t>(FineTime() - start);
      }
      return Fetch(a, depth + 1, restart);
    }
    error = restart ? "Can't delete old copy of file." : "Can't fix date on old copy of file.";
  }

  bool skipped = false;
  if (!error) error = StatusError(client.get(), wrote, a.quiet, &skipped);
  // The copy takes the server's date, so the next newer-than request compares the server's own
  // times.
  if (!error && !skipped && client && client->GetModDate() != 0 && a.file.IsFile())
    a.file.SetModDate(static_cast<time_t>(client->GetModDate()));
  if (st && client) {
    st->remote += client->GetSize();
    st->written += wrote;
  }
  Release(a, client, reuse);
  if (!error) {
    if (wrote > 0) std::printf("Wrote %s bytes\n", CommaStr64(static_cast<uint64_t>(wrote)));
  } else {
    std::printf("%s\n", error);
    if (st) st->SetError(error, error_has_url ? a.url : nullptr);
  }
  if (st) st->ticks += static_cast<int32_t>(FineTime() - start);
  return !error;
}

}  // namespace

bool InnerDownload(char const* url, FileSpec& file, char const* user, char const* password,
                   DownStatus* status, int depth, unsigned char passive, unsigned char reuse,
                   std::unique_ptr<NetClient>* slot, unsigned char quiet) {
  // The first pass does not force a whole download, so an existing copy is continued or confirmed
  // where possible. A null url becomes empty text.
  Attempt a{url ? url : "", file, user, password, status, passive, reuse, quiet, slot};
  return Fetch(a, depth, false);
}
