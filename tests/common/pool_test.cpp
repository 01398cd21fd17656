// Memory pools: block layout, rounding, the placement of large requests, pages,
// recycling through the free list, the memory cap and the decompressor hooks.
#include "common/pool.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/pool_hooks.h"
#include "tests/pool_environment.h"

namespace {

using Bytes = unsigned char*;

uint32_t PoolKiB(void* pool) {
  uint32_t size = 0xdeadbeef;
  MPStats(pool, &size, nullptr, nullptr);
  return size;
}

bool Inside(const void* p, const void* block, size_t size) {
  auto at = reinterpret_cast<uintptr_t>(p);
  auto start = reinterpret_cast<uintptr_t>(block);
  return at >= start && at < start + size;
}

// The assertion line of the pool module, as the log shows it.
std::string AssertLine(const std::string& condition) {
  return "common/MemoryPool:[0-9]+: failed assertion `" + condition + "'";
}

// Both output streams are the same file in the background; a death test sees
// standard error, so the line is made to go there once.
void StdoutToStderr() { dup2(STDERR_FILENO, STDOUT_FILENO); }

TEST(PoolTest, SizesOutsideOneBlockStop) {
  void* pool = MPNew();
  const std::string size_check = AssertLine("size>0 && size<=MP_BLOCK_SIZE");
  EXPECT_DEATH((StdoutToStderr(), MPAlloc(pool, 0)), size_check);
  EXPECT_DEATH((StdoutToStderr(), MPAlloc(pool, 262145)), size_check);
  EXPECT_DEATH((StdoutToStderr(), MPPreAlloc(pool, 262145)), size_check);
  // Rounding may not wrap a huge size into range.
  EXPECT_DEATH((StdoutToStderr(), MPAlloc(pool, SIZE_MAX)), size_check);
  MPDelete(pool);
}

TEST(PoolTest, DeadOrForeignHandleStops) {
  // A header whose key is not the live key, as after MPDelete.
  uint32_t foreign[16] = {};
  const std::string key_check = AssertLine("pool && pool->key==POOL_KEY");
  EXPECT_DEATH((StdoutToStderr(), MPAlloc(foreign, 4)), key_check);
  EXPECT_DEATH((StdoutToStderr(), MPAlloc(nullptr, 4)), key_check);
  EXPECT_DEATH((StdoutToStderr(), MPAllocPage(foreign)), key_check);
  EXPECT_DEATH((StdoutToStderr(), MPDelete(foreign)), AssertLine("pool->key==POOL_KEY"));
}

TEST(PoolTest, WholeBlockOnFreshPool) {
  void* pool = MPNew();
  EXPECT_EQ(PoolKiB(pool), 0u);  // nothing taken before the first allocation
  Bytes whole = static_cast<Bytes>(MPAlloc(pool, 262144));
  std::memset(whole, 0xA5, 262144);
  EXPECT_EQ(PoolKiB(pool), 256u);
  // No room left: the next byte needs a second block.
  Bytes next = static_cast<Bytes>(MPAlloc(pool, 1));
  EXPECT_FALSE(Inside(next, whole, 262144));
  EXPECT_EQ(PoolKiB(pool), 512u);
  MPDelete(pool);
}

TEST(PoolTest, SmallSizesRoundToFour) {
  void* pool = MPNew();
  Bytes a = static_cast<Bytes>(MPAlloc(pool, 1));
  Bytes b = static_cast<Bytes>(MPAlloc(pool, 1));
  Bytes c = static_cast<Bytes>(MPAlloc(pool, 1));
  EXPECT_EQ(b - a, 4);
  EXPECT_EQ(c - b, 4);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 4, 0u);
  // 12 bytes used: the rest of the block is still there, 4 bytes and then the
  // remaining 262128 in one piece.
  Bytes d = static_cast<Bytes>(MPAlloc(pool, 3));
  EXPECT_EQ(d - a, 12);
  Bytes rest = static_cast<Bytes>(MPAlloc(pool, 262128));
  EXPECT_EQ(rest - a, 16);
  EXPECT_EQ(PoolKiB(pool), 256u);
  MPDelete(pool);
}

TEST(PoolTest, RecordsWithPointersAreEightAligned) {
  void* pool = MPNew();
  MPAlloc(pool, 4);
  for (size_t size : {8, 12, 16, 24, 100}) {
    void* p = MPAlloc(pool, size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << size;
    MPAlloc(pool, 4);
  }
  MPDelete(pool);
}

TEST(PoolTest, LargeRequestWithMoreRoomLeftGetsBlockBehind) {
  void* pool = MPNew();
  Bytes first = static_cast<Bytes>(MPAlloc(pool, 262144 - 1000));  // 1000 bytes left
  Bytes large = static_cast<Bytes>(MPAlloc(pool, 262000));
  EXPECT_FALSE(Inside(large, first, 262144));
  EXPECT_EQ(PoolKiB(pool), 512u);
  // The current block kept its room.
  Bytes small = static_cast<Bytes>(MPAlloc(pool, 4));
  EXPECT_EQ(small, first + 262144 - 1000);
  Bytes tail = static_cast<Bytes>(MPAlloc(pool, 4));
  EXPECT_EQ(tail, small + 4);
  EXPECT_EQ(PoolKiB(pool), 512u);
  MPDelete(pool);
}

TEST(PoolTest, RequestThatLeavesMoreRoomBecomesCurrent) {
  void* pool = MPNew();
  Bytes first = static_cast<Bytes>(MPAlloc(pool, 262144 - 100));  // 100 bytes left
  Bytes mid = static_cast<Bytes>(MPAlloc(pool, 200));
  EXPECT_FALSE(Inside(mid, first, 262144));
  // The new block is current with 261944 bytes left: they fit without a block.
  Bytes rest = static_cast<Bytes>(MPAlloc(pool, 261944));
  EXPECT_EQ(rest, mid + 200);
  EXPECT_EQ(PoolKiB(pool), 512u);
  // The old block's 100 bytes are abandoned.
  Bytes more = static_cast<Bytes>(MPAlloc(pool, 4));
  EXPECT_FALSE(Inside(more, first, 262144));
  EXPECT_EQ(PoolKiB(pool), 768u);
  MPDelete(pool);
}

TEST(PoolTest, PreAllocMakesRoomOnlyWhenNeeded) {
  void* pool = MPNew();
  Bytes a = static_cast<Bytes>(MPAlloc(pool, 262144 - 40));
  EXPECT_TRUE(MPPreAlloc(pool, 40));  // fits: no block taken
  EXPECT_EQ(PoolKiB(pool), 256u);
  EXPECT_EQ(static_cast<Bytes>(MPAlloc(pool, 40)), a + 262144 - 40);
  EXPECT_TRUE(MPPreAlloc(pool, 262144));  // a fresh block, all of it free
  EXPECT_EQ(PoolKiB(pool), 512u);
  Bytes whole = static_cast<Bytes>(MPAlloc(pool, 262144));
  EXPECT_FALSE(Inside(whole, a, 262144));
  EXPECT_EQ(PoolKiB(pool), 512u);
  MPDelete(pool);
}

TEST(PoolTest, PagesNeverServeAllocations) {
  void* pool = MPNew();
  Bytes page = static_cast<Bytes>(MPAllocPage(pool));
  ASSERT_NE(page, nullptr);
  std::memset(page, 0, MP_BLOCK_SIZE);
  EXPECT_EQ(PoolKiB(pool), 256u);
  Bytes small = static_cast<Bytes>(MPAlloc(pool, 4));
  EXPECT_FALSE(Inside(small, page, MP_BLOCK_SIZE));
  // A page taken while a block is current stands behind it.
  Bytes page2 = static_cast<Bytes>(MPAllocPage(pool));
  Bytes next = static_cast<Bytes>(MPAlloc(pool, 4));
  EXPECT_EQ(next, small + 4);
  EXPECT_EQ(PoolKiB(pool), 768u);
  MPFreePage(pool, page2);
  EXPECT_EQ(PoolKiB(pool), 512u);
  EXPECT_EQ(static_cast<Bytes>(MPAlloc(pool, 4)), next + 4);
  MPDelete(pool);
}

TEST(PoolTest, FreeingTheHeadPageLeavesNoRoom) {
  void* pool = MPNew();
  Bytes first = static_cast<Bytes>(MPAllocPage(pool));   // heads the chain
  Bytes second = static_cast<Bytes>(MPAllocPage(pool));  // behind it
  MPFreePage(pool, first);
  EXPECT_EQ(PoolKiB(pool), 256u);
  Bytes small = static_cast<Bytes>(MPAlloc(pool, 4));
  EXPECT_FALSE(Inside(small, second, MP_BLOCK_SIZE));
  EXPECT_EQ(PoolKiB(pool), 512u);
  MPDelete(pool);

  void* lone = MPNew();
  MPFreePage(lone, MPAllocPage(lone));
  EXPECT_EQ(PoolKiB(lone), 0u);
  MPAlloc(lone, 4);
  EXPECT_EQ(PoolKiB(lone), 256u);
  MPDelete(lone);
}

TEST(PoolTest, FreeingAForeignPageStops) {
  void* pool = MPNew();
  void* other = MPNew();
  void* page = MPAllocPage(other);
  Bytes inside = static_cast<Bytes>(MPAllocPage(pool)) + 4;
  const std::string check = AssertLine("block!=nil && \"Block not found on MPFreePage!\"");
  EXPECT_DEATH((StdoutToStderr(), MPFreePage(pool, page)), check);
  EXPECT_DEATH((StdoutToStderr(), MPFreePage(pool, inside)), check);
  MPDelete(other);
  MPDelete(pool);
}

TEST(PoolTest, DeletedBlocksServeTheNextPool) {
  void* pool = MPNew();
  std::set<void*> blocks;
  for (int i = 0; i < 3; ++i) blocks.insert(MPAlloc(pool, 262144));
  EXPECT_EQ(PoolKiB(pool), 768u);
  MPDelete(pool);

  void* next = MPNew();
  std::set<void*> reused;
  for (int i = 0; i < 3; ++i) reused.insert(MPAlloc(next, 262144));
  EXPECT_EQ(reused, blocks);
  MPDelete(next);
}

TEST(PoolTest, StatsOutputsAreOptional) {
  uint32_t size = 77, second = 77, physical = 0;
  MPStats(nullptr, &size, &second, &physical);
  EXPECT_EQ(size, 77u);  // untouched for a null pool
  EXPECT_EQ(second, 0u);
  long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
  uint64_t expected = (static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) >> 20) * 1024;
  EXPECT_EQ(physical, expected);
  EXPECT_GT(physical, 0u);
  MPStats(nullptr, nullptr, nullptr, nullptr);
}

// The cap counts blocks taken from the heap; blocks already on the free list
// still serve. In a child so that the cap and the blocks taken stay there.
TEST(PoolTest, MemoryCapFailsSoftlyThenStops) {
  EXPECT_EXIT(
      {
        MPSetMaxMapped(1);  // 1 MiB: four blocks at most, fewer taken already
        void* pool = MPNew();
        int pages = 0;
        while (pages < 64 && MPAllocPage(pool) != nullptr) ++pages;
        if (pages == 64) std::_Exit(2);
        void* other = MPNew();
        if (MPPreAlloc(other, 4)) std::_Exit(3);
        MPSetMaxMapped(0);  // no cap again
        if (MPAllocPage(pool) == nullptr) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_DEATH(
      {
        StdoutToStderr();
        MPSetMaxMapped(1);
        void* pool = MPNew();
        for (int i = 0; i < 64 && MPAllocPage(pool) != nullptr; ++i) {
        }
        MPAlloc(pool, 16);
      },
      "Ran out of memory!");
  // A cap well above what is in use lets new blocks through.
  EXPECT_EXIT(
      {
        MPSetMaxMapped(400);
        void* pool = MPNew();
        for (int i = 0; i < 8; ++i)
          if (MPAllocPage(pool) == nullptr) std::_Exit(1);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Without the pool mutex (before MPInit or after MPFini) no block can be had.
TEST(PoolTest, NoBlocksWithoutThePoolMutex) {
  EXPECT_DEATH(
      {
        StdoutToStderr();
        void* pool = MPNew();
        MPFini();
        if (MPPreAlloc(pool, 4) || MPAllocPage(pool) != nullptr) std::_Exit(1);
        MPAlloc(pool, 4);
      },
      AssertLine("block!=nil && \"Ran out of memory!\""));
  EXPECT_EXIT(
      {
        void* pool = MPNew();
        MPAlloc(pool, 4);
        MPFini();
        MPDelete(pool);  // its block goes back to the heap
        MPInit();
        std::_Exit(MPAlloc(MPNew(), 4) != nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PoolTest, HeapMemoryOutsidePools) {
  void* p = MPmalloc(100);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 100);
  MPfree(p);
  MPfree(nullptr);
}

// --- Decompressor hooks ---

TEST(PoolHooksTest, NullPoolMeansLibraryHeap) {
  MPZlibHooks gz = MPgzset(nullptr);
  EXPECT_EQ(gz.alloc, nullptr);
  EXPECT_EQ(gz.free, nullptr);
  MPBzipHooks bz = MPbzset(nullptr);
  EXPECT_EQ(bz.alloc, nullptr);
  MPZlibHooks zip = MPZipHooks(nullptr);
  EXPECT_EQ(zip.alloc, nullptr);
}

// Requests of one size class: how many recycled slots it has (counting the
// classes it spills into) and a second size served by the same buffers.
struct ClassCase {
  uInt n;
  int slots;
  uInt same_class;
};

TEST(PoolHooksTest, ZlibClassesRecycleTheirSlots) {
  const ClassCase cases[] = {
      {1, 2, 15},         {15, 2, 0},        {16, 2, 16},       {17, 2, 100},
      {100, 2, 50},       {116, 2, 116},     {5824, 2, 7160},   {9520, 2, 5952},
      {7160, 2, 5824},    {5952, 2, 9520},
      {16384, 2, 16384},  {32768, 2, 32768}, {65536, 8, 65536},
  };
  for (const ClassCase& c : cases) {
    void* pool = MPNew();
    MPZlibHooks h = MPgzset(pool);
    ASSERT_NE(h.alloc, nullptr);
    std::vector<void*> slots;
    for (int i = 0; i < c.slots; ++i) slots.push_back(h.alloc(h.opaque, 1, c.n));
    EXPECT_EQ(std::set<void*>(slots.begin(), slots.end()).size(), slots.size()) << c.n;
    // Every slot in use: plain pool memory, which freeing does not recycle.
    void* plain = h.alloc(h.opaque, c.n, 1);
    EXPECT_EQ(std::count(slots.begin(), slots.end(), plain), 0) << c.n;
    h.free(h.opaque, plain);
    EXPECT_NE(h.alloc(h.opaque, 1, c.n), plain) << c.n;
    // A freed slot comes back for any size of its class.
    h.free(h.opaque, slots[0]);
    EXPECT_EQ(h.alloc(h.opaque, 1, c.same_class), slots[0]) << c.n;
    h.free(h.opaque, nullptr);
    MPDelete(pool);
  }
}

TEST(PoolHooksTest, ZlibOtherSizesArePlainPoolMemory) {
  void* pool = MPNew();
  MPZlibHooks h = MPgzset(pool);
  for (uInt n : {101u, 200u, 5000u, 65535u, 65537u}) {
    void* a = h.alloc(h.opaque, 1, n);
    ASSERT_NE(a, nullptr) << n;
    h.free(h.opaque, a);
    EXPECT_NE(h.alloc(h.opaque, 1, n), a) << n;
  }
  // More than a block: the library's out-of-memory path, not a stop.
  EXPECT_EQ(h.alloc(h.opaque, 2, 262144), nullptr);
  MPDelete(pool);
}

// Two compressing streams fill the eight 64 KiB slots; a third gets plain memory.
TEST(PoolHooksTest, ThirdCompressorGetsPlainPoolMemory) {
  void* pool = MPNew();
  MPZlibHooks h = MPgzset(pool);
  z_stream streams[3];
  for (z_stream& s : streams) {
    std::memset(&s, 0, sizeof s);
    s.zalloc = h.alloc;
    s.zfree = h.free;
    s.opaque = h.opaque;
    ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  }
  uint32_t with_three = PoolKiB(pool);
  for (z_stream& s : streams) deflateEnd(&s);
  // Closed streams give their slots back: two new ones take no pool memory.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(deflateInit2(&streams[i], 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  }
  EXPECT_EQ(PoolKiB(pool), with_three);
  for (int i = 0; i < 2; ++i) deflateEnd(&streams[i]);
  MPDelete(pool);
}

TEST(PoolHooksTest, ManyStreamsInTurnDoNotGrowThePool) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "GET /index.html HTTP/1.0 200 " + std::to_string(i) + "\n";
  void* pool = MPNew();
  uint32_t after_first = 0;
  // Forty rounds: one unrecycled inflate or deflate state a round would pass a block.
  for (int round = 0; round < 40; ++round) {
    MPZlibHooks h = MPgzset(pool);
    z_stream out{};
    out.zalloc = h.alloc;
    out.zfree = h.free;
    out.opaque = h.opaque;
    ASSERT_EQ(deflateInit2(&out, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<unsigned char> packed(text.size() + 1024);
    out.next_in = reinterpret_cast<Bytef*>(text.data());
    out.avail_in = static_cast<uInt>(text.size());
    out.next_out = packed.data();
    out.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&out, Z_FINISH), Z_STREAM_END);
    packed.resize(out.total_out);
    deflateEnd(&out);

    z_stream in{};
    in.zalloc = h.alloc;
    in.zfree = h.free;
    in.opaque = h.opaque;
    ASSERT_EQ(inflateInit2(&in, 31), Z_OK);
    std::string back(text.size(), '\0');
    in.next_in = packed.data();
    in.avail_in = static_cast<uInt>(packed.size());
    in.next_out = reinterpret_cast<Bytef*>(back.data());
    in.avail_out = static_cast<uInt>(back.size());
    ASSERT_EQ(inflate(&in, Z_FINISH), Z_STREAM_END);
    inflateEnd(&in);
    ASSERT_EQ(back, text);
    if (round == 0) after_first = PoolKiB(pool);
  }
  EXPECT_EQ(PoolKiB(pool), after_first);
  MPDelete(pool);
}

TEST(PoolHooksTest, BzipDecoderStatesRecycleOthersUseTheHeap) {
  void* pool = MPNew();
  MPBzipHooks h = MPbzset(pool);
  ASSERT_NE(h.alloc, nullptr);
  // The decoder state of this build of the library, as it asks for it.
  const int state = sizeof(void*) == 8 ? 64144 : 64116;
  std::vector<void*> slots;
  for (int i = 0; i < 4; ++i) slots.push_back(h.alloc(h.opaque, state, 1));
  EXPECT_EQ(std::set<void*>(slots.begin(), slots.end()).size(), 4u);
  uint32_t kib = PoolKiB(pool);
  void* heap = h.alloc(h.opaque, state, 1);  // all four in use: the heap
  std::memset(heap, 0, state);
  EXPECT_EQ(PoolKiB(pool), kib);
  h.free(h.opaque, heap);  // released to the heap (the sanitizer build checks it)
  h.free(h.opaque, slots[2]);
  EXPECT_EQ(h.alloc(h.opaque, 1, state), slots[2]);
  void* other = h.alloc(h.opaque, 10, 100);
  std::memset(other, 0, 1000);
  h.free(h.opaque, other);
  h.free(h.opaque, nullptr);

  // A real stream through the hooks.
  char text[5000];
  for (size_t i = 0; i < sizeof text; ++i) text[i] = static_cast<char>('a' + i % 7);
  char packed[6000];
  unsigned int packed_length = sizeof packed;
  ASSERT_EQ(BZ2_bzBuffToBuffCompress(packed, &packed_length, text, sizeof text, 9, 0, 0), BZ_OK);
  for (void* s : slots) h.free(h.opaque, s);
  for (int round = 0; round < 3; ++round) {
    bz_stream in{};
    in.bzalloc = h.alloc;
    in.bzfree = h.free;
    in.opaque = h.opaque;
    ASSERT_EQ(BZ2_bzDecompressInit(&in, 0, 0), BZ_OK);
    char back[sizeof text];
    in.next_in = packed;
    in.avail_in = packed_length;
    in.next_out = back;
    in.avail_out = sizeof back;
    EXPECT_EQ(BZ2_bzDecompress(&in), BZ_STREAM_END);
    BZ2_bzDecompressEnd(&in);
    EXPECT_EQ(std::memcmp(back, text, sizeof text), 0);
  }
  EXPECT_EQ(PoolKiB(pool), kib);
  MPDelete(pool);
}

TEST(PoolHooksTest, ZipClassesAndTheirTwins) {
  const ClassCase cases[] = {
      {1, 1, 16},        {16, 1, 8},        {24, 1, 24},       {28, 1, 28},
      {64, 1, 64},       {76, 1, 76},       {100, 1, 100},     {144, 1, 144},
      {192, 1, 192},     {512, 2, 2048},    {2048, 2, 1000},   {7080, 1, 7080},
      {11520, 1, 11520}, {16384, 1, 16384}, {32768, 1, 32768}, {65536, 2, 65536},
  };
  for (const ClassCase& c : cases) {
    void* pool = MPNew();
    MPZlibHooks h = MPZipHooks(pool);
    std::vector<void*> slots;
    for (int i = 0; i < c.slots; ++i) slots.push_back(h.alloc(h.opaque, c.n, 1));
    EXPECT_EQ(std::set<void*>(slots.begin(), slots.end()).size(), slots.size()) << c.n;
    void* plain = h.alloc(h.opaque, c.n, 1);
    EXPECT_EQ(std::count(slots.begin(), slots.end(), plain), 0) << c.n;
    h.free(h.opaque, slots.back());
    EXPECT_EQ(h.alloc(h.opaque, 1, c.same_class), slots.back()) << c.n;
    MPDelete(pool);
  }
  void* pool = MPNew();
  MPZlibHooks h = MPZipHooks(pool);
  for (uInt n : {17u, 511u, 2049u, 4096u}) {
    void* a = h.alloc(h.opaque, 1, n);
    h.free(h.opaque, a);
    EXPECT_NE(h.alloc(h.opaque, 1, n), a) << n;
  }
  MPDelete(pool);
}

TEST(PoolHooksTest, ZipArchiveOnAnOpenFile) {
  char folder[] = "/tmp/qel_pool_zipXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string dir = folder;
  {
    FILE* f = std::fopen((dir + "/access.log").c_str(), "w");
    std::fputs("127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 2326\n", f);
    std::fclose(f);
  }
  std::string command = "cd " + dir + " && zip -q logs.zip access.log";
  ASSERT_EQ(std::system(command.c_str()), 0);

  FILE* file = std::fopen((dir + "/logs.zip").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  void* pool = MPNew();
  unzFile zip = MPZipOpen(pool, file);
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(unzGoToFirstFile(zip), UNZ_OK);
  char name[64];
  unz_file_info info{};
  ASSERT_EQ(unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
  EXPECT_STREQ(name, "access.log");
  ASSERT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
  char text[200] = {};
  int got = unzReadCurrentFile(zip, text, sizeof text - 1);
  EXPECT_GT(got, 0);
  EXPECT_EQ(std::strncmp(text, "127.0.0.1 - -", 13), 0);
  unzCloseCurrentFile(zip);
  unzClose(zip);
  // The archive leaves the file open for its owner.
  EXPECT_EQ(std::fseek(file, 0, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(file), 'P');
  std::fclose(file);

  // Not an archive: null.
  FILE* plain = std::fopen((dir + "/access.log").c_str(), "rb");
  EXPECT_EQ(MPZipOpen(pool, plain), nullptr);
  std::fclose(plain);
  EXPECT_EQ(MPZipOpen(nullptr, nullptr), nullptr);
  MPDelete(pool);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
