// The message queue: a ring of six 128-byte slots through which every part of
// the program hands user-visible messages to the page dispatcher and the main
// loop. A message may start with a three-digit HTTP status and a colon
// ("404:...", "200:..." a notice); the queue treats all texts alike.
//
// Messages are copied into their slot under the queue's lock, so writers never
// share a slot with a reader or another writer. Each thread adds to the shared
// ring (which the main loop prints) unless it has switched to a private queue,
// as a page handler does for the duration of its request.
#pragma once

#include <cstdint>
#include <mutex>

constexpr int kErrSlots = 6;
constexpr int kErrSlotSize = 128;  // a message holds at most 127 characters

// One ring of messages. A request's queue lives on its worker's stack.
struct ErrQueue {
  char messages[kErrSlots][kErrSlotSize] = {};
  int32_t ecount = 0;  // messages added since the last reset (may exceed 6)
  int32_t mindex = 0;  // slot the next message takes, 0..5
  std::mutex lock;     // held only inside the queue operations
};

// The ring shared by all threads that have no private queue.
ErrQueue& ErrSharedQueue();

// Makes `queue` this thread's queue (null: back to the shared ring) and returns
// the one used before.
ErrQueue* ErrUseQueue(ErrQueue* queue);

// Uses a private queue for the lifetime of the scope, then restores the previous one.
class ErrQueueScope {
 public:
  explicit ErrQueueScope(ErrQueue* queue) : previous_(ErrUseQueue(queue)) {}
  ~ErrQueueScope() { ErrUseQueue(previous_); }
  ErrQueueScope(const ErrQueueScope&) = delete;
  ErrQueueScope& operator=(const ErrQueueScope&) = delete;

 private:
  ErrQueue* previous_;
};

// Formats a message (cut to 127 characters) and adds it to this thread's
// queue; the seventh message overwrites the oldest. An empty text adds nothing.
void ErrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The buffer that ErrStr() hands out: a 128-byte scratch area of the calling
// thread. Its text is copied into the queue under the lock when the temporary
// ends, i.e. at the end of the statement: write it in that statement, as in
// sprintf(ErrStr(), "404:Unknown request '%s'.", name). A text written later
// through a saved pointer is added by this thread's next queue call.
class ErrSlot {
 public:
  ErrSlot();
  ~ErrSlot();
  ErrSlot(const ErrSlot&) = delete;
  ErrSlot& operator=(const ErrSlot&) = delete;
  operator char*() const { return buffer_; }

 private:
  char* buffer_;
};

// Hands out a slot for the next message (at most 127 characters and the NUL).
// A slot left empty adds nothing, so the next message is counted once.
ErrSlot ErrStr();

// The number of messages held: ecount, at most 6.
int ErrCount();
// The i-th held message (0 the oldest), 0 <= i < ErrCount(); a copy in a buffer
// of the calling thread that stays valid until its next ErrGet(i) of the same i.
// Out-of-range indexes give an empty text.
const char* ErrGet(int i);
// Empties this thread's queue (the slot texts are not cleared).
void ErrReset();
// Copies the held messages, oldest first, into out and empties the queue in one
// step, so no message added meanwhile is lost; returns how many were copied.
int ErrDrain(char out[kErrSlots][kErrSlotSize]);
