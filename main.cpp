// The qelvora program: a web-site log analyser that serves its reports itself.
// The command line chooses the mode; the page handlers of the layers above
// the server front are installed into its dispatcher here.
#include <cstdio>

#include "common/procctl.h"
#include "config/cfgfile.h"
#include "pages/mainpages.h"
#include "server/processmode.h"
#include "server/reppage.h"
#include "server/startup.h"

int main(int argc, char** argv) {
  UnixInit();
  CFGFigurePath(argv[0]);
  CommandLine line = ParseCommandLine(argc, argv);
  switch (line.mode) {
    case StartMode::kServe:
      InstallReportHandlers();
      InstallMainPageHandlers();
      return ServerMode(line, argv[0]);
    case StartMode::kProcess:
      return ProcessMode(argv[0]);
    case StartMode::kQuit:
      return QuitMode();
    case StartMode::kMonitor:
      DoMonitor(argv[0]);
    case StartMode::kUnknownArg:
      PrintUsage(line.argument);
      break;
    case StartMode::kNotOption:
      std::printf("Unknown command line option!\n");
      break;
  }
  std::printf("Complete!\n");
  return 0;
}
