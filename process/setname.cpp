/*
 * Builds a sub-report's path part from the configured set count and key, read afresh on each call.
 */
#include "process/setname.h"

#include <cstdio>
#include <cstring>

#include "config/config.h"

void SetName(char* buffer, int set, const char* context) {
  buffer[0] = '\0';
  const int sets = CFGNumSets();
  if (set == 0 || (set == 1 && sets == 1) || (context && context[0] == '.')) return;
  if (set > 0 && set <= sets) {
    const char* key = CFGStr(cfg::SetKey, set);
    const size_t length = std::strlen(key);
    if (length > 0 && length <= 60) {
      std::snprintf(buffer, kSetNameSize, "~%s/", key);
      return;
    }
  }
  // An out-of-range set lands here too: 5 of 3 gives "5/".
  std::snprintf(buffer, kSetNameSize, "%d/", set);
}
