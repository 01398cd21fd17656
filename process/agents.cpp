// Agent cleaning and platform naming.
#include "process/agents.h"

#include <cstring>

#include "common/byteset.h"
#include "common/pattern.h"
#include "common/text.h"
#include "common/webutil.h"
#include "process/agent_chars.h"
#include "process/platform_table.h"

namespace {

using namespace agent_chars;

// The end of a token: the end of the text, ';' or ')'.
inline bool TokenEnd(char c) { return c == 0 || c == ';' || c == ')'; }

// True when the first prefix character matches exactly and the rest without
// regard to case.
bool TokenLeads(const char* token, const char* const* prefixes) {
  for (; *prefixes; prefixes++) {
    const char* prefix = *prefixes;
    // The exact first character keeps the case groups of TrimAgentToken meaningful: "ga=" matches
    // "gA=1" but not "GA=1".
    if (prefix[0] == token[0] && IsStrLead(prefix + 1, token + 1)) return true;
  }
  return false;
}

// Runs of characters of a class: returns the first byte past the run.
template <typename Pred>
const char* SkipWhile(const char* p, Pred pred) {
  while (*p && pred(p)) p++;
  // The run may be empty or reach the text's NUL, so callers check the byte returned before they
  // read past it.
  return p;
}

// TrimAgentToken picks one of the next three tables by the token's first character: lower case, A
// to N, or O to Z. A prefix put in the wrong table is never compared. Each list must end in a null
// pointer, where TokenLeads stops.
const char* const kLowerPrefixes[] = {"abc:", "afcid=", "desktopsmiley_", "ga=", nullptr};
const char* const kUpperAtoN[] = {"ADVPLUGIN|",
                                  "AVPersonalSerial ",
                                  "AhnLab:",
                                  "CK={",
                                  "Embedded Web Browser Wrom: ",
                                  "GIGASIZE={--",
                                  "GM_UserLogonTime",
                                  "IPMS/",
                                  "IWSS25:",
                                  "IWSS:",
                                  "KB0:",
                                  "Mailinfo [",
                                  "NetClient_",
                                  nullptr};
const char* const kUpperOtoZ[] = {"POTU(",   "RCP000.009.", "Sgrunt|V",  "TAGENT=",
                                  "TCO_",    "Version_I1",  "XBE|",      nullptr};
// Tried only when trimming is on and whatever the first character is, so this list may mix cases
// and start with a dot.
const char* const kTrimmed[] = {".NET CLR ",
                                "FunWebProducts",
                                "IEMB3",
                                "InfoPath.",
                                "Media Center PC ",
                                "MEGAUPLOAD",
                                "MSN",
                                "SIMBAR",
                                "SpamBlockerUtility",
                                "SLCC1",
                                "Windows-Media-Player/",
                                "YPC ",
                                "yplus ",
                                nullptr};

// Bytes at which CleanAgentGeneral may change an agent: its end, '+', the
// start of "via" and "::ELNSB", the escapes, and the token and remark starts.
constexpr ByteSet kAgentStops = MakeByteSet("+v:%\\;)", 7);

bool RunTest(PlatTest test, const char* key, const char* agent) {
  switch (test) {
    case PlatTest::kContains: return IsStrIn(key, agent);
    case PlatTest::kContainsExact: return std::strstr(agent, key) != nullptr;
    case PlatTest::kBegins: return IsStrLead(key, agent);
    case PlatTest::kBeginsWord: return Match(key, agent);
    case PlatTest::kMatches: return OPatMatch(key, agent);
  }
  return false;
}

// The name of the first row that holds, or null.
const char* FirstRow(const PlatformRow* rows, int count, const char* agent) {
  for (int i = 0; i < count; i++) {
    const PlatformRow& row = rows[i];
    if (!RunTest(row.test, row.key, agent)) continue;
    // A row whose second text is absent is passed over, and the search goes on with the next row.
    if (row.also && !IsStrIn(row.also, agent)) continue;
    for (int v = 0; v < row.variant_count; v++) {
      if (RunTest(row.variants[v].test, row.variants[v].key, agent)) return row.variants[v].name;
    }
    // Once a row holds, the search ends here even if none of its variants did, so a more specific
    // row must stand before a general one.
    return row.name;
  }
  return nullptr;
}

// Reads the version digits after "Windows NT"; the row table is consulted only for agents without
// that text. Each index is read only after the one before it proved not to be the NUL.
const char* WindowsPlatform(const char* agent) {
  if (const char* nt = std::strstr(agent, "Windows NT")) {
    // Ten characters are skipped, so in "Windows NT 5.1" v[0] is the blank, v[1] the '5', v[2] the
    // dot and v[3] the '1', which gives "Windows XP".
    const char* v = nt + 10;
    if (v[0] != ' ' || !IsDigit(v + 1)) return "Windows NT";
    if (v[1] <= '4') return "Windows NT";
    if (v[2] == '.' && IsDigit(v + 3)) {
      if (v[1] == '5') {
        switch (v[3]) {
          case '0': return "Windows 2000";
          case '1': return "Windows XP";
          case '2': return "Windows Server 2003";
          default: return "Windows, unknown";
        }
      }
      if (v[1] == '6') return v[3] == '0' ? "Windows Vista" : "Windows 7";
    }
    return "Windows, unknown";
  }
  const char* name = FirstRow(kWindowsRows, kWindowsRowCount, agent);
  return name ? name : "Windows, unknown";
}

}  // namespace

int TrimAgentToken(const char* p, bool trim) {
  const char* t = p + 1;
  if (*t == ' ') t++;
  // An empty token.
  if (TokenEnd(*t)) return 1;
  // Serial numbers and identifiers: eight or more hexadecimal digits, dashes
  // and dots up to the token's end.
  if (*t == '~' || IsHex(t)) {
    const char* s = *t == '~' ? t + 1 : t;
    const char* e = SkipWhile(s, [](const char* c) { return IsHex(c) || *c == '-' || *c == '.'; });
    // Dashes and dots count towards the eight: "1234-567" is dropped, "1234567" is kept. The run
    // must also fill the token, so a longer word that merely starts with hexadecimal digits stays.
    if (e - s >= 8 && TokenEnd(*e)) return 1;
  }
  // "###", digits, "###".
  if (Leads("###", t) && IsDigit(t + 3)) {
    const char* e = SkipWhile(t + 3, IsDigit);
    if (Leads("###", e) && TokenEnd(e[3])) return 1;
  }
  if (IsLower(t)) {
    if (TokenLeads(t, kLowerPrefixes)) return 1;
    if (t[0] == 'd' && t[1] == 's' && (IsDigit(t + 2) || t[2] == '-')) {
      // Matches "ds" with a digit or dash and then only digits, such as "ds-12345" or "ds7".
      if (TokenEnd(*SkipWhile(t + 3, IsDigit))) return 1;
    }
    // A prefix test only: whatever follows "p12." up to the token's end goes with it.
    if (t[0] == 'p' && IsDigit(t + 1) && IsDigit(t + 2) && t[3] == '.') return 1;
  } else if (IsUpper(t) && *t <= 'N') {
    if (TokenLeads(t, kUpperAtoN)) return 1;
  } else if (IsUpper(t)) {
    if (TokenLeads(t, kUpperOtoZ)) return 1;
    if (t[0] == 'U' && t[1] == 'Q' && IsUpper(t + 2) && TokenEnd(*SkipWhile(t + 2, IsUpper))) {
      return 1;
    }
    if (t[0] == 'V' && t[1] == 'M' && (IsUpper(t + 2) || IsDigit(t + 2)) &&
        TokenEnd(*SkipWhile(t + 2, [](const char* c) { return IsUpper(c) || IsDigit(c); }))) {
      return 1;
    }
  }
  if (trim && TokenLeads(t, kTrimmed)) return 1;
  return 0;
}

int TrimAgentEnd(const char* p) {
  if (Leads("Gecko/", p)) {
    if (p[6] == ' ') return 7;
    if (IsDigit(p + 6)) {
      const char* e = SkipWhile(p + 6, IsDigit);
      // The blank is counted too: "Gecko/20100101 " gives 6 + 8 + 1 = 15. Digits that run to the
      // end of the text give 0, so the remark stays.
      if (*e == ' ') return static_cast<int>(e + 1 - p);
    }
    return 0;
  }
  if (!Leads("AppleWebKit/", p)) return 0;
  auto version = [](const char* c) { return IsDigit(c) || *c == '.'; };
  const char* e = SkipWhile(p + 12, version);
  if (e == p + 12 || *e != ' ') return 0;
  e++;
  if (Leads("(KHTML, like Gecko) ", e)) {
    e += 20;
    if (Leads("Version/", e)) {
      // The version is skipped only behind the KHTML remark. For "AppleWebKit/534.30 (KHTML, like
      // Gecko) Version/4.0 Safari" the count is 19 + 20 + 12 = 51, which leaves "Safari".
      const char* v = SkipWhile(e + 8, version);
      if (v > e + 8 && *v == ' ') e = v + 1;
    }
  }
  return static_cast<int>(e - p);
}

// Rewrites in place with a read and a write pointer. No step writes more bytes than it reads, so w
// never passes r and unread text is never overwritten.
int CleanAgentGeneral(char* agent, bool trim) {
  const char* r = agent;
  char* w = agent;
  // Until the first change the text is only read.
  auto put = [&w, &r](char c) {
    if (w != r) *w = c;
    w++;
  };
  while (*r) {
    const char c = *r;
    if (c == '+') {
      *w++ = ' ';
      r++;
      continue;
    }
    // A gateway remark: "via" and a proxy name end the agent.
    if (c == 'v' && r > agent && w > agent && (w[-1] == ' ' || w[-1] == '(') && r[1] == 'i' &&
        r[2] == 'a' && (r[3] == ' ' || r[3] == '+')) {
      // Takes back the blank or '(' before "via". The test looked at w[-1], the cleaned text, so a
      // '+' already turned into a blank counts as well.
      w--;
      break;
    }
    if (c == ':' && Leads("::ELNSB", r)) break;
    if (c == '%' && IsDigit(r + 1) && IsHex(r + 2)) {
      // Only %00 to %9F are decoded, so "%20" becomes a blank while "%C3" is copied as it stands.
      // A zero byte becomes '_' because a NUL would cut the text short. The decoded byte is not
      // examined as a stop: a ';' from "%3B" starts no token test.
      const int byte = dehex2(r + 1);
      *w++ = byte ? static_cast<char>(byte) : '_';
      r += 3;
      continue;
    }
    if (c == '\\') {
      if (r[1] == 'x' && IsDigit(r + 2) && IsHex(r + 3)) {
        const int byte = dehex2(r + 2);
        *w++ = byte ? static_cast<char>(byte) : '_';
        r += 4;
        continue;
      }
      if (r[1] == '\\' || r[1] == '"') {
        *w++ = r[1];
        r += 2;
        continue;
      }
    }
    if (c == ';' && TrimAgentToken(r, trim)) {
      // Steps over the ';' first, since it is itself a token end and the loop would never advance.
      // The next ';' or ')' is left for the main loop, so neighbouring noise tokens are each
      // tested: with trimming, "(a; SLCC1; b)" becomes "(a; b)".
      r++;
      while (!TokenEnd(*r)) r++;
      continue;
    }
    if (trim && c == ')' && r[1] == ' ') {
      put(')');
      // r moves after each put, not once for both, because put compares w with the place the
      // character came from.
      r++;
      put(' ');
      r++;
      r += TrimAgentEnd(r);
      continue;
    }
    put(c);
    r++;
  }
  while (w > agent && w[-1] == ' ') w--;
  // Written only when the text got shorter, so an unchanged agent is not written to at all.
  if (*w) *w = 0;
  return static_cast<int>(w - agent);
}

int CleanAgent(char* agent, bool trim) {
  // Reads the agent as CleanAgentGeneral would until a byte makes it change
  // something; an agent with no such byte (most of them) is left as it is.
  const char* r = agent;
  for (;; r++) {
    const char c = *r;
    if (!kAgentStops[static_cast<unsigned char>(c)]) continue;
    // Each condition below must accept whatever makes CleanAgentGeneral change the text; one that
    // is narrower would leave such an agent uncleaned. Looking at r[-1] here equals its look at
    // w[-1], as nothing has been changed up to this point.
    bool changes;
    switch (c) {
      case '\0':
        // A trailing blank is a change too, and the general pass strips it.
        if (r > agent && r[-1] == ' ') return CleanAgentGeneral(agent, trim);
        return static_cast<int>(r - agent);
      case 'v':
        changes = r > agent && (r[-1] == ' ' || r[-1] == '(') && r[1] == 'i' && r[2] == 'a' &&
                  (r[3] == ' ' || r[3] == '+');
        break;
      case ':':
        changes = Leads("::ELNSB", r);
        break;
      case '%':
        changes = IsDigit(r + 1) && IsHex(r + 2);
        break;
      case '\\':
        changes = (r[1] == 'x' && IsDigit(r + 2) && IsHex(r + 3)) || r[1] == '\\' || r[1] == '"';
        break;
      case ';':
        changes = TrimAgentToken(r, trim) != 0;
        break;
      case ')':
        // The ") " itself is kept either way, so only a remark behind it counts as a change.
        changes = trim && r[1] == ' ' && TrimAgentEnd(r + 2) != 0;
        break;
      default:  // '+'
        changes = true;
        break;
    }
    // The general pass starts again from the beginning, and its put writes nothing until the first
    // change.
    if (changes) return CleanAgentGeneral(agent, trim);
  }
}

const char* FigurePlatform(const char* agent) {
  const char* win = std::strstr(agent, "Win");
  // Windows is decided first and finally: an agent with "Win" never reaches the Mac or general
  // rows, even when its version is unknown. "Winder" is not taken for Windows.
  if (win && !Leads("der", win + 3)) return WindowsPlatform(agent);
  // "Machine" contains "Mac", so it rules out the plain match, but "PowerMac" or "iMac" still
  // decides for a Macintosh.
  if ((IsStrIn("Mac", agent) && !IsStrIn("Machine", agent)) || IsStrIn("PowerMac", agent) ||
      IsStrIn("iMac", agent)) {
    const char* name = FirstRow(kMacRows, kMacRowCount, agent);
    return name ? name : "Macintosh, unknown";
  }
  const char* name = FirstRow(kPlatformRows, kPlatformRowCount, agent);
  return name ? name : "(Unknown)";
}
