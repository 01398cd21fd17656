#include "server/request.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/errqueue.h"
#include "common/pool.h"
#include "common/text.h"
#include "common/writer.h"
#include "server/dispatch.h"
#include "server/startup.h"

namespace {

char* buffer[kResponseBuffers];
// Which buffers a request holds, and whether BuffInit has made them; both
// change only under buff_mutex. A request that finds all four held sleeps on
// buff_freed until one is given back, rather than looking again every tenth
// of a second, so a freed buffer goes to a waiter at once.
bool buff_inuse[kResponseBuffers];
bool buff_ready = false;
std::mutex buff_mutex;
std::condition_variable buff_freed;

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Claims a free buffer index within the wait; -1 when none came free.
int ClaimBuffer() {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBufferWaitTicks * 1000 / 60);
  std::unique_lock<std::mutex> lock(buff_mutex);
  int claimed = -1;
  auto free_one = [&claimed] {
    for (int i = 0; buff_ready && i < kResponseBuffers; i++)
      if (!buff_inuse[i]) {
        claimed = i;
        return true;
      }
    return false;
  };
  if (!buff_freed.wait_until(lock, until, free_one)) return -1;
  buff_inuse[claimed] = true;
  return claimed;
}

// Gives a claimed buffer back and wakes one request waiting for a buffer.
void ReleaseBuffer(int index) {
  {
    std::lock_guard<std::mutex> lock(buff_mutex);
    buff_inuse[index] = false;
  }
  buff_freed.notify_one();
}

// Answers a request that got no page with a plain internal error.
void AnswerError(ServerRequest* request, const char* text) {
  long length = static_cast<long>(std::strlen(text));
  if (!request->WriteHeader(kResultError, nullptr, length, 0, nullptr) ||
      !request->WriteData(text, length)) {
    char shown[64];
    StrCopy(shown, text, sizeof shown);
    if (char* nl = std::strchr(shown, '\n')) *nl = '\0';
    // No page will show it: it goes to the main loop, which prints it.
    ErrQueueScope shared(nullptr);
    std::snprintf(ErrStr(), kErrSlotSize, "Network send error on error '%s'", shown);
  }
}

// Appends text with control characters (and DEL) written as \xHH.
int AppendEscaped(char* out, int size, int used, const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && used + 5 < size; p++) {
    if (*p < 32 || *p == 127)
      used += std::snprintf(out + used, size - used, "\\x%02X", *p);
    else
      out[used++] = static_cast<char>(*p);
  }
  out[used] = '\0';
  return used;
}

}  // namespace

void BuffInit() {
  {
    std::lock_guard<std::mutex> lock(buff_mutex);
    for (int i = 0; i < kResponseBuffers; i++) {
      if (!buffer[i]) buffer[i] = static_cast<char*>(MPmalloc(kResponseBufferSize));
      buff_inuse[i] = false;
    }
    buff_ready = true;
  }
  buff_freed.notify_all();
}

void BuffFini() {
  std::lock_guard<std::mutex> lock(buff_mutex);
  buff_ready = false;
}

void SetChars(char* target, const char* source) {
  if (source)
    StrCopy(target, source, 64);
  else
    target[0] = '\0';
}

bool GetAuth(ServerRequest* request, char* userName, char* password) {
  userName[0] = password[0] = '\0';
  const char* value = request->GetAux("Authorization", 0);
  if (!value || !Match("Basic", value) || std::strlen(value) < 6) return false;
  const char* code = value + 6;
  char decoded[256];
  if (!Base64Decode(decoded, sizeof decoded, code)) return false;
  char* colon = std::strchr(decoded, ':');
  if (!colon) return false;
  *colon = '\0';
  if (std::strlen(decoded) > 63 || std::strlen(colon + 1) > 63) return false;
  std::strcpy(userName, decoded);
  std::strcpy(password, colon + 1);
  return true;
}

bool ValidHostHeader(const char* text) {
  const char* p = text;
  if (*p == '[') {
    const char* close = std::strchr(p, ']');
    if (!close || close - p < 3) return false;
    for (const char* q = p + 1; q < close; q++)
      if (!(__ctype_table[static_cast<unsigned char>(*q)] & kCharHex) && *q != ':' && *q != '.') return false;
    p = close + 1;
  } else {
    const char* start = p;
    while (__ctype_table[static_cast<unsigned char>(*p)] & (kCharUpper | kCharLower | kCharDigit) || *p == '-' ||
           *p == '.')
      p++;
    if (p == start || p - start > 255) return false;
  }
  if (*p == '\0') return true;
  if (*p++ != ':') return false;
  int digits = 0;
  long port = 0;
  for (; *p >= '0' && *p <= '9'; p++, digits++) port = port * 10 + (*p - '0');
  return *p == '\0' && digits >= 1 && digits <= 5 && port <= 65535;
}

int ResultStatus(unsigned char type) { return type < kResultTypes ? result_codes[type] : 500; }

void FormatAccessLine(char* out, int size, const char* client, const char* user, const char* uri,
                      int status, long length, time_t now) {
  struct tm local;
  localtime_r(&now, &local);
  int used = std::snprintf(out, size, "%s ", client);
  used = AppendEscaped(out, size, used, user && user[0] ? user : "-");
  used += std::snprintf(out + used, size - used, " - [%02d/%s/%04d:%02d:%02d:%02d] \"GET ", local.tm_mday,
                        kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  used = AppendEscaped(out, size - 32, used, uri);
  std::snprintf(out + used, size - used, " HTTP/1.0\" %d %ld\n", status, length);
}

void DoRequest(ServerRequest* request) {
  // Each request reads and shows only the messages it queued itself.
  ErrQueue messages;
  ErrQueueScope scope(&messages);

  // The body is read before a response buffer is claimed, into an area of
  // its own, so an upload that stalls holds no buffer and can't shrink the
  // room of the page.
  static thread_local char body[kMaxPostBody + 1];
  body[0] = '\0';
  if (request->GetDataSize() > 0) {
    ArrayWriter sink(body, kMaxPostBody + 1);
    if (!request->GetData(sink)) body[0] = '\0';
  }

  int index = ClaimBuffer();
  if (index < 0) {
    AnswerError(request, "Timeout waiting for request buffer!\n");
    return;
  }
  if (!buffer[index]) buffer[index] = static_cast<char*>(MPmalloc(kResponseBufferSize));
  char* page = buffer[index];
  if (!page) {
    std::printf("Out of memory allocating output buffer!\n");
    AnswerError(request, "Out of memory allocating output buffer!\n");
    ReleaseBuffer(index);
    return;
  }

  CGIRecord record;
  std::memset(&record, 0, sizeof record);
  char uri[kMaxURI + 1];
  StrCopy(uri, request->GetURI() ? request->GetURI() : "", sizeof uri);
  record.path = uri;
  if (char* question = std::strchr(uri, '?')) {
    *question = '\0';
    record.query = question + 1;
  }
  CGIUnescape(record.path);
  GetAuth(request, record.userName, record.password);

  StrCopy(record.host, GetServerName(), sizeof record.host);
  const char* host = request->GetAux("HOST", 0);
  if (host && ValidHostHeader(host)) {
    size_t n = host[0] == '[' ? std::strchr(host, ']') - host + 1 : std::strcspn(host, ":");
    if (n < sizeof record.host) {
      std::memcpy(record.host, host, n);
      record.host[n] = '\0';
    }
  }
  record.port = GetServerPort();
  record.basePath = "/";
  PrintIPAddr(request->GetIP(), record.clientAddress);

  CGIFormFld fields[kMaxFormFields];
  record.formFields = fields;
  record.formCount = CGIParsePost(body, fields, kMaxFormFields);
  record.responseData = page;
  record.responseLength = 0;
  record.request = request;

  CGIHeadRec header;
  CGISetDefault(&header);
  MyCGIProcess(&header, &record);

  long length = record.responseLength;
  if (!record.responseData || length <= 0) {
    record.responseData = page;
    length = std::snprintf(page, kResponseBufferSize, "CGIError: No response data on '%s'!\n", record.path);
  }
  CGIHeader(&header, kResultUnset, nullptr, 0, length, nullptr);
  unsigned char type;
  const char* mime;
  unsigned long date;
  const char* extra;
  CGIGetHeader(&header, &type, &mime, &date, &length, &extra);

  int status;
  if (type == kResultSent) {
    status = 200;
  } else {
    // A type the table does not know is answered as the error it is, before
    // anything is written.
    if (type >= kResultTypes || type == kResultUnset) type = kResultError;
    bool body_follows = request->WriteHeader(type, mime, length, date, extra);
    status = ResultStatus(request->ResponseType() == kResultUnset ? type : request->ResponseType());
    if (body_follows && !request->WriteData(record.responseData, length))
      std::printf("Network send error '%s', %ld bytes!\n", record.path, length);
  }
  // The page has been sent; its buffer holds the line now.
  FormatAccessLine(page, kResponseBufferSize, record.clientAddress, record.userName, request->GetURI(),
                   status, length, std::time(nullptr));
  std::fputs(page, stdout);
  ReleaseBuffer(index);
}

