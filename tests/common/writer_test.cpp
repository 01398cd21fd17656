#include "common/writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ArrayWriter, KeepsWhatFitsAndTellsOverflow) {
  char array[8];
  std::memset(array, 'x', sizeof array);
  {
    ArrayWriter w(array, 8);
    long len = 10;
    EXPECT_TRUE(w("abcdefghij", &len));
    EXPECT_EQ(len, 10);  // the sink never lowers *len: dropped bytes count as delivered
    EXPECT_EQ(w.Size(), 7);
    EXPECT_EQ(w.Offered(), 10);
    EXPECT_TRUE(w.Overflowed());
  }
  EXPECT_STREQ(array, "abcdefg");
}

TEST(ArrayWriter, ExactFitIsNoOverflowAndPiecesAppend) {
  char array[7];
  {
    ArrayWriter w(array, 7);
    long a = 2, b = 4;
    w("ab", &a);
    w("cdef", &b);
    EXPECT_EQ(w.Size(), 6);
    EXPECT_FALSE(w.Overflowed());
    long c = 1;
    w("g", &c);
    EXPECT_TRUE(w.Overflowed());
    EXPECT_EQ(w.Size(), 6);
  }
  EXPECT_STREQ(array, "abcdef");
}

TEST(ArrayWriter, CapacityOneHoldsAnEmptyText) {
  char array[1] = {'x'};
  {
    ArrayWriter w(array, 1);
    long len = 3;
    EXPECT_TRUE(w("abc", &len));
    EXPECT_EQ(w.Size(), 0);
    EXPECT_TRUE(w.Overflowed());
  }
  EXPECT_EQ(array[0], '\0');
}

// Takes at most `step` bytes per call and remembers everything it took.
class Trickle : public Writer {
 public:
  explicit Trickle(long step, int stop_after = -1) : step_(step), stop_after_(stop_after) {}
  unsigned char operator()(char const* data, long* len) override {
    if (stop_after_ >= 0 && calls_ >= stop_after_) return 0;
    ++calls_;
    if (*len > step_) *len = step_;
    got.append(data, *len);
    return 1;
  }
  std::string got;
  int calls_ = 0;

 private:
  long step_;
  int stop_after_;
};

TEST(WriterPut, OffersTheRestAgainInOrder) {
  Trickle t(3);
  EXPECT_TRUE(WriterPut(t, "0123456789", 10));
  EXPECT_EQ(t.got, "0123456789");
  EXPECT_EQ(t.calls_, 4);  // 3 + 3 + 3 + 1
}

TEST(WriterPut, StopsWhenTheSinkSaysSo) {
  Trickle t(3, 2);
  EXPECT_FALSE(WriterPut(t, "0123456789", 10));
  EXPECT_EQ(t.got, "012345");
}

class TakesNothing : public Writer {
 public:
  unsigned char operator()(char const*, long* len) override {
    *len = 0;
    return 1;
  }
};

TEST(WriterPut, ASinkThatTakesNothingFailsInsteadOfSpinning) {
  TakesNothing t;
  EXPECT_FALSE(WriterPut(t, "abc", 3));
  EXPECT_TRUE(WriterPut(t, "abc", 0));
}

}  // namespace
