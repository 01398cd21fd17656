#include "server/proxy.h"

namespace {
uint32_t* pacing_clock = nullptr;  // the shared block's first word
}  // namespace

void ProxyInit(uint32_t* clock) {
  pacing_clock = clock;
  *pacing_clock = 0;
}
