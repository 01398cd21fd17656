// The program's modes and start-up: the command line, the serving copy's
// start order (background copy, PID lock, port search, log file, HTTP
// server), its once-a-second main loop and its shutdown, and "-Quit". Also
// the server's name and port, which links printed elsewhere read.
#pragma once

#include <cstdint>

// What the command line asks for.
enum class StartMode {
  kServe,       // serve reports (no argument, or -L<digit>)
  kProcess,     // -Process: one processing run in the foreground
  kQuit,        // -Quit: tell the running copy to stop
  kMonitor,     // -m: a plain background start
  kUnknownArg,  // an option of no known letter: usage lines
  kNotOption,   // a first argument that does not begin with '-'
};

struct CommandLine {
  StartMode mode = StartMode::kServe;
  bool foreground = false;  // "-o" first: serve without the background copy
  bool background = false;  // "-b" last: this is the background copy
  bool restart = false;     // "-r" before it: announce a restart
  int memory_digit = -1;    // the digit of -L<digit>, -1 when none
  const char* argument = nullptr;  // the examined argument (for the messages)
};

// Reads the markers "-o" (first), "-b" and "-r" (last), then the first
// remaining argument; letters compared without regard to case.
CommandLine ParseCommandLine(int argc, char** argv);

// Prints "Unknown command line argument '<arg>'" and the usage lines.
void PrintUsage(const char* argument);

// Wires the stores together before the configuration is first read: the
// translation index build, the database's count of sub-reports and the run
// hooks this library fills (ShowServerName). Every mode calls it first.
void WireStores();
// Points the database at the data folder of the chosen working folder; call
// once OpenPIDFile has chosen it.
void WireDatabaseFolder();

// The serving copy from start to shutdown; `program` is the path the program
// was started by. Returns the exit status, 0; a background start that fails
// ends the starting process with status 1.
int ServerMode(const CommandLine& line, const char* program);
// -m: loads the configuration and starts the background copy (never returns).
[[noreturn]] void DoMonitor(const char* program);
// -Quit: signals the copy that holds the PID lock; exit status 0.
int QuitMode();

// The "Welcome to Qelvora/3.0.14." line and the resolver's notice.
void ShowCopyright();
// Prints "Set web browser to \"http://<name>[:<port>]/\"." (no port part for 80).
void ShowServerName();
// The port being served (80 before start-up has chosen one).
int GetServerPort();
// The server's host name, found first when still unknown.
const char* GetServerName();
// Fills name (256 bytes) with the server's host name: the ServerIP setting's
// address or the machine's own, named by a reverse lookup when it has a name.
void DiscoverServerName(char* name);

// The uptime words of the status line for a number of ticks: "%ld minutes",
// "%ld hour(s) and %ld minutes" or "%ld day(s) %ld hour(s) %ld minutes".
void UptimeText(char* out, int size, uint32_t ticks);
// Prints the queued messages of the shared queue ("200:" notices dropped, a
// leading status and colon cut) and empties it.
void PrintQueuedMessages();
// Moves "qelvora.log" of data_folder (ending in '/') to "qelvora.1.log" when it
// is larger than 41943040 bytes.
void RotateLog(const char* data_folder);

// For tests: the values start-up would set.
void SetServerPortForTest(int port);
void SetServerNameForTest(const char* name);
