// The page dispatcher: reads the sub-report prefix and the page keyword of a
// request, decides with Basic authentication whether the user may have the
// page, calls the keyword's handler with the response buffer, and replaces
// the page by the error page when messages were queued or by an overflow
// notice when it grew too long.
//
// The handlers of most keywords live in the page and configuration layers
// above this library; start-up fills them into the table with
// DispatchSetHandler. A keyword without a handler answers as an unknown one.
#pragma once

#include "common/httpserver.h"
#include "common/webutil.h"
#include "server/request.h"

// The page keywords in matching order (the order of page_names).
enum PageKeyword : int {
  kPageMain, kPageIndex, kPageSelect, kPageMenu, kPageReport, kPageRepText, kPageRepXls,
  kPageFullXls, kPageCustom, kPageFan, kPageSpeTable, kPageSpeText, kPageSpeXls, kPageOverview,
  kPageOverText, kPageOverXls, kPageLinks, kPageGraph, kPageCompare, kPageStatus, kPageProxy,
  // The configuration keywords, CONFIG to GREP, need the administrator login.
  kPageConfig, kPageAdd, kPageUpdate, kPageConfigReport, kPageDefine, kPageUndefine,
  kPageListEdit, kPageListUp, kPageListDel, kPageAuto, kPageAutoSet, kPageAutoMake,
  kPageRestList, kPageRestore, kPageConfirm, kPageConfAction, kPageProcess, kPageTools,
  kPageDoTool, kPageGuessFormat, kPageVersion, kPageSearch, kPageGrep,
  kPageArt, kPageDocs, kPageFavicon, kPageRobots, kPageCSS,
  kPageKeywords,  // 49
  kPageUnknown = kPageKeywords,
};

// The keywords' texts, null-ended.
extern const char* const page_names[kPageKeywords + 1];

// Page limits: a finished page longer than this is replaced by a notice.
constexpr long kMaxPageLength = 166912;

// Everything a page handler is given for one request.
struct PageCall {
  char* buffer;             // the page is written here (kResponseBufferSize bytes)
  CGIHeadRec* header;       // the response header, OK and text/html to start with
  int set;                  // the sub-report as the keyword's table row hands it on
  bool bound;               // the request is bound to that sub-report
  bool multi;               // the login also opens a later sub-report
  bool admin;               // the credentials satisfy the administrator login
  bool slash;               // a '/' followed the keyword
  bool number_given;        // the prefix was a sub-report number
  const char* rest;         // the path after the keyword and its '/'
  const char* query;        // the query, empty when none
  const char* base;         // the page context: "host[:port]/"
  const char* context;      // base, or "@" for the text and spreadsheet forms
  const char* userName;     // the request's credentials (empty when none)
  const char* password;
  int formCount;            // the POST form
  CGIFormFld* formFields;
  ServerRequest* request;   // for handlers that answer themselves
};

// A page handler: writes its page at call.buffer and returns the end of what
// it wrote (a binary answer returns buffer + its length; one that answered
// itself sets result type 7 and returns buffer + the length it sent). It may
// queue messages instead, which the error page then shows.
using PageHandler = char* (*)(PageCall& call);

// Installs the handler of a keyword (null: none). Call before the server starts.
void DispatchSetHandler(PageKeyword keyword, PageHandler handler);

// Builds the page of one request at record->responseData, sets
// record->responseLength and the header.
void MyCGIProcess(CGIHeadRec* header, CGIRecord* record);

// The page context of a request: host, ":port" unless the port is 80, "/".
void BuildBase(char* out, int size, const char* host, int port);
