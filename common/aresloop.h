// Drives a c-ares channel with poll() instead of select(), so descriptors above
// 1023 work: the socket layer's lookups and the reverse-DNS resolver share it.
#pragma once

#include <ares.h>

// Waits for the channel's sockets at most wait_ms (less when its next time-out
// falls sooner; 0 does not wait), then lets it process what arrived and any
// time-outs that fell due. Returns the number of sockets the channel watched
// (0: nothing is in flight and nothing was waited for).
int AresService(ares_channel channel, int wait_ms);
