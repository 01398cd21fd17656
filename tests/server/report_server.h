// A server in this program serving the report pages over a database that
// "-Process" made from a log the test suite writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/filespec.h"
#include "database/holder.h"
#include "page_fixture.h"
#include "process_run.h"
#include "server/namekeys.h"
#include "server/reppage.h"

namespace qel_test {

// One combined-format line of 15 November 2026 at second `second` of the day.
inline std::string CombinedLine(const std::string& host, int second, const std::string& path, int status,
                                int bytes, const std::string& referrer) {
  char line[4096];
  std::snprintf(line, sizeof line,
                "%s - - [15/Nov/2026:%02d:%02d:%02d +0000] \"GET %s HTTP/1.0\" %d %d \"%s\" "
                "\"Mozilla/5.0 (X11; Linux x86_64)\"\n",
                host.c_str(), second / 3600, second / 60 % 60, second % 60, path.c_str(), status, bytes,
                referrer.c_str());
  return line;
}

class ReportServer : public PageServer {
 protected:
  // Call from SetUpTestSuite: starts the server, crunches `log` in a folder of
  // its own and serves the database it saved.
  static void ServeLog(const std::string& log) {
    PageServer::SetUpTestSuite();
    folder_ = new ProcessFolder();
    WriteFile(folder_->Logs("access.log"), log);
    Outcome run = RunProcess(folder_->path);
    ASSERT_EQ(run.status, 0) << run.output;
    FileSpec base;
    base.SetPath((folder_->path + "/").c_str());
    SetDatabaseFolder(base);
    PRStatusInit(&status_);  // the sub-heading asks whether a run is going
    InstallNameKeys();
    InstallReportHandlers();
  }
  static void TearDownTestSuite() {
    PageServer::TearDownTestSuite();
    DatabaseHolderReset();
    delete folder_;
    folder_ = nullptr;
  }

  static inline ProcessFolder* folder_ = nullptr;
  static inline PRStatusBlock status_{};
};

}  // namespace qel_test
