// The data table's file "report.dat": a gzip stream of the header and every page
// with its records in file order (database/dtformat.h).
#include "database/datatable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/coding.h"
#include "common/filespec.h"
#include "common/pool.h"
#include "common/pool_hooks.h"
#include "common/savefile.h"
#include "common/stream.h"
#include "common/thread.h"
#include "database/dtformat.h"
#include "database/strtable.h"

namespace {

constexpr uint32_t kPageBytes = sizeof(DtData);

inline DataHeader* At(DtData* page, uint32_t position) { return DTRecordAt(page, position); }

// The page header between native and file order (the same swap both ways).
void FlipPageHeader(DtData* page) {
  // page_type is not swapped here; LoadPages sets it itself after reading a page.
  page->freed = BigEndian(page->freed);
  for (uint16_t& s : page->slot) s = BigEndian(s);
  page->used_indx = BigEndian(page->used_indx);
  page->avail_data = BigEndian(page->avail_data);
}

// Stands in for a null yield argument, so the page loop can call yield without testing it.
void NoYield() {}

}  // namespace

// --- The file ---

bool DataTable::Write(SaveFile& out, void (*yield)()) {
  // Streams the header and then one page image after another through gzip into the temporary file,
  // and ends by staging it. The rename is left to the caller. The table's own pages are only read;
  // each false return comes after a printed message.
  if (!yield) yield = NoYield;
  // PreAllocate may have put a page aside. It is given back before the write needs memory of its
  // own, and the pointer is cleared because AddPage would otherwise use a freed page.
  if (spare_) {
    MPFreePage(pool_, spare_);
    spare_ = nullptr;
  }
  if (!out.ok()) {
    printf("Error opening report file for output '%s'.\n", out.temp().c_str());
    return false;
  }
  MPScope scope;
  // Level 1: the table is large and saved often; speed matters more than size.
  SaveGz gz(out, scope.pool(), 1);
  uint8_t header[kDTHeaderSize];
  EncodeFixed32BE(header + kDTMagicAt, kDTFileMagic);
  EncodeFixed32BE(header + kDTVersionAt, kDTFileVersion);
  EncodeFixed32BE(header + kDTPagesAt, static_cast<uint32_t>(chunk_count_));
  EncodeFixed32BE(header + kDTCountAt, static_cast<uint32_t>(count_));
  // The deleted count is written, but Load does not read it back: rebuilding the index drops dead
  // entries and sets the count to 0.
  EncodeFixed32BE(header + kDTDeletedAt, static_cast<uint32_t>(deleted_));
  if (!gz.Write(header, sizeof header)) {
    printf("Write error: %s\n", gz.gz().ErrorText());
    printf("Write error on report database!\n");
    return false;
  }
  // One scratch page serves all pages. Records are cleared and swapped in this copy, so the live
  // table keeps its links and native byte order even when a write fails halfway.
  DtData* image = static_cast<DtData*>(MPAllocPage(scope.pool()));
  if (!image) {
    printf("Write error: not enough memory\n");
    printf("Write error on report!\n");
    return false;
  }
  for (int c = 0; c < chunk_count_; ++c) {
    yield();
    std::memcpy(image, data_[c], kPageBytes);
    for (int s = 0; s < DT_PAGE_SIZE; ++s) {
      // A slot of 0 is free. The loop reads slots in native order, which is why the page header is
      // flipped only after all records are done.
      if (!image->slot[s]) continue;
      DataHeader* rec = At(image, image->slot[s]);
      // In-memory links carry no meaning in the file.
      rec->next = 0;
      // Like next, open_visit is meaningful only while the table is in memory, so it is cleared on
      // writing and again on loading.
      if (rec->type == kHost) reinterpret_cast<HostEntry*>(rec)->open_visit = 0;
      DTFlipRecord(rec);
    }
    FlipPageHeader(image);
    if (!gz.Write(image, kPageBytes)) {
      printf("Write error: %s\n", gz.gz().ErrorText());
      printf("Write error on report!\n");
      return false;
    }
  }
  // The gzip stream has to be ended before the file is staged, since the compressor may still hold
  // output that has not reached the file.
  if (!gz.Finish()) {
    printf("Write error: %s\n", gz.gz().ErrorText());
    printf("Write error on report!\n");
    return false;
  }
  if (!out.Stage()) {
    printf("Write error: %s\nWrite error on report!\n", out.ErrorText());
    return false;
  }
  return true;
}

// Writes to "<path>.tmp" and renames it over the report only when everything has succeeded, so a
// failed write leaves the previous report file in place.
bool DataTable::Write(FileSpec& file, void (*yield)()) {
  SaveFile out(file.Path(), std::string(file.Path()) + ".tmp", 0660);
  if (!Write(out, yield)) return false;
  if (!out.Rename()) {
    printf("Unable to replace report file '%s': %s\n", file.Path(), out.ErrorText());
    return false;
  }
  return true;
}

// Appends the pages of the file to data_ and counts their records into count_, so it expects a
// table that was just reset. It stops at the first damaged page and leaves what it has taken in
// data_; Load gives those pages back.
bool DataTable::LoadPages(GzIn* gz, const char* path, uint32_t pages) {
  const int limit = large_ ? kDTLargePages : kDTSmallPages;
  if (pages > static_cast<uint32_t>(limit)) {
    printf("Datatable validation error (chunk_count)!\n");
    return false;
  }
  // Empty pages are legitimate and compress to almost nothing: a small file
  // can declare gigabytes, so the declared size is held against the limit.
  if (static_cast<uint64_t>(pages) * sizeof(DtData) > MPMemoryLimit()) {
    printf("Report database '%s' declares %lu pages, more than the memory limit allows; not loaded!\n", path,
           static_cast<unsigned long>(pages));
    return false;
  }
  for (uint32_t c = 0; c < pages; ++c) {
    auto* page = static_cast<DtData*>(MPAllocPage(pool_));
    if (!page) {
      printf("Not enough memory to read database, resetting!\n");
      return false;
    }
    // The page is entered in data_ before it is read, so a read or validation failure below still
    // leaves it where Load's clean-up finds it.
    data_[chunk_count_++] = page;
    if (!gzfreadall(gz, page, kPageBytes)) {
      printf("Read error on DataTable '%s', resetting.\n", path);
      return false;
    }
    // The header must be in native order before any of the checks below use its slots or counts.
    FlipPageHeader(page);
    page->page_type = kDTDataPage;
    // Every record must lie inside the used area, one after another, with a
    // known type, before anything reads it.
    if (page->avail_data > kDTRecordArea || page->avail_data % 4) {
      printf("Datatable validation error (data avail_data)!\n");
      return false;
    }
    // Collects the slots in use. Their number must equal used_indx, because Add relies on that
    // count to know that a free slot exists.
    uint16_t order[DT_PAGE_SIZE];
    uint32_t live = 0;
    for (int s = 0; s < DT_PAGE_SIZE; ++s)
      if (page->slot[s]) order[live++] = static_cast<uint16_t>(s);
    if (page->used_indx != live) {
      printf("Datatable validation error (data used_indx %d:%d)!\n",
             static_cast<int>(page->used_indx), static_cast<int>(live));
      return false;
    }
    // With the slots sorted by position, one pass comparing each start with the previous end finds
    // any overlap.
    std::sort(order, order + live,
              [page](uint16_t a, uint16_t b) { return page->slot[a] < page->slot[b]; });
    const uint32_t used_end = kDTRecordArea - page->avail_data;
    uint32_t end = 0;
    for (uint32_t i = 0; i < live; ++i) {
      // Positions count 4-byte units from 1, so position 1 is offset 0 and position 6 is offset
      // 20. After a 20-byte record at position 1, position 6 is accepted and position 5 (offset
      // 16) is refused. Gaps are allowed, as dropped records leave them. The 12 header bytes must
      // fit before the type can be read.
      const uint32_t position = page->slot[order[i]];
      const uint32_t offset = 4 * (position - 1);
      if (position > kDTLastPosition || offset < end || offset + 12 > used_end) {
        printf("Datatable validation error (ID offset)!\n");
        return false;
      }
      DataHeader* rec = At(page, position);
      if (!DTTypeOk(rec->type)) {
        printf("Datatable validation error (invalid rec %d)!\n", rec->type);
        return false;
      }
      // The size follows from the record's header, so the type is checked first. The whole record
      // must then fit the used area before DTFlipRecord rewrites its fields.
      end = offset + DTItemSize(rec);
      if (end > used_end) {
        printf("Datatable validation error (ID offset)!\n");
        return false;
      }
      DTFlipRecord(rec);
      rec->next = 0;
      if (rec->type == kHost) reinterpret_cast<HostEntry*>(rec)->open_visit = 0;
      // Load compares this running count with the count stored in the file header.
      count_++;
    }
    THQuickYield();
  }
  return true;
}

// Leaves a usable table on every path that returns: either the records of the file with a fresh
// index, or an empty table with the first index. There is no return value; failures are only
// printed.
void DataTable::Load(FileSpec& file) {
  FILE* in = file.Fopen("rb");
  if (!in) {
    printf("Unable to open DataTable for input '%s'!\n", file.Path());
    MakeFirstIndex();
    return;
  }
  bool ok = false;
  uint32_t header_count = 0;
  {
    MPScope scope;
    // Closing the reader closes the file.
    GzIn* gz = gzfopen(in, "rb", MPgzset(scope.pool()));
    uint8_t header[kDTHeaderSize];
    // When the reader could not be made, nothing else owns the open file, so it is closed here.
    if (!gz) fclose(in);
    if (!gz || !gzfreadall(gz, header, sizeof header)) {
      printf("Read error on binary report '%s', resetting.\n", file.Path());
    } else if (DecodeFixed32BE(header + kDTMagicAt) != kDTFileMagic || DecodeFixed32BE(header + kDTVersionAt) != kDTFileVersion) {
      // The version holds the major number above the low byte and the minor number in it: 0x0502
      // is printed as 5.2.
      const uint32_t version = DecodeFixed32BE(header + kDTVersionAt);
      printf("Report database is from incompatible version (%ld.%ld/%d.%d), not loaded!\n",
             static_cast<long>(version >> 8), static_cast<long>(version & 0xFF), 6, 0);
    } else {
      header_count = DecodeFixed32BE(header + kDTCountAt);
      ok = LoadPages(gz, file.Path(), DecodeFixed32BE(header + kDTPagesAt));
    }
    if (gz) gzfclose(gz);
  }
  // Each page may be sound by itself while records are missing as a whole, so the total is checked
  // as well.
  if (ok && header_count != static_cast<uint32_t>(count_)) {
    printf("Datatable validation error (count)!\n");
    ok = false;
  }
  if (ok) {
    // Grow from size 0 builds the index over the records just read.
    if (!Grow() || size_ == 0) {
      printf("Not enough memory to build database index, resetting!\n");
      ok = false;
    }
  }
  if (ok) {
    // The links were zeroed while loading, so the type lists have to be rebuilt by MakeLists on
    // first use.
    lists_valid_ = false;
    // Insertion starts again at the first page, so room left in any loaded page can be used.
    cur_chunk_ = 0;
    cur_indx_ = 0;
    return;
  }
  // Reset only forgets its pointers, so the data and index pages must go back to the pool before
  // it runs.
  for (int c = 0; c < chunk_count_; ++c) MPFreePage(pool_, data_[c]);
  for (int b = 0; b < index_pages_; ++b) MPFreePage(pool_, index_[b]);
  const bool large = large_;
  Reset();
  large_ = large;
  MakeFirstIndex();
}
