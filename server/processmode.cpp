/*
 * Runs one processing pass from setup to exit status. The PID-file lock comes after the
 * configuration, which it needs, and before the database is wired and loaded, because taking it
 * also settles the data folder. Once the lock is held, shutdown follows whether or not Process
 * ran.
 */
#include "server/processmode.h"

#include <unistd.h>

#include <cstdio>

#include "common/dns.h"
#include "common/httpserver.h"
#include "common/pool.h"
#include "common/procctl.h"
#include "common/thread.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "database/holder.h"
#include "process/run.h"
#include "process/startup.h"
#include "server/namekeys.h"
#include "server/pidfile.h"
#include "server/startup.h"

namespace {

// Printed after a refused lock too, so only the status tells success from failure.
int Done(int status) {
  std::printf("Complete!\n");
  return status;
}

}  // namespace

int ProcessMode(const char* argv0) {
  WireStores();
  void* block = THShared(4 + PRStatusSize());
  if (!block) {
    std::printf("Unable to allocate shared memory!\n");
    return 1;
  }
  if (!NetworkInit()) {
    std::printf("Could not init the network!\n");
    return 1;
  }
  THInit();
  // Starts past the 4 extra bytes of the allocation, so the status area still has its full
  // PRStatusSize() bytes.
  PRStatusInit(static_cast<unsigned char*>(block) + 4);
  ShowCopyright();
  MPInit();
  CFGLoad();
  // A serving copy and a run share the data folder's PID-file lock, so two
  // writers never save over each other's database.
  bool held_elsewhere = false;
  const int pid_fd = LockPIDFile(&held_elsewhere);
  if (pid_fd < 0) {
    if (held_elsewhere)
      std::printf("Qelvora is already running on this data folder; not processing.\n");
    else
      std::printf("Unable to open/create PID file!\n");
    MPFini();
    NetworkFini();
    return Done(1);
  }
  WireDatabaseFolder();
  InstallNameKeys();  // the run's e-mail and static copy sort by name
  UnixPIDWrite(pid_fd);
  const bool incremental = CFGLong(cfg::Incremental, 0) != 0;
  PreLoadDatabase(!incremental, true);
  PRAbort();
  int status = 0;
  if (PRInProgress()) {
    std::printf("Processing currently in progress!\nStatus: %s\n", PRStatus());
    status = 1;
  } else {
    switch (Process(incremental, false, true)) {
      case RunResult::kOk: status = 0; break;
      case RunResult::kFailed: status = 1; break;
      case RunResult::kQuit: status = 2; break;
    }
  }
  THFini();
  DNSPostFini();
  MPFini();
  NetworkFini();
  // Comes after the other teardown, so the data folder stays owned until this run has finished
  // with it.
  UnixPIDClose(pid_fd);
  return Done(status);
}
