#include "common/errqueue.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "common/text.h"

namespace {

ErrQueue shared_queue;

// The queue this thread adds to and reads; null means the shared ring.
thread_local ErrQueue* thread_queue = nullptr;

// ErrStr's scratch slot. A text written into it after the statement of the
// ErrStr call is added to `pending_queue` by the thread's next queue call.
thread_local char scratch[kErrSlotSize];
thread_local ErrQueue* pending_queue = nullptr;

// Copies handed out by ErrGet, one per index, so that a reader never looks at a
// slot another thread may be overwriting.
thread_local char copies[kErrSlots][kErrSlotSize];

ErrQueue& Current() { return thread_queue ? *thread_queue : shared_queue; }

int HeldLocked(const ErrQueue& q) { return q.ecount < kErrSlots ? q.ecount : kErrSlots; }

void Add(ErrQueue& q, const char* text) {
  if (!*text) return;
  std::lock_guard<std::mutex> hold(q.lock);
  StrCopy(q.messages[q.mindex], text, kErrSlotSize);
  if (q.ecount < INT32_MAX) q.ecount++;
  q.mindex = (q.mindex + 1) % kErrSlots;
}

// Adds a text left in the scratch slot through a saved pointer.
void FlushPending() {
  ErrQueue* q = pending_queue;
  if (!q) return;
  pending_queue = nullptr;
  Add(*q, scratch);
  scratch[0] = 0;
}

}  // namespace

ErrQueue& ErrSharedQueue() { return shared_queue; }

ErrQueue* ErrUseQueue(ErrQueue* queue) {
  // A message still waiting in the scratch slot belongs to the queue in use now.
  FlushPending();
  ErrQueue* previous = thread_queue;
  thread_queue = queue;
  return previous;
}

void ErrPrintf(const char* format, ...) {
  FlushPending();
  char text[kErrSlotSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  Add(Current(), text);
}

ErrSlot::ErrSlot() : buffer_(scratch) {
  FlushPending();
  scratch[0] = 0;
}

ErrSlot::~ErrSlot() {
  // Keep the last byte a terminator whatever the writer did.
  scratch[kErrSlotSize - 1] = 0;
  if (scratch[0]) {
    Add(Current(), scratch);
    scratch[0] = 0;
  } else {
    pending_queue = &Current();
  }
}

ErrSlot ErrStr() { return ErrSlot(); }

int ErrCount() {
  FlushPending();
  ErrQueue& q = Current();
  std::lock_guard<std::mutex> hold(q.lock);
  return HeldLocked(q);
}

const char* ErrGet(int i) {
  FlushPending();
  if (i < 0 || i >= kErrSlots) return "";
  ErrQueue& q = Current();
  std::lock_guard<std::mutex> hold(q.lock);
  const int held = HeldLocked(q);
  if (i >= held) return "";
  const int slot = ((q.mindex - held + i) % kErrSlots + kErrSlots) % kErrSlots;
  StrCopy(copies[i], q.messages[slot], kErrSlotSize);
  return copies[i];
}

void ErrReset() {
  FlushPending();
  ErrQueue& q = Current();
  std::lock_guard<std::mutex> hold(q.lock);
  q.ecount = 0;
  q.mindex = 0;
}

int ErrDrain(char out[kErrSlots][kErrSlotSize]) {
  FlushPending();
  ErrQueue& q = Current();
  std::lock_guard<std::mutex> hold(q.lock);
  const int held = HeldLocked(q);
  for (int i = 0; i < held; i++) {
    StrCopy(out[i], q.messages[(q.mindex - held + i + kErrSlots) % kErrSlots], kErrSlotSize);
  }
  q.ecount = 0;
  q.mindex = 0;
  return held;
}
