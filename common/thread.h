// Threads, mutexes, the shared counters (the abort level among them), yields
// and the 1/60-second tick clock in which every wait of the program is counted.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// An opaque handle of a default (non-recursive) mutex.
struct THMutexRec;
using THMutex = THMutexRec*;

// The body of a thread started by THSpawn.
using THRoutine = void (*)(void* argument);

// Number of internal semaphores: 0 guards the shared counters and the
// live-thread count, 1 is the HTTP server's accept lock, 2 to 4 are spare.
constexpr int NUM_SEMA = 5;

// Shared counters read and changed through THCount.
constexpr int TH_ABORT = 0;        // the abort level: 0 go on, 1 graceful stop, 2+ stop now
constexpr int TH_IDLE_WORKERS = 1; // idle HTTP workers
constexpr int TH_SERVER_STOP = 2;  // HTTP server: 0 running, 1 graceful, 3 forced, 2 failed start
constexpr int TH_SPARE = 3;

// Allocates the block shared by all threads (heap memory laid out by the caller)
// and clears the live-thread count; null when there is no memory.
void* THShared(size_t size);

// Clears the live-thread count and lowers the process priority by 10.
void THInit();

// Starts routine(argument) on a new thread; with id given it receives the
// thread's identifier. 0 when started (the thread is then counted live),
// nonzero when not (nothing counted). The thread ends through THEndThread, which
// also runs when the routine returns.
int THSpawn(THRoutine routine, void* argument, pthread_t* id);

// Uncounts the calling thread (a THSpawn thread) and ends it. Never returns.
[[noreturn]] void THEndThread();

// A new unlocked mutex, or null when the platform has none to give.
THMutex THNewMutex();
// Frees a mutex made by THNewMutex; the mutex must be unlocked. Null is ignored.
void THDelMutex(THMutex m);
// Unlocks a mutex the calling thread holds.
void THReleaseMutex(THMutex m);
// count 0: waits for the lock (false only when the platform refuses it);
// count > 0: up to count + 1 tries 5 ms apart; count < 0: one try.
// True when the calling thread now holds the mutex.
bool THGetMutex(THMutex m, int count);

// Takes semaphore i + 1 with 21 tries 5 ms apart; false when it was not had.
bool THLock(int i);
// Releases semaphore i + 1; always true.
bool THUnlock(int i);

// Adds delta to shared counter 0..3 under semaphore 0 and returns the new value
// (delta 0 reads). Another counter number is reported and counter 0 is used.
int32_t THCount(int counter, int32_t delta);

// The abort level. Lock-free; safe in signal handlers.
int32_t UserAbort();
// Raises the abort level by one unless it is already above 999; returns the
// level. Lock-free; safe in signal handlers.
int32_t SetUserAbort();

// long_wait 0 gives up the processor only; otherwise sleeps 0.1 s. first is ignored.
void THYield(int first, int long_wait);
// The yield point of long loops; costs nothing on this platform.
inline void THQuickYield() {}
// Hook for collecting finished children: subtracts one from *counter when given.
void THGetChildren(int* counter);

// Ticks of 1/60 s from a monotonic clock since the start of the second of the
// first call. Compare differences of two readings as signed values.
uint32_t FineTime();

// Waits up to about a minute for the THSpawn threads to end, less when the
// abort level rises meanwhile; reports those still running.
void THFini();
