// The current-visits file "curvisits.gz": its reader and writer, loading and
// saving the tracker, references of saved visits and removal of a sub-report.
#include "process/visits.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/assert.h"
#include "common/coding.h"
#include "common/gzwriter.h"
#include "common/pool.h"
#include "common/savefile.h"
#include "common/stream.h"
#include "common/text.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/visits_internal.h"

using namespace visit_detail;

namespace {

// --- File format ---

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
    if (w == 4) { const uint32_t x = DecodeFixed32BE(padded + at); memcpy(out + at, &x, 4); }
    else if (w == 2) { const uint16_t x = DecodeFixed16BE(padded + at); memcpy(out + at, &x, 2); }
    else out[at] = padded[at];
    at += w;
  }
}

void RecordToImage(const VisitEntry* v, uint8_t* image) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(v);
  for (int at = 0; at < static_cast<int>(kVisitRecordSize);) {
    const int w = WidthAt(at);
    if (w == 4) { uint32_t x; memcpy(&x, in + at, 4); EncodeFixed32BE(image + at, x); }
    else if (w == 2) { uint16_t x; memcpy(&x, in + at, 2); EncodeFixed16BE(image + at, x); }
    else image[at] = in[at];
    at += w;
  }
}

struct FileHeader {
  uint32_t version = 0, count = 0, flags = 0, signature = 0, record_size = 0;
  uint8_t raw[kVisitHeaderSize] = {};
  uint32_t raw_size = 0;  // kVisitOldHeaderSize or kVisitHeaderSize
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
    const uint8_t* p = Bytes(kVisitOldHeaderSize);
    if (!p) {
      printf("Read error on current visits file header!\n");
      return false;
    }
    h->version = DecodeFixed32BE(p + kVisitVersionAt);
    h->count = DecodeFixed32BE(p + kVisitCountAt);
    const uint32_t version = h->version;
    if (version != kVisitVersion100 && (version < kVisitVersion200 || version > kVisitFileVersion)) {
      printf("Current visits file wrong version (%ld.%ld/%d.%d), ignoring.\n",
             static_cast<long>(version >> 8), static_cast<long>(version & 0xFF), 2, 3);
      return false;
    }
    if (version == kVisitVersion100) {
      memcpy(h->raw, p, kVisitOldHeaderSize);
      h->raw_size = kVisitOldHeaderSize;
      Consume(kVisitOldHeaderSize);
      h->record_size = kVisitOldRecordSize;
      return CheckIds(h, visit_ids);
    }
    p = Bytes(kVisitHeaderSize);
    if (!p) {
      printf("Read error on current visits file header!\n");
      return false;
    }
    memcpy(h->raw, p, kVisitHeaderSize);
    h->raw_size = kVisitHeaderSize;
    Consume(kVisitHeaderSize);
    h->flags = DecodeFixed32BE(h->raw + kVisitFlagsAt);
    h->signature = DecodeFixed32BE(h->raw + kVisitSignatureAt);
    h->record_size = DecodeFixed32BE(h->raw + kVisitRecordSizeAt);
    if (h->signature != kVisitFileSignature) {
      printf("Current visits file has invalid signature, ignoring.\n");
      return false;
    }
    if (!CheckIds(h, visit_ids)) return false;
    if (version == kVisitVersion200) h->record_size = kVisitOldRecordSize;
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
    if ((h->flags & kVisitFlagIds) != (visit_ids ? kVisitFlagIds : 0u)) {
      printf("Current visits file and configuration don't match on session IDs (%ld/%ld)!\n",
             static_cast<long>(h->flags & kVisitFlagIds), static_cast<long>(visit_ids));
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
  if (h.version < kVisitFileVersion) {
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
  const bool numeric = v.host_numeric & FLAG_NUMBER;
  // Address 0 names no host record.
  if (numeric && v.host_name == 0) return ReadResult::kBad;
  fv->texts.clear();
  std::string text;
  const int fixed = h.version >= kVisitVersion201 ? kVisitFixedTexts : kVisitOldFixedTexts;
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
  fv->has_session = h.flags & kVisitFlagIds;
  if (fv->has_session) {
    if (!in.Text(&text)) return ReadResult::kShort;
    fv->texts.push_back(text);
  }
  return ReadResult::kOk;
}

// A visits file written into a SaveFile as a gzip stream (level 3).
class VisitWriter {
 public:
  VisitWriter(SaveFile& file, void* pool) : file_(file), gz_(file, pool) {}
  bool ok() const { return gz_.ok(); }
  bool Write(const void* bytes, size_t length) {
    if (!ok()) return false;
    if (!gz_.Write(bytes, length)) {
      printf("Write error: %s\n", gz_.StreamFailed() ? gz_.gz().ErrorText() : file_.ErrorText());
      return false;
    }
    return true;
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
  [[nodiscard]] bool Commit() { return End() && file_.Commit(); }
  // Ends the stream and leaves the whole file at its temporary name.
  [[nodiscard]] bool Stage() { return End() && file_.Stage(); }

 private:
  bool End() {
    if (!ok()) return false;
    if (!gz_.Finish()) {
      printf("Write error: %s\n", gz_.gz().ErrorText());
      return false;
    }
    return true;
  }
  SaveFile& file_;  // the caller's file
  SaveGz gz_;       // its gzip stream
};

FileSpec VisitFile(const char* name) {
  FileSpec f(T().settings.data_folder);
  f.SetName(name);
  return f;
}

void WriteHeader(uint8_t* out, uint32_t count, bool ids) {
  EncodeFixed32BE(out + kVisitVersionAt, kVisitFileVersion);
  EncodeFixed32BE(out + kVisitCountAt, count);
  EncodeFixed32BE(out + kVisitFlagsAt, ids ? kVisitFlagIds : 0);
  EncodeFixed32BE(out + kVisitSignatureAt, kVisitFileSignature);
  EncodeFixed32BE(out + kVisitRecordSizeAt, kVisitRecordSize);
  EncodeFixed32BE(out + kVisitReservedAt, 0);
}

// Writes the texts of fv (as read) and its record image; false on a write error.
bool CopyVisit(VisitWriter& out, const FileHeader& h, const FileVisit& fv) {
  if (!out.Write(fv.raw, h.record_size)) return false;
  for (const std::string& t : fv.texts)
    if (!out.Write(t.c_str(), t.size() + 1)) return false;
  return true;
}

}  // namespace

// --- Files ---

namespace {

// Reads the visits of "curvisits.gz" (a missing or refused file: none) and
// hands each to each(header, visit, index) until it returns false; a file that
// ends early or holds a damaged visit prints its read error.
template <class Each>
void ReadSavedVisits(Each each) {
  FileSpec file = VisitFile("curvisits.gz");
  MPScope scope;
  {
    VisitReader in(file, scope.pool());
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
}

}  // namespace

namespace {

// A saved visit belongs to the database saved with it: every text it names
// must be held there with a reference for each use, and no visit may appear
// twice, or ending the visits would release references they never held. True
// when the file passes; a refusal is printed.
bool SavedVisitsMatch(const std::vector<FileVisit>& saved) {
  Tracker& t = T();
  std::unordered_map<STID, uint32_t> uses;
  std::set<std::string> keys;
  const char* refusal = nullptr;
  for (const FileVisit& fv : saved) {
    const bool numeric = fv.v.host_numeric & FLAG_NUMBER;
    for (size_t i = 0; i < fv.texts.size(); i++) {
      if (fv.has_session && i + 1 == fv.texts.size()) break;  // the session id is no text id
      const std::string& text = fv.texts[i];
      if (text.empty()) continue;
      STID sid = t.st->Find(text.c_str(), static_cast<int>(text.size()));
      if (!sid && text.size() == kVisitMaxText) continue;  // clipped on save: made anew
      if (!sid) {
        refusal = "names a text the report database does not hold";
        break;
      }
      uses[sid]++;
    }
    if (refusal) break;
    // One open visit per host, agent and session in each sub-report.
    char head[32];
    snprintf(head, sizeof head, "%u/%u/%u/", fv.v.set, fv.v.host_numeric & FLAG_NUMBER,
             numeric ? fv.v.host_name : 0);
    std::string key = head;
    if (!numeric) key += fv.texts[0];
    key += '\n';
    key += fv.texts[numeric ? 1 : 2];  // the agent
    if (fv.has_session) key += '\n' + fv.texts.back();
    if (!keys.insert(key).second) {
      refusal = "lists a visit twice";
      break;
    }
  }
  if (!refusal) {
    for (const auto& [sid, count] : uses) {
      const int ref = t.st->GetRef(sid);
      // A count of 63 is sticky; below it, one less than the count are holders.
      if (ref < 63 && static_cast<uint32_t>(ref) < count + 1) {
        refusal = "uses a text more often than the report database counts";
        break;
      }
    }
  }
  if (refusal) printf("The current visits file %s; starting without open visits.\n", refusal);
  return refusal == nullptr;
}

}  // namespace

bool VisitLoad() {
  Tracker& t = T();
  QEL_CHECK(kAssert, t.act_count == 0, "t.act_count == 0");
  for (DataHeader* r = t.dt->DTSortType(kHost, nullptr); r; r = t.dt->ListNext(r))
    reinterpret_cast<HostEntry*>(r)->open_visit = 0;
  // The whole file is read and checked before any visit is taken.
  std::vector<FileVisit> saved;
  FileHeader h{};
  ReadSavedVisits([&](const FileHeader& header, const FileVisit& fv, uint32_t) {
    h = header;
    saved.push_back(fv);
    return true;
  });
  if (!SavedVisitsMatch(saved)) return false;
  std::unordered_set<STID> made;
  auto take = [&](const FileVisit& fv, uint32_t n) {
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
    // Every text is in the table with the visits' references counted
    // (SavedVisitsMatch), so the visit takes the ids as they are; only a text
    // clipped on save is new, and then each use holds its own reference.
    size_t at = 0;
    bool bad = false;
    auto intern = [&](const std::string& s) -> uint32_t {
      if (s.empty()) return 0;
      const int length = static_cast<int>(s.size());
      STID sid = t.st->Find(s.c_str(), length);
      if (!sid) {
        sid = t.st->Insert(s.c_str(), length);
        if (sid) made.insert(sid);
      }
      if (!sid) bad = true;
      else if (made.count(sid)) t.st->Ref(sid);
      return sid;
    };
    if (!(v->host_numeric & FLAG_NUMBER)) v->host_name = intern(fv.texts[at++]);
    const int fixed = h.version >= kVisitVersion201 ? kVisitFixedTexts : kVisitOldFixedTexts;
    for (int i = 0; i < kVisitFixedTexts; i++) *FieldAt(v, i) = i < fixed ? intern(fv.texts[at++]) : 0;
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
  };
  for (uint32_t n = 0; n < saved.size(); n++)
    if (!take(saved[n], n)) break;
  return true;
}

bool VisitSave() {
  const FileSpec file = VisitFile("curvisits.gz");
  SaveFile out(file.Path(), std::string(file.Path()) + ".tmp", 0660);
  if (!VisitSaveTo(out)) return false;
  if (!out.Rename()) {
    printf("Write error on current visit file!\n");
    return false;
  }
  return true;
}

bool VisitSaveTo(SaveFile& file) {
  Tracker& t = T();
  MPScope scope;
  bool ok = true;
  {
    VisitWriter out(file, scope.pool());
    if (!out.ok()) {
      printf("Unable to open the current visit file for output!\n");
      ok = false;
    }
    uint8_t header[kVisitHeaderSize];
    WriteHeader(header, static_cast<uint32_t>(t.act_count), t.settings.visit_ids);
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
      for (int i = 0; i < kVisitFixedTexts && good; i++) good = out.Text(t.st->Get(*FieldAt(const_cast<VisitEntry*>(v), i)));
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
    if (ok && !out.Stage()) {
      printf("Write error on current visit file!\n");
      ok = false;
    }
  }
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
  MPScope scope;
  void* tpool = scope.pool();
  bool ok = true;
  uint32_t kept = 0;
  FileHeader h;
  bool read_header = false;
  {
    VisitReader in(cur, tpool);
    if (!in.open() || !in.Header(&h, t.settings.visit_ids)) {
      return true;  // nothing saved (or nothing usable) to remove
    }
    read_header = true;
    // The scratch copy is a file of its own name, removed at the end.
    SaveFile scratch(temp.Path(), temp.Path(), 0660);
    VisitWriter out(scratch, tpool);
    if (!out.ok()) {
      printf("Unable to create temporary file 'tempvisits.gz'!\n");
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
      if (fv.v.set > set && h.record_size >= kVisitSetAt + 2)
        EncodeFixed16BE(fv.raw + kVisitSetAt, static_cast<uint16_t>(fv.v.set - 1));
      if (write_ok) write_ok = CopyVisit(out, h, fv);
      if (!write_ok) {
        printf("Write error on 'tempvisits.gz'!\n");
        ok = false;
        break;
      }
      kept++;
    }
    if (!out.Stage() && ok) {
      printf("Write error on 'tempvisits.gz'!\n");
      ok = false;
    }
    if (ok) scratch.Keep();
  }
  if (ok && read_header) {
    VisitReader in(temp, tpool);
    FileHeader th;
    if (!in.open()) {
      printf("Unable to open 'tempvisits.gz' for input!\n");
      ok = false;
    } else if (in.Header(&th, t.settings.visit_ids)) {
      SaveFile file(cur.Path(), std::string(cur.Path()) + ".tmp", 0660);
      VisitWriter out(file, tpool);
      if (!out.ok()) {
        printf("Unable to create visits file 'curvisits.gz'!\n");
        ok = false;
      } else {
        EncodeFixed32BE(th.raw + kVisitCountAt, kept);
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
  return ok;
}
