#include "common/netclient.h"

#include <strings.h>

#include <atomic>
#include <cstring>

#include "common/webutil.h"

namespace {

std::atomic<long> stall_ticks{7199};

}  // namespace

// Zero or a negative count restores the default rather than switching the limit off.
void NetClientSetStallTicks(long ticks) { stall_ticks.store(ticks > 0 ? ticks : 7199); }
long NetClientStallTicks() { return stall_ticks.load(); }

bool NetClientOffer(Writer& w, char* buffer, long* held) {
  long taken = *held;
  if (!w(buffer, &taken)) return false;
  if (taken < 1 || taken > *held) taken = *held;  // a sink outside the contract took it all
  // The rest slides to the front so the caller can refill behind it: with 10 held and 4 taken, 6
  // bytes move down. The ranges may overlap, which memmove allows and memcpy does not.
  std::memmove(buffer, buffer + taken, *held - taken);
  *held -= taken;
  return true;
}

int NetClientRawStatus(NetClientStatus status) {
  switch (status) {
    case NCS_OK:
    case NCS_FULL:
      return 200;
    case NCS_PARTIAL:
      return 206;
    case NCS_NOT_MODIFIED:
      return 304;
    case NCS_NOT_FOUND:
      return 404;
    case NCS_NOT_AUTHORIZED:
      return 401;
    default:
      return 500;
  }
}

char const* NetURLMime(char const* url) {
  if (!url) url = "";
  // Parameters, query and fragment are cut off first, so a dot inside them can't pass for an
  // extension: "/pic.gif?v=1.2" gives "gif".
  size_t end = std::strcspn(url, ";?#");
  bool marked = url[end] != '\0';
  size_t start = end;
  if (end > 0 && url[end - 1] != '.' && url[end - 1] != '/') {
    while (start > 0 && url[start - 1] != '.' && url[start - 1] != '/') --start;
  }
  // A copy is needed only when a mark follows the extension; otherwise the URL's own terminator
  // already ends it.
  if (marked && end - start < 32) {
    char ext[32];
    std::memcpy(ext, url + start, end - start);
    ext[end - start] = '\0';
    return GuessMime(ext);
  }
  return GuessMime(url + start);
}

void NetMaskURL(char const* url, char* buffer, long size) {
  if (size <= 0) return;
  if (!url) url = "";
  // The user part sits between "://" and the last '@' before the path.
  const char* sep = std::strstr(url, "://");
  // A "://" counts as the scheme's end only when no '/' comes before it, so one inside a path is
  // not taken for it.
  const char* slash = std::strchr(url, '/');
  const char* auth = (sep && (!slash || sep < slash)) ? sep + 3 : url;
  const char* auth_end = auth + std::strcspn(auth, "/?#");
  const char* at = nullptr;
  for (const char* q = auth; q < auth_end; ++q)
    if (*q == '@') at = q;
  const char* colon = static_cast<const char*>(std::memchr(auth, ':', auth_end - auth));
  if (!at && colon) {
    // "user:pa/ss@host": a '/', '?' or '#' in the password ended the authority
    // early, leaving a colon that no port follows. Mask up to the URL's last
    // '@', since nothing tells where such a password ends.
    bool port = colon + 1 < auth_end;
    for (const char* q = colon + 1; q < auth_end; ++q)
      if (*q < '0' || *q > '9') port = false;
    if (!port) {
      at = std::strrchr(auth_end, '@');
    } else {
      // A password may begin with digits too ("user:2024/pw@host"): an '@'
      // in the path behind what looks like a port still ends a login.
      for (const char* q = auth_end; *q && *q != '?' && *q != '#'; ++q)
        if (*q == '@') at = q;
    }
  }
  if (at && (!colon || colon > at)) colon = nullptr;
  long out = 0;
  auto put = [&](const char* text, size_t n) {
    for (size_t i = 0; i < n && out < size - 1; ++i) buffer[out++] = text[i];
  };
  if (!at || !colon) {
    put(url, std::strlen(url));
  } else {
    put(url, colon + 1 - url);
    put("****", 4);
    put(at, std::strlen(at));
  }
  buffer[out] = '\0';
}

// --- FileClient ---

FileClient::FileClient(char const* url) : url_(url ? url : "") {}

FileClient::~FileClient() { DoAbort(); }

void FileClient::SetNewerThan(unsigned long time) { newer_than_ = static_cast<uint32_t>(time); }

// An empty, reversed or negative range is ignored and the earlier one stays: (100, 200) asks for
// 100 bytes, (100, 100) changes nothing.
void FileClient::SetByteRange(long from, long to) {
  if (from < 0 || (to != -1 && to <= from)) return;
  from_ = from;
  to_ = to;
}

void FileClient::SetMethod(char const* method) {
  if (method && std::strlen(method) < 16) method_ = method;
}

void FileClient::DoHeader() {
  // DoBody calls this again, so a settled status must end it here or the file would be opened
  // twice.
  if (status_ != NCS_NONE) return;
  if (strncasecmp(url_, "file:///", 8) != 0) {
    status_ = NCS_BAD_URL;
    return;
  }
  spec_.SetRootDir();
  const char* p = url_ + 8;
  for (;;) {
    const char* slash = std::strchr(p, '/');
    size_t n = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
    // The limit keeps the segment and its terminator inside the 256-byte array; an empty segment
    // in the middle, as in "a//b", is refused.
    if (n > 254 || (slash && n == 0)) {
      status_ = NCS_BAD_URL;
      return;
    }
    if (!slash && n == 0) break;  // a trailing '/': a folder, never a file
    char segment[256];
    std::memcpy(segment, p, n);
    segment[n] = '\0';
    CGIDecode(segment, segment);
    // A decoded '/' or a climbing name would reach outside the named folder.
    if (std::strchr(segment, '/') || !(slash ? spec_.SetSubDir(segment) : spec_.SetName(segment))) {
      status_ = NCS_BAD_URL;
      return;
    }
    if (!slash) break;
    p = slash + 1;
  }
  if (!spec_.IsFile()) {
    status_ = NCS_NOT_FOUND;
    return;
  }
  size_ = spec_.GetSize();
  // GetRawStatus answers 404 while size_ is negative, so a found file must end up with at least 0.
  if (size_ < 0) size_ = 0;
  mod_date_ = static_cast<uint32_t>(spec_.GetModDate());
  if (newer_than_ && mod_date_ && mod_date_ <= newer_than_) {
    status_ = NCS_NOT_MODIFIED;
    return;
  }
  if (from_ != 0 || to_ != -1) {
    status_ = NCS_PARTIAL;
    // Both ends are clamped to the file: for 100 bytes, a range of 50 to 200 becomes 50 to 100. An
    // open end stays -1.
    if (from_ > size_) from_ = size_;
    if (to_ > size_) to_ = size_;
  } else {
    status_ = NCS_OK;
  }
  // Other methods, such as HEAD, get status, size and date but no open file, which makes DoBody
  // return at once.
  if (!method_ || strcasecmp(method_, "get") == 0) {
    const char* message = nullptr;
    file_ = spec_.FopenMsg("rb", &message);
    if (!file_) status_ = NCS_SERVER_ERROR;
  }
}

void FileClient::DoBody(Writer& w) {
  DoHeader();
  if (!file_) return;
  int64_t left;
  if (status_ == NCS_PARTIAL) {
    left = (to_ < 0 ? size_ : to_) - from_;
    if (from_ > 0 && fseeko(file_, from_, SEEK_SET) != 0) left = 0;
  } else {
    left = size_;
  }
  char buffer[4096];
  long held = 0;
  bool reading = left > 0;
  // Reading and draining are separate conditions: after the last read the loop goes on until the
  // writer has taken what is still held.
  while (reading || held > 0) {
    if (reading && held < static_cast<long>(sizeof buffer)) {
      long room = static_cast<long>(sizeof buffer) - held;
      if (room > left) room = static_cast<long>(left);
      size_t got = fread(buffer + held, 1, room, file_);
      // End of file and a read error both land here, so a file that has shrunk since DoHeader
      // can't keep the loop running.
      if (got == 0) reading = false;
      held += static_cast<long>(got);
      left -= static_cast<int64_t>(got);
      if (left <= 0) reading = false;
    }
    if (held == 0) break;
    if (!NetClientOffer(w, buffer, &held)) {
      status_ = NCS_FAILED;
      break;
    }
  }
  fclose(file_);
  file_ = nullptr;
}

void FileClient::DoAbort() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  // Set even when no file was open, so a later DoHeader returns early and DoBody finds nothing to
  // send.
  status_ = NCS_FAILED;
}
