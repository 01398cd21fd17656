// Draws and encodes time-graph-sized images (402 by 150) and pie-chart-sized
// ones (204 by 204) the way the report pages do, and prints the images per second.
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/gifpad.h"
#include "common/pool.h"

namespace {

// Each round of main draws one graph and one pie on new pads, and encodes both into the same
// output buffer. The round number shifts bars, lines and spokes, so the encoder does not get the
// same picture each time. Coordinates are given row first, then column, which is why the 402 by
// 150 graph is made as 150, 402.
void DrawGraph(GIFpad& pad, int round) {
  pad.SetColor(2, 0x3366CC);
  pad.SetColor(3, 0xDC3912);
  pad.Rect(0, 0, 150, 402, 0);
  pad.Frame(0, 0, 150, 402, 1, 1);
  for (int k = 0; k < 31; ++k) {
    // The height runs from 10 to 129, so a bar's top stays between rows 11 and 130 of the 150. Bar
    // 3 in round 20 has 131 % 120 = 11, so h = 21 and it covers rows 119 to 140.
    const int h = 10 + (k * 37 + round) % 120;
    pad.Rect(140 - h, 10 + k * 12, 140, 18 + k * 12, 2);
    if (k > 0) pad.Line(140 - h / 2, 14 + (k - 1) * 12, 140 - (h + 7) / 2, 14 + k * 12, 3);
  }
  pad.String(2, 4, "Hits per day, 1,234,567 total", 1);
}

void DrawPie(GIFpad& pad, int round) {
  pad.Rect(0, 0, 204, 204, 0);
  pad.Disk(102, 102, 90, 2);
  pad.Circle(102, 102, 90, 1);
  // The spokes end in rows 12 to 191 and columns 12 to 166, within the 204 by 204 pad.
  for (int k = 0; k < 8; ++k) pad.Line(102, 102, 12 + (k * 23 + round) % 180, 12 + k * 22, 1);
  // The starting point is about 43 pixels from the centre, well inside the circle of radius 90.
  pad.FloodFill(60, 110, 3);
}

}  // namespace

int main() {
  MPInit();
  void* pool = MPNew();
  // Two bytes for each pixel of the pie and 1024 more make 84256 bytes, which is also more than
  // one byte for each of the graph's 60300 pixels.
  std::vector<u8> out(204 * 204 * 2 + 1024);
  const auto start = std::chrono::steady_clock::now();
  long images = 0, bytes = 0;
  for (int round = 0; round < 3000; ++round) {
    GIFpad graph(150, 402, nullptr, pool);
    DrawGraph(graph, round);
    bytes += graph.Encode(out.data(), static_cast<int32_t>(out.size()));
    GIFpad pie(204, 204, nullptr, pool);
    DrawPie(pie, round);
    bytes += pie.Encode(out.data(), static_cast<int32_t>(out.size()));
    images += 2;
    // A new pool every 50 rounds keeps memory from growing with the 6000 images. Round 2999
    // changes it too, so exactly one pool is left for the MPDelete after the loop.
    if (round % 50 == 49) {
      MPDelete(pool);
      pool = MPNew();
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  MPDelete(pool);
  std::printf("%ld images, %ld bytes of GIF in %.3f s\n", images, bytes, seconds);
  std::printf("%.0f images per second drawn and encoded\n", images / seconds);
  return 0;
}
