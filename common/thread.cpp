/*
 * Counts live detached threads and keeps shared counters that signal handlers can touch without a
 * lock. THSpawn counts a thread in before it starts, SpawnTrampoline runs its routine, and
 * THEndThread counts it out; THFini polls that count at shutdown. Ordinary updates go through
 * semaphore 0 of a lazily built array, while SetUserAbort raises the abort level with a bare
 * compare-and-swap. THShared and THInit zero the live count, so they belong before the first
 * THSpawn.
 */
#include "common/thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "common/procctl.h"

struct THMutexRec {
  pthread_mutex_t mutex;
};

namespace {

// Signal handlers change the abort level, so every counter is a lock-free
// atomic; semaphore 0 still serialises the ordinary updates as callers expect.
static_assert(std::atomic<int32_t>::is_always_lock_free);
std::atomic<int32_t> counters[4];
std::atomic<int32_t> live_threads{0};

THMutex sema[NUM_SEMA];
std::once_flag sema_once;

THMutex Sema(int i) {
  // Built once, on first use, so no set-up call has to come before the first lock.
  std::call_once(sema_once, [] {
    for (THMutex& s : sema) s = THNewMutex();
  });
  return sema[i];
}

// The counter operations wait without limit, saying once that they do.
void TakeSemaZero() {
  THMutex s = Sema(0);
  if (THGetMutex(s, 20)) return;
  std::printf("Blocking on sema wait (%d,%d)\n", 0, 1);
  while (!THGetMutex(s, 20)) UnixSleep10th();
}

void AddLive(int32_t delta) {
  TakeSemaZero();
  live_threads.fetch_add(delta);
  THReleaseMutex(Sema(0));
}

struct SpawnStart {
  THRoutine routine;
  void* argument;
};

void* SpawnTrampoline(void* raw) {
  // Copied and freed before the routine runs, because a routine that calls THEndThread itself
  // never comes back here.
  SpawnStart start = *static_cast<SpawnStart*>(raw);
  delete static_cast<SpawnStart*>(raw);
  start.routine(start.argument);
  THEndThread();
}

}  // namespace

void* THShared(size_t size) {
  void* block = std::malloc(size);
  if (block != nullptr) live_threads.store(0);
  return block;
}

void THInit() {
  live_threads.store(0);
  // nice may return -1 as a valid new priority, so only errno, cleared beforehand, tells a
  // failure.
  errno = 0;
  if (nice(10) == -1 && errno != 0) std::perror("nice");
}

int THSpawn(THRoutine routine, void* argument, pthread_t* id) {
  auto* start = new (std::nothrow) SpawnStart{routine, argument};
  if (start == nullptr) return ENOMEM;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A detached thread frees its resources by itself when it ends, so the id handed out must not be
  // joined.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Counted before the start so that a thread ending at once never drives the
  // count below zero; taken back when the start fails.
  AddLive(1);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, SpawnTrampoline, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    AddLive(-1);
    delete start;
    return rc;
  }
  if (id != nullptr) *id = thread;
  return 0;
}

void THEndThread() {
  AddLive(-1);
  pthread_exit(nullptr);
}

THMutex THNewMutex() {
  auto* m = new (std::nothrow) THMutexRec;
  if (m == nullptr) return nullptr;
  if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
    delete m;
    return nullptr;
  }
  return m;
}

void THDelMutex(THMutex m) {
  if (m == nullptr) return;
  pthread_mutex_destroy(&m->mutex);
  delete m;
}

void THReleaseMutex(THMutex m) { pthread_mutex_unlock(&m->mutex); }

bool THGetMutex(THMutex m, int count) {
  if (count == 0) return pthread_mutex_lock(&m->mutex) == 0;
  int tries = count > 0 ? count + 1 : 1;
  for (int i = 0; i < tries; i++) {
    if (i > 0) UnixSleep1000th(5);
    if (pthread_mutex_trylock(&m->mutex) == 0) return true;
  }
  return false;
}

// i must lie in 0..3, because i + 1 indexes the semaphore array directly.
bool THLock(int i) { return THGetMutex(Sema(i + 1), 20); }

bool THUnlock(int i) {
  THReleaseMutex(Sema(i + 1));
  return true;
}

int32_t THCount(int counter, int32_t delta) {
  if (counter < 0 || counter > 3) {
    std::printf("Invalid counter in THCount (%d/4)\n", counter);
    counter = 0;
  }
  TakeSemaZero();
  int32_t value = counters[counter].fetch_add(delta) + delta;
  THReleaseMutex(Sema(0));
  return value;
}

int32_t UserAbort() { return counters[TH_ABORT].load(); }

int32_t SetUserAbort() {
  int32_t level = counters[TH_ABORT].load();
  // A failed exchange reloads level and tries again. From 999 the level becomes 1000 and stays
  // there; after a success the local level still holds the old value, so the return adds one.
  while (level <= 999 && !counters[TH_ABORT].compare_exchange_weak(level, level + 1)) {
  }
  return level <= 999 ? level + 1 : level;
}

void THYield(int first, int long_wait) {
  if (long_wait == 0)
    sched_yield();
  else
    UnixSleep10th();
}

void THGetChildren(int* counter) {
  if (counter != nullptr) (*counter)--;
}

uint32_t FineTime() {
  // The monotonic clock never steps back when the wall clock is set.
  static std::atomic<int64_t> base{-1};
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t expected = -1;
  base.compare_exchange_strong(expected, static_cast<int64_t>(now.tv_sec));
  int64_t seconds = static_cast<int64_t>(now.tv_sec) - base.load();
  // 2 s and 500000000 ns past the base give 120 + 30 = 150 ticks.
  return static_cast<uint32_t>(seconds * 60 + now.tv_nsec * 60 / 1000000000);
}

void THFini() {
  int32_t level = UserAbort();
  uint32_t start = FineTime();
  if (live_threads.load() == 0) return;
  // 3599 ticks are just under 60 s, and the signed difference stays right when the tick counter
  // wraps. Only a rise above the level at entry ends the wait early.
  while (static_cast<int32_t>(FineTime() - start) < 3599) {
    UnixSleep10th();
    if (live_threads.load() == 0) return;
    if (UserAbort() > level) break;
  }
  int32_t left = live_threads.load();
  if (left > 0) std::printf("%d threads still running on THFini!\n", left);
}
