// The data folder's PID file, "data/qelvora.pid": whoever holds its whole-file
// write lock owns the data folder. The serving copy and a "-Process" run both
// take it, so they never work on the same database files at once.
#pragma once

// Chooses the working folder and opens its PID file read-write: the first of
// the WorkDir setting, "./" and the program's own folder under which
// "data/qelvora.pid" opens. With `create`, a missing "data" folder is made
// (mode 0700) in the first of them that exists, and a missing file is
// created. The default path (CFGSetDefPath) stays on the folder that worked,
// so every data file of the process is found under it; when none works the
// program's folder stays chosen. Returns the descriptor, or -1.
// REQUIRES: the configuration is loaded.
int OpenPIDFile(bool create);

// OpenPIDFile(true), then the lock. Returns the descriptor with the lock
// held; -1 with *held_elsewhere true when another process holds it (the
// descriptor is then closed, the file left as it is), -1 with it false when
// the file could not be opened or created.
int LockPIDFile(bool* held_elsewhere);
