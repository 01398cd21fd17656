// GIFpad: a small raster canvas of 8-bit palette indexes with the drawing
// operations the report graphs need, and an encoder that writes the canvas as
// a complete GIF image with its own LZW packer.
//
// Coordinates are (row, column) with (0, 0) the top left pixel; rectangles take
// their first corner inclusive and the second exclusive. Every drawing
// operation paints only inside the clip rectangle (all four sides) and raises
// max_color to each index it actually paints.
#pragma once

#include <cstdint>

using u8 = uint8_t;

// The built-in font for the characters 33 to 126: 94 glyphs of 5 columns by 11
// rows, as 11 bitmap rows of 59 bytes. In row r the glyph of character c takes
// the 5 bits from bit (c - 33) * 5 up (bit k is bit k & 7 of byte k >> 3), the
// first of them its leftmost column.
struct GIFFont {
  u8 rows[11][59];
};

class GIFpad {
 public:
  static constexpr int kGlyphRows = 11;
  static constexpr int kGlyphCols = 5;
  static constexpr int kCharAdvance = 6;  // columns from one character to the next

  static const GIFFont font;

  // REQUIRES: height, width >= 0; with a null buffer, pool alive and
  // height * width <= MP_BLOCK_SIZE ("height*width<=MP_BLOCK_SIZE").
  // A canvas over the caller's buffer (height * width bytes, which outlives the
  // canvas) or over pool memory; all pixels start 0, clip the whole canvas.
  GIFpad(int height, int width, u8* buffer, void* pool);
  // The pixels belong to the caller or the pool: nothing to release.
  ~GIFpad() = default;
  GIFpad(const GIFpad&) = delete;
  GIFpad& operator=(const GIFpad&) = delete;

  void SetColor(u8 index, int32_t rgb) { palette_[index] = static_cast<uint32_t>(rgb) & 0xFFFFFF; }
  // REQUIRES: -1 <= index <= 255 ("color >= -1 && color<=0xFF"); -1 for none.
  void SetTransparent(int index);
  // Edges are pulled into the canvas: top and left clamp to it, a bottom or
  // right outside it becomes the height or width.
  void SetClip(int top, int left, int bottom, int right);

  // The index at a pixel, 0 outside the canvas.
  u8 Get(int row, int col) const;
  int height() const { return height_; }
  int width() const { return width_; }
  int max_color() const { return max_color_; }
  int transparent() const { return transparent_; }
  uint32_t color(u8 index) const { return palette_[index]; }

  // Fills the rectangle between two corners given in any order.
  void Rect(int row1, int col1, int row2, int col2, u8 color);
  // A one-pixel line, both ends included.
  void Line(int row1, int col1, int row2, int col2, u8 color);
  // A border of the given thickness inside the rectangle.
  void Frame(int top, int left, int bottom, int right, int thickness, u8 color);
  // Outline and filled circle around (row, col); radius 0 is the centre alone,
  // a negative radius draws nothing.
  void Circle(int row, int col, int radius, u8 color);
  void Disk(int row, int col, int radius, u8 color);
  // A character of the built-in font with its cell's top left at (row, col);
  // only characters 33 to 126 draw, clear glyph bits leave the canvas alone.
  void DrawChar(int row, int col, char c, u8 color);
  // Characters kCharAdvance columns apart.
  void String(int row, int col, const char* text, u8 color);
  // A 1-bit bitmap of rows x (bytes_per_row * 8) pixels; bit 7 of each row's
  // first byte is its leftmost pixel; set bits paint, clear bits leave alone.
  void DrawBits(int row, int col, const u8* bits, int rows, int bytes_per_row, u8 color);
  // An 8-bit image of rows x cols indexes; every index but `transparent` is copied.
  void DrawPix(int row, int col, const u8* pixels, int rows, int cols, int transparent);
  // Paints the 4-connected region of the start pixel's index, within the clip.
  // Nothing happens outside the canvas or when the pixel already has color.
  void FloodFill(int row, int col, u8 color);

  // Writes the GIF image into out and returns its length in bytes; returns 0,
  // with out's contents undefined, when it would not fit in capacity bytes or
  // the canvas is larger than GIF's 65535 by 65535. The dictionary comes from
  // the canvas's pool, or from a pool of the call's own when it has none.
  int32_t Encode(u8* out, int32_t capacity);

 private:
  // Paints one pixel when it lies inside the clip.
  void Plot(int64_t row, int64_t col, u8 color);
  // Fills rows top..bottom-1, columns left..right-1 of the clip's part.
  void Fill(int64_t top, int64_t left, int64_t bottom, int64_t right, u8 color);
  // Pixel spans along rows for a disk's step: row +- dy from col - dx to col + dx.
  void DiskRows(int row, int col, int dy, int dx, u8 color);

  void* pool_;         // pixels (when not the caller's) and the encoder's tables
  int32_t height_;     // rows
  int32_t width_;      // columns
  u8* pixels_;         // height x width indexes, row after row
  int32_t clip_top_, clip_bottom_;   // clip_top <= row < clip_bottom
  int32_t clip_left_, clip_right_;   // clip_left <= column < clip_right
  int32_t transparent_;              // transparent index, -1 for none
  int32_t max_color_;                // highest index painted so far
  uint32_t palette_[256];            // 0xRRGGBB of each index
};

// The LZW image data of a GIF: `count` pixels of indexes below 2^bits (1..8),
// from the minimum code size byte to the zero-length block that ends the data.
// Returns the bytes written, 0 when they would not fit in capacity. The
// dictionary comes from pool.
int32_t PackImage(u8* out, int32_t capacity, const u8* pixels, int64_t count, int bits,
                  void* pool);
