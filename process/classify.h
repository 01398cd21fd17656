// Host, agent, referrer and search analysis: the classifications completed
// once per record (a host's second-level domain or proxy cluster, an agent's
// browser and platform, a browser's robot, a second-level domain's top-level
// domain, a referrer's kind, domain and local page), and the per-hit search
// analysis (phrases and words from a referrer's query, the site's own search
// phrases and the campaign tag of a request's query, the goal value a query
// carries). Every string id stored in a completed field holds one reference.
//
// Processing thread only, between CrunchBegin and CrunchEnd.
#pragma once

#include <cstdint>

#include "database/records.h"

class StringTable;
struct VisitEntry;

// Longest browser name kept after "Claims ".
constexpr int kClaimsMax = 504;
// Longest campaign value and top-level domain kept.
constexpr int kCampaignMax = 127;
constexpr int kTLDMax = 31;

// Fills a Host record's `domain` (0 before): its proxy cluster when
// cluster_step and ClustTran allow, else "(Unknown)" for a numeric host (and
// queues its address for the name lookups) or its second-level domain.
void CompleteHost(HostEntry* host, bool cluster_step);
// 1 with the cluster's base in `domain` and host_flags bit 1 when the host
// belongs to a proxy cluster; else 0.
int FigureHostCluster(HostEntry* host);
// The interned second-level domain of a host name.
uint32_t FigureSLD_ID(const char* host);
// The interned top-level domain of a host name, or "(Invalid)".
uint32_t FigureTLD(const char* host, StringTable& strings);
// Fills an Agent record's `platform` and `browser`.
void ParseAgent(AgentEntry* agent);
// Fills a Browser record's `robot`: a robot name, "(None)" for a real
// browser, "(Unknown)" for a likely robot.
void CompleteBrowser(BrowserEntry* browser);
// Fills an SLD record's `tld` from the host that led to it.
void CompleteSLD(SLDEntry* sld, const HostEntry* host);
// Fills a Referrer record's `ref_kind`, `ref_domain` and `local_page`.
void ParseRef(ReferEntry* referrer, int set);
// Counts a phrase (type 15 Phrase or 17 Local Phrase) and its words; the
// phrase's id.
uint32_t LogPhrase(const char* text, int set, int type, uint32_t time, int month);
// Calls each with the interned id of every word of the phrase (at most
// kPhraseWordsMax bytes of it) that WordExclude does not exclude.
constexpr size_t kPhraseWordsMax = 255;
void EachPhraseWord(const char* text, void (*each)(uint32_t word, void* arg), void* arg);
// Counts the search phrases of a referrer's query; the last one's id, or 0.
uint32_t FigureRefSearch(const char* query, int set, uint32_t time, int month);
// The campaign tag of a request's query into the visit, and its site-search
// phrases.
void FigureQuery(const char* query, int set, VisitEntry* v);
// Adds the GoalValueTag amounts of a request's query to the visit's value.
void FigureExtraValue(const char* query, VisitEntry* v);
