// Per-type record operations: merging one record into another of its type,
// raising one record to another, shifting a record's recent history, and the
// string ids a record holds (memory accounting, release before deletion).
#pragma once

#include <cstdint>

#include "database/records.h"

class StringTable;

// Merges b into a (same type; otherwise, or for a type without a merge rule,
// the program stops). b's history may be shifted in place.
//
// With st, b is a record whose string references pass to a: every string id
// a takes from b keeps b's reference, and every id that a gives up for b's or
// that a does not take from b is released, so that a holds exactly one
// reference per id afterwards and b holds none (its key ids excepted: those
// belong to the key and are left alone). Without st, no reference is touched,
// as for totals built in scratch records.
void EntrySum(AnyEntry* a, AnyEntry* b, int week1day, StringTable* st = nullptr);

// Raises a to b field by field (same type; otherwise, or for a type without a
// rule, the program stops). The older history is shifted in place. Meant for
// scratch records of column maxima: no reference is touched.
void EntryMax(AnyEntry* a, AnyEntry* b, int week1day);

// Shifts the record's recent history so that it ends on the day of `time`
// (Request, Directory, and the types 5 to 10, 24, 46, 96, 97).
void EntryNorm(AnyEntry* record, uint32_t time, int week1day);

// Bytes of string memory charged to one reference of `id`: a text shared by
// three or more holders is charged in shares.
uint32_t Entry_StrSize(const StringTable* st, uint32_t id);
// The charge of every string id the record holds (its key included; an
// OtherHits list up to its first free slot).
uint32_t EntryStrSize(const StringTable* st, const AnyEntry* record);

// Releases every string reference the record holds: its key, its string
// fields, all twelve slots of an OtherHits list, and the request ids a Path
// record's name lists.
void DTUnRef(const AnyEntry* record, StringTable* st);
