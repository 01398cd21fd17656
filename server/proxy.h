// The modem proxy: pages fetched from the analysed site and paced to a slow
// line's speed.
#pragma once

#include <cstdint>

// Takes the pacing clock, the first word of the block shared by all threads.
void ProxyInit(uint32_t* clock);
