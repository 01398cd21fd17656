/*
 * Lists a remote folder into memory and downloads the files in it that match a pattern, or passes
 * a single-file URL straight to InnerDownload. MultiDownload splits the URL into folder and
 * pattern, DirIntoMem fills a page with the listing through a MemWriter, and a loop then walks
 * that page name by name. Listed names come from the server, so each is checked before it becomes
 * part of a URL or a local file name. One NetClient moves through a slot from the listing to the
 * downloads, so they can share its connection.
 */
#include "process/remotelist.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "common/pattern.h"
#include "common/pool.h"
#include "common/text.h"
#include "common/thread.h"
#include "common/webutil.h"

// --- MemWriter ---

MemWriter::MemWriter(char* buffer, long size)
    : pos_(buffer), room_(size > 0 ? static_cast<int32_t>(size - 1) : 0) {
  if (size > 0) *pos_ = '\0';
}

// Takes what fits and reports it through *len. A piece that fits only in part does not mark the
// overflow; the next call, finding room_ at 0, does. The constructor held one byte back, so the
// terminator has a place even when the buffer is full.
unsigned char MemWriter::operator()(char const* data, long* len) {
  if (room_ <= 0) {
    overflow_ = 1;
    return 1;  // claimed and dropped: the producer is never stopped
  }
  long take = *len < room_ ? *len : room_;
  std::memcpy(pos_, data, static_cast<size_t>(take));
  pos_ += take;
  *pos_ = '\0';
  room_ -= static_cast<int32_t>(take);
  *len = take;
  return 1;
}

// --- URL parts ---

char const* GetFileName(char const* url) {
  char const* end = url + std::strlen(url);
  char const* last = std::strrchr(url, '/');
  if (!last) return end;
  if (last - url >= 2 && last[-1] == '/' && last[-2] == ':') return end;
  return last + 1;
}

bool IsDirStar(char const* url) {
  char const* name = GetFileName(url);
  return !*name || std::strpbrk(name, "*?") != nullptr;
}

namespace {

// A listed name that names a file of the listed folder itself: no folder
// separators, no "." or "..", nothing a remote listing could use to reach
// another place.
bool PlainListedName(char const* name) {
  if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and names with
  // accented letters would be refused as control characters.
  for (char const* p = name; *p; ++p)
    if (*p == '/' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) return false;
  return true;
}

// Appends name to the folder URL in buffer (size bytes). The FTP client
// %-decodes its paths, so a '%' of an FTP name is sent encoded. False when it
// does not fit.
bool JoinName(char* buffer, size_t size, char const* folder, char const* name, bool ftp) {
  size_t n = std::strlen(folder);
  if (n >= size) return false;
  std::memcpy(buffer, folder, n);
  for (char const* p = name; *p; ++p) {
    if (ftp && *p == '%') {
      // The >= keeps a byte for the terminator. On false the buffer is left unterminated and must
      // not be used.
      if (n + 3 >= size) return false;
      std::memcpy(buffer + n, "%25", 3);
      n += 3;
    } else {
      if (n + 1 >= size) return false;
      buffer[n++] = *p;
    }
  }
  buffer[n] = '\0';
  return true;
}

}  // namespace

// --- Listing ---

char const* DirIntoMem(char const* url, char const* user, char const* password, char* buffer,
                       int size, unsigned char reuse, unsigned char passive,
                       std::unique_ptr<NetClient>* slot, DownStatus* status) {
  char shown[1100];
  NetMaskURL(url, shown, sizeof shown);
  char line[1200];
  snprintf(line, sizeof line, "Getting directory for: '%s'", shown);
  std::printf("%s\n", line);
  if (status) status->SetStatus(line);
  if (size > 0) buffer[0] = '\0';

  if (!slot) reuse = 0;
  std::unique_ptr<NetClient> client;
  if (reuse && *slot) {
    // The slot is empty while the client works. It is filled again at the end only if the client
    // is still reusable; otherwise the client is destroyed on return.
    client = std::move(*slot);
    client->Reuse(url);
    client->SetReuse();
  } else {
    client = NetClient::New(url);
    if (reuse) client->SetReuse();
  }
  if ((user && *user) || (password && *password))
    client->SetUserPassword(user ? user : "", password ? password : "");
  client->SetMethod("NLST");
  client->SetPassive(passive);
  MemWriter w(buffer, size);
  client->DoBody(w);
  if (w.OverP()) std::printf("Warning: FTP directory too large! File list truncated.\n");

  char const* result;
  switch (client->GetStatus()) {
    case NCS_OK:
    // A partial or full result counts as success, so the names that did arrive are still used.
    case NCS_PARTIAL:
    case NCS_FULL:
    case NCS_OTHER_OK: result = nullptr; break;
    case NCS_NONE:
    case NCS_READY:
    case NCS_NOT_MODIFIED:
    case NCS_REDIRECT: result = "Internal error on download!"; break;
    case NCS_BAD_URL: result = "Invalid URL!"; break;
    case NCS_BAD_PROTOCOL: result = "Unsupported protocol!"; break;
    case NCS_NO_HOST: result = "Host not found!"; break;
    case NCS_FAILED:
    case NCS_NO_RESPONSE: result = "No response from server!"; break;
    case NCS_NOT_FOUND: result = "Remote directory not found!"; break;
    case NCS_NOT_AUTHORIZED: result = "Not authorized!"; break;
    default: result = "Unknown download error!"; break;
  }
  if (reuse && client->IsReusable()) *slot = std::move(client);
  return result;
}

// --- Log URLs ---

bool MultiDownload(char const* url, FileSpec& folder, char const* user, char const* password,
                   unsigned char passive, DownStatus* status) {
  if (!url) url = "";
  bool ftp = strncasecmp(url, "ftp", 3) == 0;
  FileSpec file(folder);
  char local[256];
  if ((!ftp && strncasecmp(url, "sftp", 4) != 0) || !IsDirStar(url)) {
    ValidFileName(local, GetFileName(url));
    // A refused name ("..") leaves the folder path, which InnerDownload refuses.
    file.SetName(local);
    return InnerDownload(url, file, user, password, status, 0, passive, 0, nullptr, 0);
  }

  char folder_url[1024];
  StrCopy(folder_url, url, sizeof folder_url);
  char* cut = const_cast<char*>(GetFileName(folder_url));
  if (cut > folder_url && cut[-1] == '/') {
    *cut = '\0';
  } else {
    *cut = '\0';  // no path: the login folder
    size_t n = std::strlen(folder_url);
    if (n + 1 < sizeof folder_url) {
      folder_url[n] = '/';
      folder_url[n + 1] = '\0';
    }
  }
  char pattern[256];
  StrCopy(pattern, GetFileName(url), sizeof pattern);
  // A URL ending in its folder names no pattern, so everything matches, apart from the dot names
  // skipped below.
  if (!pattern[0]) std::strcpy(pattern, "*");
  CGIDecode(pattern, pattern);

  MPScope scope;
  void* pool = scope.pool();
  char* page = static_cast<char*>(MPAllocPage(pool));
  if (!page) {
    std::printf("Processing aborted, out of memory!\n");
    if (status) status->SetError("Processing aborted, out of memory!", url);
    return false;
  }
  std::unique_ptr<NetClient> slot;
  char const* message = DirIntoMem(folder_url, user, password, page, kListingSize, 1, passive,
                                   &slot, status);
  if (message) {
    if (status) status->SetError(message, url);
    std::printf("%s\n", message);
    return false;
  }

  bool dot_pattern = pattern[0] == '.';
  char file_url[1024];
  char* p = page;
  while (*p) {
    if (UserAbort()) break;
    p += std::strspn(p, "\r\n");
    char* end = p + std::strcspn(p, "\r\n");
    if (end == p) break;
    // The name is terminated in place, and the line break must be put back before moving on: p =
    // end would otherwise point at a NUL and the loop would stop after the first name.
    char saved = *end;
    *end = '\0';
    char const* name = p;
    // JoinName comes last because it writes file_url, which is wanted only for a name that passed
    // the other tests. A name that fails any of them is skipped without an error.
    bool fetch = PlainListedName(name) && (dot_pattern || name[0] != '.') &&
                 OPatMatch(pattern, name) && JoinName(file_url, sizeof file_url, folder_url,
                                                      name, ftp);
    if (fetch) {
      ValidFileName(local, name);
      fetch = file.SetName(local);
    }
    // The first failed download ends the whole run, and files already fetched stay. A user abort
    // instead leaves the loop and returns true.
    if (fetch && !InnerDownload(file_url, file, user, password, status, 0, passive, 1, &slot, 1)) {
        return false;
    }
    *end = saved;
    p = end;
  }
  return true;
}
