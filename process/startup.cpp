/*
 * Loads the saved database at start-up and gives it straight back, then loads it again to validate
 * it. Failed loads are printed and start-up goes on to cache the set count. Tables that fail their
 * check are replaced by empty ones, which then count as empty and lead to the restore.
 */
#include "process/startup.h"

#include <cstdio>

#include "database/datatable.h"
#include "database/holder.h"
#include "database/records.h"
#include "database/strtable.h"
#include "process/backup.h"

void PreLoadDatabase(unsigned char init, unsigned char validate) {
  void* pool;
  StringTable* st;
  DataTable* dt;
  const char* failed = init ? LoadInitDatabase(&pool, &st, &dt) : LoadDatabase(&pool, &st, &dt);
  if (failed != nullptr) {
    printf("Preload: %s\n", failed);
  } else {
    UnloadDatabase(pool, st, dt);
  }
  if (!init && validate) ValidateDatabase();
  CacheSetCount();
}

void ValidateDatabase() {
  void* pool;
  StringTable* st;
  DataTable* dt;
  if (const char* failed = LoadDatabase(&pool, &st, &dt)) {
    printf("Validate: %s\n", failed);
    return;
  }
  if (!st->Validate() || !dt->Validate()) {
    puts("Database is corrupt! Resetting database.");
    UnloadDatabase(pool, st, dt);
    if (const char* failed = LoadInitDatabase(&pool, &st, &dt)) {
      printf("Validate: %s\n", failed);
      return;
    }
  }
  bool empty = st->Count() == 0 || dt->DTSortType(kReport, nullptr) == nullptr;
  // The tables are released before the restore, so emptiness is worked out first.
  UnloadDatabase(pool, st, dt);
  if (empty) PREmergencyRestore();
}
