// Draws on GIF canvases of hostile sizes with hostile coordinates, then
// encodes them. Bytes 0-4: height and width (16 bits each, big-endian; bit 0
// of byte 4 doubles the height past GIF's limit, bit 1 puts the pixels in
// pool memory, bit 2 gives a canvas over the caller's pixels no pool) and the
// output capacity in KiB (byte 5). Then operations: a
// code byte, a colour byte and four 32-bit big-endian arguments, any value at
// all (circle radii are kept below 2^16: their cost is the radius). After each
// operation every pixel outside the clip must be as it was, and max_color must
// cover every index on the canvas. The image must fit its capacity and be a
// whole GIF (signature, trailer) whose LZW data decodes back to the canvas.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/coding.h"
#include "common/gifpad.h"
#include "common/pool.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "gifpad_fuzz: %s\n", what);
  std::fflush(stderr);
  __builtin_trap();
}

int32_t Word(const uint8_t* p) {
  return static_cast<int32_t>(DecodeFixed32BE(p));
}

struct Clip {
  int64_t top, left, bottom, right;
};

// Follows SetClip's rule, so the check knows where painting may happen.
Clip ClipOf(int top, int left, int bottom, int right, int height, int width) {
  auto clamp = [](int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  return {clamp(top, height), clamp(left, width), bottom < 0 || bottom > height ? height : bottom,
          right < 0 || right > width ? width : right};
}

// Decodes the LZW image data at data[0..size) (minimum code size byte and
// sub-blocks) into out; false when the data is malformed or the count differs.
bool Unpack(const uint8_t* data, size_t size, std::vector<uint8_t>* out, size_t count) {
  if (size < 1) return false;
  const int min_size = data[0];
  if (min_size < 2 || min_size > 8) return false;
  std::vector<uint8_t> bytes;
  size_t at = 1;
  for (;;) {
    if (at >= size) return false;
    const size_t n = data[at++];
    if (n == 0) break;
    if (at + n > size) return false;
    bytes.insert(bytes.end(), data + at, data + at + n);
    at += n;
  }
  const uint32_t clear = 1u << min_size, end = clear + 1;
  // The dictionary as prefix codes and last bytes; strings are read backwards.
  uint16_t prefix[4096];
  uint8_t last[4096], first[4096];
  uint16_t length[4096];
  for (uint32_t i = 0; i < clear; ++i) {
    prefix[i] = 0;
    last[i] = first[i] = static_cast<uint8_t>(i);
    length[i] = 1;
  }
  uint32_t next = clear + 2;
  int width = min_size + 1;
  size_t bit = 0;
  int64_t prev = -1;
  uint8_t string[4097];
  out->clear();
  for (;;) {
    if (bit + width > bytes.size() * 8) return false;
    uint32_t code = 0;
    for (int i = 0; i < width; ++i, ++bit) code |= ((bytes[bit >> 3] >> (bit & 7)) & 1u) << i;
    if (code == clear) {
      next = clear + 2;
      width = min_size + 1;
      prev = -1;
      continue;
    }
    if (code == end) break;
    // A code not yet known is the previous string and its own first byte.
    if (code > next || (code == next && prev < 0)) return false;
    const uint32_t known = code == next ? static_cast<uint32_t>(prev) : code;
    int n = length[known];
    for (uint32_t k = known, i = n; i-- > 0; k = prefix[k]) string[i] = last[k];
    if (code == next) string[n++] = first[known];
    if (prev >= 0 && next < 4096) {
      prefix[next] = static_cast<uint16_t>(prev);
      last[next] = string[0];
      first[next] = first[prev];
      length[next] = static_cast<uint16_t>(length[prev] + 1);
      ++next;
    }
    if (next == (1u << width) && width < 12) ++width;
    out->insert(out->end(), string, string + n);
    if (out->size() > count) return false;
    prev = code;
  }
  return out->size() == count;
}

void CheckImage(const GIFpad& pad, const uint8_t* out, int32_t length) {
  if (length < 13 || std::memcmp(out, "GIF8", 4) != 0 || out[length - 1] != 0x3B) Fail("not a whole GIF");
  int b = 1;
  while (b < 8 && pad.max_color() >= (1 << b)) ++b;
  size_t at = 13 + 3 * (size_t{1} << b);
  if (pad.transparent() >= 0) at += 8;
  at += 10;  // image descriptor
  if (at >= static_cast<size_t>(length)) Fail("a GIF without image data");
  const size_t count = static_cast<size_t>(pad.height()) * pad.width();
  std::vector<uint8_t> pixels;
  if (!Unpack(out + at, static_cast<size_t>(length) - 1 - at, &pixels, count)) Fail("LZW data that does not decode");
  for (size_t i = 0; i < count; ++i) {
    const uint8_t want = pad.Get(static_cast<int>(i / pad.width()), static_cast<int>(i % pad.width()));
    if (pixels[i] != (want & ((1 << b) - 1))) Fail("a decoded pixel differs from the canvas");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (MPInit(), true);
  (void)started;
  if (size < 6 || size > 4096) return 0;
  int height = (data[0] << 8) | data[1];
  int width = (data[2] << 8) | data[3];
  if (data[4] & 1) height *= 2;
  const bool in_pool = data[4] & 2;
  // Hostile shapes, modest areas: the encoder's time grows with the pixels.
  const int64_t limit = int64_t{1} << 16;
  if (int64_t{height} * width > limit) width = static_cast<int>(limit / (height ? height : 1));
  const int32_t capacity = 1 + data[5] * 1024;

  // Bit 2: a canvas over the caller's pixels leaves the encoder to make its own pool.
  void* pool = in_pool || !(data[4] & 4) ? MPNew() : nullptr;
  std::vector<uint8_t> own;
  if (!in_pool) own.resize(static_cast<size_t>(height) * width + 1);
  GIFpad pad(height, width, in_pool ? nullptr : own.data(), pool);
  Clip clip{0, 0, height, width};
  std::vector<uint8_t> before;
  auto snapshot = [&] {
    before.resize(static_cast<size_t>(height) * width);
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c) before[static_cast<size_t>(r) * width + c] = pad.Get(r, c);
  };
  // Canvases small enough to check pixel by pixel after every operation.
  const bool small = int64_t{height} * width <= 4096;

  size_t at = 6;
  int ops = 0;
  while (at + 18 <= size && ops++ < 64) {
    const uint8_t code = data[at] % 14;
    const uint8_t color = data[at + 1];
    const int32_t a = Word(data + at + 2), b = Word(data + at + 6), c = Word(data + at + 10),
                  d = Word(data + at + 14);
    at += 18;
    if (small) snapshot();
    switch (code) {
      case 0:
        pad.SetClip(a, b, c, d);
        clip = ClipOf(a, b, c, d, height, width);
        break;
      case 1: pad.Rect(a, b, c, d, color); break;
      case 2: pad.Line(a, b, c, d, color); break;
      case 3: pad.Frame(a, b, c, d, a ^ d, color); break;
      case 4: pad.Circle(a, b, c % 65536, color); break;
      case 5: pad.Disk(a, b, c % 65536, color); break;
      case 6: pad.DrawChar(a, b, static_cast<char>(c), color); break;
      case 7: {
        const size_t n = std::min<size_t>(size - at, static_cast<size_t>(c) & 63);
        std::string text(reinterpret_cast<const char*>(data + at), n);
        at += n;
        pad.String(a, b, text.c_str(), color);
        break;
      }
      case 8: {
        // A bitmap made of the bytes that follow, as many rows as they fill.
        const int per_row = 1 + (static_cast<uint32_t>(c) & 7);
        const int rows = static_cast<int>(std::min<size_t>(size - at, 64) / per_row);
        pad.DrawBits(a, b, data + at, rows, per_row, color);
        at += static_cast<size_t>(rows) * per_row;
        break;
      }
      case 9: {
        const int cols = 1 + (static_cast<uint32_t>(c) & 15);
        const int rows = static_cast<int>(std::min<size_t>(size - at, 128) / cols);
        pad.DrawPix(a, b, data + at, rows, cols, d % 257 - 1);
        at += static_cast<size_t>(rows) * cols;
        break;
      }
      case 10: pad.FloodFill(a, b, color); break;
      case 11: pad.SetTransparent(static_cast<int>(color) - (c & 1)); break;
      case 12: pad.SetColor(color, a); break;
      case 13:
        if (pad.Get(a, b) != 0 && (a < 0 || a >= height || b < 0 || b >= width)) Fail("a pixel outside the canvas");
        break;
    }
    if (small) {
      for (int r = 0; r < height; ++r)
        for (int col = 0; col < width; ++col) {
          const uint8_t now = pad.Get(r, col);
          const bool inside = r >= clip.top && r < clip.bottom && col >= clip.left && col < clip.right;
          if (!inside && now != before[static_cast<size_t>(r) * width + col]) Fail("a pixel outside the clip changed");
          if (now > pad.max_color()) Fail("max_color below a painted index");
        }
    }
  }

  std::vector<uint8_t> out(static_cast<size_t>(capacity));
  const int32_t length = pad.Encode(out.data(), capacity);
  if (length < 0 || length > capacity) Fail("an image past its capacity");
  if (length > 0) {
    if (height > 0xFFFF || width > 0xFFFF) Fail("an image larger than GIF allows");
    if (int64_t{height} * width <= 65536) CheckImage(pad, out.data(), length);
  }
  if (pool) MPDelete(pool);
  return 0;
}
