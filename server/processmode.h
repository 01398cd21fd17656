// The "-Process" mode of the program: one processing run in the foreground.
#pragma once

// Brings up what a run needs (network, shared status block, pools, the
// configuration, the saved database), takes the data folder's lock, runs
// Process in the calling thread and shuts down. `argv0` is the program's own
// path. Returns the exit status: 0 done, 1 failed or refused, 2 quit.
int ProcessMode(const char* argv0);
