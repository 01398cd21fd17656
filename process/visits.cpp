#include "process/visits.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/assert.h"
#include "common/gzwriter.h"
#include "common/hashtable.h"
#include "common/pool.h"
#include "common/stream.h"
#include "common/text.h"
#include "config/cfgdesc.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/parser.h"

namespace {

constexpr const char* kAssert = "Visits";
constexpr uint32_t kVisitHashInit = 0x9374FEBC;
constexpr int kMaxSets = 1000;

// Most entries a request-set level holds, and its table's slots - 1.
constexpr uint32_t kReqLimit[kVisitMaxLevel + 1] = {0,    1,    8,    32,   64,    128,   256,
                                                    512,  1024, 2048, 4096, 8192, 16384, 43690};
constexpr uint32_t kReqMask[kVisitMaxLevel + 1] = {0,    0,    15,   63,   127,   255,   511,
                                                   1023, 2047, 4095, 8191, 16383, 32767, 65535};

struct Tracker {
  bool running = false;
  void* pool = nullptr;
  DataTable* dt = nullptr;
  StringTable* st = nullptr;
  VisitSettings settings;
  std::vector<VisitEntry*> visits;  // id - 1 -> record
  uint32_t active = 0, last_active = 0, free = 0;
  int count = 0, act_count = 0;
  std::vector<uint32_t*> tables;                 // table id - 1 -> slots
  std::vector<uint32_t> tbl_free[kVisitMaxLevel + 1];  // free table ids per level
  std::vector<uint32_t> tbl_unused;              // ids of level-13 tables given back
  void* ht = nullptr;
  uint32_t expire_time = 0, expire_floor = 0;
  VisitEndHandler on_end = VisitReleaseRefs;
};

Tracker& T() {
  static Tracker tracker;
  return tracker;
}

size_t RecordBytes() { return T().settings.visit_ids ? sizeof(VisitEntry) + kVisitIdSize : sizeof(VisitEntry); }

// Beside each record, after its session room: its own id and the id of the
// visit before it in the active list (the file image has only `next`), so a
// restarted visit moves to the end without a walk.
struct Trailer {
  uint32_t id;
  uint32_t prev;
};
Trailer* TrailerOf(const VisitEntry* v) {
  return reinterpret_cast<Trailer*>(const_cast<char*>(reinterpret_cast<const char*>(v)) + RecordBytes());
}
uint32_t IdOf(const VisitEntry* v) { return TrailerOf(v)->id; }

// --- Session table ---

uint32_t VHash(const void* item) {
  const VisitEntry* v = static_cast<const VisitEntry*>(item);
  const char* s = VisitSession(v);
  return hash(s, strlen(s) + 1, kVisitHashInit) ^ (static_cast<uint32_t>(v->set) * 4);
}

int VCompare(const void* key, const void* item) {
  const VisitEntry* a = static_cast<const VisitEntry*>(key);
  const VisitEntry* b = static_cast<const VisitEntry*>(item);
  return a->set == b->set && strcmp(VisitSession(a), VisitSession(b)) == 0;
}

// --- Request sets ---

uint32_t* Table(uint32_t id) {
  QEL_CHECK(kAssert, id >= 1 && id <= T().tables.size() && T().tables[id - 1],
            "id >= 1 && id <= T().tables.size() && T().tables[id - 1]");
  return T().tables[id - 1];
}

uint32_t SlotOf(const uint32_t* table, uint32_t mask, uint32_t s) {
  const uint32_t m = s * 9;
  uint32_t h = (m & mask) ^ (static_cast<uint32_t>(static_cast<int32_t>(m) >> 10) & mask);
  for (uint32_t probes = 0; probes <= mask; probes++) {
    if (table[h] == s || table[h] == 0) return h;
    h = (h + 1) & mask;
  }
  QEL_CHECK(kAssert, false, "!\"request table slot not found\"");
  return 0;
}

// A zeroed table of the level, reused or new; 0 when memory is out.
uint32_t TakeTable(int level) {
  Tracker& t = T();
  const size_t bytes = (kReqMask[level] + 1) * sizeof(uint32_t);
  uint32_t id;
  if (!t.tbl_free[level].empty()) {
    id = t.tbl_free[level].back();
    t.tbl_free[level].pop_back();
  } else {
    void* mem = nullptr;
    if (level == kVisitMaxLevel) mem = MPAllocPage(t.pool);
    else if (MPPreAlloc(t.pool, bytes)) mem = MPAlloc(t.pool, bytes);
    if (!mem) return 0;
    if (level == kVisitMaxLevel && !t.tbl_unused.empty()) {
      id = t.tbl_unused.back();
      t.tbl_unused.pop_back();
      t.tables[id - 1] = static_cast<uint32_t*>(mem);
    } else {
      t.tables.push_back(static_cast<uint32_t*>(mem));
      id = static_cast<uint32_t>(t.tables.size());
    }
  }
  memset(t.tables[id - 1], 0, bytes);
  return id;
}

void GiveTable(uint32_t id, int level) {
  Tracker& t = T();
  if (level == kVisitMaxLevel) {
    MPFreePage(t.pool, t.tables[id - 1]);
    t.tables[id - 1] = nullptr;
    t.tbl_unused.push_back(id);
  } else {
    t.tbl_free[level].push_back(id);
  }
}

void ReleaseSet(VisitEntry* v, StringTable* st) {
  const int level = v->req_tbl_level;
  if (level == 1) {
    if (st) st->UnRef(v->req_tbl);
  } else if (level >= 2) {
    uint32_t* table = Table(v->req_tbl);
    if (st)
      for (uint32_t i = 0; i <= kReqMask[level]; i++)
        if (table[i]) st->UnRef(table[i]);
    GiveTable(v->req_tbl, level);
  }
  v->req_tbl_level = 0;
  v->req_tbl = 0;
  v->unique_count = 0;
}

// Stores request in the set without a reference; 1 new, 0 present. A set that
// cannot grow reports the request new without keeping it.
int AddToSet(VisitEntry* v, uint32_t request, bool* stored) {
  *stored = false;
  int level = v->req_tbl_level;
  if (level == 0) {
    v->req_tbl = request;
    v->req_tbl_level = 1;
    v->unique_count = 1;
    *stored = true;
    return 1;
  }
  if (level == 1) {
    if (v->req_tbl == request) return 0;
  } else {
    uint32_t* table = Table(v->req_tbl);
    const uint32_t slot = SlotOf(table, kReqMask[level], request);
    if (table[slot] == request) return 0;
    if (v->unique_count < kReqLimit[level]) {
      table[slot] = request;
      v->unique_count++;
      *stored = true;
      return 1;
    }
  }
  if (level == kVisitMaxLevel) return 1;
  const uint32_t id = TakeTable(level + 1);
  if (!id) {
    printf("Out of memory in request table grow!\n");
    return 1;
  }
  uint32_t* grown = Table(id);
  const uint32_t mask = kReqMask[level + 1];
  if (level == 1) {
    grown[SlotOf(grown, mask, v->req_tbl)] = v->req_tbl;
  } else {
    const uint32_t* old = Table(v->req_tbl);
    for (uint32_t i = 0; i <= kReqMask[level]; i++)
      if (old[i]) grown[SlotOf(grown, mask, old[i])] = old[i];
    GiveTable(v->req_tbl, level);
  }
  grown[SlotOf(grown, mask, request)] = request;
  v->req_tbl = id;
  v->req_tbl_level = static_cast<int16_t>(level + 1);
  v->unique_count++;
  *stored = true;
  return 1;
}

// --- Lists ---

HostEntry* HostOf(const VisitEntry* v) {
  AnyEntry* r = T().dt->Get(v->host);
  QEL_CHECK(kAssert, r && r->h.type == kHost, "r && r->h.type == kHost");
  return &r->host;
}

void AppendActive(VisitEntry* v) {
  Tracker& t = T();
  const uint32_t id = IdOf(v);
  v->next = 0;
  TrailerOf(v)->prev = t.last_active;
  if (t.last_active) VisitGet(t.last_active)->next = id;
  else t.active = id;
  t.last_active = id;
}

void UnlinkActive(VisitEntry* v) {
  Tracker& t = T();
  const uint32_t id = IdOf(v);
  const uint32_t prev = TrailerOf(v)->prev;
  QEL_CHECK(kAssert, (prev ? VisitGet(prev)->next : t.active) == id,
            "(prev ? VisitGet(prev)->next : t.active) == id");
  if (prev) VisitGet(prev)->next = v->next;
  else t.active = v->next;
  if (v->next) TrailerOf(VisitGet(v->next))->prev = prev;
  else t.last_active = prev;
  v->next = 0;
  TrailerOf(v)->prev = 0;
}

void UnlinkHost(VisitEntry* v) {
  HostEntry* host = HostOf(v);
  const uint32_t id = IdOf(v);
  uint32_t* link = &host->open_visit;
  while (*link && *link != id) link = &VisitGet(*link)->host_next;
  QEL_CHECK(kAssert, *link == id, "*link == id");
  *link = v->host_next;
  v->host_next = 0;
}

// Moves v to the end of the active list (a restarted visit).
void MoveToEnd(VisitEntry* v) {
  Tracker& t = T();
  const uint32_t id = IdOf(v);
  if (t.last_active == id) return;
  UnlinkActive(v);
  AppendActive(v);
}

// A cleared record with its id; null when the pool has no memory.
VisitEntry* NewRecord() {
  Tracker& t = T();
  VisitEntry* v;
  if (t.free) {
    v = VisitGet(t.free);
    t.free = v->next;
  } else {
    const size_t bytes = RecordBytes() + sizeof(Trailer);
    if (!MPPreAlloc(t.pool, bytes)) return nullptr;
    v = static_cast<VisitEntry*>(MPAlloc(t.pool, bytes));
    if (!v) return nullptr;
    t.visits.push_back(v);
    TrailerOf(v)->id = static_cast<uint32_t>(t.visits.size());
    t.count++;
  }
  memset(v, 0, RecordBytes());
  return v;
}

void TakeHost(VisitEntry* v, const HostEntry* host, StringTable* st) {
  v->host_numeric = host->h.flags;
  v->host_name = host->h.name;
  v->set = host->h.set;
  if (!(v->host_numeric & FLAG_NUMBER) && st) st->Ref(v->host_name);
}

// Enters v into the session table unless a visit with its id and set is there
// already (only a damaged visits file holds two): that one keeps the id.
void EnterSession(VisitEntry* v) {
  void* item = nullptr;
  if (HashCheck(T().ht, v, &item)) return;
  if (!HashInsert(T().ht, v)) printf("Out of memory in session table!\n");
}

// Ends v: releases its set, hands it to the end handler, unlinks it and puts
// it on the free list.
void EndVisit(VisitEntry* v, StringTable* st) {
  Tracker& t = T();
  ReleaseSet(v, st);
  if (t.on_end) t.on_end(v, st);
  UnlinkHost(v);
  UnlinkActive(v);
  void* item = nullptr;
  if (t.ht && HashCheck(t.ht, v, &item) && item == v) HashDelete(t.ht, v, &item);
  v->next = t.free;
  t.free = IdOf(v);
  t.act_count--;
}

// --- File format ---

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Field widths of the record image, byte offset by offset: 4, 2 or 1.
int WidthAt(int offset) {
  if (offset < 64 || (offset >= 84 && offset < 96) || offset == 100) return 4;
  if (offset == 80 || offset == 81) return 1;
  return 2;
}

// The native record from a big-endian image of `size` bytes (padded with zeros).
void ImageToRecord(const uint8_t* image, uint32_t size, VisitEntry* v) {
  uint8_t padded[kVisitRecordSize] = {};
  memcpy(padded, image, size);
  uint8_t* out = reinterpret_cast<uint8_t*>(v);
  for (int at = 0; at < static_cast<int>(kVisitRecordSize);) {
    const int w = WidthAt(at);
    if (w == 4) { const uint32_t x = Be32(padded + at); memcpy(out + at, &x, 4); }
    else if (w == 2) { const uint16_t x = Be16(padded + at); memcpy(out + at, &x, 2); }
    else out[at] = padded[at];
    at += w;
  }
}

void RecordToImage(const VisitEntry* v, uint8_t* image) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(v);
  for (int at = 0; at < static_cast<int>(kVisitRecordSize);) {
    const int w = WidthAt(at);
    if (w == 4) { uint32_t x; memcpy(&x, in + at, 4); Put32(image + at, x); }
    else if (w == 2) { uint16_t x; memcpy(&x, in + at, 2); Put16(image + at, x); }
    else image[at] = in[at];
    at += w;
  }
}

struct FileHeader {
  uint32_t version = 0, count = 0, flags = 0, signature = 0, record_size = 0;
  uint8_t raw[24] = {};
  uint32_t raw_size = 0;  // 8 or 24
};

// A visits file opened for reading, with the checks every reader makes.
class VisitReader {
 public:
  VisitReader(FileSpec& file, void* pool) : in_(INSpecOpen(file, pool)) {}
  ~VisitReader() {
    if (in_) INClose(in_);
  }
  bool open() const { return in_ != nullptr; }

  // Reads and checks the header (the message printed); false when the file is
  // to be ignored.
  bool Header(FileHeader* h, bool visit_ids) {
    const uint8_t* p = Bytes(8);
    if (!p) {
      printf("Read error on current visits file header!\n");
      return false;
    }
    h->version = Be32(p);
    h->count = Be32(p + 4);
    const uint32_t version = h->version;
    if (version != 0x100 && (version < 0x200 || version > kVisitFileVersion)) {
      printf("Current visits file wrong version (%ld.%ld/%d.%d), ignoring.\n",
             static_cast<long>(version >> 8), static_cast<long>(version & 0xFF), 2, 3);
      return false;
    }
    if (version == 0x100) {
      memcpy(h->raw, p, 8);
      h->raw_size = 8;
      Consume(8);
      h->record_size = 84;
      return CheckIds(h, visit_ids);
    }
    p = Bytes(24);
    if (!p) {
      printf("Read error on current visits file header!\n");
      return false;
    }
    memcpy(h->raw, p, 24);
    h->raw_size = 24;
    Consume(24);
    h->flags = Be32(h->raw + 8);
    h->signature = Be32(h->raw + 12);
    h->record_size = Be32(h->raw + 16);
    if (h->signature != kVisitFileSignature) {
      printf("Current visits file has invalid signature, ignoring.\n");
      return false;
    }
    if (!CheckIds(h, visit_ids)) return false;
    if (version == 0x200) h->record_size = 84;
    if (h->record_size == 0 || h->record_size > kVisitRecordSize) {
      printf("Invalid visit record size on current visits (%ld/%lu), ignoring.\n",
             static_cast<long>(h->record_size), static_cast<unsigned long>(kVisitRecordSize));
      return false;
    }
    return true;
  }

  // The next n bytes (n <= 32 KiB) or null when the file ends first.
  const uint8_t* Bytes(int n) {
    const char* p = INPtr(in_, nullptr);
    if (!p || INAvail(in_) < n) return nullptr;
    return reinterpret_cast<const uint8_t*>(p);
  }
  void Consume(int n) {
    if (n > 0) INConsume(in_, n);
  }
  // The next NUL-ended text (at most kVisitMaxText bytes before its NUL);
  // false when the file ends first or the text is longer.
  bool Text(std::string* out) {
    const char* p = INPtr(in_, nullptr);
    if (!p) return false;
    const int avail = INAvail(in_);
    const int room = avail < kVisitMaxText + 1 ? avail : kVisitMaxText + 1;
    const void* nul = memchr(p, 0, static_cast<size_t>(room));
    if (!nul) return false;
    const int length = static_cast<int>(static_cast<const char*>(nul) - p);
    out->assign(p, static_cast<size_t>(length));
    Consume(length + 1);
    return true;
  }

 private:
  bool CheckIds(const FileHeader* h, bool visit_ids) {
    if ((h->flags & 1) != (visit_ids ? 1u : 0u)) {
      printf("Current visits file and configuration don't match on session IDs (%ld/%ld)!\n",
             static_cast<long>(h->flags & 1), static_cast<long>(visit_ids));
      return false;
    }
    return true;
  }
  INObj* in_;
};

// One visit as the file holds it: the raw image, the converted record and its
// texts in file order (host name unless numeric, ref_domain, agent, last_page,
// path 0..2, phrase, campaign from 0x201, the requests, the session id).
struct FileVisit {
  uint8_t raw[kVisitRecordSize];
  VisitEntry v;
  std::vector<std::string> texts;
  uint32_t request_texts = 0;
  bool has_session = false;
};

// The texts of the fixed fields in file order, with the record's fields they
// stand for (null: the host name, written only when not numeric).
constexpr int kFieldTexts = 9;
uint32_t* FieldAt(VisitEntry* v, int i) {
  uint32_t* const fields[kFieldTexts] = {&v->ref_domain, &v->agent,   &v->last_page, &v->path[0],
                                         &v->path[1],   &v->path[2], &v->phrase,    &v->campaign,
                                         nullptr};
  return fields[i];
}

enum class ReadResult { kOk, kShort, kBad };

// Reads one visit; kShort when the file ends or a field is out of range.
ReadResult ReadVisit(VisitReader& in, const FileHeader& h, FileVisit* fv) {
  const uint8_t* p = in.Bytes(static_cast<int>(h.record_size));
  if (!p) return ReadResult::kShort;
  memset(fv->raw, 0, sizeof fv->raw);
  memcpy(fv->raw, p, h.record_size);
  in.Consume(static_cast<int>(h.record_size));
  ImageToRecord(fv->raw, h.record_size, &fv->v);
  VisitEntry& v = fv->v;
  if (h.version < 0x203) {
    v.req_flags = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v.unused)));
    v.unused = 0;
  }
  // Counts and levels decide how many texts follow: check them first.
  if (v.req_tbl_level < 0 || v.req_tbl_level > kVisitMaxLevel) return ReadResult::kBad;
  const int level = v.req_tbl_level;
  if (level >= 2 && (v.unique_count > kReqLimit[level] || v.unique_count == 0)) return ReadResult::kBad;
  if (level == 1 && v.unique_count != 1) return ReadResult::kBad;
  if (level == 0 && v.unique_count != 0) return ReadResult::kBad;
  if (v.set == 0 || v.set > kMaxSets) return ReadResult::kBad;
  fv->texts.clear();
  std::string text;
  const bool numeric = v.host_numeric & FLAG_NUMBER;
  const int fixed = h.version >= 0x201 ? 8 : 7;
  const int count = (numeric ? 0 : 1) + fixed;
  for (int i = 0; i < count; i++) {
    if (!in.Text(&text)) return ReadResult::kShort;
    fv->texts.push_back(text);
  }
  fv->request_texts = level == 0 ? 0 : level == 1 ? 1 : v.unique_count;
  for (uint32_t i = 0; i < fv->request_texts; i++) {
    if (!in.Text(&text)) return ReadResult::kShort;
    fv->texts.push_back(text);
  }
  fv->has_session = h.flags & 1;
  if (fv->has_session) {
    if (!in.Text(&text)) return ReadResult::kShort;
    fv->texts.push_back(text);
  }
  return ReadResult::kOk;
}

// A visits file written to a temporary name and renamed over the target once
// every byte reached the disk.
class VisitWriter {
 public:
  VisitWriter(const FileSpec& file, void* pool) : file_(file), temp_(file) {
    temp_.AppendExt("tmp");
    fd_ = open(temp_.Path(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd_ >= 0) gz_ = new GzWriter(fd_, pool, 3);
  }
  ~VisitWriter() { Abandon(); }
  bool ok() const { return gz_ && gz_->ok() && !failed_; }
  bool Write(const void* bytes, size_t length) {
    if (!ok()) return false;
    if (!gz_->Write(bytes, length)) {
      printf("Write error: %s\n", gz_->ErrorText());
      failed_ = true;
    }
    return !failed_;
  }
  bool Text(const char* text) {
    size_t length = strlen(text);
    if (length > static_cast<size_t>(kVisitMaxText)) {
      printf("Save current visits: String too long, clipped (%d/%d)!\n", static_cast<int>(length),
             kVisitMaxText);
      length = kVisitMaxText;
    }
    static const char nul = 0;
    return Write(text, length) && Write(&nul, 1);
  }
  // Ends the stream and puts the file in place; false when any step failed.
  bool Commit() {
    bool good = ok();
    if (good && !gz_->Finish()) {
      printf("Write error: %s\n", gz_->ErrorText());
      good = false;
    }
    if (gz_) gz_->End();
    if (good && fsync(fd_) != 0) good = false;
    if (fd_ >= 0 && close(fd_) != 0) good = false;
    fd_ = -1;
    if (good && rename(temp_.Path(), file_.Path()) != 0) good = false;
    if (!good) unlink(temp_.Path());
    delete gz_;
    gz_ = nullptr;
    return good;
  }

 private:
  void Abandon() {
    delete gz_;
    gz_ = nullptr;
    if (fd_ >= 0) {
      close(fd_);
      unlink(temp_.Path());
      fd_ = -1;
    }
  }
  FileSpec file_, temp_;
  int fd_ = -1;
  GzWriter* gz_ = nullptr;
  bool failed_ = false;
};

FileSpec VisitFile(const char* name) {
  FileSpec f(T().settings.data_folder);
  f.SetName(name);
  return f;
}

void Header24(uint8_t* out, uint32_t count, bool ids) {
  Put32(out, kVisitFileVersion);
  Put32(out + 4, count);
  Put32(out + 8, ids ? 1 : 0);
  Put32(out + 12, kVisitFileSignature);
  Put32(out + 16, kVisitRecordSize);
  Put32(out + 20, 0);
}

// Writes the texts of fv (as read) and its record image; false on a write error.
bool CopyVisit(VisitWriter& out, const FileHeader& h, const FileVisit& fv) {
  if (!out.Write(fv.raw, h.record_size)) return false;
  for (const std::string& t : fv.texts)
    if (!out.Write(t.c_str(), t.size() + 1)) return false;
  return true;
}

}  // namespace

// --- Settings ---

namespace {
const char* ViewCookie(int set) { return FlStr(cfg::IDCookie, set); }
}  // namespace

VisitSettings VisitSettingsFromView(const FileSpec& data_folder) {
  VisitSettings s;
  s.visit_min = static_cast<uint32_t>(FlLong(cfg::VisitMin, 0));
  s.visit_ids = FlLong(cfg::VisitIDs, 0) != 0;
  s.no_id_ign = FlLong(cfg::NoIDIgn, 0) != 0;
  s.host_expire = FlLong(cfg::HostExpire, 0);
  s.nday_expire = FlLong(cfg::NDayExpire, 0);
  s.dns = FlLong(cfg::DNS, 0) != 0;
  s.id_cookie = ViewCookie;
  s.data_folder = data_folder;
  return s;
}

void VisitSetEndHandler(VisitEndHandler handler) { T().on_end = handler ? handler : VisitReleaseRefs; }

void VisitReleaseRefs(VisitEntry* v, StringTable* st) {
  if (!st) return;
  if (!(v->host_numeric & FLAG_NUMBER)) st->UnRef(v->host_name);
  st->UnRef(v->ref_domain);
  st->UnRef(v->agent);
  st->UnRef(v->last_page);
  for (uint32_t p : v->path) st->UnRef(p);
  st->UnRef(v->phrase);
  st->UnRef(v->campaign);
}

// --- Lifecycle ---

void VisitInit(void* pool, bool load, DataTable* dt, StringTable* st, const VisitSettings& settings) {
  Tracker& t = T();
  const VisitEndHandler handler = t.on_end;
  t.~Tracker();
  new (&t) Tracker();
  t.on_end = handler;
  t.running = true;
  t.pool = pool;
  t.dt = dt;
  t.st = st;
  t.settings = settings;
  if (settings.visit_ids) t.ht = HashInit(3000, pool, VHash, VCompare);
  if (load) {
    VisitLoad();
  } else if (dt) {
    // Links a kept database still holds name visits of the emptied tracker.
    for (DataHeader* r = dt->DTSortType(kHost, nullptr); r; r = dt->ListNext(r))
      reinterpret_cast<HostEntry*>(r)->open_visit = 0;
  }
}

bool VisitFini(bool save) {
  Tracker& t = T();
  bool ok = true;
  if (save) ok = VisitSave();
  if (t.ht) HashFini(t.ht);
  t.ht = nullptr;
  t.running = false;
  return ok;
}

// --- Finding visits ---

void FigureID(char* out, const ParseResult* entry, int set) {
  out[0] = 0;
  const VisitSettings& s = T().settings;
  const char* name = s.id_cookie ? s.id_cookie(set) : nullptr;
  if ((!name || !*name) && s.id_cookie) name = s.id_cookie(0);
  const char* id = nullptr;
  size_t id_length = 0;
  const size_t name_length = name ? strlen(name) : 0;
  const char* cookie = entry ? entry->cookie : nullptr;
  if (name_length && cookie) {
    const char* item = cookie;
    while (item) {
      if (strncasecmp(item, name, name_length) == 0 && item[name_length] == '=') {
        const char* value = item + name_length + 1;
        const char* end = value;
        while (*end && !(end[0] == ';' && (end[1] == ' ' || end[1] == '+'))) end++;
        if (end != value || *end) {
          id = value;
          id_length = static_cast<size_t>(end - value);
          if (id_length > 64) id_length = 64;
        }
        break;
      }
      // The next item begins after "; " or ";+".
      const char* next = item;
      while (*next && !(next[0] == ';' && (next[1] == ' ' || next[1] == '+'))) next++;
      item = *next ? next + 2 : nullptr;
    }
  }
  if (!id && entry && entry->session) {
    id = entry->session;
    id_length = strlen(id);
  }
  if (!id) return;
  if (id_length > kVisitIdSize - 1) id_length = kVisitIdSize - 1;
  memcpy(out, id, id_length);
  out[id_length] = 0;
}

VisitEntry* VisitFind(HostEntry* host, uint32_t agent, uint32_t time, const ParseResult* entry,
                      StringTable* st) {
  Tracker& t = T();
  QEL_CHECK(kAssert, t.running, "t.running");
  if (st) st->Ref(agent);
  const uint32_t span = t.settings.visit_min * 60;
  if (time > t.expire_time || time < t.expire_floor) {
    VisitExpire(time, st);
    t.expire_time = time + span;
    t.expire_floor = time > 3600 ? time - 3600 : 0;
  }
  VisitEntry* v = nullptr;
  alignas(VisitEntry) char key_room[sizeof(VisitEntry) + kVisitIdSize];
  VisitEntry* key = reinterpret_cast<VisitEntry*>(key_room);
  if (t.settings.visit_ids) {
    memset(key_room, 0, sizeof key_room);
    key->set = host->h.set;
    FigureID(VisitSession(key), entry, host->h.set);
    void* item = nullptr;
    if (HashCheck(t.ht, key, &item)) {
      v = static_cast<VisitEntry*>(item);
      if (v->agent != agent && st) {
        st->Ref(v->agent);
        st->UnRef(agent);
      }
      agent = v->agent;
    }
  } else {
    for (uint32_t id = host->open_visit; id; id = VisitGet(id)->host_next) {
      VisitEntry* c = VisitGet(id);
      if (c->agent == agent) {
        v = c;
        break;
      }
    }
  }
  bool fresh = false;
  if (v) {
    if (static_cast<uint64_t>(v->last_time) + span < time) {
      ReleaseSet(v, st);
      if (t.on_end) t.on_end(v, st);
      const uint32_t keep_host = v->host;
      memset(&v->host_name, 0,
             offsetof(VisitEntry, req_tbl) + sizeof v->req_tbl - offsetof(VisitEntry, host_name));
      v->agent = agent;
      TakeHost(v, HostOf(v), st);
      v->host = keep_host;
      v->set = host->h.set;
      MoveToEnd(v);
      fresh = true;
    } else if (st) {
      st->UnRef(agent);
    }
  } else {
    const long host_id = t.dt->IdOf(&host->h);
    if (host_id <= 0) {
      if (st) st->UnRef(agent);
      return nullptr;
    }
    v = NewRecord();
    if (!v) {
      if (st) st->UnRef(agent);
      return nullptr;
    }
    v->agent = agent;
    v->host = static_cast<uint32_t>(host_id);
    TakeHost(v, host, st);
    AppendActive(v);
    t.act_count++;
    v->host_next = host->open_visit;
    host->open_visit = IdOf(v);
    if (t.settings.visit_ids) {
      memcpy(VisitSession(v), VisitSession(key), kVisitIdSize);
      EnterSession(v);
    }
    fresh = true;
  }
  if (fresh && t.settings.visit_ids && t.settings.no_id_ign && !VisitSession(v)[0])
    v->state = kVisitIgnoredHere;
  if (!v->page_time) v->page_time = time;
  if (!v->last_time) v->last_time = time;
  return v;
}

int VisitUnique(VisitEntry* v, uint32_t request, StringTable* st) {
  bool stored = false;
  const int fresh = AddToSet(v, request, &stored);
  if (stored && st) st->Ref(request);
  return fresh;
}

void VisitExpire(uint32_t time, StringTable* st) {
  Tracker& t = T();
  const uint32_t span = t.settings.visit_min * 60;
  const bool all = time == 0;
  for (uint32_t id = t.active; id;) {
    VisitEntry* v = VisitGet(id);
    const uint32_t next = v->next;
    if (all || static_cast<uint64_t>(v->last_time) + span < time) EndVisit(v, st);
    id = next;
  }
}

void VisitReindex(DataTable* dt) {
  Tracker& t = T();
  t.dt = dt;
  for (DataHeader* r = dt->DTSortType(kHost, nullptr); r; r = dt->ListNext(r))
    reinterpret_cast<HostEntry*>(r)->open_visit = 0;
  for (uint32_t id = t.active; id; id = VisitGet(id)->next) {
    VisitEntry* v = VisitGet(id);
    AnyEntry* r = dt->Insert(v->set, kHost | (v->host_numeric << 8), v->host_name);
    QEL_CHECK(kAssert, r != nullptr, "r != nullptr");
    v->host = static_cast<uint32_t>(dt->IdOf(&r->h));
    v->host_next = r->host.open_visit;
    r->host.open_visit = id;
  }
}

// --- Files ---

namespace {

// Reads the visits of "curvisits.gz" (a missing or refused file: none) and
// hands each to each(header, visit, index) until it returns false; a file that
// ends early or holds a damaged visit prints its read error.
template <class Each>
void ReadSavedVisits(Each each) {
  FileSpec file = VisitFile("curvisits.gz");
  void* tpool = MPNew();
  {
    VisitReader in(file, tpool);
    FileHeader h;
    if (in.open() && in.Header(&h, T().settings.visit_ids)) {
      FileVisit fv;
      for (uint32_t n = 0; n < h.count; n++) {
        if (ReadVisit(in, h, &fv) != ReadResult::kOk) {
          printf("Read error on current visits file!\n");
          break;
        }
        if (!each(h, fv, n)) break;
      }
    }
  }
  MPDelete(tpool);
}

}  // namespace

void VisitLoad() {
  Tracker& t = T();
  QEL_CHECK(kAssert, t.act_count == 0, "t.act_count == 0");
  for (DataHeader* r = t.dt->DTSortType(kHost, nullptr); r; r = t.dt->ListNext(r))
    reinterpret_cast<HostEntry*>(r)->open_visit = 0;
  std::unordered_set<STID> made;
  ReadSavedVisits([&](const FileHeader& h, const FileVisit& fv, uint32_t n) {
    if ((n & 63) == 0 && (!t.dt->PreAllocate(100) || !t.st->PreAllocate(500))) {
      printf("Out of memory loading visits!\n");
      return false;
    }
    VisitEntry* v = NewRecord();
    if (!v) {
      printf("Out of memory loading visits!\n");
      return false;
    }
    const uint32_t id = IdOf(v);
    memcpy(v, &fv.v, sizeof(VisitEntry));
    v->next = v->host_next = v->host = 0;
    v->req_tbl = 0;
    v->req_tbl_level = 0;
    v->unique_count = 0;
    // Texts: a new text starts with one reference, an existing one keeps
    // its count (the saved database still counts the visit's references).
    // A text this load made is new to every visit that uses it, so each
    // use holds its own reference and no visit keeps a freed id.
    size_t at = 0;
    bool bad = false;
    auto intern = [&](const std::string& s) -> uint32_t {
      if (s.empty()) return 0;
      const int length = static_cast<int>(s.size());
      STID sid = t.st->Find(s.c_str(), length);
      if (sid) {
        if (made.count(sid)) t.st->Ref(sid);
        return sid;
      }
      // Interning counts no holder yet: the reference is the visit's.
      sid = t.st->Insert(s.c_str(), length);
      if (!sid) bad = true;
      else {
        t.st->Ref(sid);
        made.insert(sid);
      }
      return sid;
    };
    if (!(v->host_numeric & FLAG_NUMBER)) v->host_name = intern(fv.texts[at++]);
    const int fixed = h.version >= 0x201 ? 8 : 7;
    for (int i = 0; i < 8; i++) *FieldAt(v, i) = i < fixed ? intern(fv.texts[at++]) : 0;
    for (uint32_t i = 0; i < fv.request_texts; i++) {
      const uint32_t sid = intern(fv.texts[at++]);
      bool stored;
      if (sid) AddToSet(v, sid, &stored);
    }
    if (fv.has_session) {
      const std::string& s = fv.texts[at++];
      if (s.size() > kVisitIdSize - 1) {
        printf("Invalid visit ID in current visits file (%d/%d)!\n", static_cast<int>(s.size() + 1),
               kVisitIdSize);
        strcpy(VisitSession(v), "(Unknown)");
      } else if (t.settings.visit_ids) {
        memcpy(VisitSession(v), s.c_str(), s.size() + 1);
      }
    }
    AnyEntry* r = bad || (!(v->host_numeric & FLAG_NUMBER) && !v->host_name)
                      ? nullptr
                      : t.dt->Insert(v->set, kHost | (v->host_numeric << 8), v->host_name);
    if (!r) {
      // A visit without its host cannot be kept: give the record back.
      ReleaseSet(v, nullptr);
      v->next = t.free;
      t.free = id;
      // No host name: the record is damaged; a name the table cannot take: memory.
      const bool named = (v->host_numeric & FLAG_NUMBER) || v->host_name;
      printf(bad || named ? "Out of memory loading visits!\n" : "Read error on current visits file!\n");
      return false;
    }
    v->host = static_cast<uint32_t>(t.dt->IdOf(&r->h));
    v->host_next = r->host.open_visit;
    r->host.open_visit = id;
    AppendActive(v);
    t.act_count++;
    if (t.settings.visit_ids) EnterSession(v);
    return true;
  });
}

bool VisitSave() {
  Tracker& t = T();
  FileSpec file = VisitFile("curvisits.gz");
  void* tpool = MPNew();
  bool ok = true;
  {
    VisitWriter out(file, tpool);
    if (!out.ok()) {
      printf("Unable to open the current visit file for output!\n");
      ok = false;
    }
    uint8_t header[24];
    Header24(header, static_cast<uint32_t>(t.act_count), t.settings.visit_ids);
    if (ok && !out.Write(header, sizeof header)) {
      printf("Write error on current visit file header!\n");
      ok = false;
    }
    for (uint32_t id = ok ? t.active : 0; id; id = VisitGet(id)->next) {
      const VisitEntry* v = VisitGet(id);
      uint8_t image[kVisitRecordSize];
      RecordToImage(v, image);
      if (!out.Write(image, sizeof image)) {
        printf("Write error on current visit file entry!\n");
        ok = false;
        break;
      }
      bool good = true;
      if (!(v->host_numeric & FLAG_NUMBER)) good = out.Text(t.st->Get(v->host_name));
      for (int i = 0; i < 8 && good; i++) good = out.Text(t.st->Get(*FieldAt(const_cast<VisitEntry*>(v), i)));
      if (good && v->req_tbl_level == 1) good = out.Text(t.st->Get(v->req_tbl));
      if (good && v->req_tbl_level >= 2) {
        const uint32_t* table = Table(v->req_tbl);
        for (int64_t i = kReqMask[v->req_tbl_level]; i >= 0 && good; i--)
          if (table[i]) good = out.Text(t.st->Get(table[i]));
      }
      if (good && t.settings.visit_ids) {
        QEL_CHECK(kAssert, strlen(VisitSession(v)) < kVisitIdSize,
                  "strlen(VisitSession(v)) < kVisitIdSize");
        good = out.Text(VisitSession(v));
      }
      if (!good) {
        printf("Write error on current visit file string!\n");
        ok = false;
        break;
      }
    }
    if (!out.Commit() && ok) {
      printf("Write error on current visit file!\n");
      ok = false;
    }
  }
  MPDelete(tpool);
  return ok;
}

void VisitRef(StringTable* st) {
  ReadSavedVisits([&](const FileHeader&, const FileVisit& fv, uint32_t) {
    const size_t texts = fv.texts.size() - (fv.has_session ? 1 : 0);
    for (size_t i = 0; i < texts; i++) {
      const std::string& s = fv.texts[i];
      if (!s.empty()) st->Ref(st->Insert(s.c_str(), static_cast<int>(s.size())));
    }
    return true;
  });
}

bool VisitDelSet(int set, StringTable* st) {
  Tracker& t = T();
  FileSpec cur = VisitFile("curvisits.gz");
  FileSpec temp = VisitFile("tempvisits.gz");
  void* tpool = MPNew();
  bool ok = true;
  uint32_t kept = 0;
  FileHeader h;
  bool read_header = false;
  {
    VisitReader in(cur, tpool);
    if (!in.open() || !in.Header(&h, t.settings.visit_ids)) {
      MPDelete(tpool);
      return true;  // nothing saved (or nothing usable) to remove
    }
    read_header = true;
    VisitWriter out(temp, tpool);
    if (!out.ok()) {
      printf("Unable to create temporary file 'tempvisits.gz'!\n");
      MPDelete(tpool);
      return false;
    }
    bool write_ok = out.Write(h.raw, h.raw_size);
    FileVisit fv;
    for (uint32_t n = 0; n < h.count; n++) {
      const ReadResult rr = ReadVisit(in, h, &fv);
      if (rr != ReadResult::kOk) {
        printf("Read error on current visits file!\n");
        break;
      }
      if (fv.v.set == set) {
        const size_t texts = fv.texts.size() - (fv.has_session ? 1 : 0);
        for (size_t i = 0; i < texts; i++) {
          const std::string& s = fv.texts[i];
          if (s.empty()) continue;
          const STID found = st->Find(s.c_str(), static_cast<int>(s.size()));
          if (found) st->UnRef(found);
        }
        continue;
      }
      if (fv.v.set > set && h.record_size >= 78) Put16(fv.raw + 76, static_cast<uint16_t>(fv.v.set - 1));
      if (write_ok) write_ok = CopyVisit(out, h, fv);
      if (!write_ok) {
        printf("Write error on 'tempvisits.gz'!\n");
        ok = false;
        break;
      }
      kept++;
    }
    if (!out.Commit() && ok) {
      printf("Write error on 'tempvisits.gz'!\n");
      ok = false;
    }
  }
  if (ok && read_header) {
    VisitReader in(temp, tpool);
    FileHeader th;
    if (!in.open()) {
      printf("Unable to open 'tempvisits.gz' for input!\n");
      ok = false;
    } else if (in.Header(&th, t.settings.visit_ids)) {
      VisitWriter out(cur, tpool);
      if (!out.ok()) {
        printf("Unable to create visits file 'curvisits.gz'!\n");
        ok = false;
      } else {
        Put32(th.raw + 4, kept);
        if (!out.Write(th.raw, th.raw_size)) {
          printf("Write error on 'curvisits.gz' header!\n");
          ok = false;
        }
        FileVisit fv;
        for (uint32_t n = 0; ok && n < kept; n++) {
          if (ReadVisit(in, th, &fv) != ReadResult::kOk || !CopyVisit(out, th, fv)) {
            printf("Write error on 'curvisits.gz'\n");
            ok = false;
          }
        }
        if (!out.Commit() && ok) {
          printf("Write error on 'curvisits.gz'\n");
          ok = false;
        }
      }
    } else {
      ok = false;
    }
  }
  temp.del();
  MPDelete(tpool);
  return ok;
}

// --- Record expiry ---

namespace {

struct ExpireArgs {
  uint32_t host_limit = 0, ref_limit = 0, time = 0;
  uint64_t nday = 0;
};

unsigned char HostGone(DataHeader* r, void* arg) {
  const ExpireArgs* a = static_cast<const ExpireArgs*>(arg);
  const HostEntry* h = reinterpret_cast<const HostEntry*>(r);
  return !h->open_visit && h->last_visit != 0 && h->last_visit < a->host_limit;
}

unsigned char FailedRequest(DataHeader* r, void* arg) {
  const ExpireArgs* a = static_cast<const ExpireArgs*>(arg);
  const FileEntry* f = reinterpret_cast<const FileEntry*>(r);
  return f->hits.hits == 0 && f->history.hist.last_time < a->host_limit;
}

unsigned char RareReferrer(DataHeader* r, void* arg) {
  const ExpireArgs* a = static_cast<const ExpireArgs*>(arg);
  const ReferEntry* f = reinterpret_cast<const ReferEntry*>(r);
  return f->hits.hits <= 2 && f->hits.errors <= 2 && f->history.last_time < a->ref_limit;
}

// Not hit once every N days of its life on average.
bool NotOften(const Hits& hits, const HitHistory& hist, const ExpireArgs* a) {
  const uint64_t k = uint64_t{hits.hits} + hits.errors + 1;
  if (k > 4294967295ull / a->nday) return false;
  return static_cast<int64_t>(k * a->nday) < static_cast<int64_t>(a->time) - hist.first_time;
}

unsigned char RequestNotOften(DataHeader* r, void* arg) {
  const FileEntry* f = reinterpret_cast<const FileEntry*>(r);
  return NotOften(f->hits, f->history.hist, static_cast<const ExpireArgs*>(arg));
}

unsigned char ReferrerNotOften(DataHeader* r, void* arg) {
  const ReferEntry* f = reinterpret_cast<const ReferEntry*>(r);
  return NotOften(f->hits, f->history, static_cast<const ExpireArgs*>(arg));
}

unsigned char StillMarked(DataHeader* r, void*) {
  return reinterpret_cast<DNSEntry*>(r)->lookup_time & 1;
}

uint32_t Before(uint32_t time, uint32_t age) { return time > age ? time - age : 0; }

}  // namespace

void RecordExpire(uint32_t time, DataTable* dt, StringTable* st) {
  const VisitSettings& s = T().settings;
  if (s.host_expire >= 1 && s.host_expire <= 3) {
    if (T().running) VisitExpire(time, st);
    static constexpr uint32_t kHostAge[] = {2678400, 604800, 31536000};
    static constexpr uint32_t kRefAge[] = {5356800, 1209600, 63072000};
    ExpireArgs a;
    a.time = time;
    a.host_limit = Before(time, kHostAge[s.host_expire - 1]);
    a.ref_limit = Before(time, kRefAge[s.host_expire - 1]);
    dt->DropType(kHost, HostGone, &a);
    DNSPurge(dt);
    dt->DropType(kRequest, FailedRequest, &a);
    dt->DropType(kReferrer, RareReferrer, &a);
  }
  if (s.nday_expire > 0) {
    ExpireArgs a;
    a.time = time;
    a.nday = static_cast<uint64_t>(s.nday_expire) * 86400;
    dt->DropType(kRequest, RequestNotOften, &a);
    dt->DropType(kReferrer, ReferrerNotOften, &a);
  }
}

void DNSPurge(DataTable* dt) {
  for (DataHeader* r = dt->DTSortType(kDNSTranslation, nullptr); r; r = dt->ListNext(r))
    reinterpret_cast<DNSEntry*>(r)->lookup_time |= 1;
  if (T().settings.dns) {
    std::vector<uint32_t> numbers;
    for (DataHeader* r = dt->DTSortType(kHost, nullptr); r; r = dt->ListNext(r))
      if (r->flags & FLAG_NUMBER) numbers.push_back(r->name);
    // Inserting may move the list under a walk: the names are taken first.
    for (uint32_t ip : numbers) {
      AnyEntry* d = dt->Insert(1, kDNSTranslation | (FLAG_NUMBER << 8), ip);
      if (d) d->dns.lookup_time &= ~1u;
    }
  }
  dt->DropType(kDNSTranslation, StillMarked, nullptr);
}

// --- Figures ---

int VisitOpenCount() { return T().act_count; }
int VisitRecordCount() { return T().count; }
VisitEntry* VisitGet(uint32_t id) {
  const Tracker& t = T();
  return id >= 1 && id <= t.visits.size() ? t.visits[id - 1] : nullptr;
}
VisitEntry* VisitFirstActive() { return VisitGet(T().active); }
VisitEntry* VisitNextActive(const VisitEntry* v) { return VisitGet(v->next); }
