/*
 * Takes the built-in web server from its command line to its shutdown, and holds the modes that
 * quit a running copy or start the monitor. ServerMode loads the settings, locks the PID file,
 * opens a port, loads what the pages need and only then lets requests in; MainLoop then turns
 * about once a second until the HTTP server stops. The port number doubles as the start-up state:
 * positive means go on, zero means no port could be served, and -1 means the PID file was not
 * locked. Request handling and the log lines read the server's name and port from here.
 */
#include "server/startup.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/dates.h"
#include "common/dns.h"
#include "common/errqueue.h"
#include "common/httpserver.h"
#include "common/net.h"
#include "common/pool.h"
#include "common/procctl.h"
#include "common/text.h"
#include "common/thread.h"
#include "common/webutil.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/translate.h"
#include "database/holder.h"
#include "process/dnsphase.h"
#include "process/runhooks.h"
#include "process/startup.h"
#include "server/art.h"
#include "server/geoip.h"
#include "server/namekeys.h"
#include "server/pidfile.h"
#include "server/proxy.h"
#include "server/request.h"
#include "server/schedule.h"

namespace {

constexpr const char* kServerId = "Qelvora/3.0.14";
// Ticks run at 60 a second, so 30 * 60 * 60 = 108000.
constexpr uint32_t kStatusTicks = 108000;     // 30 minutes between status steps
constexpr long long kLogRotateSize = 41943040;  // 40 MiB

// Empty until discovered. ServerMode fills it before the HTTP server starts, so requests that call
// GetServerName find it ready and do not wait for a name lookup.
char server_name[256];
std::atomic<int> server_port{80};
// The zero ends the list. ServerMode takes the first entry as the starting port, and FindPort
// moves on from there.
const int port_to_try[] = {9000, 8000, 7000, 6000, 80, 9001, 8001, 7001, 6001, 9002, 8002, 7002, 6002, 0};

// Setting bit 0x20 folds a capital to its small letter, so -R and -r are the same. The whole
// argument must be two characters: "-rx" does not match, and an empty string or a lone "-" fails
// before a byte past its end is read.
bool Marker(const char* argument, char letter) {
  return argument[0] == '-' && (argument[1] | 0x20) == letter && argument[2] == '\0';
}

// The program file itself, so the background copy runs the same program
// whatever folder or search path it was started from.
std::string ProgramPath(const char* program) {
  char resolved[PATH_MAX];
  // readlink adds no terminator, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (n > 0) {
    resolved[n] = '\0';
    return resolved;
  }
  if (realpath(program, resolved)) return resolved;
  return program;
}

// The shared block: the modem proxy's pacing clock, then the status block.
void* SharedBlock() {
  // The first 4 bytes are the clock, a uint32_t; ServerMode splits the block at the same offset,
  // so the two must change together.
  void* block = THShared(4 + PRStatusSize());
  if (!block) {
    std::printf("Unable to allocate shared memory!\n");
    std::fflush(nullptr);
    std::exit(1);
  }
  return block;
}

int32_t Setting(int key) { return CFGLong(key, 0); }

// Opens the first port that listens; 0 when none did.
NetHandle FindPort(uint32_t address) {
  // Points at the port now in server_port, hence the step before the read: when 9000 fails, 8000
  // is next. After 6002 the zero is reached and the search ends. A configured port is tried alone,
  // with no fallback.
  const int* next = port_to_try;
  bool configured = Setting(cfg::ServerPort) != 0;
  while (server_port.load() > 0) {
    NetHandle listener = nullptr;
    if (NetListen(address, server_port.load(), false, &listener) == kNetOK) return listener;
    if (configured || *++next == 0) {
      server_port.store(0);
      break;
    }
    server_port.store(*next);
  }
  return nullptr;
}

void PrintNoPort() {
  const char* ip = CFGStr(cfg::ServerIP, 0);
  long port = Setting(cfg::ServerPort);
  if (ip[0]) {
    if (port)
      std::printf("Unable to open %s:%ld for serving reports!\n", ip, port);
    else
      std::printf("Unable to open %s for serving reports!\n", ip);
  } else if (port) {
    std::printf("Unable to open port %ld for serving reports!\n", port);
  } else {
    std::printf("Built-in web server failed to start up, couldn't open port!\n");
  }
}

// Appends the log to the data folder's qelvora.log and makes it the output.
void UseLogFile() {
  FileSpec folder;
  CFGDefPath(folder);
  std::string data = std::string(folder.Path()) + "data/";
  // Rotation comes before the open, as a descriptor opened earlier would follow the renamed file.
  RotateLog(data.c_str());
  std::string log = data + "qelvora.log";
  int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) {
    // Returning here skips the detach as well; serving goes on with the output unchanged.
    std::printf("Unable to open log file for output! Running in the foreground!\n");
    return;
  }
  UnixLogConsole(fd);
  close(fd);
  UnixDetach(CFGStr(cfg::RootUser, 0));
}

void MainLoop(uint32_t start_tick) {
  uint32_t last_status = start_tick;
  bool first_turn = true;  // the status step comes on the first turn, however short it was
  while (HTTPServerRunning()) {
    sleep(1);
    // An abort only asks the server to stop, with true passed for a level above 1. The loop itself
    // ends once HTTPServerRunning says so, and messages are still printed meanwhile.
    int level = UserAbort();
    if (level > 0) HTTPServerExit(level > 1);
    THYield(0, 1);
    // The tick count wraps after about 828 days. The unsigned difference stays right across one
    // wrap: from 0xFFFFFF00 to 0x100 is 0x200, or 512 ticks.
    uint32_t now_tick = FineTime();
    if (first_turn || static_cast<uint32_t>(now_tick - last_status) >= kStatusTicks) {
      first_turn = false;
      last_status = now_tick;
      char uptime[96], when[kDateTimeSize];
      UptimeText(uptime, sizeof uptime, now_tick - start_tick);
      PrintDateTime(GetGMTNow(), true, Setting(cfg::MilTime) != 0, when);
      std::printf("Running for %s at %s.\n", uptime, when);
      MyCGIIdle();
      SpawnDNS();
    }
    PrintQueuedMessages();
    SysIdle();
  }
}

}  // namespace

void WireStores() {
  CFGSetTranslationHook(CFGTranBuild);
  SetDatabaseSetCountSource(CFGNumSets);
  // Works on a copy of the current hooks, so those set elsewhere keep their values when the copy
  // is stored.
  RunHooks hooks = GetRunHooks();
  hooks.show_server_name = ShowServerName;
  SetRunHooks(hooks);
}

void WireDatabaseFolder() {
  FileSpec base;
  CFGDefPath(base);
  SetDatabaseFolder(base);
}

// Strips -o from the front, then -b and then -r from the back, and reads one argument from what is
// left. "-o -L3 -r -b" gives all three flags and memory digit 3. The order counts: in "-b -r" the
// -b is not last, so it is left over and ends as an unknown argument.
CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  int first = 1, last = argc - 1;
  if (first <= last && Marker(argv[first], 'o')) {
    line.foreground = true;
    first++;
  }
  if (first <= last && Marker(argv[last], 'b')) {
    line.background = true;
    last--;
  }
  if (first <= last && Marker(argv[last], 'r')) {
    line.restart = true;
    last--;
  }
  if (first > last) return line;
  const char* arg = argv[first];
  line.argument = arg;
  if (arg[0] != '-') {
    line.mode = StartMode::kNotOption;
    return line;
  }
  // Only the letter after the dash decides, in either case, so -p and -Process are equal. For -L
  // one digit is read and the rest ignored; without a digit it is unknown.
  switch (arg[1] | 0x20) {
    case 'l':
      if (arg[2] >= '0' && arg[2] <= '9') {
        line.memory_digit = arg[2] - '0';
        return line;
      }
      break;
    case 'p':
      line.mode = StartMode::kProcess;
      return line;
    case 'q':
      line.mode = StartMode::kQuit;
      return line;
    case 'm':
      line.mode = StartMode::kMonitor;
      return line;
    default:
      break;
  }
  line.mode = StartMode::kUnknownArg;
  return line;
}

void PrintUsage(const char* argument) {
  std::printf(
      "Unknown command line argument '%s'\n"
      "Usage: qelvora {-quit|-process}\n"
      "  <no arguments> - start Qelvora running\n"
      "  -Quit - cause current running copy of Qelvora to quit\n"
      "  -L<digit> - set max virtual memory to <digit> 100s of Meg\n"
      "  -Process - start a log processing run\n",
      argument);
}

void ShowCopyright() {
  std::printf("Welcome to Qelvora/3.0.14.\n");
  if (const char* notice = DNSCopyright()) std::printf("%s\n", notice);
}

void ShowServerName() {
  if (server_port.load() == 80)
    std::printf("Set web browser to \"http://%s/\".\n", GetServerName());
  else
    std::printf("Set web browser to \"http://%s:%d/\".\n", GetServerName(), server_port.load());
}

int GetServerPort() { return server_port.load(); }

const char* GetServerName() {
  if (server_name[0] == '\0') DiscoverServerName(server_name);
  return server_name;
}

// The name buffer must hold 256 bytes. The looked-up name is preferred, then the configured
// ServerIP text, then the address in dotted form.
void DiscoverServerName(char* name) {
  const char* ip = CFGStr(cfg::ServerIP, 0);
  uint32_t address = 0;
  bool found = ip[0] ? ValidIPAddr(ip, &address) : NetMyIP(&address) == kNetOK;
  if (!found) {
    std::printf("Warning: Configured machine name is unusable, using default name!\n");
    address = 0x7F000001;
  }
  char looked_up[256];
  if (NetGetNameTimed(address, looked_up, 10) == kNetOK && looked_up[0])
    StrCopy(name, looked_up, 256);
  else if (ip[0])
    StrCopy(name, ip, 256);
  else
    PrintIPAddr(address, name);
  // A fully qualified DNS name may end in a dot, which is cut: "host.example." becomes
  // "host.example".
  size_t n = std::strlen(name);
  while (n > 0 && name[n - 1] == '.') name[--n] = '\0';
}

void UptimeText(char* out, int size, uint32_t ticks) {
  // At 60 ticks a second a minute is 3600 ticks. 5400000 ticks are 1500 minutes, shown as 1 day(s)
  // 1 hour(s) 0 minutes.
  long minutes = static_cast<long>(ticks / 3600);
  if (minutes > 1439)
    std::snprintf(out, size, "%ld day(s) %ld hour(s) %ld minutes", minutes / 1440, (minutes / 60) % 24,
                  minutes % 60);
  else if (minutes > 59)
    std::snprintf(out, size, "%ld hour(s) and %ld minutes", minutes / 60, minutes % 60);
  else
    std::snprintf(out, size, "%ld minutes", minutes);
}

void PrintQueuedMessages() {
  char messages[kErrSlots][kErrSlotSize];
  int n = ErrDrain(messages);
  for (int i = 0; i < n; i++) {
    const char* text = messages[i];
    // The tests stop at the first mismatch, so a text shorter than four characters is not read
    // past its terminator. "404:Not found" prints as "Not found", while a 200 message is dropped.
    bool status = (__ctype_table[static_cast<unsigned char>(text[0])] & kCharDigit) &&
                  (__ctype_table[static_cast<unsigned char>(text[1])] & kCharDigit) &&
                  (__ctype_table[static_cast<unsigned char>(text[2])] & kCharDigit) && text[3] == ':';
    if (status && std::strncmp(text, "200:", 4) == 0) continue;
    std::printf("%s\n", status ? text + 4 : text);
  }
}

// The folder must end in a slash, as the file names are appended directly. A missing log, or one
// of exactly 40 MiB or less, is left alone; one older log is kept.
void RotateLog(const char* data_folder) {
  std::string log = std::string(data_folder) + "qelvora.log";
  struct stat info;
  if (stat(log.c_str(), &info) != 0 || static_cast<unsigned long long>(info.st_size) <= kLogRotateSize) return;
  std::string old = std::string(data_folder) + "qelvora.1.log";
  unlink(old.c_str());
  rename(log.c_str(), old.c_str());
}

int ServerMode(const CommandLine& line, const char* program) {
  WireStores();
  if (!NetworkInit()) {
    std::printf("Could not init the network!\n");
    std::printf("Complete!\n");
    return 0;
  }
  auto* block = static_cast<unsigned char*>(SharedBlock());
  THInit();
  ProxyInit(reinterpret_cast<uint32_t*>(block));
  PRStatusInit(block + 4);
  uint32_t start_tick = FineTime();
  // A copy of the flag, cleared once the PID file is locked. If it is still set at the end, this
  // restart found no lock to take.
  bool restart = line.restart;
  if (!line.restart && !line.background) ShowCopyright();
  if (line.memory_digit >= 0) {
    std::printf("Virtual memory limited to %c00 Meg.\n", '0' + line.memory_digit);
    MPSetMaxMapped(line.memory_digit * 100);
  }
  MPInit();
  CFGLoad();
  DiscoverServerName(server_name);
  server_port.store(Setting(cfg::ServerPort) ? Setting(cfg::ServerPort) : port_to_try[0]);
  uint32_t address = 0;
  const char* ip = CFGStr(cfg::ServerIP, 0);
  if (ip[0] && NetGetIP(ip, &address) != kNetOK) address = 0;

  if (!line.foreground && !line.background)
    UnixPreDetach(ProgramPath(program).c_str(), restart ? "-r" : nullptr);

  bool held_elsewhere = false;
  int pid_fd = LockPIDFile(&held_elsewhere);
  if (pid_fd < 0) {
    if (!held_elsewhere)
      std::printf("Unable to open/create PID file!\n");
    else if (!restart)
      std::printf("Qelvora is already running!\n");
    // Below zero rather than zero, so no port is opened and PrintNoPort stays quiet: the cause is
    // the PID file, not the port.
    server_port.store(-1);
  } else if (restart) {
    std::printf("Processing failed, restarting!\n");
    restart = false;
    ShowCopyright();
  }
  WireDatabaseFolder();
  if (server_port.load() > 0) ShowDatabasePath();

  // Every sort by name, also of a processing run's e-mail and static copy.
  InstallNameKeys();
  NetHandle listener = server_port.load() > 0 ? FindPort(address) : nullptr;
  if (listener) {
    // Must come before the server starts, since DoRequest waits for these buffers and would time
    // out if they were never opened.
    BuffInit();
    GeoIPLoad();
    // True when AutoProcess will start a run through MyCGIStartup and neither incremental setting
    // is on.
    bool start_empty = Setting(cfg::AutoProcess) && !Setting(cfg::Incremental) && !Setting(cfg::IncrHourly);
    PreLoadDatabase(start_empty, true);
    PreLoadOverrideArt();
    ShowServerName();
    std::printf("\n");
    // Comes after the address is shown, so that line reaches the original output. The PID is
    // written afterwards because UseLogFile may detach, and the file must name the process that
    // serves.
    if (!line.foreground) UseLogFile();
    UnixPIDWrite(pid_fd);
    std::printf("Qelvora 3.0.14 for %s starting up.\n", PlatformName());
    if (!HTTPServerStreamStart(kServerId, listener, DoRequest, address, server_port.load())) server_port.store(0);
  }
  bool served = server_port.load() > 0;
  if (server_port.load() == 0) PrintNoPort();
  if (served) {
    UnixReady();
    MyCGIStartup();
    MainLoop(start_tick);
  }

  MyCGIQuit();
  THFini();
  DNSPostFini();
  MPFini();
  NetworkFini();
  BuffFini();
  if (!restart || pid_fd >= 0) std::printf("Complete!\n");
  // The PID file is let go last, after the shutdown work is done.
  if (pid_fd >= 0) UnixPIDClose(pid_fd);
  std::fflush(nullptr);
  return 0;
}

void DoMonitor(const char* program) {
  WireStores();
  MPInit();
  CFGLoad();
  UnixPreDetach(ProgramPath(program).c_str(), nullptr);
}

// Returns 0 whether or not the PID file could be opened; only the printed text tells the two
// apart.
int QuitMode() {
  WireStores();
  MPInit();
  CFGLoad();
  int fd = OpenPIDFile(false);
  if (fd < 0) {
    std::printf("Unable to open PID file!\n");
  } else {
    std::printf("Sending quit signal to Qelvora.\n");
    UnixPIDKill(fd, true);
    close(fd);
  }
  MPFini();
  std::printf("Complete!\n");
  return 0;
}

void SetServerPortForTest(int port) { server_port.store(port); }
// An empty name makes the next GetServerName discover it again.
void SetServerNameForTest(const char* name) { StrCopy(server_name, name, sizeof server_name); }
