// Drill-down targets of the report cells: which catalogue report a row's
// name opens, narrowed to the row by which selection kind, under which page
// title. The targets are data; the rules below only pick one.
#include <cstring>

#include "server/codetables.h"
#include "server/repcells_parts.h"
#include "server/repdef.h"

namespace {

// Picks the report that a row's name opens in the drill-down link. CellDrillOf asks Choose for an
// index into kTargets, copies that entry and fills its -1 fields from the report and mode that
// Choose wrote beside the index. Choose goes by the row's type first, then by the report's defType
// and special letter and the column's own letters. The enumerators are the table's indices, so a
// target has to be added at the same place in both lists. CellRequestsReport stands apart from the
// table and gives the report for the second link that follows some names.
enum Target {
  kAuthUsersForRequest, kPhrasesForEntry, kOwnDirectories, kHostsByRegion, kCountries, kAgentsByBrand,
  kBrowsers, kAgentsByBrowser, kPlatforms, kAgentsByPlatform, kReferrersOfPage, kPhrasesForEngine,
  kEngineReferrers, kOtherDomains, kDomainReferrers, kHistoryDomains, kReferrers, kRequestsOfExt,
  kRegionDomains, kDomains, kHostsOfDomain, kEntriesForPhrase, kEnginesForPhrase, kRequestsForUser,
  kEnginePhrases, kCGIArguments, kWhereLoaded, kImagesLoaded, kPathsBySource, kPathsByDestination,
  kRequestsForBadLink, kBadLinksForRequest, kFailingReferrers, kRequestsForFailed, kFailedForRequest,
  kUsersForRequest, kEntriesForDomain, kDomainsForEntry, kCrawlsForIndexer, kCrawlsForRequest,
  kTargetCount
};

// Catalogue report, selection kind and title of each target; a report of
// -1 is chosen by the rule that picks the target.
constexpr CellDrill kTargets[kTargetCount] = {
    {0xCE, 18, "Auth+Users+for+Selected+Request"},
    {0x2F, 18, "Search+Phrases+for+Selected+Entry+Point"},
    {-1, 10, "Selected+Directories"},
    {0x32, -1, "Selected+Hosts"},
    {0x3B, 11, "Selected+Countries"},
    {0xD3, 22, "Selected+Agents"},
    {0x40, -1, "Selected+Browsers"},
    {0xD3, 5, "Selected+Agents"},
    {0x36, 13, "Selected+Platforms"},
    {0xD3, 4, "Selected+Agents"},
    {0x24, 16, "Selected+Referrers"},
    {0xF2, -1, "Search+Phrases+for+Selected+Search+Engine"},
    {0x21, 19, "Selected+Referrers"},
    {0x20, 0, "Selected+Referring+Domains"},
    {0x21, 9, "Selected+Referrers"},
    {-1, 21, "Selected+Referring+Domains"},
    {0x21, 2, "Selected+Referrers"},
    {0x14, 8, "Selected+Requests"},
    {0x30, 11, "Selected+Domains"},
    {0x31, 6, "Selected+Domains"},
    {0x32, 7, "Selected+Hosts"},
    {0x2E, 16, "Entry+Points+for+Selected+Search+Phrase"},
    {0xF6, 18, "Search+Engines+for+Selected+Search+Phrase"},
    {0xCB, 16, "Requests+for+Selected+User"},
    {0xF2, 16, "Search+Phrases+for+Selected+Search+Engine"},
    {0xCD, 16, "Selected+CGI+Arguments"},
    {0xB7, 16, "Where+Loaded+for+Selected+Destination"},
    {0xB6, 18, "Images+Loaded+for+Selected+Source"},
    {0xB0, 18, "Paths+by+Selected+Source"},
    {0xB1, 16, "Paths+by+Selected+Destination"},
    {0x7A, 16, "Requests+for+Selected+Failed+Referrer"},
    {0x70, 18, "Failed+Referrers+for+Selected+Request"},
    {0x77, 23, "Selected+Failing+Referrers"},
    {0x75, 16, "Requests+for+Selected+Failed+Referrer"},
    {0x78, 18, "Failed+Referrers+for+Selected+Request"},
    {0xCE, 18, "Users+for+Selected+Request"},
    {0xBB, 16, "Entry+Points+for+Selected+Referring+Domain"},
    {0xBA, 18, "Referring+Domains+for+Selected+Entry+Point"},
    {0x3F, 16, "Crawl+Dates+for+Selected+Search+Indexer"},
    {0x3E, 18, "Crawl+Dates+for+Selected+Request"},
};

// The directory reports a titled report opens, by its first column.
int DirectoryReport(char first) {
  // CellRequestsReport switches on the same letters for the matching request reports, except that
  // 'I' has a report of its own only here.
  switch (first) {
    case 'E': return 0x65;
    case 'X': return 0x66;
    case 'S': return 0x68;
    case 'B': case 'C': return 0x56;
    case 'I': return 0xD0;
    default: return 0x15;
  }
}

// The first history column of the report, 0 for none.
char FirstHistoryColumn(const Report* rep) {
  // Both bounds matter: the index stays below kReportColumns even if columnCount is larger. The
  // first match wins, so a report with 'm' before 'd' counts as 'm'.
  for (uint32_t i = 0; i < rep->columnCount && i < kReportColumns; ++i) {
    const char w = KeyByCDef(rep->columnSlots[i].what);
    if (w == 'd' || w == 'w' || w == 'm') return w;
  }
  return 0;
}

// The target of a row, or -1 for none (queued: a misuse).
int Choose(const CellCall& c, const char* text, int* report, int* mode, bool* queued) {
  const Report* rep = c.rep;
  const int type = c.rowType;
  const int defType = static_cast<int>(rep->defType);
  const bool nameColumn = c.what == 'N';
  const char special = rep->special;
  switch (type) {
    case kRequest:
    case kDirectory:
    case kRequestHistory:
      // defType 1 is settled before the three row types part, so the directory choice below is not
      // reached for it.
      if (defType == 1) return c.how == 'a' ? kAuthUsersForRequest : kPhrasesForEntry;
      if (type != kRequestHistory) {
        *report = rep->reportId >= 0 ? rep->reportId : DirectoryReport(KeyByCDef(rep->columnSlots[0].what));
      } else {
        // Both 'm' and a report without a history column end at 0x126.
        const char h = FirstHistoryColumn(rep);
        *report = h == 'w' ? 0x117 : h == 'd' ? 0x107 : 0x126;
      }
      // This table entry has no report of its own, so *report must be set on both branches above.
      return kOwnDirectories;
    case kHost:
      // The entry leaves its mode at -1, so *mode has to be written before the return; the same
      // holds for kBrowsers and kPhrasesForEngine.
      if (special == 'G' || special == 'g' || special == 'h') {
        *mode = special == 'G' ? 15 : special == 'g' ? 17 : 24;
        return kHostsByRegion;
      }
      if (special == 'R') return kCountries;
      // An ordinary host row simply has no target: queued stays false and the caller shows the
      // plain name without a message.
      return -1;
    case kAgent:
      if (special == 'A') return kAgentsByBrand;
      break;
    case kBrowser:
      if (special == 'B' || special == 'V') {
        *mode = special == 'B' ? 12 : 14;
        return kBrowsers;
      }
      return kAgentsByBrowser;
    case kPlatform:
      return special == 'P' ? kPlatforms : kAgentsByPlatform;
    case kReferrer:
      // The link needs a first top URL in the record; with id 0 the row has no target, which is
      // not a misuse.
      return c.row->refer.urls.top[0].id ? kReferrersOfPage : -1;
    case kRefDomain:
    case kSearchEngine:
    case kReferrerHistory:
      // Under defType 103 the order of tests counts: the 'a' format wins over the special letter,
      // and special 'e' wins over the "Others" text. The strcmp needs a non-null text, which
      // DrillDown ensures by returning early on null.
      if (defType == 103) {
        if (c.how == 'a') {
          *mode = special == 'e' ? 21 : 20;
          return kPhrasesForEngine;
        }
        if (special == 'e') return kEngineReferrers;
        if (std::strcmp(text, "Others") == 0) return kOtherDomains;
        return kDomainReferrers;
      }
      if (type == kReferrerHistory && special == 'e') {
        // Keeps the report's block of sixteen and takes entry 5 in it: 0x107 becomes 0x105 and
        // 0x123 becomes 0x125. Ids outside 0x100 to 0x12F fall back to 0x125.
        const int id = rep->reportId;
        *report = id >= 0x100 && id <= 0x12F ? id / 16 * 16 + 5 : 0x125;
        return kHistoryDomains;
      }
      return kReferrers;
    case kExtension: return kRequestsOfExt;
    case kTopLevelDomain: return defType == 100 ? kRegionDomains : kDomains;
    case kSecondLevelDomain: return kHostsOfDomain;
    case kPhrase:
    case kPhraseHistory:
      return c.how == 'a' ? kEntriesForPhrase : kEnginesForPhrase;
    case kUser: return kRequestsForUser;
    case kEnginePhrase: return nameColumn ? kEnginePhrases : kEnginesForPhrase;
    case kRequestCGIArg: return kCGIArguments;
    case kInternalReferrer:
      // The same record type serves two families of reports, so the report id tells them apart
      // before the column picks the direction.
      if (rep->reportId >= 0xB6 && rep->reportId <= 0xB8) return nameColumn ? kWhereLoaded : kImagesLoaded;
      return nameColumn ? kPathsBySource : kPathsByDestination;
    case kBadLink: return nameColumn ? kRequestsForBadLink : kBadLinksForRequest;
    case kFailedReferrer:
      if (special == 'D') return kFailingReferrers;
      return nameColumn ? kRequestsForFailed : kFailedForRequest;
    case kHighMemoryThree:
    case kHighMemoryOne:
    case kHighMemoryTwo:
      // These record types do not say what their two keys mean; the report's defType does. Several
      // targets are shared with other row types, such as kRequestsForUser with plain user rows.
      switch (defType) {
        case 44: return nameColumn ? kRequestsForUser : kUsersForRequest;
        case 45: return nameColumn ? kEntriesForDomain : kDomainsForEntry;
        case 114: return nameColumn || c.what == 'D' ? kCrawlsForIndexer : kCrawlsForRequest;
        case 115: return nameColumn ? kEntriesForPhrase : kPhrasesForEntry;
        default: break;
      }
      break;
    default:
      break;
  }
  *queued = true;
  // Only rows that left the switch by break get here, such as an agent row without special 'A' or
  // a high-memory row with an unlisted defType. DrillDown turns the flag into an error message and
  // still shows the text.
  return -1;
}

}  // namespace

bool CellDrillOf(const CellCall& c, const char* text, CellDrill* out, bool* queued) {
  *queued = false;
  // The -1 defaults mean that a table entry open in report or mode stays at -1 unless Choose
  // supplies the figure.
  int report = -1, mode = -1;
  const int target = Choose(c, text, &report, &mode, queued);
  // On this path out is left untouched, so the caller may not read it after false.
  if (target < 0) return false;
  *out = kTargets[target];
  // A figure from the table takes precedence; the one from Choose is used only where the table
  // holds -1.
  if (out->report < 0) out->report = report;
  if (out->mode < 0) out->mode = mode;
  return true;
}

int CellRequestsReport(const CellCall& c) {
  if (c.rowType == kRequestHistory) {
    const char h = FirstHistoryColumn(c.rep);
    // As in Choose, 'm' and no history column share the last choice, here 0x124.
    return h == 'w' ? 0x114 : h == 'd' ? 0x104 : 0x124;
  }
  switch (KeyByCDef(c.rep->columnSlots[0].what)) {
    case 'E': return 0x60;
    case 'X': return 0x61;
    case 'S': return 0x67;
    case 'B': case 'C': return 0x50;
    default: return 0x14;
  }
}
