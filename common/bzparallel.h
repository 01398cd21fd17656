// Parallel decoding of bzip2 files made of many streams (as parallel
// compressors write them): every stream starts on a byte of its own with
// "BZh" and a block marker, so the file is cut there into chunks of a few
// streams each, and worker threads decode the chunks side by side. The bytes
// come back in file order, exactly those a decoder reading the streams one
// after the other gives, for as long as each chunk decodes cleanly to its
// very end. Anything else (a single long stream, a damaged or truncated
// stream, bytes after a stream that start no new one, a chunk that would
// decode to more than kBZPOutCap bytes) hands the rest back to the caller,
// who then reads on in order from the offset given, so every error and end
// shows as that decoder shows it.
//
// One thread reads (BZPRead); the workers are the object's own. Decoders
// and buffers come from the system heap, as a pool serves one thread only.
#pragma once

#include <cstdint>

// The most a chunk may decode to before the rest goes back to the caller.
constexpr uint64_t kBZPOutCap = uint64_t{16} << 20;

struct BzParallel;

// Starts the workers on the bzip2 data from offset `base` of the open file
// descriptor (which stays the caller's; it is read with pread only); null
// when no thread or memory can be had.
BzParallel* BZPStart(int fd, uint64_t base, int threads);
// Workers BZPStart could start (1 to threads); they run until BZPStop.
int BZPWorkers(const BzParallel* bzp);
// Up to size decoded bytes into buffer, as many as the clean chunks give:
// the buffer is filled unless the data ends or the in-order read takes over.
// Once *ordered is set, the bytes from *resume on (an offset from base, at a
// stream start) must be decoded in order by the caller; nothing more comes
// from here. 0 when the data ended.
long BZPRead(BzParallel* bzp, char* buffer, unsigned size, bool* ordered, uint64_t* resume);
// Stops and joins the workers and frees the object. Null is ignored.
void BZPStop(BzParallel* bzp);
