// The GIF canvas: drawing clipped to a rectangle, and the GIF87a/GIF89a
// encoder with its LZW packer.
#include "common/gifpad.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/hashtable.h"
#include "common/pool.h"

namespace {

constexpr const char* kModule = "common/GIFpad";

}  // namespace

// Clears the pixels to colour 0 even when the caller brings the buffer, which must hold height *
// width bytes and outlive the canvas. Without one, the pixels come from the pool as a single block
// of at most MP_BLOCK_SIZE.
GIFpad::GIFpad(int height, int width, u8* buffer, void* pool)
    : pool_(pool), height_(height), width_(width), pixels_(buffer) {
  QEL_CHECK(kModule, height >= 0 && width >= 0, "height >= 0 && width >= 0");
  const int64_t size = static_cast<int64_t>(height) * width;
  if (pixels_ == nullptr && size > 0) {
    QEL_CHECK(kModule, size <= static_cast<int64_t>(MP_BLOCK_SIZE), "height*width<=MP_BLOCK_SIZE");
    pixels_ = static_cast<u8*>(MPAlloc(pool, static_cast<size_t>(size)));
  }
  if (size > 0) std::memset(pixels_, 0, static_cast<size_t>(size));
  clip_top_ = 0;
  clip_bottom_ = height;
  clip_left_ = 0;
  clip_right_ = width;
  transparent_ = -1;
  max_color_ = 0;
  palette_[0] = 0xFFFFFF;
  palette_[1] = 0x000000;
  // A grey ramp from 0x010101 at entry 2 to 0xFEFEFE at entry 255, after white at 0 and black at
  // 1.
  for (uint32_t k = 2; k < 256; ++k) palette_[k] = (k - 1) * 0x010101;
}

void GIFpad::SetTransparent(int color) {
  QEL_CHECK(kModule, color >= -1 && color<=0xFF, "color >= -1 && color<=0xFF");
  transparent_ = color;
}

// Top and left are inside the clip, bottom and right are not. A negative or too large bottom or
// right means the canvas edge, and a clip whose top is not above its bottom lets nothing through.
void GIFpad::SetClip(int top, int left, int bottom, int right) {
  clip_top_ = std::clamp(top, 0, height_);
  clip_left_ = std::clamp(left, 0, width_);
  clip_bottom_ = bottom < 0 || bottom > height_ ? height_ : bottom;
  clip_right_ = right < 0 || right > width_ ? width_ : right;
}

u8 GIFpad::Get(int row, int col) const {
  if (row < 0 || row >= height_ || col < 0 || col >= width_) return 0;
  return pixels_[static_cast<int64_t>(row) * width_ + col];
}

// Takes 64-bit coordinates so that callers can add offsets to an int position without overflow.
// max_color_ sets the palette size in Encode, so new code that writes pixels directly has to raise
// it too.
void GIFpad::Plot(int64_t row, int64_t col, u8 color) {
  if (row < clip_top_ || row >= clip_bottom_ || col < clip_left_ || col >= clip_right_) return;
  pixels_[row * width_ + col] = color;
  if (color > max_color_) max_color_ = color;
}

void GIFpad::Fill(int64_t top, int64_t left, int64_t bottom, int64_t right, u8 color) {
  top = std::max<int64_t>(top, clip_top_);
  left = std::max<int64_t>(left, clip_left_);
  bottom = std::min<int64_t>(bottom, clip_bottom_);
  right = std::min<int64_t>(right, clip_right_);
  if (top >= bottom || left >= right) return;
  for (int64_t row = top; row < bottom; ++row) {
    std::memset(pixels_ + row * width_ + left, color, static_cast<size_t>(right - left));
  }
  if (color > max_color_) max_color_ = color;
}

// The larger row and column are left out: corners (0,0) and (2,3) fill two rows of three pixels.
// Line, by contrast, includes both its ends.
void GIFpad::Rect(int row1, int col1, int row2, int col2, u8 color) {
  Fill(std::min(row1, row2), std::min(col1, col2), std::max(row1, row2), std::max(col1, col2),
       color);
}

void GIFpad::Line(int row1, int col1, int row2, int col2, u8 color) {
  if (row1 == row2 || col1 == col2) {
    Fill(std::min(row1, row2), std::min(col1, col2), int64_t{std::max(row1, row2)} + 1,
         int64_t{std::max(col1, col2)} + 1, color);
    return;
  }
  const int64_t drow = std::abs(int64_t{row2} - row1);
  const int64_t dcol = std::abs(int64_t{col2} - col1);
  const bool along_cols = dcol >= drow;
  // (major, minor) coordinates of both ends, stepping up the major axis.
  int64_t major0 = along_cols ? col1 : row1, minor0 = along_cols ? row1 : col1;
  int64_t major1 = along_cols ? col2 : row2, minor1 = along_cols ? row2 : col2;
  // Stepping upwards makes a line cover the same pixels whichever end is given first. step depends
  // on the order of the ends, so it is derived after the swap.
  if (major0 > major1) {
    std::swap(major0, major1);
    std::swap(minor0, minor1);
  }
  const int64_t major = along_cols ? dcol : drow;
  const int64_t minor = along_cols ? drow : dcol;
  const int64_t step = minor1 > minor0 ? 1 : -1;
  const int64_t major_limit = std::min<int64_t>(major1, along_cols ? clip_right_ : clip_bottom_);
  // A run of pixels sharing one minor coordinate is one rectangle.
  auto draw_run = [&](int64_t from, int64_t to, int64_t at) {
    if (along_cols) {
      Fill(at, from, at + 1, to + 1, color);
    } else {
      Fill(from, at, to + 1, at + 1, color);
    }
  };
  // Bresenham's error term, doubled to stay whole. From (0,0) to row 2, column 5 it starts at 4 -
  // 5 = -1 and yields columns 0-1 on row 0, 2-3 on row 1 and 4-5 on row 2.
  int64_t error = 2 * minor - major;
  int64_t at = minor0;
  int64_t start = major0;
  // Steps before the clip are never seen: begin where it begins, with the
  // minor position and error term those steps would have reached.
  const int64_t clip_first = along_cols ? clip_left_ : clip_top_;
  if (major1 < clip_first) return;
  if (start < clip_first) {
    // moves counts the minor steps taken within the skipped ones. In the example above, 2 skipped
    // steps give (8 + 5) / 10 = 1 move and an error of -1 + 8 - 10 = -3, just as stepping would.
    // With far-off ends the product can pass 64 bits, hence the wider type.
    const __int128 skipped = clip_first - major0;
    const __int128 moves = (2 * minor * skipped + major) / (2 * major);
    at = minor0 + step * static_cast<int64_t>(moves);
    error = static_cast<int64_t>(2 * minor - major + 2 * minor * skipped - 2 * major * moves);
    start = clip_first;
  }
  int64_t run_start = start;
  for (int64_t pos = start; pos <= major1; ++pos) {
    if (pos == major1 || pos >= major_limit) {
      draw_run(run_start, pos, at);
      break;
    }
    if (error >= 0) {
      draw_run(run_start, pos, at);
      at += step;
      run_start = pos + 1;
      error += 2 * (minor - major);
    } else {
      error += 2 * minor;
    }
  }
}

// The border lies inside the rectangle, whose bottom and right are excluded. A thickness of zero
// or less draws nothing.
void GIFpad::Frame(int top, int left, int bottom, int right, int thickness, u8 color) {
  const int64_t t = thickness;
  Fill(top, left, top + t, right, color);
  Fill(top + t, left, bottom - t, left + t, color);
  Fill(top + t, right - t, bottom - t, right, color);
  Fill(bottom - t, left, bottom, right, color);
}

void GIFpad::Circle(int row, int col, int radius, u8 color) {
  if (radius < 0) return;
  auto plot8 = [&](int64_t x, int64_t y) {
    Plot(row + x, col + y, color);
    Plot(row + x, col - y, color);
    Plot(row - x, col + y, color);
    Plot(row - x, col - y, color);
    Plot(row + y, col + x, color);
    Plot(row + y, col - x, color);
    Plot(row - y, col + x, color);
    Plot(row - y, col - x, color);
  };
  if (radius == 0) {
    Plot(row, col, color);
    return;
  }
  // Integer midpoint method over one eighth of the circle, mirrored by plot8. Radius 3 starts with
  // d = -3 and visits (0,3) and (1,3); then x meets y at (2,2), which is plotted after the loop.
  int64_t d = 3 - 2 * int64_t{radius};
  int64_t x = 0, y = radius;
  while (y > x) {
    plot8(x, y);
    if (d >= 0) {
      d += 4 * (x - y) + 10;
      --y;
    } else {
      d += 4 * x + 6;
    }
    ++x;
  }
  if (x == y) plot8(x, x);
}

void GIFpad::DiskRows(int row, int col, int dy, int dx, u8 color) {
  const int64_t left = int64_t{col} - dx, right = int64_t{col} + dx + 1;
  Fill(int64_t{row} + dy, left, int64_t{row} + dy + 1, right, color);
  if (dy != 0) Fill(int64_t{row} - dy, left, int64_t{row} - dy + 1, right, color);
}

void GIFpad::Disk(int row, int col, int radius, u8 color) {
  if (radius < 0) return;
  if (radius == 0) {
    Plot(row, col, color);
    return;
  }
  int64_t d = 3 - 2 * int64_t{radius};
  int x = 0, y = radius;
  while (y > x) {
    DiskRows(row, col, x, y, color);
    // y is about to shrink, so x is now the widest reach of the rows at distance y, and they are
    // drawn at this point only. Radius 3 gives half-widths 3, 3, 2 and 1 at distances 0, 1, 2 and
    // 3.
    if (d >= 0) {
      DiskRows(row, col, y, x, color);
      d += 4 * (int64_t{x} - y) + 10;
      --y;
    } else {
      d += 4 * int64_t{x} + 6;
    }
    ++x;
  }
  if (x == y) DiskRows(row, col, x, x, color);
}

void GIFpad::DrawChar(int row, int col, char c, u8 color) {
  const unsigned ch = static_cast<unsigned char>(c);
  if (ch < 33 || ch > 126) return;
  // Glyphs lie side by side in each font row, lowest bit leftmost: '!' starts at bit 0 and 'A' at
  // bit 32 * kGlyphCols.
  const unsigned first_bit = (ch - 33) * kGlyphCols;
  for (int r = 0; r < kGlyphRows; ++r) {
    for (int x = 0; x < kGlyphCols; ++x) {
      const unsigned bit = first_bit + x;
      if (font.rows[r][bit >> 3] & (1u << (bit & 7))) Plot(int64_t{row} + r, int64_t{col} + x, color);
    }
  }
}

void GIFpad::String(int row, int col, const char* text, u8 color) {
  if (text == nullptr) return;
  int64_t at = col;
  // Characters that DrawChar leaves out still advance the position, so a space makes a gap. Glyphs
  // wholly outside the clip on either side are not drawn.
  for (; *text != 0 && at < clip_right_; ++text, at += kCharAdvance) {
    if (at + kGlyphCols > clip_left_) DrawChar(row, static_cast<int>(at), *text, color);
  }
}

void GIFpad::DrawBits(int row, int col, const u8* bits, int rows, int bytes_per_row, u8 color) {
  if (bits == nullptr) return;
  for (int r = 0; r < rows; ++r) {
    const u8* line = bits + static_cast<int64_t>(r) * bytes_per_row;
    for (int b = 0; b < bytes_per_row; ++b) {
      for (int k = 0; k < 8; ++k) {
        // Here the highest bit is leftmost, unlike in the font: with col 10, byte 1 and k 3 land
        // on column 21.
        if (line[b] & (0x80 >> k)) Plot(int64_t{row} + r, int64_t{col} + b * 8 + k, color);
      }
    }
  }
}

void GIFpad::DrawPix(int row, int col, const u8* pixels, int rows, int cols, int transparent) {
  if (pixels == nullptr) return;
  for (int r = 0; r < rows; ++r) {
    const u8* line = pixels + static_cast<int64_t>(r) * cols;
    for (int c = 0; c < cols; ++c) {
      // transparent is an int, so -1, which no byte equals, copies the whole block.
      if (line[c] != transparent) Plot(int64_t{row} + r, int64_t{col} + c, line[c]);
    }
  }
}

void GIFpad::FloodFill(int row, int col, u8 color) {
  if (row < 0 || row >= height_ || col < 0 || col >= width_) return;
  const u8 old = pixels_[static_cast<int64_t>(row) * width_ + col];
  // With equal colours a filled pixel would still look unfilled, and the loop would not end.
  if (old == color) return;
  if (row < clip_top_ || row >= clip_bottom_ || col < clip_left_ || col >= clip_right_) return;
  auto at = [&](int r, int c) -> u8& { return pixels_[static_cast<int64_t>(r) * width_ + c]; };
  // Seeds of spans still to fill; an explicit stack keeps deep regions off the call stack.
  std::vector<std::pair<int, int>> seeds;
  seeds.emplace_back(row, col);
  while (!seeds.empty()) {
    auto [r, c] = seeds.back();
    seeds.pop_back();
    if (at(r, c) != old) continue;
    int left = c, right = c;
    while (left > clip_left_ && at(r, left - 1) == old) --left;
    while (right + 1 < clip_right_ && at(r, right + 1) == old) ++right;
    Fill(r, left, r + 1, right + 1, color);
    for (int next : {r - 1, r + 1}) {
      if (next < clip_top_ || next >= clip_bottom_) continue;
      for (int x = left; x <= right; ++x) {
        // One seed per run is enough, because the run is widened when the seed is taken. If
        // columns 4 to 7 hold old, old, other, old, seeds go to 4 and 7. Testing x == left first
        // keeps the comparison inside the span.
        if (at(next, x) == old && (x == left || at(next, x - 1) != old)) seeds.emplace_back(next, x);
      }
    }
  }
}

namespace {

// Bounded output: every write checks the room left, and a write that does not
// fit marks the whole output as failed.
struct ByteSink {
  u8* at;
  u8* end;
  bool ok = true;

  void Put(u8 byte) {
    if (at == end) {
      ok = false;
      return;
    }
    *at++ = byte;
  }
  void Put16(uint32_t value) {
    Put(static_cast<u8>(value & 0xFF));
    Put(static_cast<u8>(value >> 8));
  }
  void PutBlock(const u8* data, int n) {
    if (end - at < n) {
      ok = false;
      // Giving up the remaining room makes later, smaller writes fail too, so nothing is added
      // behind the gap.
      at = end;
      return;
    }
    std::memcpy(at, data, static_cast<size_t>(n));
    at += n;
  }
};

// Codes packed least significant bit first into data sub-blocks of up to 255 bytes.
struct CodeSink {
  explicit CodeSink(ByteSink* sink) : out(sink) {}
  ByteSink* out;
  u8 block[255] = {};
  int filled = 0;
  uint32_t bits = 0;
  int bit_count = 0;

  void Code(uint32_t code, int width) {
    // At most 7 bits are left from before, so with codes of up to 12 bits the total stays within
    // 19 of the 32. Code 4 followed by code 1, both 3 bits wide, gives 4 | 1 << 3 = 12.
    bits |= code << bit_count;
    bit_count += width;
    while (bit_count >= 8) {
      Byte(static_cast<u8>(bits & 0xFF));
      bits >>= 8;
      bit_count -= 8;
    }
  }
  void Byte(u8 byte) {
    block[filled++] = byte;
    if (filled == 255) Flush();
  }
  void Flush() {
    // A length of zero ends the image data, so an empty block must not be written here; Finish
    // adds that zero after the last block.
    if (filled == 0) return;
    out->Put(static_cast<u8>(filled));
    out->PutBlock(block, filled);
    filled = 0;
  }
  void Finish() {
    if (bit_count > 0) Byte(static_cast<u8>(bits & 0xFF));
    bits = 0;
    bit_count = 0;
    Flush();
    out->Put(0);
  }
};

constexpr uint32_t kMaxCodes = 4096;
constexpr int kMaxWidth = 12;

// One dictionary string: its prefix code and last byte; its code is its index.
struct LZWCode {
  uint16_t prefix;
  u8 byte;
  u8 unused;
};
static_assert(sizeof(LZWCode) == 4, "the dictionary is 16 KiB");

uint32_t HashLZWCode(const void* item) {
  const auto* code = static_cast<const LZWCode*>(item);
  // Prefix and byte fill 24 separate bits, and multiplying by an odd number modulo 2^32 keeps
  // different strings apart. EqualLZWCode compares the same two fields.
  return (uint32_t{code->prefix} << 8 | code->byte) * 2654435761u;
}

int EqualLZWCode(const void* key, const void* item) {
  const auto* a = static_cast<const LZWCode*>(key);
  const auto* b = static_cast<const LZWCode*>(item);
  return a->prefix == b->prefix && a->byte == b->byte;
}

}  // namespace

// Returns the number of bytes written, or 0 when they do not fit. Four pixels of colour 1 at 2
// bits give the codes 4 (clear), 1, 6, 1 and 5 (end), where 6 stands for the pair 1 1. The end
// code is 4 bits wide, because string 7 has filled the 3-bit range.
int32_t PackImage(u8* out, int32_t capacity, const u8* pixels, int64_t count, int bits,
                  void* pool) {
  if (capacity <= 0) return 0;
  ByteSink sink{out, out + capacity};
  const int min_size = bits < 2 ? 2 : bits;
  const uint32_t clear = 1u << min_size;
  const uint32_t end = clear + 1;
  const int first_width = min_size + 1;
  const u8 mask = static_cast<u8>(clear - 1);

  auto* dict = static_cast<LZWCode*>(MPAlloc(pool, kMaxCodes * sizeof(LZWCode)));
  void* table = HashInit(kMaxCodes, pool, HashLZWCode, EqualLZWCode);

  sink.Put(static_cast<u8>(min_size));
  CodeSink codes(&sink);
  int width = first_width;
  uint32_t next = clear + 2;
  codes.Code(clear, width);
  int64_t current = -1;
  for (int64_t i = 0; i < count; ++i) {
    const u8 pixel = pixels[i] & mask;
    if (current < 0) {
      current = pixel;
      continue;
    }
    LZWCode key{static_cast<uint16_t>(current), pixel, 0};
    void* found = nullptr;
    if (HashCheck(table, &key, &found)) {
      // A string's code is its index in dict, so the entries must stay in place while the table
      // points to them.
      current = static_cast<LZWCode*>(found) - dict;
      continue;
    }
    codes.Code(static_cast<uint32_t>(current), width);
    // The codes are used up. The clear code still goes out at the old width; the decoder restarts
    // its dictionary and width on reading it, and so does this side.
    if (next >= kMaxCodes) {
      codes.Code(clear, width);
      HashReset(table);
      next = clear + 2;
      width = first_width;
    } else {
      dict[next] = key;
      HashInsert(table, &dict[next]);
      // The decoder is one string behind, so the width grows when the added code is the first to
      // need another bit: adding 7 keeps 3 bits, adding 8 moves to 4. Codes end at 4095, so 12
      // bits are not exceeded.
      if (next >= (1u << width)) ++width;
      ++next;
    }
    current = pixel;
  }
  if (current >= 0) {
    codes.Code(static_cast<uint32_t>(current), width);
    // A decoder adds one more string after reading that last code; when that
    // fills the current width it reads the end code one bit wider.
    if (next == (1u << width) && width < kMaxWidth) ++width;
  }
  codes.Code(end, width);
  codes.Finish();
  HashFini(table);
  return sink.ok ? static_cast<int32_t>(sink.at - out) : 0;
}

int32_t GIFpad::Encode(u8* out, int32_t capacity) {
  if (height_ > 0xFFFF || width_ > 0xFFFF || capacity <= 0) return 0;
  // The fewest bits that hold the highest colour drawn, at least 1: colour 5 gives 3 bits and a
  // palette of 8 entries.
  int b = 1;
  while (b < 8 && max_color_ >= (1 << b)) ++b;

  ByteSink sink{out, out + capacity};
  const char* signature = transparent_ >= 0 ? "GIF89a" : "GIF87a";
  sink.PutBlock(reinterpret_cast<const u8*>(signature), 6);
  sink.Put16(static_cast<uint32_t>(width_));
  sink.Put16(static_cast<uint32_t>(height_));
  // Bit 7 announces a global colour table, the low bits give its size as b - 1, and bits 4 to 6
  // the colour resolution: b = 3 gives 0xA2.
  sink.Put(static_cast<u8>(0x80 | (b - 1) << 4 | (b - 1)));
  sink.Put(0);  // background index
  sink.Put(0);  // aspect
  for (int k = 0; k < (1 << b); ++k) {
    sink.Put(static_cast<u8>(palette_[k] >> 16));
    sink.Put(static_cast<u8>(palette_[k] >> 8));
    sink.Put(static_cast<u8>(palette_[k]));
  }
  if (transparent_ >= 0) {
    // The graphic control extension belongs to GIF89a, hence the signature chosen above. Its flag
    // bit 0 says that the transparent index counts.
    const u8 control[8] = {0x21, 0xF9, 4, 0x01, 0, 0, static_cast<u8>(transparent_), 0};
    sink.PutBlock(control, 8);
  }
  sink.Put(0x2C);
  sink.Put16(0);
  sink.Put16(0);
  sink.Put16(static_cast<uint32_t>(width_));
  sink.Put16(static_cast<uint32_t>(height_));
  sink.Put(0);
  if (!sink.ok || sink.at == sink.end) return 0;

  // Keep one byte for the trailer.
  const int32_t room = static_cast<int32_t>(sink.end - sink.at) - 1;
  // A pool made for this call holds just the packer's dictionary and hash table, so it can go as
  // soon as the bytes are in out.
  void* pool = pool_ != nullptr ? pool_ : MPNew();
  const int32_t packed = room > 0 ? PackImage(sink.at, room, pixels_,
                                              static_cast<int64_t>(height_) * width_, b, pool)
                                  : 0;
  if (pool != pool_) MPDelete(pool);
  if (packed == 0) return 0;
  sink.at += packed;
  sink.Put(0x3B);
  return sink.ok ? static_cast<int32_t>(sink.at - out) : 0;
}
