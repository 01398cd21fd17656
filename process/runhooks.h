// The services of the page layer that a processing run calls: writing the
// static reports, sending the e-mail reports and printing where the reports
// are served. The page layer is built above this library, so start-up fills
// these in; until it does, a run says so and goes on.
#pragma once

class DataTable;
class StringTable;

struct RunHooks {
  // Writes the static HTML copy of the reports of `set` (0: all) into the
  // "reports" folder, building pages in `buffer` (172032 bytes); with `yield`
  // 1 waiting page requests get the database between pages.
  void (*write_reports)(void* pool, StringTable* strings, DataTable* table, char* buffer, int set,
                        unsigned char yield) = nullptr;
  // Sends the e-mail reports of `set` (0: every sub-report); the error text
  // of the last failed send, or null.
  const char* (*send_email)(void* pool, StringTable* strings, DataTable* table, char* buffer, int set,
                            unsigned char yield) = nullptr;
  // Prints "Set web browser to ..." with the server's address.
  void (*show_server_name)() = nullptr;
};

// Installs the hooks; call before the first run starts.
void SetRunHooks(const RunHooks& hooks);
const RunHooks& GetRunHooks();
