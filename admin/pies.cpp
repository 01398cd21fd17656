// Pie charts. For now only the slice colours, which the legend rows beside a
// pie take; the charts and graph data scripts come with the graph pages.
#include <cstdint>
#include <cstdio>

#include "server/upcalls.h"

namespace {

// Slices 1 to 12, then the grey of the rest of the disk.
constexpr uint32_t pie_palette[13] = {
    0x80FF80, 0x8080FF, 0xFF8080, 0x80EEEE, 0xFFFF80, 0xFF80FF, 0x80FFBB,
    0x80BBFF, 0xFF80BB, 0xBBFF80, 0xBB80FF, 0xFFBB80, 0xCCCCCC,
};

}  // namespace

const char* PieColor(int row) {
  // Each page thread writes its own rows, so each keeps its own answer.
  thread_local char colour[8];
  if (row > 13) return nullptr;
  // Row 0 and below stand for the last slice drawn in colour.
  const uint32_t rgb = row <= 0 ? pie_palette[11] : pie_palette[row - 1];
  std::snprintf(colour, sizeof colour, "#%06X", static_cast<unsigned>(rgb));
  return colour;
}
