// Process control: start-up preparation, the PID file, the background copy,
// detaching from the terminal and leaving root rights. Called from the main
// thread during start-up and shutdown.
#pragma once

// File-creation mask, line-buffered output, signal handlers, open-file limit.
// The first call of every mode.
void UnixInit();

// Tries, without waiting, to write-lock the whole open PID file; true when this
// process now holds the lock, false when another process does.
bool UnixPIDLock(int fd);

// Empties the PID file and writes this process's id as "%d\n"; the byte count written.
int UnixPIDWrite(int fd);

// Signals the running copy: SIGQUIT when quit, else SIGHUP. The file must start
// with a process id; the signal goes to the process that holds the file's lock.
// Failures are printed in quit mode only. True when the signal was sent.
bool UnixPIDKill(int fd, bool quit);

// Empties and closes the PID file, which gives up its lock.
void UnixPIDClose(int fd);

// Forks; the child executes path with the arguments path, extra (when not
// null) and "-b"; the parent waits for the child's word through a pipe the
// child inherits and exits with status 0 once the child calls UnixReady, or
// with status 1 when the child ends (or its start fails) without calling it.
// Never returns.
[[noreturn]] void UnixPreDetach(const char* path, const char* extra);
// In a copy started by UnixPreDetach: tells the waiting parent that the copy
// now serves. Elsewhere, and on later calls, does nothing.
void UnixReady();

// Flushes every stream, reads standard input from /dev/null and sends standard
// output and error to the open log file fd (the caller closes fd afterwards).
void UnixLogConsole(int fd);

// Detaches from the controlling terminal; when running as root with a non-empty
// user name, switches to that account. An unknown account or a failed switch
// ends the process with status 1, so it never runs on as root after asking not to.
void UnixDetach(const char* user);

// Sleeps 0.1 second.
void UnixSleep10th();
// Sleeps ms milliseconds; ms below 1000.
void UnixSleep1000th(int ms);

// Hooks that do nothing on this platform.
void UnixFini();
void SysIdle();
void SysFini(int status);

// Writes the local machine's loopback host name into host (at least 10 bytes).
void SysGuessSMTP(char* host);
