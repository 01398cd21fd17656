// Sub-report membership: the date windows of a run (index 0 the global one),
// the test whether a sub-report counts an entry, and the per-domain Set Mask
// records that let configurations with many sub-reports test the domain
// lists once per domain instead of once per entry.
//
// Processing thread only; reads the run's flat view.
#pragma once

#include <cstdint>

#include "database/records.h"
#include "process/parser.h"

// Sub-reports a Set Mask record has bits for.
constexpr int kSetMaskSets = 1024;

// Works out first[s] and last[s] for s = 0 to FlNumSets() in pool memory; an
// entry time t is inside window s when first[s] <= t < last[s] (last
// 0xFFFFFFFF: no end). An incremental or hourly run has no global end. now
// is the current time. False when the pool refuses the arrays.
bool FigureDateWindows(void* pool, bool incremental, uint32_t now, uint32_t** first,
                       uint32_t** last);

// The lowest sub-report above previous that counts the entry; 0 when none.
int FigureSet(const ParseResult* entry, int previous, const uint32_t* first,
              const uint32_t* last, uint32_t time);
// The same, looking only at the sub-reports whose bit the domain's mask has.
int FigureSMSet(const ParseResult* entry, const SetMaskEntry* mask, int previous,
                const uint32_t* first, const uint32_t* last, uint32_t time);
// Fills the mask, first_set and sequence of a domain's Set Mask record.
void CalcDomainMask(SetMaskEntry* record, const char* domain);
// Drop predicate (arg: the current Sequence as int32_t*): true for a domain
// mask computed under another Sequence; the record in set 1 is kept.
unsigned char SetMaskDelete(DataHeader* record, void* arg);
