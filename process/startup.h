// The start-up step: the saved database is loaded once, checked, reset when
// damaged and brought back from the newest matching backup when empty.
#pragma once

// Acquires the database (with init: new empty tables; else loaded from the
// database files), gives it back, validates it unless init is set (with
// validate) and caches the set count.
void PreLoadDatabase(unsigned char init, unsigned char validate);
// Validates both tables; a damaged database is replaced by empty tables, and
// an empty one is restored from the newest matching backup.
void ValidateDatabase();
