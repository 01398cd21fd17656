// Record expiry: Host, Request and Referrer records dropped by the HostExpire
// and NDayExpire settings of the running visit tracker (process/visits.h),
// and the DNS Translation records kept only where numeric hosts need them.
// Called by the processing thread while it holds the database.
#pragma once

#include <cstdint>

class DataTable;
class StringTable;

// Record expiry by the HostExpire and NDayExpire settings; with HostExpire on,
// the open visits idle at time end first.
void RecordExpire(uint32_t time, DataTable* dt, StringTable* st);
// Keeps the DNS Translation records that numeric hosts need.
void DNSPurge(DataTable* dt);
