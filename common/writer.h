// Byte sinks: a producer hands a stream of bytes to a Writer without knowing
// where they go (memory, a file, a browser).
#pragma once

#include <cstdint>

// The contract every sink keeps and every producer relies on:
// - on entry *len is the number of bytes offered at data (at least 1);
// - the sink takes bytes from the start of data; when it takes fewer it lowers
//   *len to the number taken (at least 1), and the producer offers the rest
//   again, from the first byte not taken, before any new bytes; an unchanged
//   *len means every byte counts as delivered, kept or not;
// - true lets the producer go on; false stops it, and the producer reports
//   its transfer as failed.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual unsigned char operator()(char const* data, long* len) = 0;
};

// Offers data to sink until it has taken all len bytes, as the contract asks
// of a producer. False when the sink said stop (or broke the contract by
// taking nothing); true when every byte was delivered (len <= 0: at once).
bool WriterPut(Writer& sink, char const* data, long len);

// A sink that fills the caller's array, keeping one byte for a terminating NUL.
// Bytes beyond the room are dropped; it never lowers *len and always says go on.
// REQUIRES: the array outlives the sink and holds capacity bytes.
class ArrayWriter : public Writer {
 public:
  ArrayWriter(char* array, int32_t capacity);
  // Writes the NUL behind the stored bytes.
  ~ArrayWriter() override;
  ArrayWriter(const ArrayWriter&) = delete;
  ArrayWriter& operator=(const ArrayWriter&) = delete;

  unsigned char operator()(char const* data, long* len) override;

  // Bytes stored so far (at most capacity - 1).
  int32_t Size() const { return capacity_ - 1 - room_; }
  // Bytes offered so far, stored or dropped.
  int64_t Offered() const { return offered_; }
  // True when bytes were dropped: the array holds a truncated copy.
  bool Overflowed() const { return offered_ > Size(); }

 private:
  int32_t capacity_;  // size of the caller's array
  int32_t room_;      // bytes that may still be stored
  char* pos_;         // where the next byte goes
  int64_t offered_ = 0;  // every byte offered, so overflow can be told
};
