// The download step of a run: every configured remote log fetched into the
// logs folder, and the closing report text the status page shows.
#include <cstdio>
#include <cstring>

#include "common/filespec.h"
#include "common/numbers.h"
#include "common/thread.h"
#include "common/webutil.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/holder.h"
#include "process/download.h"
#include "process/remotelist.h"
#include "process/run.h"

namespace {

constexpr int kErrorText = 512;

// Fetches what one set's DownURL names into logs/[DownFolder/[DownSubFld/]].
void DownloadSet(int set, DownStatus& status) {
  // Names from the configuration pass through ValidFileName first. DownSubFld counts only beneath
  // a DownFolder that SetSubDir accepted, and a name that comes out empty adds no level.
  FileSpec folder;
  CFGDefPath(folder);
  folder.SetSubDir("logs");
  char name[256];
  const char* sub = FlStr(cfg::DownFolder, set);
  if (*sub) {
    ValidFileName(name, sub);
    if (*name && folder.SetSubDir(name)) {
      const char* inner = FlStr(cfg::DownSubFld, set);
      if (*inner) {
        ValidFileName(name, inner);
        if (*name) folder.SetSubDir(name);
      }
    }
  }
  MultiDownload(FlStr(cfg::DownURL, set), folder, FlStr(cfg::DownName, set), FlStr(cfg::DownPass, set),
                static_cast<unsigned char>(FlLong(cfg::PassFTP, set) != 0), &status);
}

// K of a byte count, rounded.
const char* KBytes(int32_t bytes) {
  // Half a K rounds up: 1536 bytes give 2048 / 1024 = 2, while 1535 give 1. The sum is made in 64
  // bits because adding 512 near the top of int32_t would overflow.
  return CommaStr(static_cast<uint32_t>((static_cast<int64_t>(bytes) + 512) / 1024));
}

// An error text for the report: its URLs are masked already (SetError); the
// status page shows the report as HTML, so every byte from outside is escaped.
void Escaped(char* out, size_t size, const char* text) {
  out[0] = '\0';
  WriteString(out, text && *text ? text : " ", static_cast<long>(size));
}

}  // namespace

void DownloadLogs(char* report, size_t size) {
  if (size == 0) return;
  report[0] = '\0';
  DownStatus status;
  char error[kErrorText], previous[kErrorText];
  status.SetErrorStore(error, previous, kErrorText);
  if (!FlLong(cfg::Download, 0)) return;
  // Set 0's URL is fetched first; numbered sets follow only when there are at least two. An abort
  // ends the loop before the next set, and the report below still covers what was done.
  if (*FlStr(cfg::DownURL, 0)) DownloadSet(0, status);
  const int sets = FlNumSets();
  if (sets > 1) {
    for (int s = 1; s <= sets && !UserAbort(); s++) {
      if (FlLong(cfg::SiteDisable, s)) continue;
      if (*FlStr(cfg::DownURL, s)) DownloadSet(s, status);
    }
  }
  char duration[64] = "";
  PrintDuration(duration, static_cast<uint32_t>(status.ticks / 60), FlLong(cfg::EuroDecimal, 0) ? 1 : 0, 0, 0);
  char shown[3 * kErrorText], shown_prev[3 * kErrorText];
  Escaped(shown, sizeof shown, status.ErrorMesg());
  Escaped(shown_prev, sizeof shown_prev, status.ErrorPrevMesg());
  // With at most one file counted, a failure takes the whole report; no file and no failure leaves
  // it empty.
  if (status.files == 1 || status.files == 0) {
    if (!status.all_well) {
      std::snprintf(report, size, "Download failed: %s", shown);
    } else if (status.files == 1) {
      // Copied out before the second KBytes call, so the line does not depend on CommaStr keeping
      // two results at once.
      char written[24];
      std::snprintf(written, sizeof written, "%s", KBytes(status.written));
      std::snprintf(report, size, "Downloaded one file, %sK transferred, %sK on disk, in %s.\n", written,
                    KBytes(status.remote), duration);
    }
  } else {
    char count[24], written[24];
    std::snprintf(count, sizeof count, "%s", CommaStr(static_cast<uint32_t>(status.files)));
    std::snprintf(written, sizeof written, "%s", KBytes(status.written));
    int n = std::snprintf(report, size, "Downloaded %s files, %sK transferred, %sK on disk, in %s.\n", count,
                          written, KBytes(status.remote), duration);
    // snprintf returns the length the full text needs, so n below size means it fitted; otherwise
    // size - n would wrap round to a huge room.
    if (n > 0 && static_cast<size_t>(n) < size && !status.all_well) {
      n += std::snprintf(report + n, size - n, "<br>%d download error%s.<br>\n%s", status.errors,
                         status.errors >= 2 ? "s" : "", shown);
      // The pointer is tested because shown_prev holds a blank, not an empty text, when there is
      // no earlier error.
      if (n > 0 && static_cast<size_t>(n) < size && status.ErrorPrevMesg())
        std::snprintf(report + n, size - n, "<br>\n%s", shown_prev);
    }
  }
  if (*report) std::printf("%s%s", report, report[std::strlen(report) - 1] == '\n' ? "" : "\n");
}
