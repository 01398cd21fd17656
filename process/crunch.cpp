#include "process/crunch.h"

#include "process/visits.h"

// The engine's bodies land in steps; until then an entry is counted nowhere.

bool CrunchBegin(void* pool, DataTable* dt, StringTable* st) {
  (void)st;
  InsertUseTable(dt);
  if (!DateHitRealloc(pool)) return false;
  VisitSetEndHandler(LogVisitEnd);
  return true;
}

void CrunchEnd() { VisitSetEndHandler(nullptr); }

SetEntry* CrunchSetRecord(int) { return nullptr; }

void CrunchSetMemType(int, int) {}

int LogEvent(LogTransaction*, LMEntry*) { return 0; }
