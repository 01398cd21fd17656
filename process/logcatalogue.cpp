/*
 * Brings the stored log records into line with the files on disk. LMScan clears the marks of the
 * last run, then ScanFolder walks the tree and hands accepted files to LMAddLog, which builds a
 * temporary image with LMReadHeader and seeks its record with LMFindMatch. A duplicate is then
 * dropped, a known log refreshed, or a new record inserted and, if it has no entry, sampled by
 * LM100Errors. The helpers use lm_DT and lm_ST, so LMScan must set both first. An image holds
 * counted string references, which each path through LMAddLog releases or hands to a record.
 */
#include "process/logcatalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/assert.h"
#include "common/dates.h"
#include "common/filespec.h"
#include "common/pool.h"
#include "common/stream.h"
#include "common/text.h"
#include "common/thread.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/holder.h"
#include "database/strtable.h"
#include "process/parser.h"

void* lm_pool = nullptr;
DataTable* lm_DT = nullptr;
StringTable* lm_ST = nullptr;
unsigned long lm_count = 0;
InputLog** lm_logs = nullptr;
InputLog** lm_order = nullptr;
int lm_open_files = 0;
long time_offset = 0;
uint32_t limit_month = 0;
bool out_of_mem = false;

namespace {

// A key is the record type with the number flag shifted eight bits above it. Insert and Find take
// this form, while DTSortType and DropType take the bare type.
constexpr int kLogFileKey = kLogFile | (FLAG_NUMBER << 8);
constexpr int kLogHeadKey = kLogHeader | (FLAG_NUMBER << 8);
constexpr int kParseErrorKey = kParseError | (FLAG_NUMBER << 8);
constexpr uint32_t kModSlack = 3420;  // seconds a copy's time may lie before the record's
constexpr int kNameMax = 255;

void* IdArg(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
uint32_t ArgId(void* arg) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)); }

// Names come from folder listings, local and remote: only one plain path part
// may name a folder or file, so nothing can reach outside "logs".
bool PlainName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  size_t length = std::strlen(name);
  return length <= kNameMax && std::memchr(name, '/', length) == nullptr;
}

// Hands the caller one reference to the string. Absent and empty text both give 0, which stands
// for a missing folder level, so a caller with real text must read 0 as a failed insert.
STID TakeString(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  STID id = lm_ST->Insert(text);
  lm_ST->Ref(id);
  return id;
}

void Release(STID id) { lm_ST->UnRef(id); }

// The log's path: logs/F1/F2/F3/F4/name with absent levels left out. False
// when a name is not a plain name or the whole path would not fit.
bool LogPath(const LogEntry* log, std::string& path) {
  FileSpec base;
  CFGDefPath(base);
  path = base.Path();
  path += "logs/";
  const uint32_t folders[kLMFolderLevels] = {log->folder1, log->folder2, log->folder3,
                                            log->folder4};
  for (uint32_t id : folders) {
    if (id == 0) continue;
    const char* folder = lm_ST->Get(id);
    if (!PlainName(folder)) return false;
    path += folder;
    path += '/';
  }
  const char* name = lm_ST->Get(log->file_name);
  if (!PlainName(name)) return false;
  path += name;
  return path.size() < FS_MAX_PATH;
}


// A parser as every reader of the catalogue makes it.
void SetUpParser(ParseLogs* parser) { parser->SetUserFormat(FlStr(cfg::LogFormat, 0)); }

ParseLogs MakeParser() {
  return ParseLogs(static_cast<unsigned char>(FlLong(cfg::EuroDateIn, 0) != 0),
                   static_cast<unsigned char>(FlLong(cfg::URIQuest, 0) != 0));
}

// Counts months with January 1900 as 0, to compare with limit_month: March 2024 gives 2024 * 12 +
// 3 - 22801 = 1490, which is 124 * 12 + 2.
int32_t MonthIndex(const ParseResult& r) { return r.year * 12 + r.month - 22801; }

bool EmptyLine(const char* line) { return line[0] == '\0' || line[0] == '\n' || line[0] == '\r'; }

// The next line of the stream in place: its start, its offset and the bytes
// the parser may consume of it. Null at the end.
char* NextLine(INObj* in, uint64_t* offset, int* avail) {
  // Nothing is consumed here. The caller must follow with INConsume, or the next call offers the
  // same line again.
  char* line = INPtr(in, offset);
  if (line == nullptr) return nullptr;
  *avail = INAvail(in);
  return *avail > 0 ? line : nullptr;
}

// Keeps a reading loop moving and within the bytes held: a length of 0 becomes 1, since consuming
// nothing would repeat the line for ever, and a length of 80 with 50 bytes held becomes 50.
uint32_t Consumed(const ParseResult& r, int avail) {
  uint32_t length = r.length ? r.length : 1;
  return length > static_cast<uint32_t>(avail) ? static_cast<uint32_t>(avail) : length;
}

void AddParseError(uint32_t log_id, uint32_t line_no, const char* text, int length) {
  // The set is the low 16 bits of the log's number, the same cut LMMatchSet makes when LMAddLog
  // drops a log's errors. The two must stay alike.
  auto* rec = reinterpret_cast<ParseErrorEntry*>(
      lm_DT->Insert(static_cast<int>(log_id & 0xFFFF), kParseErrorKey, line_no));
  if (rec == nullptr) return;
  STID id = length > 0 ? lm_ST->Insert(text, length) : 0;
  // The new text is referenced before the old one is released, so storing the same string again
  // cannot let its count fall to zero in between.
  lm_ST->Ref(id);
  Release(rec->text);
  rec->text = id;
}

void SetVeryLong(VeryLong* v, uint64_t value) {
  // The value is split at bit 30: 5 * 2^30 bytes give hi 5 and lo 0.
  v->hi = static_cast<uint32_t>(value >> 30);
  v->lo = static_cast<uint32_t>(value & (kVLUnit - 1));
}

void StoreHead(uint32_t log_id, const LogHeadEntry* found) {
  auto* head = reinterpret_cast<LogHeadEntry*>(lm_DT->Insert(1, kLogHeadKey, log_id));
  if (head == nullptr) return;
  // Only the contents are copied. The record's own header, with its key, stays as the table made
  // it.
  head->file_size = found->file_size;
  head->head_count = found->head_count;
  std::memcpy(head->head, found->head, sizeof(head->head));
}

void ReleaseImage(const LogEntry& image) {
  Release(image.folder1);
  Release(image.folder2);
  Release(image.folder3);
  Release(image.folder4);
  Release(image.file_name);
}

// Walks one folder of the scan; level is the number of folder names above
// its entries.
void ScanFolder(FileSpec& folder, const char* (&names)[kLMFolderLevels], int level,
                unsigned long* next_id, bool* aborted) {
  char name[FS_NAME_BUFFER];
  for (folder.ScanContents(); !folder.ScanAtEndP(); folder.ScanNext()) {
    if (*aborted) continue;  // a scan runs to its end
    PRQuickYield();
    if (UserAbort() > 0) {
      *aborted = true;
      continue;
    }
    if (folder.ScanHiddenP()) continue;
    // The scan cuts a name that would not fit the path; such a name is not the file's.
    if (std::strlen(folder.Path()) >= FS_MAX_PATH - 1) continue;
    folder.GetName(name);
    if (!PlainName(name)) continue;
    if (folder.ScanDirectoryP()) {
      // At level 4 all four name slots are taken, so deeper folders are passed over while files at
      // that level are still added. A link in the tree may lead into data or config, hence the
      // second test.
      if (level >= kLMFolderLevels || LMInsideOwnFolders(folder.Path())) continue;
      FileSpec sub(folder);
      sub.Enter();
      if (!sub.IsDir()) continue;
      // The slot points at this call's buffer, which does not change while the recursion runs. It
      // is emptied afterwards, or a file met later in this folder would be filed under the
      // subfolder just left.
      names[level] = name;
      ScanFolder(sub, names, level + 1, next_id, aborted);
      names[level] = nullptr;
      continue;
    }
    struct stat info;
    // stat follows links, so a link to a regular file passes. A failing stat does not skip the
    // file: LMAddLog still tries to open it, and LM100Errors can keep the reason with a new
    // record.
    if (stat(folder.Path(), &info) == 0 && !S_ISREG(info.st_mode)) continue;
    LMAddLog(names[0], names[1], names[2], names[3], name, next_id);
  }
}

}  // namespace

bool LMInsideOwnFolders(const char* path) {
  char real[PATH_MAX];
  if (!realpath(path, real)) return false;  // gone: the open that follows fails
  FileSpec base;
  CFGDefPath(base);
  for (const char* sub : {"data", "config"}) {
    std::string folder = std::string(base.Path()) + sub;
    char own[PATH_MAX];
    // A folder that does not exist cannot contain the path, so it is passed over. Both sides are
    // fully resolved, because a textual comparison would miss a link.
    if (!realpath(folder.c_str(), own)) continue;
    size_t n = std::strlen(own);
    // The character after the prefix must end a path part: with own "/srv/data", "/srv/data/x" is
    // inside but "/srv/database" is not.
    if (std::strncmp(real, own, n) == 0 && (real[n] == '/' || real[n] == '\0')) return true;
  }
  return false;
}

int LMSampleLength(const char* line, int avail) {
  int length = 0;
  while (length < avail && length < kLMSampleText && line[length] != '\n' &&
         line[length] != '\r' && line[length] != '\0')
    ++length;
  return length;
}

// Opens a log as an input stream in pool. Only regular files are read: a
// pipe or device in the logs folder would block or never end. *message is
// the reason on failure.
INObj* LMOpenLogFile(const LogEntry* log, void* pool, const char** message) {
  *message = nullptr;
  std::string path;
  if (!LogPath(log, path)) {
    *message = "Invalid log file name";
    return nullptr;
  }
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer. It matters only until the
  // file type is known, and the flag is cleared again below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *message = TranErrCode(errno);
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *message = "Not a regular file";
    return nullptr;
  }
  // Asked of the open descriptor, so a link changed after the open cannot
  // slip another file past the check.
  char opened[64];
  std::snprintf(opened, sizeof opened, "/proc/self/fd/%d", fd);
  if (LMInsideOwnFolders(opened)) {
    ::close(fd);
    *message = kLMOwnFolderMessage;
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* stream = fdopen(fd, "rb");
  // The message is taken before close, which may change errno. Up to here the descriptor is closed
  // by hand; once fdopen succeeds the stream owns it, and fclose closes both.
  if (stream == nullptr) {
    *message = TranErrCode(errno);
    ::close(fd);
    return nullptr;
  }
  INObj* in = INFOpen(stream, pool);
  if (in == nullptr) {
    std::fclose(stream);
    *message = "(Unknown)";
  }
  return in;
}

unsigned char LMMatchName(DataHeader* record, void* id) { return record->name == ArgId(id); }

unsigned char LMMatchSet(DataHeader* record, void* id) {
  return record->set == static_cast<uint16_t>(ArgId(id));
}

unsigned char DropIfLarge(DataHeader* record, void*) {
  // The cast holds for Log Header records only, so this predicate belongs with kLogHeader.
  return reinterpret_cast<LogHeadEntry*>(record)->file_size >= kLMHeadSize;
}

void LMInit(void* pool) {
  QEL_CHECK("LogMerge", !lm_pool, "!lm_pool");
  lm_pool = pool;
  lm_open_files = 0;
  lm_count = 0;
  out_of_mem = false;
  int year = 0, month = 0;
  ExtractGMT(GetGMTNow(), &year, &month, nullptr, nullptr, nullptr, nullptr);
  // An entry dated after this month is not accepted as a log's first entry by LMReadHeader, and
  // LM100Errors samples it as an error.
  limit_month = static_cast<uint32_t>((year - 1900) * 12 + month + 1);
}

void LMPrintName(LogEntry* log) {
  const uint32_t folders[kLMFolderLevels] = {log->folder1, log->folder2, log->folder3,
                                            log->folder4};
  // Names come from the file system, where any byte but '/' may stand.
  char shown[4 * 256];
  for (uint32_t id : folders)
    if (id != 0) std::printf("%s/", StrLoggable(shown, lm_ST->Get(id), sizeof shown));
  std::printf("%s", StrLoggable(shown, lm_ST->Get(log->file_name), sizeof shown));
}

void LMScan(DataTable* dt, StringTable* st) {
  lm_DT = dt;
  lm_ST = st;
  unsigned long next_id = 1;
  // New logs are numbered from one above the highest number in use. Clearing seen matters for
  // matching: a record already seen in this scan turns the next file that fits it into a
  // duplicate.
  for (DataHeader* r = dt->DTSortType(kLogFile, nullptr); r; r = dt->ListNext(r)) {
    auto* log = reinterpret_cast<LogEntry*>(r);
    if (log->h.name >= next_id) next_id = static_cast<unsigned long>(log->h.name) + 1;
    log->cont = 0;
    log->seen = 0;
  }
  FileSpec logs;
  CFGDefPath(logs);
  if (logs.SetSubDir("logs")) {
    const char* names[kLMFolderLevels] = {};
    bool aborted = false;
    ScanFolder(logs, names, 0, &next_id, &aborted);
  }
  // Stored heads serve only logs under kLMHeadSize, as LMMatch compares larger ones by hash, so
  // heads of larger files are dropped.
  dt->DropType(kLogHeader, DropIfLarge, nullptr);
}

unsigned long LMReadHeader(LogEntry* log, LogHeadEntry* head) {
  std::printf("Check log header: ");
  LMPrintName(log);
  std::printf("\n");
  // Set before anything can fail, so an early return leaves the image marked as having no entry. A
  // file that cannot be opened also keeps the size of 0 that LMAddLog gave it.
  log->earliest_time = kLMNoEntry;
  head->h.type = kLogHeader;
  head->h.flags = FLAG_NUMBER;
  head->file_size = 0;
  head->head_count = 0;

  MPScope scope;
  void* pool = scope.pool();
  const char* message = nullptr;
  INObj* in = LMOpenLogFile(log, pool, &message);
  if (in == nullptr) {
    return 0;
  }
  InInfo info{};
  if (!INStat(in, &info)) {
    std::printf("  Stat error on log file!\n");
    INClose(in);
    return 0;
  }
  log->size_hi = static_cast<int32_t>(info.size_high);
  log->size_lo = info.size_low;
  log->mod_time = info.mod_time;

  uint64_t offset = 0;
  const char* start = INPtr(in, &offset);
  int avail = start ? INAvail(in) : 0;
  int first = avail < 1024 ? avail : 1024;
  // Each hash covers up to one kilobyte. With 1500 bytes held, hash1 takes the first 1024 and
  // hash2 the other 476; with 1024 or fewer, hash2 stays 0.
  log->hash1 = hash(start ? start : "", static_cast<size_t>(first), kLMHashSeed1);
  log->hash2 = 0;
  if (avail > 1024) {
    int second = avail - 1024 < 1024 ? avail - 1024 : 1024;
    log->hash2 = hash(start + 1024, static_cast<size_t>(second), kLMHashSeed2);
  }
  log->stream_kind = static_cast<uint8_t>(INCompressed(in));
  uint64_t size = info.Size();
  // The head record's size has 32 bits and is capped, which is enough to tell whether the file
  // reaches kLMHeadSize. The full size stays in size_hi and size_lo.
  head->file_size = size > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(size);
  int count = avail < static_cast<int>(kLMHeadSize) ? avail : static_cast<int>(kLMHeadSize);
  head->head_count = static_cast<uint16_t>(count);
  std::memset(head->head, 0, sizeof(head->head));
  if (count > 0) std::memcpy(head->head, start, static_cast<size_t>(count));

  ParseLogs parser = MakeParser();
  SetUpParser(&parser);
  uint32_t lines = 0, errors = 0;
  uint64_t after = 0;
  bool found = false;
  ParseResult r{};
  char* line;
  // Blank lines and zeros are not counted, so they are passed over in runs
  // and the search gets a bound in bytes too: a log of zeros alone (as a
  // crash leaves) is not read to its end.
  const uint64_t start_offset = offset;
  // NextLine has to run before the byte bound is tested, because it is what updates offset. The
  // search ends at the first accepted entry, after kLMHeaderLines counted lines, at the byte bound
  // or at the end of the stream.
  while (lines < kLMHeaderLines && (line = NextLine(in, &offset, &avail)) != nullptr &&
         offset - start_offset < kLMHeaderBytes) {
    if (EmptyLine(line)) {
      int run = 1;
      while (run < avail && EmptyLine(line + run)) ++run;
      after = offset + static_cast<uint64_t>(run);
      INConsume(in, run);
      continue;
    }
    // Cleared for each line, so that no length or date from the line before is taken for this
    // one's.
    std::memset(&r, 0, sizeof(r));
    int rc = parser.ParseLine(line, &r);
    ++lines;
    if (rc == kParseNoFit) ++errors;
    uint32_t used = Consumed(r, avail);
    after = offset + used;
    if (rc == kParseEntry && MonthIndex(r) <= static_cast<int32_t>(limit_month)) {
      found = true;
      // LogOffset is added as minutes, so the stored first entry time already includes it. LMMatch
      // compares that time, and a log read under another offset therefore gets a different one.
      uint32_t when = MakeGMT(r.year, r.month - 1, r.day, r.hour,
                              r.minute + FlLong(cfg::LogOffset, 0), r.second);
      log->earliest_time = when;
      log->first_entry_time = when;
    }
    INConsume(in, static_cast<int>(used));
    if (found) break;
  }
  // With no entry found, the counts of this search become the record's own. Of 10 lines with 7
  // that fit no format, parse_errors is 7 and skipped_lines 3: lines that parsed but gave no
  // accepted entry.
  if (!found) {
    log->lines = lines;
    log->parse_errors = errors;
    log->skipped_lines = lines - errors;
    SetVeryLong(&log->bytes_read, after);
  }
  if (INWasError(in)) std::printf("Read error on %s!\n", lm_ST->Get(log->file_name));
  INClose(in);
  return 1;
}

int LMMatch(LogEntry* old, LogEntry* found, LogHeadEntry* head) {
  // Folders are compared by string number, which relies on the table giving equal text the same
  // number. A log moved to another folder is thus a different log.
  if (old->folder1 != found->folder1 || old->folder2 != found->folder2 ||
      old->folder3 != found->folder3 || old->folder4 != found->folder4)
    return kLMNoMatch;
  // A record without an entry skips this test, since its log may have gained its first entry
  // since. A record with one needs the same first entry in the found file.
  if (old->first_entry_time != found->first_entry_time && old->earliest_time != kLMNoEntry)
    return kLMNoMatch;
  // The found file may be older than the record by up to kModSlack: against a record time of
  // 10000, 6580 still passes and 6579 does not.
  if (static_cast<uint64_t>(old->mod_time) > static_cast<uint64_t>(found->mod_time) + kModSlack)
    return kLMNoMatch;
  // A log may shrink only by going from plain to compressed, and the result must still reach
  // kLMHeadSize. Any other smaller file is a different log.
  const uint64_t old_size = LMSize(old), new_size = LMSize(found);
  if (old_size > new_size &&
      !(old->stream_kind == IN_PLAIN && found->stream_kind != IN_PLAIN && new_size >= kLMHeadSize))
    return kLMNoMatch;
  // Empty files have no contents to tell them apart, so only the name can identify one.
  if (new_size == 0 && old->file_name != found->file_name) return kLMNoMatch;
  if (old_size >= kLMHeadSize) {
    if (old->hash1 != found->hash1 || old->hash2 != found->hash2) return kLMNoMatch;
  } else {
    // A small log's hashes change as it grows, so its stored bytes are compared instead: a record
    // with 300 bytes fits a file of 900 whose first 300 are the same.
    auto* old_head = reinterpret_cast<LogHeadEntry*>(lm_DT->Find(1, kLogHeadKey, old->h.name));
    if (old_head == nullptr || old_head->head_count > sizeof(old_head->head) ||
        head->head_count < old_head->head_count ||
        std::memcmp(old_head->head, head->head, old_head->head_count) != 0)
      return kLMNoMatch;
  }
  // A log grown from 1500 to 5000 bytes and renamed gives 1 + 2 + 4 = 7. One compressed from 5000
  // to 2100 bytes and renamed gives 4 + 2 = 6.
  int code = new_size > old_size ? 1 : new_size < old_size ? 4 : 0;
  if (old->file_name != found->file_name) code += 2;
  if (old_size < kLMHeadSize && new_size >= kLMHeadSize) code += 4;
  // A seen record without entries may have an empty or very short head, which would fit many
  // larger files. Those are refused here instead of being called duplicates.
  if (old->seen) {
    if (new_size > old_size && old->earliest_time == kLMNoEntry) return kLMNoMatch;
    code += 8;
  }
  return code;
}

LogEntry* LMFindMatch(LogEntry* found, LogHeadEntry* head, int* code) {
  LogEntry* best = nullptr;
  int best_code = kLMNoMatch;
  for (DataHeader* r = lm_DT->DTSortType(kLogFile, nullptr); r; r = lm_DT->ListNext(r)) {
    auto* log = reinterpret_cast<LogEntry*>(r);
    int c = LMMatch(log, found, head);
    // Only a lower code replaces the best, so the first record wins a tie. Codes 0 and 1 mean an
    // unseen record of the same name, and the search stops there.
    if (c < best_code) {
      best_code = c;
      best = log;
      if (c <= 1) break;
    }
  }
  *code = best_code;
  return best;
}

void LM100Errors(LogEntry* log) {
  const uint32_t log_id = log->h.name;
  MPScope scope;
  void* pool = scope.pool();
  const char* message = nullptr;
  INObj* in = LMOpenLogFile(log, pool, &message);
  if (in == nullptr) {
    if (message == nullptr || message[0] == '\0') message = "(Unknown)";
    AddParseError(log_id, 1, message, static_cast<int>(std::strlen(message)));
    log->parse_errors = 1;
    return;
  }
  ParseLogs parser = MakeParser();
  SetUpParser(&parser);
  ParseResult r{};
  int samples = 0, avail = 0;
  uint64_t offset = 0;
  char* line;
  // Blank lines count towards line_no here, unlike in LMReadHeader, so a stored sample carries its
  // true line number.
  for (uint32_t line_no = 1; line_no <= kLMSampleLines && samples < kLMSamples &&
                             (line = NextLine(in, &offset, &avail)) != nullptr;
       ++line_no) {
    if ((line_no & 16383) == 0) PRQuickYield();
    const bool empty = EmptyLine(line);
    int length = empty ? 0 : LMSampleLength(line, avail);
    std::memset(&r, 0, sizeof(r));
    // The parser writes its terminators into an entry, so the text to keep is
    // taken before it runs.
    char text[kLMSampleText];
    if (length > 0) std::memcpy(text, line, static_cast<size_t>(length));
    // Blank lines are parsed too, because r.length says how much to consume; they are just not
    // sampled.
    int rc = parser.ParseLine(line, &r);
    if (!empty && (rc == kParseNoFit ||
                   (rc == kParseEntry && MonthIndex(r) > static_cast<int32_t>(limit_month)))) {
      AddParseError(log_id, line_no, text, length);
      ++samples;
    }
    INConsume(in, static_cast<int>(Consumed(r, avail)));
  }
  if (INWasError(in)) std::printf("Read error on %s!\n", lm_ST->Get(log->file_name));
  INClose(in);
}

void LMAddLog(const char* folder1, const char* folder2, const char* folder3,
              const char* folder4, const char* name, unsigned long* next_id) {
  snprintf(PRStatusStr(), 512, "Checking log headers.");
  LogEntry image{};
  LogHeadEntry head{};
  image.folder1 = TakeString(folder1);
  image.folder2 = TakeString(folder2);
  image.folder3 = TakeString(folder3);
  image.folder4 = TakeString(folder4);
  image.file_name = TakeString(name);
  // A text the table could not take would leave its level out and name
  // another file.
  const char* const texts[] = {folder1, folder2, folder3, folder4, name};
  const uint32_t ids[] = {image.folder1, image.folder2, image.folder3, image.folder4,
                          image.file_name};
  for (int i = 0; i < 5; ++i) {
    if (texts[i] != nullptr && texts[i][0] != '\0' && ids[i] == 0) {
      std::printf("Failed to add log file to the database!\n");
      ReleaseImage(image);
      return;
    }
  }
  // The result is not needed: an unopened file keeps size 0 and no entry, so it can match only a
  // record of size 0 with the same name.
  LMReadHeader(&image, &head);

  int code = kLMNoMatch;
  LogEntry* rec = LMFindMatch(&image, &head, &code);
  const uint64_t new_size = LMSize(&image);
  // Codes from 8 up mean that another file of this scan already claimed the record. The record is
  // left as it is and the image's references are given back.
  if (rec != nullptr && code >= 8 && code <= 15) {
    std::printf("  Duplicate log file, with ");
    LMPrintName(rec);
    std::printf("!\n");
    ReleaseImage(image);
    return;
  }
  if (rec != nullptr && code <= 7) {
    const uint32_t log_id = rec->h.name;
    const uint64_t old_size = LMSize(rec);
    rec->seen = 1;
    // No lines and one parse error is what LM100Errors leaves for a log it could not open. That
    // stored reason is dropped and the count returns to 0.
    if (rec->lines == 0 && rec->parse_errors == 1 && image.parse_errors == 0) {
      lm_DT->DropType(kParseError, LMMatchSet, IdArg(log_id));
      // The table has just changed, so the record is looked up again by its number.
      rec = reinterpret_cast<LogEntry*>(lm_DT->Find(1, kLogFileKey, log_id));
      rec->parse_errors = 0;
    }
    // Bits 1 and 4 mark changed contents: codes 1, 3, 4, 5, 6 and 7 refresh the record, while 0
    // and 2 (same size, perhaps renamed) do not. The resume offset is not touched, so reading can
    // go on from it.
    if (code & 5) {
      rec->hash1 = image.hash1;
      rec->hash2 = image.hash2;
      rec->size_hi = image.size_hi;
      rec->size_lo = image.size_lo;
      rec->mod_time = image.mod_time;
      rec->earliest_time = image.earliest_time;
      rec->first_entry_time = image.first_entry_time;
      rec->stream_kind = image.stream_kind;
      rec->cont = 1;
    } else if (rec->done) {
      std::printf("  Contents the same as last time!\n");
    } else if (LMResume(rec) != 0) {
      std::printf("  Continuing partial read.\n");
      rec->cont = 1;
    }
    Release(image.folder1);
    Release(image.folder2);
    Release(image.folder3);
    Release(image.folder4);
    // The record already holds its own folder references, so the image's are surplus. For a new
    // name the image's reference passes to the record, and must not be released as well.
    if (image.file_name != rec->file_name) {
      Release(rec->file_name);
      rec->file_name = image.file_name;
    } else {
      Release(image.file_name);
    }
    // A log still under kLMHeadSize gets its new first bytes stored. One that has just reached
    // that size loses its head record, as its hashes identify it from now on.
    if (new_size < kLMHeadSize)
      StoreHead(log_id, &head);
    else if (old_size < kLMHeadSize)
      lm_DT->DropType(kLogHeader, LMMatchName, IdArg(log_id));
    return;
  }
  const uint32_t log_id = static_cast<uint32_t>(*next_id);
  ++*next_id;
  auto* added = reinterpret_cast<LogEntry*>(lm_DT->Insert(1, kLogFileKey, log_id));
  if (added == nullptr) {
    std::printf("Failed to add log file to the database!\n");
    ReleaseImage(image);
    return;
  }
  // Everything after the header is copied, so the new record keeps its own key. The image's string
  // references pass to it, which is why nothing is released on this path.
  std::memcpy(reinterpret_cast<char*>(added) + sizeof(DataHeader),
              reinterpret_cast<const char*>(&image) + sizeof(DataHeader),
              sizeof(LogEntry) - sizeof(DataHeader));
  added->seen = 1;
  if (new_size < kLMHeadSize) StoreHead(log_id, &head);
  if (image.earliest_time == kLMNoEntry) {
    // StoreHead may have inserted a record since, so the log is looked up again before it is
    // sampled.
    added = reinterpret_cast<LogEntry*>(lm_DT->Find(1, kLogFileKey, log_id));
    if (added != nullptr) LM100Errors(added);
  }
}
