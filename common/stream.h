// Input streams: one buffered reader over plain, gzip, bzip2 and zip-archive files
// (told apart by their first 16 bytes) and blocks of memory. Readers look at the
// buffered bytes in place (INPtr), say how many they used (INConsume) and always
// have at least 32 KiB ahead of them while input lasts.
//
// A stream belongs to one thread. Its memory, and the decompressors' memory, come
// from the pool passed at opening (but for the gzip reader's inflate state, which
// ISA-L's inflate keeps on the system heap); the decompressors recycle their
// buffers through the pool's hooks (common/pool_hooks.h), which are handed to each
// decoder as it opens, so streams of different threads never share an allocation
// setting.
//
// A gzip, bzip2 or zip file decodes on a thread of its own, a few blocks ahead of
// its reader, with its decoder in a pool of its own; the reader sees the same
// bytes, offsets, errors and end as a direct read. INClose stops and joins the
// thread (and a bzip2 file's workers). Plain files and memory blocks are read directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/filespec.h"
#include "common/pool_hooks.h"

// Kinds of stream, as INCompressed reports them.
enum INKind { IN_PLAIN = 0, IN_GZIP = 1, IN_BZIP2 = 2, IN_ZIP = 3, IN_MEMORY = 4 };

// Unread bytes a stream keeps ahead of the reader while input lasts.
constexpr int IN_LOOKAHEAD = 32768;
// A bzip2 file's decoding thread has this many workers of its own, which
// decode the streams of files made by parallel compressors side by side
// (common/bzparallel.h).
constexpr int IN_BZIP2_WORKERS = 3;

// Size and modification time of what a stream reads: the size as two 32-bit
// words, high word first; the time in seconds since 1970.
struct InInfo {
  uint32_t size_high;
  uint32_t size_low;
  uint32_t mod_time;
  uint64_t Size() const { return (static_cast<uint64_t>(size_high) << 32) | size_low; }
};

struct INObj;

// Opens the file with mode "rb"; null when it cannot be opened. The stream lives
// in pool (a live pool) until the pool is deleted.
INObj* INSpecOpen(FileSpec& file, void* pool);
// As INSpecOpen; *message becomes the system's error text on failure, null on success.
INObj* INSpecOpenMsg(FileSpec& file, void* pool, const char** message);
// A stream over an open file, read from its current position; null for a null
// file. The stream owns the file from then on and closes it in INClose.
INObj* INFOpen(FILE* file, void* pool);
// A stream over length bytes at data, which must stay valid and unchanged until
// the stream is closed.
INObj* INOpenMem(const void* data, size_t length, void* pool);

// The first unread byte, or null when nothing is left; *offset (when given) its
// offset in the decoded input. The unread bytes are followed by a NUL; callers
// may parse them in place.
char* INPtr(INObj* in, uint64_t* offset);
// Unread bytes in the buffer: at least IN_LOOKAHEAD unless the input ends sooner.
int INAvail(INObj* in);
// REQUIRES: 1 <= len <= INAvail(in) + 1, else the program stops. Marks len bytes
// read (at most the buffered ones) and refills the look-ahead.
void INConsume(INObj* in, int len);
// Reads one line into buffer (size >= 3 bytes) and returns the bytes stored, 0 at
// the end of input; *offset (when given) receives the line's start. A line ends
// at "\n", "\r" or "\r\n" and comes back ending in one "\n". A line longer than
// size - 2 bytes is reported ("Line %ld too long %d/%d.\n"), stored cut to
// size - 2 bytes without a newline, and consumed whole, however long it is.
int INGetStr(char* buffer, int size, uint64_t* offset, INObj* in);
// Moves forward to an absolute offset of the decoded input. False when the offset
// lies behind the current one (streams never move back), when the input ends
// first or when a file seek fails.
bool INSeek(INObj* in, uint64_t offset);
// Files: the underlying file's size (compressed size for compressed files) and
// modification time. Memory: the block's length and the current time.
bool INStat(INObj* in, InInfo* info);
// True once a read error (or a corrupt compressed file) ended the input.
bool INWasError(INObj* in);
// The stream's kind (INKind).
int INCompressed(INObj* in);
// Closes what lies under the stream (decoder and file). 0, or the platform's
// close result; -1 for a stream whose kind is corrupted. The memory stays in the pool.
int INClose(INObj* in);
// Threads decoding the stream for its reader right now: a compressed file's
// decoding thread (until the stream closes) and a bzip2 file's parallel
// workers while they last, 0 for a stream read directly. The workers of a
// file of one stream end before the stream's first bytes are handed out; a
// file of many ends them later only where it falls back to the in-order read,
// so the count only ever drops while the stream is open.
int INDecodeThreads(INObj* in);
// Whether compressed files opened from now on decode on a thread of their own
// (the default) or on their reader's thread; streams already open keep theirs.
void INSetReadAhead(bool on);
bool INReadAhead();

// --- Decoder adapters over open stdio files -----------------------------------
// Each takes the allocation hooks with the call (MPgzset / MPbzset of a pool, or
// all-null hooks for the system heap), so no setting is shared between threads.

struct GzIn;
// A gzip reader on an open file from its current position, reading every member
// of the file in turn. Only reading modes ("rb", "r") are accepted. Null when the
// mode is not a reading mode or no memory could be had. Closing it closes the file.
GzIn* gzfopen(FILE* file, const char* mode, const MPZlibHooks& hooks);
// Up to size decoded bytes into buffer; 0 at the end; -1 for a corrupt or
// truncated file or a read error (bytes decoded before it are returned first).
int gzfread(GzIn* gz, void* buffer, unsigned size);
// Exactly size decoded bytes into buffer; false when the data ends first or
// cannot be read.
bool gzfreadall(GzIn* gz, void* buffer, unsigned size);
// Releases the reader and closes its file; the file's close result.
int gzfclose(GzIn* gz);

struct BzIn;
// The same for bzip2 files, reading every stream of the file in turn (files made
// by parallel compressors hold many).
BzIn* BZ2_bzfopen(FILE* file, const char* mode, const MPBzipHooks& hooks);
int BZ2_bzfread(BzIn* bz, void* buffer, unsigned size);
int BZ2_bzfclose(BzIn* bz);
