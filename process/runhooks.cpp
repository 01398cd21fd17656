#include "process/runhooks.h"

namespace {
RunHooks hooks;  // set once at start-up, before any run reads it
}

void SetRunHooks(const RunHooks& h) { hooks = h; }
const RunHooks& GetRunHooks() { return hooks; }
