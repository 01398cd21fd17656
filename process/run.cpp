#include "process/run.h"

#include <cstdio>

RunResult Process(bool incremental, bool hourly, bool email) {
  std::printf("Processing didn't start: %s\n", "not available yet");
  return RunResult::kFailed;
}

void SpawnProcess(bool email, bool hourly) {}

void DownloadLogs(char* report, size_t size) {
  if (size) report[0] = 0;
}
