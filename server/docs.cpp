/*
 * Serves the manual from the docs folder beside the configuration. The requested name is walked
 * folder by folder into a file, which is checked for existence and size and then read whole into
 * the response buffer. Failures queue a message and return the buffer's start.
 */
#include "server/docs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/errqueue.h"
#include "common/filespec.h"
#include "common/text.h"
#include "config/cfgfile.h"
#include "server/art.h"
#include "server/errorpage.h"

namespace {

// The file of a manual name under the docs folder; false for a name that
// would leave it.
bool DocsFile(const char* name, FileSpec* file, std::string* shown) {
  CFGDefPath(*file);
  if (!file->SetSubDir("docs")) return false;
  const char* p = name;
  for (;;) {
    const char* slash = std::strchr(p, '/');
    if (!slash) break;
    std::string folder(p, std::min<size_t>(slash - p, 64));
    // Refuses "..", "." and empty parts, so "a//b" fails here.
    if (folder == "." || folder == ".." || folder.empty() || !file->SetSubDir(folder.c_str())) return false;
    p = slash + 1;
  }
  // A name ending in '/' means that folder's index: "img/" becomes "img/index.html".
  std::string leaf = *p ? p : "index.html";
  *shown = std::string(name, p - name) + leaf;
  if (leaf == "." || leaf == "..") return false;
  return file->SetName(leaf.c_str());
}

}  // namespace

char* DocsPage(PageCall& call) {
  // Relative links in a page resolve below docs/ only when the address has the slash.
  if (!call.slash) return DoRedirect(call.buffer, call.header, call.set, "docs/", call.base);
  const char* name = call.rest[0] ? call.rest : "manual.html";
  FileSpec file;
  std::string shown = name;
  if (!DocsFile(name, &file, &shown) || !file.IsFile()) {
    std::snprintf(ErrStr(), kErrSlotSize, "404:File not found '/docs/%s'.", shown.c_str());
    return call.buffer;
  }
  int64_t size = file.GetSize();
  // Checked before the read, which goes straight into the response buffer.
  if (size > kMaxArtSize) {
    std::snprintf(ErrStr(), kErrSlotSize, "File '/docs/%s' too large (%ld/%ld)!", shown.c_str(),
                  static_cast<long>(size), kMaxArtSize);
    return call.buffer;
  }
  const char* dot = std::strrchr(shown.c_str(), '.');
  const char* slash = std::strrchr(shown.c_str(), '/');
  // A dot counts only after the last slash, so "v1.2/readme" is text/html.
  const char* mime = dot && (!slash || dot > slash) ? GuessMime(dot + 1) : "text/html";
  FILE* f = file.Fopen("rb");
  size_t got = f ? std::fread(call.buffer, 1, static_cast<size_t>(size), f) : 0;
  if (f) std::fclose(f);
  if (!f || static_cast<int64_t>(got) != size) {
    std::snprintf(ErrStr(), kErrSlotSize, "File read error!");
    return call.buffer;
  }
  CGIHeader(call.header, kResultOK, mime, static_cast<unsigned long>(file.GetModDate()), static_cast<long>(size),
            nullptr);
  return call.buffer + size;
}
