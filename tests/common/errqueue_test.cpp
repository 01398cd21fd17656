#include "common/errqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> Held() {
  std::vector<std::string> out;
  for (int i = 0; i < ErrCount(); i++) out.push_back(ErrGet(i));
  return out;
}

class ErrQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ErrReset(); }
  void TearDown() override { ErrReset(); }
};

TEST_F(ErrQueueTest, RingKeepsTheLastSix) {
  EXPECT_EQ(ErrCount(), 0);
  for (int i = 1; i <= 7; i++) std::sprintf(ErrStr(), "%d", i);
  EXPECT_EQ(ErrCount(), 6);
  EXPECT_EQ(Held(), (std::vector<std::string>{"2", "3", "4", "5", "6", "7"}));
  // Out-of-range indexes give an empty text rather than some slot.
  EXPECT_STREQ(ErrGet(6), "");
  EXPECT_STREQ(ErrGet(-1), "");
  ErrReset();
  EXPECT_EQ(ErrCount(), 0);
  std::sprintf(ErrStr(), "%s", "after reset");
  EXPECT_EQ(Held(), (std::vector<std::string>{"after reset"}));
}

TEST_F(ErrQueueTest, EmptySlotIsHandedOutAgainAndCountedOnce) {
  std::sprintf(ErrStr(), "first");
  ErrStr();  // its caller writes nothing
  ErrStr()[0] = 0;
  std::sprintf(ErrStr(), "404:second");
  EXPECT_EQ(Held(), (std::vector<std::string>{"first", "404:second"}));
}

TEST_F(ErrQueueTest, TextWrittenThroughASavedPointerIsKept) {
  char* slot = ErrStr();
  std::strcpy(slot, "200:saved");
  EXPECT_EQ(Held(), (std::vector<std::string>{"200:saved"}));
  // The next slot starts empty, so an unwritten one is not a copy of the last.
  char* next = ErrStr();
  EXPECT_EQ(next[0], 0);
  EXPECT_EQ(ErrCount(), 1);
}

TEST_F(ErrQueueTest, LongMessagesAreCutTo127) {
  const std::string long_text(300, 'x');
  ErrPrintf("404:%s", long_text.c_str());
  std::snprintf(ErrStr(), kErrSlotSize, "%s", long_text.c_str());
  ASSERT_EQ(ErrCount(), 2);
  EXPECT_EQ(std::string(ErrGet(0)), "404:" + std::string(123, 'x'));
  EXPECT_EQ(std::string(ErrGet(1)), std::string(127, 'x'));
  ErrPrintf("%s", "");  // an empty message adds nothing
  EXPECT_EQ(ErrCount(), 2);
}

TEST_F(ErrQueueTest, DrainTakesEverythingInOneStep) {
  for (int i = 1; i <= 8; i++) ErrPrintf("m%d", i);
  char out[kErrSlots][kErrSlotSize];
  ASSERT_EQ(ErrDrain(out), 6);
  EXPECT_STREQ(out[0], "m3");
  EXPECT_STREQ(out[5], "m8");
  EXPECT_EQ(ErrCount(), 0);
  EXPECT_EQ(ErrDrain(out), 0);
}

// A page handler reads its own request's messages; other threads' messages
// stay in the shared ring for the main loop.
TEST_F(ErrQueueTest, RequestQueueIsPrivateToItsThread) {
  ErrPrintf("main loop");
  std::atomic<bool> worker_ready{false}, other_done{false};
  std::vector<std::string> seen_by_worker;
  std::thread worker([&] {
    ErrQueue request;
    {
      ErrQueueScope scope(&request);
      ErrPrintf("404:Unknown page");
      worker_ready = true;
      while (!other_done) std::this_thread::yield();
      std::sprintf(ErrStr(), "200:notice");
      seen_by_worker = Held();
    }
    // Back on the shared ring after the request.
    ErrPrintf("worker after request");
  });
  std::thread other([&] {
    while (!worker_ready) std::this_thread::yield();
    ErrPrintf("dns: lookup failed");
    other_done = true;
  });
  worker.join();
  other.join();
  EXPECT_EQ(seen_by_worker, (std::vector<std::string>{"404:Unknown page", "200:notice"}));
  EXPECT_EQ(Held(), (std::vector<std::string>{"main loop", "dns: lookup failed", "worker after request"}));
}

TEST_F(ErrQueueTest, ScopeRestoresAndFlushesIntoTheRightQueue) {
  ErrQueue request;
  {
    ErrQueueScope scope(&request);
    char* slot = ErrStr();
    std::strcpy(slot, "late text");  // written after the statement, added at the scope's end
  }
  EXPECT_EQ(ErrCount(), 0);
  {
    ErrQueueScope scope(&request);
    EXPECT_EQ(Held(), (std::vector<std::string>{"late text"}));
  }
  EXPECT_EQ(ErrUseQueue(nullptr), nullptr);
}

// Many threads add to the shared ring while others read it: every message read
// is one whole message (never a mix of two writers), and the count never
// exceeds the ring.
TEST_F(ErrQueueTest, ConcurrentWritersNeverTearAMessage) {
  constexpr int kWriters = 6, kMessages = 3000;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  auto valid = [](const std::string& s) {
    // "w<k>:<n>:" followed by 100 copies of the letter of writer k.
    int k = -1, n = -1, used = 0;
    if (std::sscanf(s.c_str(), "w%d:%d:%n", &k, &n, &used) != 2 || k < 0 || k >= kWriters) return false;
    return s.substr(static_cast<size_t>(used)) == std::string(100, static_cast<char>('a' + k));
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < kWriters; k++) {
    threads.emplace_back([k] {
      const std::string body(100, static_cast<char>('a' + k));
      for (int n = 0; n < kMessages; n++) {
        if (n % 2) ErrPrintf("w%d:%d:%s", k, n, body.c_str());
        else std::snprintf(ErrStr(), kErrSlotSize, "w%d:%d:%s", k, n, body.c_str());
      }
    });
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; r++) {
    // Each reader makes at least one pass: on a busy machine the writers may
    // be done before a reader is first scheduled.
    readers.emplace_back([&] {
      do {
        const int count = ErrCount();
        if (count < 0 || count > kErrSlots) bad++;
        for (int i = 0; i < count; i++) {
          const std::string s = ErrGet(i);
          if (!s.empty() && !valid(s)) bad++;  // empty: the ring was reset meanwhile
        }
        reads++;
      } while (!stop);
    });
  }
  for (auto& t : threads) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  ASSERT_EQ(ErrCount(), kErrSlots);
  std::set<std::string> last;
  for (const std::string& s : Held()) {
    EXPECT_TRUE(valid(s)) << s;
    last.insert(s);
  }
  EXPECT_EQ(last.size(), static_cast<size_t>(kErrSlots));  // six distinct messages, none counted twice
}

}  // namespace
