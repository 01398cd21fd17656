// The GIF canvas: drawing primitives and their clipping, the flood fill, the
// font, and the encoder checked byte for byte and through outside decoders.
#include "common/gifpad.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/pool.h"
#include "tests/pool_environment.h"

namespace {

// A canvas over its own heap buffer, so tests may use any size.
struct Canvas {
  // The buffer is declared before the pad, so it exists, zeroed, when its address is passed on;
  // with the two members swapped, data() would be called on a vector not yet constructed. The
  // tests compare pixels directly, so the pad must draw into this buffer. The null last argument
  // means no pool is involved.
  Canvas(int h, int w) : pixels(static_cast<size_t>(h) * w), pad(h, w, pixels.data(), nullptr) {}
  std::vector<u8> pixels;
  GIFpad pad;
};

// Two bytes per pixel leave room for the worst case, since a GIF code has at most 12 bits and
// stands for at least one pixel; the extra 1024 cover the header and a full palette (13 + 768
// bytes). A failed encoding is recorded and gives an empty vector, so callers that index the
// result check its size first.
std::vector<u8> Encode(GIFpad& pad) {
  std::vector<u8> out(static_cast<size_t>(pad.height()) * pad.width() * 2 + 1024);
  int32_t n = pad.Encode(out.data(), static_cast<int32_t>(out.size()));
  EXPECT_GT(n, 0);
  out.resize(n > 0 ? n : 0);
  return out;
}

// Index 0 counts as background, so a shape drawn in colour 0 adds nothing here.
int CountSet(const GIFpad& pad) {
  int n = 0;
  for (int r = 0; r < pad.height(); ++r)
    for (int c = 0; c < pad.width(); ++c) n += pad.Get(r, c) != 0;
  return n;
}

TEST(GifEncode, NewOnePixelCanvasIsExactBytes) {
  Canvas c(1, 1);
  // The tail holds the image data: code size 2, a block of 2 bytes, the block terminator and the
  // trailer. The codes are 3 bits wide and packed from the low bit: clear (4), pixel 0, end (5).
  // That is 4 + (0 << 3) + (5 << 6) = 0x144, stored as 0x44 0x01.
  const std::vector<u8> want = {0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
                                0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01,
                                0x00, 0x3B};
  EXPECT_EQ(Encode(c.pad), want);
}

TEST(GifEncode, ColourTableFollowsHighestIndex) {
  struct Case {
    int index;
    u8 packed;
    int entries;
  };
  // With b bits per index the packed byte is 0x80 | (b - 1) << 4 | (b - 1). Index 5 needs 3 bits,
  // which gives 0x80 | 0x20 | 2 = 0xA2 and 8 entries; index 200 needs 8 bits and so the full 256.
  for (const Case& t : {Case{1, 0x80, 2}, Case{2, 0x91, 4}, Case{5, 0xA2, 8}, Case{127, 0xE6, 128},
                        Case{200, 0xF7, 256}, Case{255, 0xF7, 256}}) {
    Canvas c(3, 4);
    c.pad.SetColor(static_cast<u8>(t.index), 0x123456);
    c.pad.Rect(1, 1, 2, 2, static_cast<u8>(t.index));
    EXPECT_EQ(c.pad.max_color(), t.index);
    std::vector<u8> gif = Encode(c.pad);
    // The signature and screen descriptor take 13 bytes and each table entry 3. This has to stop
    // the test on a short file, because the lines below index up to the byte after the table.
    ASSERT_GT(gif.size(), 13u + 3 * t.entries);
    EXPECT_EQ(gif[10], t.packed) << t.index;
    // The image descriptor follows the table directly.
    EXPECT_EQ(gif[13 + 3 * t.entries], 0x2C) << t.index;
    const u8* entry = &gif[13 + 3 * t.index];
    EXPECT_EQ(entry[0], 0x12);
    EXPECT_EQ(entry[1], 0x34);
    EXPECT_EQ(entry[2], 0x56);
    // The default ramp: index 3 is 0x020202.
    if (t.entries > 4) {
      EXPECT_EQ(gif[13 + 9], 0x02);
    }
  }
}

TEST(GifEncode, TransparentIndexGivesGif89aWithControlBlock) {
  Canvas c(2, 2);
  c.pad.SetTransparent(0);
  std::vector<u8> gif = Encode(c.pad);
  // The two-entry table ends at 13 + 2 * 3 = 19. The control block takes the next 8 bytes, which
  // puts the image descriptor at 27.
  ASSERT_GT(gif.size(), 27u);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  const std::vector<u8> control(gif.begin() + 19, gif.begin() + 27);
  // The 0x01 flag says that a transparent index is present; the index itself is the second last
  // byte, here 0, followed by the terminator.
  EXPECT_EQ(control, (std::vector<u8>{0x21, 0xF9, 4, 0x01, 0, 0, 0, 0}));
  EXPECT_EQ(gif[27], 0x2C);
  // Setting -1 takes transparency back: the same canvas returns to the older signature, and the
  // descriptor moves up to 19, directly behind the table.
  c.pad.SetTransparent(-1);
  gif = Encode(c.pad);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF87a");
  EXPECT_EQ(gif[19], 0x2C);
}

TEST(GifEncodeDeath, BrokenPreconditionsStop) {
  Canvas c(1, 1);
  // Both ends of the range are tried, 256 just above the largest index and -2 just below the value
  // for no transparency. The pattern matches the start of the condition's text, so it serves for
  // both.
  EXPECT_DEATH(c.pad.SetTransparent(256), "color >= -1");
  EXPECT_DEATH(c.pad.SetTransparent(-2), "color >= -1");
  void* pool = MPNew();
  // A null buffer makes the canvas take its pixels from the pool, where they must fit one block:
  // 513 * 512 = 262656 is refused, while 512 * 512 = 262144 below is accepted. The death statement
  // runs in a child process, so the pool here stays usable.
  EXPECT_DEATH(GIFpad(513, 512, nullptr, pool), "height\\*width<=MP_BLOCK_SIZE");
  GIFpad fits(512, 512, nullptr, pool);
  EXPECT_EQ(fits.Get(511, 511), 0);
  MPDelete(pool);
}

TEST(GifEncode, RefusesToOverrunCapacity) {
  Canvas c(150, 402);
  // Noise compresses badly, which makes the output long, and the fixed seed gives the same picture
  // on each run.
  std::mt19937 rng(7);
  for (int r = 0; r < 150; ++r)
    for (int col = 0; col < 402; ++col) c.pad.Rect(r, col, r + 1, col + 1, rng() & 0xFF);
  const std::vector<u8> full = Encode(c.pad);
  ASSERT_FALSE(full.empty());
  const int32_t n = static_cast<int32_t>(full.size());
  // The capacities end the output at different places: 5 is inside the signature, 13 at the end of
  // the screen descriptor, 800 and 900 shortly after the 768-byte palette, and n - 1 lacks just
  // the trailer.
  for (int32_t cap : {0, 1, 5, 13, 800, 900, n / 2, n - 2, n - 1, n}) {
    // The 64 guard bytes behind the capacity keep the value 0xAA unless the encoder writes too
    // far. Output before the capacity is not checked, so a refused encoding may leave part of a
    // file there.
    std::vector<u8> out(static_cast<size_t>(cap) + 64, 0xAA);
    const int32_t got = c.pad.Encode(out.data(), cap);
    EXPECT_EQ(got, cap == n ? n : 0) << cap;
    for (size_t k = cap; k < out.size(); ++k) ASSERT_EQ(out[k], 0xAA) << "cap " << cap;
  }
}

// --- Primitives ---

TEST(GifDraw, RectanglesOrderCornersAndClipToEmpty) {
  Canvas a(20, 20), b(20, 20);
  a.pad.Rect(2, 3, 7, 9, 4);
  b.pad.Rect(7, 9, 2, 3, 4);
  EXPECT_EQ(a.pixels, b.pixels);
  // The far corner is exclusive: rows 2 to 6 and columns 3 to 8 are set, 5 * 6 = 30 pixels, and
  // row 7 and column 9 stay clear.
  EXPECT_EQ(CountSet(a.pad), 5 * 6);
  EXPECT_EQ(a.pad.Get(2, 3), 4);
  EXPECT_EQ(a.pad.Get(6, 8), 4);
  EXPECT_EQ(a.pad.Get(7, 8), 0);
  EXPECT_EQ(a.pad.Get(6, 9), 0);
  // Empty after clipping: nothing drawn, max_color unchanged.
  Canvas e(20, 20);
  e.pad.SetClip(5, 5, 10, 10);
  // The first four rectangles touch the clip's edges without entering it: one ending at row 5
  // stops at row 4, just above the clip. The fifth has no height and the last lies off the canvas.
  for (auto [r1, c1, r2, c2] : {std::array{0, 0, 5, 20}, std::array{10, 0, 20, 20},
                                std::array{0, 0, 20, 5}, std::array{0, 10, 20, 20},
                                std::array{6, 6, 6, 9}, std::array{-50, -50, -40, -40}}) {
    e.pad.Rect(r1, c1, r2, c2, 9);
  }
  EXPECT_EQ(CountSet(e.pad), 0);
  EXPECT_EQ(e.pad.max_color(), 0);
  EXPECT_EQ(e.pad.Get(-1, 0), 0);
  EXPECT_EQ(e.pad.Get(0, 20), 0);
}

TEST(GifDraw, LinesSetBothEndsAndOnePixelPerMajorStep) {
  Canvas c(40, 40);
  c.pad.Line(10, 10, 10, 20, 1);
  // Unlike a rectangle, a line includes both of its ends, so columns 10 to 20 make 11 pixels.
  EXPECT_EQ(CountSet(c.pad), 11);
  Canvas d(40, 40);
  d.pad.Line(0, 0, 3, 9, 1);
  EXPECT_EQ(CountSet(d.pad), 10);
  for (int col = 0; col <= 9; ++col) {
    int in_col = 0;
    for (int r = 0; r < 40; ++r) in_col += d.pad.Get(r, col) != 0;
    EXPECT_EQ(in_col, 1) << col;
  }
  EXPECT_EQ(d.pad.Get(0, 0), 1);
  EXPECT_EQ(d.pad.Get(3, 9), 1);
  // Direction does not matter; steep lines step along rows.
  struct Case {
    int r1, c1, r2, c2;
  };
  for (const Case& t : {Case{3, 9, 0, 0}, Case{0, 9, 3, 0}, Case{30, 2, 1, 11}, Case{5, 5, 35, 35},
                        Case{35, 5, 5, 34}}) {
    Canvas f(40, 40), g(40, 40);
    f.pad.Line(t.r1, t.c1, t.r2, t.c2, 1);
    g.pad.Line(t.r2, t.c2, t.r1, t.c1, 1);
    const int major = std::max(std::abs(t.r2 - t.r1), std::abs(t.c2 - t.c1));
    EXPECT_EQ(CountSet(f.pad), major + 1);
    EXPECT_EQ(f.pad.Get(t.r1, t.c1), 1);
    EXPECT_EQ(f.pad.Get(t.r2, t.c2), 1);
    // Every pixel lies within half a pixel of the ideal line.
    for (int r = 0; r < 40; ++r)
      for (int col = 0; col < 40; ++col) {
        if (!f.pad.Get(r, col)) continue;
        // The cross product divided by the longer side is the distance from the ideal line
        // measured along the shorter axis, not at right angles to the line. That is the error that
        // rounding to the nearest pixel keeps within 0.5; the 1e-9 allows for the division.
        const double num = std::abs(double(t.r2 - t.r1) * (col - t.c1) - double(t.c2 - t.c1) * (r - t.r1));
        EXPECT_LE(num / major, 0.5 + 1e-9) << r << "," << col;
      }
    if (std::abs(t.r2 - t.r1) != std::abs(t.c2 - t.c1)) continue;
    EXPECT_EQ(f.pixels, g.pixels);
  }
}

// The line by its steps alone: from the end with the smaller major coordinate,
// one pixel per step, as the canvas draws it without any clip.
std::vector<std::pair<int64_t, int64_t>> ReferenceLine(int64_t r1, int64_t c1, int64_t r2, int64_t c2) {
  // A tie goes to the columns, so an exact diagonal is stepped along its columns.
  const bool along_cols = std::abs(c2 - c1) >= std::abs(r2 - r1);
  int64_t a0 = along_cols ? c1 : r1, b0 = along_cols ? r1 : c1;
  int64_t a1 = along_cols ? c2 : r2, b1 = along_cols ? r2 : c2;
  // The loop below counts upward and would draw nothing if the ends stayed in falling order. The
  // swap also makes both directions of a line settle their ties the same way.
  if (a0 > a1) {
    std::swap(a0, a1);
    std::swap(b0, b1);
  }
  const int64_t major = a1 - a0, minor = std::abs(b1 - b0), step = b1 > b0 ? 1 : -1;
  std::vector<std::pair<int64_t, int64_t>> out;
  // The sign of e tells whether the next pixel moves along the minor axis. From (0,0) to (3,9)
  // major is 9 and minor 3, so e starts at -3 and runs 3, -9, -3, 3: the row rises after columns
  // 1, 4 and 7, and the line ends on row 3 at column 9.
  int64_t e = 2 * minor - major, b = b0;
  for (int64_t a = a0; a <= a1; ++a) {
    // The pair is (row, column) whichever axis is stepped. It is stored before e is used, so the
    // first end is drawn unmoved.
    out.push_back(along_cols ? std::make_pair(b, a) : std::make_pair(a, b));
    if (e >= 0) {
      b += step;
      e += 2 * (minor - major);
    } else {
      e += 2 * minor;
    }
  }
  return out;
}

TEST(GifDraw, LinesFromFarOutsideMatchTheirSteps) {
  struct Case {
    int r1, c1, r2, c2;
  };
  // A clipped line has to enter the canvas with the error term it would have had after the steps
  // left out. Starting afresh from a rounded entry point would shift the places where it changes
  // row or column, which the comparison below shows.
  for (const Case& t : {Case{-90000, -40000, 60, 50}, Case{70, 90, -123457, -99999},
                        Case{-5000, 50, 5000, 53}, Case{45, -77777, 47, 77777},
                        Case{-60000, 70000, 60000, -50000}, Case{99, -3, -3, 99}}) {
    Canvas c(100, 100);
    c.pad.Line(t.r1, t.c1, t.r2, t.c2, 1);
    Canvas want(100, 100);
    for (auto [r, col] : ReferenceLine(t.r1, t.c1, t.r2, t.c2)) {
      // The reference walks the whole line and drops the points outside. It writes to the buffer
      // itself, so the expected picture does not depend on the pad's own clipping.
      if (r >= 0 && r < 100 && col >= 0 && col < 100) want.pixels[r * 100 + col] = 1;
    }
    EXPECT_EQ(c.pixels, want.pixels) << t.r1 << "," << t.c1 << " to " << t.r2 << "," << t.c2;
  }
  // Ends at the far limits of int: one pixel per column across the canvas.
  Canvas c(100, 100);
  // The columns span 4200000000, more than an int can hold, so the differences need a wider type.
  // ReferenceLine would have to store that many points, so this case is checked by counting: the
  // slope is 4.0 / 4.2, below 1, and the line stays on the canvas from column 0 to 99.
  c.pad.Line(-2000000000, -2100000000, 2000000000, 2100000000, 1);
  for (int col = 0; col < 100; ++col) {
    int in_col = 0;
    for (int r = 0; r < 100; ++r) in_col += c.pad.Get(r, col) != 0;
    EXPECT_EQ(in_col, 1) << col;
  }
}

TEST(GifDraw, CirclesAndDisks) {
  for (int radius : {1, 2, 3, 7, 20, 33}) {
    Canvas c(80, 80), d(80, 80);
    c.pad.Circle(40, 40, radius, 2);
    d.pad.Disk(40, 40, radius, 3);
    for (int r = 0; r < 80; ++r) {
      int first = -1, last = -1, count = 0;
      for (int col = 0; col < 80; ++col) {
        // The centre (40, 40) lies on the canvas's diagonal, so the mirror of row r is 80 - r and
        // swapping row and column is a reflection too. The largest radius, 33, keeps these
        // mirrored positions on the canvas.
        const double dist = std::hypot(r - 40, col - 40);
        if (c.pad.Get(r, col)) {
          EXPECT_NEAR(dist, radius, 1.0) << radius << ": " << r << "," << col;
          // Eight-fold symmetry.
          EXPECT_EQ(c.pad.Get(80 - r, col), 2);
          EXPECT_EQ(c.pad.Get(col, r), 2);
          EXPECT_EQ(d.pad.Get(r, col), 3) << "disk covers its outline";
        }
        if (d.pad.Get(r, col)) {
          if (first < 0) first = col;
          last = col;
          ++count;
          // A disk pixel may lie up to half a pixel outside the radius, and pixels nearer than
          // radius - 1 must be set. The band between is left to the rounding of the outline, which
          // the disk has to cover.
          EXPECT_LE(dist, radius + 0.5) << radius << ": " << r << "," << col;
        } else if (dist < radius - 1) {
          ADD_FAILURE() << "hole in disk " << radius << " at " << r << "," << col;
        }
      }
      if (count) {
        EXPECT_EQ(count, last - first + 1) << "one span per row";
      }
    }
  }
  // Radius 0 draws the centre alone and a negative radius draws nothing, so four calls leave two
  // pixels.
  Canvas z(5, 5);
  z.pad.Circle(2, 2, 0, 1);
  z.pad.Disk(1, 1, 0, 1);
  z.pad.Circle(2, 2, -1, 1);
  z.pad.Disk(2, 2, -3, 1);
  EXPECT_EQ(CountSet(z.pad), 2);
  EXPECT_EQ(z.pad.Get(2, 2), 1);
  EXPECT_EQ(z.pad.Get(1, 1), 1);
}

TEST(GifDraw, FramesDrawTheirBorderInside) {
  Canvas c(20, 20);
  // A border of 2 takes rows 2, 3, 10 and 11 and columns 3, 4, 13 and 14, which leaves a hole of
  // rows 4 to 9 and columns 5 to 12.
  c.pad.Frame(2, 3, 12, 15, 2, 1);
  for (int r = 0; r < 20; ++r)
    for (int col = 0; col < 20; ++col) {
      const bool inside = r >= 2 && r < 12 && col >= 3 && col < 15;
      const bool hole = r >= 4 && r < 10 && col >= 5 && col < 13;
      EXPECT_EQ(c.pad.Get(r, col), inside && !hole ? 1 : 0) << r << "," << col;
    }
}

TEST(GifDraw, FontGlyphs) {
  Canvas c(11, 5);
  c.pad.DrawChar(0, 0, 'A', 1);
  const char* want_a[11] = {".....", ".....", ".###.", "#...#", "#...#", "#####",
                            "#...#", "#...#", "#...#", ".....", "....."};
  for (int r = 0; r < 11; ++r)
    for (int col = 0; col < 5; ++col)
      EXPECT_EQ(c.pad.Get(r, col) != 0, want_a[r][col] == '#') << r << "," << col;
  // The bar uses all 11 rows; every glyph draws something and all differ.
  Canvas bar(11, 5);
  bar.pad.DrawChar(0, 0, '|', 1);
  for (int r = 0; r < 11; ++r) EXPECT_NE(bar.pad.Get(r, 2), 0) << r;
  // Whole pixel buffers are the keys, so two characters with the same shape would fall together
  // and the size would drop below 126 - 33 + 1 = 94.
  std::set<std::vector<u8>> shapes;
  for (int ch = 33; ch <= 126; ++ch) {
    Canvas g(11, 5);
    g.pad.DrawChar(0, 0, static_cast<char>(ch), 1);
    EXPECT_GT(CountSet(g.pad), 0) << char(ch);
    shapes.insert(g.pixels);
    // Digits and capitals keep to rows 2 to 8.
    if (std::isupper(ch) || std::isdigit(ch)) {
      for (int r : {0, 1, 9, 10})
        for (int col = 0; col < 5; ++col) EXPECT_EQ(g.pad.Get(r, col), 0) << char(ch);
    }
  }
  EXPECT_EQ(shapes.size(), 94u);
  // Descenders reach below the base line.
  for (char ch : std::string("gjpqy")) {
    Canvas g(11, 5);
    g.pad.DrawChar(0, 0, ch, 1);
    int below = 0;
    for (int r : {9, 10})
      for (int col = 0; col < 5; ++col) below += g.pad.Get(r, col) != 0;
    EXPECT_GT(below, 0) << ch;
  }
  // Clear bits leave the canvas; the space and bytes past 126 draw nothing.
  Canvas s(11, 30);
  s.pad.Rect(0, 0, 11, 30, 7);
  // Characters advance by 6 columns, 5 for the glyph and 1 for the gap, so the B after the space
  // starts at 2 * 6 = 12, as in the reference.
  s.pad.String(0, 0, "A B", 1);
  // Column 24 is past the text, so a stray glyph there would show. Where char is signed this byte
  // is negative, which a font lookup must not use as an index.
  s.pad.DrawChar(0, 24, static_cast<char>(0xC4), 1);
  s.pad.DrawChar(0, 24, 127, 1);
  Canvas ref(11, 30);
  ref.pad.Rect(0, 0, 11, 30, 7);
  ref.pad.DrawChar(0, 0, 'A', 1);
  ref.pad.DrawChar(0, 12, 'B', 1);
  EXPECT_EQ(s.pixels, ref.pixels);
  EXPECT_EQ(s.pad.Get(0, 0), 7);
}

TEST(GifDraw, BitmapsAndImages) {
  Canvas c(4, 20);
  const u8 bits[] = {0x81, 0x40, 0xFF, 0x01};  // two rows of two bytes
  c.pad.DrawBits(1, 2, bits, 2, 2, 5);
  // The highest bit is the leftmost pixel. In the first row 0x81 sets columns 2 and 2 + 7 = 9, and
  // 0x40 in the second byte sets 2 + 8 + 1 = 11; the last 0x01 sets 2 + 15 = 17.
  std::vector<std::pair<int, int>> want = {{1, 2}, {1, 9}, {1, 11}};
  for (int k = 0; k < 8; ++k) want.push_back({2, 2 + k});
  want.push_back({2, 17});
  EXPECT_EQ(CountSet(c.pad), static_cast<int>(want.size()));
  for (auto [r, col] : want) EXPECT_EQ(c.pad.Get(r, col), 5) << r << "," << col;

  Canvas p(4, 4);
  p.pad.Rect(0, 0, 4, 4, 1);
  const u8 image[] = {0, 9, 3, 9, 200, 9};  // 2 rows of 3, 9 transparent
  // Index 0 is drawn like other colours and overwrites the 1 beneath it; just the pixels equal to
  // the last argument leave the canvas as it was.
  p.pad.DrawPix(1, 1, image, 2, 3, 9);
  EXPECT_EQ(p.pad.Get(1, 1), 0);
  EXPECT_EQ(p.pad.Get(1, 2), 1);
  EXPECT_EQ(p.pad.Get(1, 3), 3);
  EXPECT_EQ(p.pad.Get(2, 1), 1);
  EXPECT_EQ(p.pad.Get(2, 2), 200);
  EXPECT_EQ(p.pad.max_color(), 200);
}

// Draws every clippable primitive around (r0, c0); used on canvases that see
// different windows of the same picture.
void DrawScene(GIFpad& pad, int r0, int c0) {
  // The shapes reach past a 200 by 200 square at (r0, c0) on its four sides, so a canvas or clip
  // of that square cuts through them. Their order matters, because later shapes cover earlier
  // ones.
  pad.Rect(r0 - 30, c0 - 30, r0 + 30, c0 + 230, 2);
  pad.Line(r0 - 50, c0 - 40, r0 + 250, c0 + 240, 3);
  pad.Line(r0 + 250, c0 - 40, r0 - 50, c0 + 240, 4);
  pad.Line(r0 - 80, c0 + 100, r0 + 280, c0 + 107, 5);
  pad.Line(r0 + 100, c0 - 90, r0 + 103, c0 + 290, 6);
  pad.Line(r0 + 150, c0 - 10, r0 + 150, c0 + 210, 7);
  pad.Frame(r0 - 5, c0 - 5, r0 + 205, c0 + 205, 3, 8);
  pad.Circle(r0 + 100, c0 + 100, 110, 9);
  pad.Disk(r0, c0 + 200, 40, 10);
  pad.Disk(r0 + 200, c0, 25, 11);
  pad.Circle(r0 + 200, c0 + 200, 12, 12);
  pad.String(r0 - 5, c0 - 20, "Clipped! {text} |at| ~edges~", 13);
  pad.String(r0 + 195, c0 + 180, "Qy|", 14);
  const u8 bits[] = {0xF0, 0x0F, 0xAA, 0x55, 0xFF, 0x81};
  pad.DrawBits(r0 - 1, c0 + 195, bits, 3, 2, 15);
  u8 image[12 * 12];
  // Each seventh pixel has the transparent value, so clipping has to keep the image's columns and
  // its gaps aligned; the others use indices 16 to 20.
  for (int k = 0; k < 144; ++k) image[k] = static_cast<u8>(k % 7 == 0 ? 0xEE : 16 + k % 5);
  pad.DrawPix(r0 + 195, c0 - 6, image, 12, 12, 0xEE);
}

TEST(GifDraw, ClipsOnAllFourSidesOfCanvasAndClipRectangle) {
  // The whole picture, a canvas that sees only its middle, and a clip of the same part.
  Canvas whole(400, 400), window(200, 200), clipped(400, 400);
  // The origin (100, 100) here and (0, 0) on the small canvas make pixel (r, col) of the whole
  // picture match (r - 100, col - 100) of the window.
  DrawScene(whole.pad, 100, 100);
  DrawScene(window.pad, 0, 0);
  clipped.pad.SetClip(100, 100, 300, 300);
  DrawScene(clipped.pad, 100, 100);
  int differences = 0, painted = 0;
  for (int r = 0; r < 400; ++r)
    for (int col = 0; col < 400; ++col) {
      const bool in = r >= 100 && r < 300 && col >= 100 && col < 300;
      // Outside the clip the expected value is 0, so paint that leaks past the clip counts as a
      // difference as well.
      const u8 want = in ? whole.pad.Get(r, col) : 0;
      differences += clipped.pad.Get(r, col) != want;
      if (in) differences += window.pad.Get(r - 100, col - 100) != want;
      painted += want != 0;
    }
  EXPECT_EQ(differences, 0);
  // Without this floor, three blank canvases would agree and the test would pass.
  EXPECT_GT(painted, 5000);
  // Everything along the four edges of the window was drawn by some primitive.
  for (int k = 0; k < 200; k += 37) {
    // The four values are combined, so a position k needs paint on at least one of the edges.
    EXPECT_NE(window.pad.Get(0, k) | window.pad.Get(199, k) | window.pad.Get(k, 0) |
                  window.pad.Get(k, 199),
              0);
  }
}

TEST(GifDraw, ClipEdgesArePulledIntoTheCanvas) {
  Canvas c(10, 10);
  c.pad.SetClip(-5, -5, 50, 50);
  c.pad.Rect(-100, -100, 100, 100, 1);
  EXPECT_EQ(CountSet(c.pad), 100);
  Canvas d(10, 10);
  // A clip with its corners in the wrong order is empty. If it were reordered as a rectangle's
  // corners are, it would cover the canvas and 100 pixels would be set.
  d.pad.SetClip(20, 20, -1, -1);
  d.pad.Rect(0, 0, 10, 10, 1);
  EXPECT_EQ(CountSet(d.pad), 0);
}

// --- Flood fill ---

// Reference: breadth-first 4-connected fill.
void ReferenceFill(std::vector<u8>& px, int h, int w, int row, int col, u8 color) {
  const u8 old = px[row * w + col];
  // Without this return, recoloured cells would still match the old colour and be queued again
  // without end.
  if (old == color) return;
  std::vector<std::pair<int, int>> queue{{row, col}};
  // A cell is coloured when it enters the queue, not when it leaves, so none is queued twice.
  px[row * w + col] = color;
  for (size_t i = 0; i < queue.size(); ++i) {
    // The pair is copied because push_back below may move the queue's storage, which would leave a
    // reference dangling.
    auto [r, c] = queue[i];
    const int nr[4] = {r - 1, r + 1, r, r}, nc[4] = {c, c, c - 1, c + 1};
    for (int k = 0; k < 4; ++k) {
      if (nr[k] < 0 || nr[k] >= h || nc[k] < 0 || nc[k] >= w || px[nr[k] * w + nc[k]] != old)
        continue;
      px[nr[k] * w + nc[k]] = color;
      queue.push_back({nr[k], nc[k]});
    }
  }
}

TEST(GifFlood, StopsAtFramesAndDiagonalGaps) {
  Canvas c(20, 20);
  c.pad.Frame(2, 2, 12, 12, 1, 1);
  // A diagonal step of the border: 4-connected filling must not pass it.
  c.pad.Rect(12, 12, 13, 13, 1);
  std::vector<u8> before = c.pixels;
  c.pad.FloodFill(5, 5, 1);  // the fill colour: the frame's inside is 0, so it fills
  int inside = 0;
  for (int r = 3; r < 11; ++r)
    for (int col = 3; col < 11; ++col) inside += c.pad.Get(r, col) == 1;
  EXPECT_EQ(inside, 64);
  EXPECT_EQ(c.pad.Get(0, 0), 0);
  EXPECT_EQ(c.pad.Get(13, 13), 0);

  Canvas diag(6, 6);
  // The pixels with row + column = 5 form a wall whose parts touch just at their corners. The fill
  // takes the 5 + 4 + 3 + 2 + 1 = 15 cells above it and must not reach the far side.
  for (int k = 0; k < 6; ++k) diag.pad.Rect(k, 5 - k, k + 1, 6 - k, 1);
  diag.pad.FloodFill(0, 0, 2);
  EXPECT_EQ(CountSet(diag.pad), 6 + 15);
  EXPECT_EQ(diag.pad.Get(5, 5), 0);
  EXPECT_EQ(diag.pad.Get(1, 5), 0);

  // Already the fill colour, or outside: nothing changes.
  Canvas same(8, 8);
  same.pad.Rect(0, 0, 8, 8, 3);
  same.pad.Rect(2, 2, 4, 4, 4);
  before = same.pixels;
  same.pad.FloodFill(0, 0, 3);
  same.pad.FloodFill(-1, 0, 5);
  same.pad.FloodFill(0, 8, 5);
  same.pad.FloodFill(8, 0, 5);
  EXPECT_EQ(same.pixels, before);
}

TEST(GifFlood, MatchesReferenceOnMazesAndNoise) {
  // A serpentine corridor one pixel wide: the deepest region a fill meets.
  const int h = 301, w = 601;
  Canvas maze(h, w);
  maze.pad.Rect(0, 0, h, w, 1);
  // Odd rows are corridors, and the walls between them open at alternate ends: after row 1 at
  // column 599, after row 3 at column 1. The single path has 150 * 599 + 149 = 89999 pixels, so a
  // fill that recursed once per pixel would go that deep.
  for (int r = 1; r < h - 1; r += 2) {
    maze.pad.Rect(r, 1, r + 1, w - 1, 0);
    const int gap = (r / 2) % 2 == 0 ? w - 2 : 1;
    if (r + 2 < h - 1) maze.pad.Rect(r + 1, gap, r + 2, gap + 1, 0);
  }
  std::vector<u8> want = maze.pixels;
  ReferenceFill(want, h, w, 1, 1, 7);
  maze.pad.FloodFill(1, 1, 7);
  EXPECT_EQ(maze.pixels, want);

  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    Canvas n(60, 90);
    for (int r = 0; r < 60; ++r)
      for (int col = 0; col < 90; ++col) n.pad.Rect(r, col, r + 1, col + 1, rng() % 100 < 40);
    // The start may land on either colour, so regions of 0 and of 1 are both filled; 2 does not
    // occur in the noise.
    const int sr = rng() % 60, sc = rng() % 90;
    std::vector<u8> ref = n.pixels;
    ReferenceFill(ref, 60, 90, sr, sc, 2);
    n.pad.FloodFill(sr, sc, 2);
    ASSERT_EQ(n.pixels, ref) << round;
  }
}

// --- Outside decoders ---

class GifDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char dir_template[] = "/tmp/gifpad_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A file that cannot be opened reads as empty, so a decoder that left out an output file shows
  // up as a pixel mismatch.
  static std::vector<u8> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
  }

  // Writes each canvas as <name><k>.gif, decodes them all with Pillow and with
  // the strict decoder, and compares both with the canvas's pixels and palette.
  // Returns the clear codes the strict decoder met in each, -1 on a failure.
  std::vector<int> CheckDecodes(const std::vector<GIFpad*>& pads, const std::string& name) {
    // The canvases share one command, so the interpreter starts once per call even for a long
    // list.
    std::string cmd = "/usr/bin/python3 '" QEL_TEST_DIR "/common/gifpad_decode.py'";
    std::vector<std::string> paths;
    for (size_t k = 0; k < pads.size(); ++k) {
      const std::vector<u8> gif = Encode(*pads[k]);
      paths.push_back(dir_ + "/" + name + std::to_string(k) + ".gif");
      // The stream is closed at the end of each round, so the files are complete before the
      // command runs.
      std::ofstream out(paths.back(), std::ios::binary);
      out.write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
      cmd += " '" + paths.back() + "'";
    }
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    std::string output;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) output += buf;
    // pclose waits for the decoder to end, so its output files can be read afterwards. On a
    // failure they are not looked at, and the counts stay at -1.
    const int status = p ? pclose(p) : -1;
    EXPECT_EQ(status, 0) << output;
    std::vector<int> clears(pads.size(), -1);
    if (status != 0) return clears;
    for (size_t k = 0; k < pads.size(); ++k) {
      const GIFpad& pad = *pads[k];
      const std::string& path = paths[k];
      std::vector<u8> own;
      for (int r = 0; r < pad.height(); ++r)
        for (int c = 0; c < pad.width(); ++c) own.push_back(pad.Get(r, c));
      EXPECT_TRUE(ReadFile(path + ".pil") == own) << path << ": Pillow pixels differ";
      EXPECT_TRUE(ReadFile(path + ".strict") == own) << path << ": strict pixels differ";
      const std::vector<u8> pal = ReadFile(path + ".pal");
      // b becomes the number of bits that hold the highest index, from 1 to 8: a highest index of
      // 5 gives 3 bits and 8 entries to compare.
      int b = 1;
      while (b < 8 && pad.max_color() >= (1 << b)) ++b;
      EXPECT_GE(pal.size(), 3u << b);
      // The size check above does not stop the test, so the second condition keeps the loop inside
      // a palette that came out too short.
      for (int e = 0; e < (1 << b) && 3u * e + 2 < pal.size(); ++e) {
        const uint32_t rgb = uint32_t{pal[3 * e]} << 16 | pal[3 * e + 1] << 8 | pal[3 * e + 2];
        EXPECT_EQ(rgb, pad.color(static_cast<u8>(e))) << path << " entry " << e;
      }
      const size_t at = output.find(path + ": clears=");
      // The 9 is the length of ": clears=", so atoi starts at the digits.
      if (at != std::string::npos) clears[k] = std::atoi(output.c_str() + at + path.size() + 9);
    }
    return clears;
  }
  int CheckDecodes(GIFpad& pad, const std::string& name) { return CheckDecodes({&pad}, name)[0]; }

  std::string dir_;
};

TEST_F(GifDecodeTest, EveryPrimitiveOnAGraphSizedCanvas) {
  Canvas c(150, 402);
  c.pad.SetColor(2, 0xFF0000);
  c.pad.SetColor(3, 0x00FF00);
  c.pad.SetColor(4, 0x0000FF);
  c.pad.Rect(10, 10, 140, 392, 6);
  c.pad.Frame(0, 0, 150, 402, 2, 1);
  for (int k = 0; k < 12; ++k) c.pad.Line(140, 20 + 30 * k, 20 + (k * 37) % 110, 40 + 30 * k, 2 + k % 3);
  c.pad.Line(75, 0, 75, 401, 5);
  c.pad.Line(0, 201, 149, 201, 5);
  c.pad.Circle(75, 100, 40, 3);
  c.pad.Disk(75, 300, 30, 4);
  c.pad.Circle(75, 300, 30, 1);
  c.pad.Frame(30, 150, 60, 190, 1, 1);
  c.pad.FloodFill(40, 160, 7);
  c.pad.String(120, 14, "Hits per day: 1,234 (max) ~ {ok} | \"quoted\" [x] <y> @#$%^&*_+=?", 1);
  c.pad.String(3, 380, "clipped", 1);
  const u8 bits[] = {0x3C, 0x42, 0x81, 0x81, 0x42, 0x3C};
  c.pad.DrawBits(100, 380, bits, 6, 1, 2);
  // The count may be 0 for a picture this regular; the check is that decoding worked, since a
  // failure gives -1.
  EXPECT_GE(CheckDecodes(c.pad, "graph"), 0);

  Canvas small(7, 9);  // a one-bit image with the smallest code size
  small.pad.Line(0, 0, 6, 8, 1);
  EXPECT_GE(CheckDecodes(small.pad, "small"), 0);

  Canvas t(20, 30);
  t.pad.SetTransparent(0);
  t.pad.Disk(10, 15, 8, 3);
  EXPECT_GE(CheckDecodes(t.pad, "transparent"), 0);
}

TEST_F(GifDecodeTest, FullDictionaryStartsOverWithClear) {
  std::mt19937 rng(11);
  struct Case {
    int height, width, colors;
  };
  for (const Case& t : {Case{150, 402, 2}, Case{150, 402, 16}, Case{150, 402, 256},
                        Case{204, 204, 5}, Case{600, 700, 256}}) {
    Canvas c(t.height, t.width);
    for (int r = 0; r < t.height; ++r)
      for (int col = 0; col < t.width; ++col) {
        // Noise with runs, so that both short and long strings enter the dictionary.
        const u8 v = static_cast<u8>((rng() % 4 == 0 ? rng() : (r / 3 + col / 5)) % t.colors);
        c.pad.Rect(r, col, r + 1, col + 1, v);
      }
    // The noise need not contain the highest index, and this pixel makes sure of it, so the table
    // gets the size the case is meant for.
    c.pad.Rect(0, 0, 1, 1, static_cast<u8>(t.colors - 1));
    const std::string name = "noise" + std::to_string(t.colors) + "_" + std::to_string(t.height);
    EXPECT_GT(CheckDecodes(c.pad, name), 0) << name << " never filled the dictionary";
  }
}

TEST_F(GifDecodeTest, EveryImageLengthEndsAtTheRightCodeWidth) {
  // The end code follows the decoder's width growth after the last string;
  // lengths from 1 up pass every width change of small code sizes.
  std::vector<std::unique_ptr<Canvas>> canvases;
  // These pointers stay valid while the list grows, because the canvases are separate heap objects
  // and just their owners move.
  std::vector<GIFpad*> pads;
  for (int colors : {2, 4, 16}) {
    // Two colours are tried at each length from 1 to 700, the larger palettes at each third
    // length, which makes 700 + 2 * 234 = 1168 files for one decoder run.
    for (int n = 1; n <= 700; n += colors == 2 ? 1 : 3) {
      canvases.push_back(std::make_unique<Canvas>(1, n));
      GIFpad& pad = canvases.back()->pad;
      for (int k = 0; k < n; ++k) pad.Rect(0, k, 1, k + 1, static_cast<u8>((k * k / 3 + k / 7) % colors));
      pads.push_back(&pad);
    }
  }
  for (int clears : CheckDecodes(pads, "length")) EXPECT_GE(clears, 0);
}

}  // namespace
