// The host-name lookup phase: hosts that the logs name only by their IPv4
// address get their names after a run, and their hits move from the
// "(Unknown)" domain to their real second- and top-level domains.
//
// Three pieces: the cache pre-pass (ProcessDNSCache) answers what it can from
// the "dnscache" file in the data folder at the end of every run; the lookup
// step (ProcessDNSStep) resolves the rest for at most 1500 seconds and moves
// the counts; the step thread (SpawnDNS), which the main loop starts every 30
// minutes, works off a backlog between runs.
//
// Every numeric host whose domain is "(Unknown)" has a DNS Translation record
// (set 1, named by the address); its lookup_time 0 means not looked up yet,
// its host_name is the name found or 0. The Report record's dns_state is 0
// after a run, 1 while lookups are pending and 2 when nothing is left.
//
// The phase runs on the thread that holds the database; the resolver's
// callbacks work on the database this module was last handed.
#pragma once

#include <cstdint>

class DataTable;
class StringTable;
struct ReportEntry;

// Seconds of live lookups one step may spend.
constexpr uint32_t kDNSStepSeconds = 1500;
// Ticks a step waits for the resolver before it gives up.
constexpr uint32_t kDNSInitTicks = 2700;

// Starts a thread running one lookup step and yields 0.1 second so that it
// gets going; the step does nothing while a run or another step is working.
void SpawnDNS();
// The step thread's body: claims processing, runs ProcessDNSStep and gives
// the claim back.
void DNSStepProc(void* unused);

// The lookup step. Acquires the database itself; returns false only after an
// abort, having released the database and the processing claim (the caller
// must then not call PRStop); true otherwise.
bool ProcessDNSStep();

// The cache pre-pass over the held database (dt, st): `total` receives the
// number of addresses without a lookup time before the pass, `pending` those
// still without one after it (either may be null); with `update` the hits of
// the hosts answered move at once.
void ProcessDNSCache(DataTable* dt, StringTable* st, ReportEntry* report, long* total,
                     long* pending, bool update);
// Moves the hits of every host whose lookup is done from the "(Unknown)"
// domain to its own second- and top-level domain (or "(Unresolved)").
void ProcessDNSUpdate(DataTable* dt, StringTable* st, ReportEntry* report);

// The resolver's callbacks (exposed for tests). MyDNSResult takes live
// answers while lookups run; MyDNSLoader takes cache-file lines (key: a long
// counter of matches, or null) and answers 1 unused, 2 already known, 3 used.
int MyDNSResult(void* key, unsigned long address, char const* name, unsigned long time,
                unsigned char timed_out);
int MyDNSLoader(void* key, unsigned long address, char const* name, unsigned long time,
                unsigned char timed_out);
// The yield callback: false once a quit or an abort was asked for.
unsigned char MyYield();
