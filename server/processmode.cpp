#include "server/processmode.h"

#include "process/run.h"

int ProcessMode(const char* argv0) {
  switch (Process(true, false, true)) {
    case RunResult::kOk: return 0;
    case RunResult::kQuit: return 2;
    case RunResult::kFailed: break;
  }
  return 1;
}
