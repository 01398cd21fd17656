#include "process/datehits.h"

#include "process/visits.h"

bool DateHitRealloc(void*) { return true; }

void DateHitReset() {}

void DoDateHits(int, uint32_t, int, uint32_t, int, int, int, bool) {}

void DoDateFamily(int, uint32_t, int, uint32_t, int, int, int, int32_t, int, int, int, int,
                  uint32_t) {}

void LogViewDuration(VisitEntry*, uint32_t) {}

void LogVisitEnd(VisitEntry* v, StringTable* st) { VisitReleaseRefs(v, st); }

int32_t CalcValue(uint32_t, uint32_t, int) { return 0; }
