#include "process/classify.h"

#include <cstring>
#include <string>

#include "common/text.h"
#include "common/webutil.h"
#include "config/cfgdesc.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/hitcounters.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/agents.h"
#include "process/browsers.h"
#include "process/crunch_run.h"
#include "process/domains.h"
#include "process/entries.h"
#include "process/requests.h"
#include "process/search.h"
#include "process/visits.h"

namespace {

uint32_t InternRef(const char* text) {
  const uint32_t id = crunch.st->Insert(text);
  crunch.st->Ref(id);
  return id;
}

uint32_t RefId(uint32_t id) {
  crunch.st->Ref(id);
  return id;
}

// True when the argument at token is `name` followed by '='.
bool NamedArg(const char* token, const char* name) {
  const size_t n = std::strlen(name);
  return std::strncmp(token, name, n) == 0 && token[n] == '=';
}

// Query texts met lately that hold no search phrase. Whether the walk of a
// query finds one (an argument SearchTermP takes whose value CleanPhrase
// leaves non-empty) depends on the query's bytes alone, so a text the walk
// found none in finds none when it comes back, and skipping its walk counts
// exactly what the walk would: nothing. A site's queries come back all the
// time (feed flavours, campaign tags, one engine's result page for many
// visits), and walking one costs a QueryToken and a SearchTermP per argument.
// Direct-mapped by the text's key; a slot answers only for its own text.
class PhraseFreeTexts {
 public:
  // Looks the query up; Remember() then stores it under the same key.
  bool Known(const char* query) {
    length_ = std::strlen(query);
    key_ = TextKey(query, length_, 0);
    const Slot& s = slots_[key_ & (kSlots - 1)];
    return s.key == key_ && s.text.size() == length_ && std::memcmp(s.text.data(), query, length_) == 0;
  }
  // The query last looked up holds no phrase.
  void Remember(const char* query) {
    if (length_ > kLongest) return;
    Slot& s = slots_[key_ & (kSlots - 1)];
    s.key = key_;
    s.text.assign(query, length_);
  }

 private:
  static constexpr size_t kSlots = 1024;    // a power of two
  static constexpr size_t kLongest = 1024;  // longer texts are walked each time
  struct Slot {
    uint64_t key = 0;
    std::string text;  // the query; empty and key 0 while the slot is unused
  };
  Slot slots_[kSlots];
  size_t length_ = 0;  // of the text last looked up
  uint64_t key_ = 0;
};
PhraseFreeTexts phrase_free;

}  // namespace

uint32_t FigureSLD_ID(const char* host) {
  char sld[kSLDSize];
  FigureSLD(host, sld);
  return crunch.st->Insert(sld);
}

uint32_t FigureTLD(const char* host, StringTable& strings) {
  const char* dot = host ? std::strrchr(host, '.') : nullptr;
  if (!dot || dot[1] == '\0') return strings.Insert("(Invalid)");
  const char* label = dot + 1;
  size_t n = std::strcspn(label, ":");
  if (n == 0) return strings.Insert("(Invalid)");
  if (n > kTLDMax) n = kTLDMax;
  return strings.Insert(label, static_cast<int>(n));
}

int FigureHostCluster(HostEntry* host) {
  if (host->h.flags & FLAG_NUMBER) {
    const uint32_t base = ClustIPTran(host->h.name);
    if (!base) return 0;
    host->domain = base;
  } else {
    char base[kSLDSize];
    if (!ClustNameTran(base, crunch.st->Get(host->h.name), sizeof base)) return 0;
    const uint32_t id = InternRef(base);
    if (!id) return 0;
    host->domain = id;
  }
  host->host_flags |= HOST_PROXY_MEMBER;
  return 1;
}

void CompleteHost(HostEntry* host, bool cluster_step) {
  if (cluster_step && crunch.clust_tran && FigureHostCluster(host)) return;
  if (host->h.flags & FLAG_NUMBER) {
    host->domain = RefId(str_unknown);
    if (crunch.dns > 0) InsertEntry(1, TypeWord(kDNSTranslation, FLAG_NUMBER), host->h.name);
  } else {
    host->domain = RefId(FigureSLD_ID(crunch.st->Get(host->h.name)));
  }
}

void ParseAgent(AgentEntry* agent) {
  const char* text = crunch.st->Get(agent->h.name);
  agent->platform = InternRef(FigurePlatform(text));
  char name[512];
  FigureBrowser(text, name, sizeof name);
  if (agent->platform == str_unknown && MajorBrowser(name) && name[0] != '(') {
    char claim[7 + kClaimsMax + 1];
    std::memcpy(claim, "Claims ", 7);
    const size_t n = strnlen(name, kClaimsMax);
    std::memcpy(claim + 7, name, n);
    claim[7 + n] = '\0';
    agent->browser = InternRef(claim);
  } else {
    agent->browser = InternRef(name);
  }
}

void CompleteBrowser(BrowserEntry* browser) {
  const char* name = crunch.st->Get(browser->h.name);
  if (const char* robot = FigureRobot(name)) browser->robot = InternRef(robot);
  else browser->robot = RefId(BrowserBrand(name) ? str_none : str_unknown);
}

void CompleteSLD(SLDEntry* sld, const HostEntry* host) {
  if (host->h.flags & FLAG_NUMBER) sld->tld = RefId(str_unknown);
  else sld->tld = RefId(FigureTLD(crunch.st->Get(host->h.name), *crunch.st));
}

void ParseRef(ReferEntry* r, int set) {
  const char* text = crunch.st->Get(r->h.name);
  if (std::strncmp(text, "http", 4) != 0 && std::strncmp(text, "ftp", 3) != 0) {
    r->ref_kind = std::strcmp(text, "(Unknown)") == 0 ? 2 : 3;
    const char* domain = "(Unknown)";
    if (std::strncmp(text, "file", 4) == 0) domain = "(File)";
    else if (std::strncmp(text, "news", 4) == 0) domain = "(News)";
    else if (std::strncmp(text, "bookmark", 8) == 0) domain = "(Bookmark)";
    r->ref_domain = InternRef(domain);
    return;
  }
  UrlParts u;
  const bool parsed = SplitUrl(text, &u);
  const char* host = parsed ? u.host : "";
  if (host[0] && FlMatchList(cfg::Domain, set, host)) {
    r->ref_kind = 1;
    r->ref_domain = InternRef(FlStr(cfg::Domain, set));
    const char* path = *u.rest == '/' ? u.rest : "/";
    r->local_page = RefId(crunch.pre_local_ref ? crunch.st->Insert(path) : FigureLocalFile(path, set));
    return;
  }
  r->ref_kind = 2;
  const size_t n = std::strlen(host);
  if (n > 3 && ValidIPAddr(host, nullptr)) r->ref_domain = InternRef("(Numeric)");
  else if (n > 3) r->ref_domain = RefId(FigureSLD_ID(host));
  else r->ref_domain = RefId(str_unknown);
  r->local_page = InternRef("(External)");
}

uint32_t LogPhrase(const char* text, int set, int type, uint32_t time, int month) {
  const uint32_t id = crunch.st->Insert(text);
  AnyEntry* r = InsertEntry(set, type, id);
  if (!r) return id;
  SatInc(r->count.count);
  if (type == kPhrase && r->count.count >= crunch.file_thresh) {
    if (AnyEntry* h = InsertEntry(set, kPhraseHistory, id)) HistoryHit(&h->history, time, month, crunch.week1day);
  }
  struct Words {
    int set, type;
  } words{set, type + 1};
  EachPhraseWord(text, [](uint32_t word, void* arg) {
    const Words* w = static_cast<const Words*>(arg);
    if (AnyEntry* r = InsertEntry(w->set, w->type, word)) SatInc(r->count.count);
  }, &words);
  return id;
}

void EachPhraseWord(const char* text, void (*each)(uint32_t word, void* arg), void* arg) {
  char words[kPhraseWordsMax + 1];
  const size_t n = strnlen(text, kPhraseWordsMax);
  std::memcpy(words, text, n);
  words[n] = '\0';
  char* cursor = words;
  while (char* word = GetAWord(&cursor)) {
    if (!*word) continue;
    if (crunch.has_word_exclude && CrListMatch(cfg::WordExclude, 0, word)) continue;
    if (const uint32_t id = crunch.st->Insert(word)) each(id, arg);
  }
}

namespace {

// Counts the phrases of the query's search arguments (SearchTermP) as
// `type` records; the last one's id, or 0. A text the walk found none in is
// remembered and not walked again.
uint32_t LogSearchPhrases(const char* query, int set, int type, uint32_t time, int month) {
  if (!query || !*query || phrase_free.Known(query)) return 0;
  uint32_t last = 0;
  bool found = false;
  for (const char* p = query; *p;) {
    int value, end, next;
    QueryToken(p, &value, &end, &next);
    if (SearchTermP(p, end - value)) {
      char phrase[kPhraseSize];
      CleanPhrase(phrase, p + value, end - value, sizeof phrase);
      if (phrase[0]) {
        last = LogPhrase(phrase, set, type, time, month);
        found = true;
      }
    }
    if (next < 1) break;
    p += next;
  }
  if (!found) phrase_free.Remember(query);
  return last;
}

}  // namespace

uint32_t FigureRefSearch(const char* query, int set, uint32_t time, int month) {
  return LogSearchPhrases(query, set, kPhrase, time, month);
}

void FigureQuery(const char* query, int set, VisitEntry* v) {
  const CrunchSetOpts& o = CrOpts(set);
  if (!query || !*query) return;
  // Without a campaign tag or a search argument of the site's own, only the
  // search arguments count, as in a referrer's query.
  if (!o.track_tag && !o.loc_search) {
    LogSearchPhrases(query, set, kLocalPhrase, 0, 0);
    return;
  }
  for (const char* p = query; *p;) {
    int value, end, next;
    QueryToken(p, &value, &end, &next);
    if (o.track_tag && !v->campaign && NamedArg(p, o.track_tag)) {
      char campaign[kCampaignMax + 1];
      size_t n = static_cast<size_t>(end - value);
      if (n > kCampaignMax) n = kCampaignMax;
      std::memcpy(campaign, p + value, n);
      campaign[n] = '\0';
      CGIDecode(campaign, campaign);
      v->campaign = InternRef(campaign);
    }
    const bool term = o.loc_search ? NamedArg(p, o.loc_search) : SearchTermP(p, end - value) != 0;
    if (term) {
      char phrase[kPhraseSize];
      CleanPhrase(phrase, p + value, end - value, sizeof phrase);
      if (phrase[0]) LogPhrase(phrase, set, kLocalPhrase, 0, 0);
    }
    if (next < 1) break;
    p += next;
  }
}

void FigureExtraValue(const char* query, VisitEntry* v) {
  const char* tag = CrOpts(v->set).goal_value_tag;
  if (!tag) return;
  for (const char* p = query; p && *p;) {
    int value, end, next;
    QueryToken(p, &value, &end, &next);
    if (NamedArg(p, tag)) SatAdd(v->value, ParseDecimal(p + value, 2));
    if (next < 1) break;
    p += next;
  }
}
