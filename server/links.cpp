/*
 * Builds page links and escaped text fragments straight into buffers the caller owns. A link
 * starts with RootName or CmdName, takes a set prefix or folder where needed, and gets the rest
 * through a PageOut; the returned end is where the next piece goes. StaticContext picks between
 * relative file names ending in ".html" and served paths. Some builders write at out itself,
 * others first look for the NUL of the text already there, so those need a terminated buffer. The
 * text half rests on WriteStringLen, which does the escaping for Abbreviate, and WritePathClip
 * calls Abbreviate with a width that fits.
 */
#include "server/links.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "common/webutil.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "server/pageout.h"

namespace {

// The part of a served context from its first '/': "/" for "host:port/",
// "" for "@" and "+", the whole of one that begins with '/'.
const char* ServedRoot(const char* context) {
  const char* slash = std::strchr(context, '/');
  return slash ? slash : "";
}

// True when the set's pages lie in a folder of their own in the static copy.
bool InSetFolder(int set) { return !(set == 0 || (set == 1 && CFGNumSets() == 1)); }

char* Append(char* out) { return out + std::strlen(out); }

}  // namespace

char* SetFolderName(char* out, int set) {
  *out = '\0';
  const int sets = CFGNumSets();
  // The range test comes first, so CFGStr is asked only for sets that exist. The empty result also
  // tells SubSetName that there is no folder.
  if (set < 1 || set > sets || (set == 1 && sets == 1)) return out;
  const char* key = CFGStr(cfg::SetKey, set);
  const size_t length = std::strlen(key);
  if (length > 0 && length <= 60) return out + std::snprintf(out, kLinkRoom, "%s", key);
  return out + std::snprintf(out, kLinkRoom, "Report_%d", set);
}

char* SubSetName(char* out, int set, const char* context) {
  if (StaticContext(context) && set != 0) {
    char* end = SetFolderName(out, set);
    // The slash replaces the NUL and a new NUL follows. With an empty folder name nothing is
    // added, since a lone "/" would point the link at the root of the site.
    if (end != out) *end++ = '/', *end = '\0';
    return end;
  }
  SetName(out, set, context);
  return Append(out);
}

char* RootName(char* out, int set, const char* context) {
  PageOut o(Append(out), Append(out) + kLinkRoom);
  if (StaticContext(context)) {
    if (!InSetFolder(set)) return o.Raw(context).end();
    // Sub-report pages lie one folder below the copy's root.
    return o.Raw("../").Raw(std::strcmp(context, "./") == 0 ? "" : context).end();
  }
  return o.Raw(ServedRoot(context)).end();
}

// Writes from out itself, whereas RootName appends, and knows nothing of sets. CmdSetName and
// PutRepLink therefore call it with an empty keyword to get just the root part, then add the
// prefix and name themselves.
char* CmdName(char* out, const char* keyword, const char* context) {
  PageOut o(out, out + kLinkRoom);
  if (StaticContext(context)) {
    o.Raw(context);
    if (*keyword) o.Raw(keyword).Raw(".html");
    return o.end();
  }
  // For "host:80/" and "status" this gives "/status". For "+" the root part is empty, so the link
  // stays relative.
  return o.Raw(context[0] == '\0' || context[0] == '/' ? context : ServedRoot(context)).Raw(keyword).end();
}

char* CmdSetName(char* out, int set, const char* keyword, const char* context) {
  if (set == 0) return CmdName(out, keyword, context);
  char* end = CmdName(out, "", context);
  char prefix[kSetNameSize];
  SetName(prefix, set, context);
  // The limit is counted from out, not from end, so root, prefix and keyword together stay within
  // one kLinkRoom.
  PageOut o(end, out + kLinkRoom);
  o.Raw(prefix).Raw(keyword);
  if (StaticContext(context) && *keyword) o.Raw(".html");
  return o.end();
}

char* PutRepLink(char* out, int reportId, int set, const char* context) {
  char* start = Append(out);
  char* end = CmdName(start, "", context);
  char prefix[kSetNameSize];
  SetName(prefix, set, context);
  PageOut o(end, start + kLinkRoom);
  o.Raw(prefix);
  const bool is_static = StaticContext(context);
  const char* definition = CFReport(reportId);
  if (definition && definition[0] == '/') {
    const char* path = definition + 1;
    if (!is_static) return o.Raw(path).end();
    const char* last = std::strrchr(path, '/');
    // For "/overview/1" path is "overview/1" and last points at "/1": the 8 bytes before it, "_"
    // and "1" are joined. Other definitions keep their slashes.
    if (std::strncmp(path, "overview/", 9) == 0 && last) {
      // A static copy has no folders per overview: "overview/1" is the file "overview_1".
      o.Raw(path, last - path).Raw("_").Raw(last + 1);
    } else {
      o.Raw(path);
    }
  } else {
    const int32_t options = CFROptions(reportId);
    // The sign is tested first because a negative number such as -1 has its high bits set and
    // would pass the CFR_LINKS test by accident.
    const bool links = options >= 0 && (options & CFR_LINKS);
    // A links report with id 517 becomes "links/05" when served and "links-05.html" in the static
    // copy.
    o.RawF("%s%c%02X", links ? "links" : "report", is_static ? '-' : '/', links ? reportId - 512 : reportId);
  }
  if (is_static) o.Raw(".html");
  return o.end();
}

char* ArtName(char* out, const char* name, int set, const char* context) {
  char* end = RootName(out, set, context);
  PageOut o(end, end + kLinkRoom);
  return o.Raw("art/").Raw(name).end();
}

char* DocsSetName(char* out, int set, const char* document, const char* context) {
  char* end = RootName(out, set, context);
  PageOut o(end, end + kLinkRoom);
  const bool is_static = StaticContext(context);
  // The static copy gets no set prefix: RootName has already climbed out of the set's folder, so
  // the reports point at the same docs folder.
  if (!is_static) {
    char prefix[kSetNameSize];
    SetName(prefix, set, context);
    o.Raw(prefix);
  }
  o.Raw("docs/").Raw(is_static && !*document ? "manual.html" : document);
  return o.end();
}

char* ColumnHelpLink(char* out, const char* tag, int set, const char* context) {
  char* end = Append(out);
  if (!tag || !*tag || context[0] == '@') return end;
  // At most three letters are read and each may be doubled, so six characters and the NUL fit.
  // "Nd" becomes "Ndd" while "ND" stays as it is.
  char anchor[8];
  int n = 0;
  for (int i = 0; i < 3 && tag[i]; i++) {
    anchor[n++] = tag[i];
    if (tag[i] >= 'a' && tag[i] <= 'z') anchor[n++] = tag[i];
  }
  anchor[n] = '\0';
  PageOut o(end, end + kLinkRoom);
  o.Raw("&#160;<A class=qu HREF=\"");
  char url[kLinkRoom];
  // DocsSetName appends, so the buffer must start as an empty string. The link is built apart from
  // the output because it is plain and still has to be escaped by Text.
  url[0] = '\0';
  DocsSetName(url, set, "columns.html", context);
  o.Text(url).Raw("?tag=").URLPart(anchor).Raw("#").URLPart(anchor);
  return o.Raw("\" onClick=\"return DoPopup(this.href)\">?</A>").end();
}

char* GrowthArrows(char* out, int span, int change, unsigned char down, int set, const char* context) {
  *out = '\0';
  PageOut o(out, out + kLinkRoom);
  // Text output has no images, so strength shows in the letter case: above 33.32 percent the word
  // is capitalised, above 66.65 percent it is all capitals. Each word is eight characters long,
  // which keeps columns aligned.
  if (context[0] == '@') {
    const char* word;
    if (change == 0)
      word = span < 2800 ? "--new---" : "--------";
    else if (change <= 500)
      word = "--------";
    else if (change > 6665)
      word = down ? "DECREASE" : "INCREASE";
    else if (change > 3332)
      word = down ? "Decrease" : "Increase";
    else
      word = down ? "decrease" : "increase";
    return o.Raw(word).end();
  }
  const char* word;
  int count = 1;
  if (change == 0) {
    word = span < 2800 ? "new" : "same";
  } else if (change <= 499) {
    word = "same";
  } else {
    word = down ? "down" : "up";
    // A fall cannot exceed 100 percent, so it earns four arrows above 94.99 percent, while a rise
    // needs more than 149.99. A change of 9600 gives four arrows down but three up.
    if (change > 14999 || (down && change > 9499))
      count = 4;
    else if (change > 6665)
      count = 3;
    else if (change > 3332)
      count = 2;
  }
  char image[24];
  std::snprintf(image, sizeof image, "g-%s.gif", word);
  char url[kLinkRoom];
  url[0] = '\0';
  ArtName(url, image, set, context);
  for (int i = 0; i < count; i++) o.Raw("<IMG src=").Attr(url).Raw(" alt=").Raw(word).Raw(" height=12 width=12>");
  return o.end();
}

char* CatString(char* out, const char* text, int size) {
  const long length = static_cast<long>(std::strlen(out));
  // size counts from out, so the length already used is taken off before copying. A null text adds
  // nothing.
  StrCopy(out + length, text ? text : "", size - length);
  return Append(out);
}

char* WriteStringLen(char* out, const char* text, int count, int size) {
  char* end = Append(out);
  // Without room for one more byte and the NUL the text is left as it stands.
  if (end - out >= size - 1) return end;
  PageOut o(end, out + size);
  if (!text) {
    if (end - out < size - 7) o.Raw("&#160;");
    return o.end();
  }
  for (int i = 0; i < count && text[i] && !o.full(); i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool special = c < 32 || std::strchr("\"'<>&", c);
    // A byte that needs escaping is written whole or not at all: the cut
    // never leaves a raw '<' or a fragment of an entity.
    if (special && (out + size) - o.end() < 7) break;
    if (!special && (out + size) - o.end() < 2) break;
    o.Text(text + i, 1);
  }
  return o.end();
}

namespace {

// Abbreviate compares the kinds on both sides of the gap: matching slashes or matching blanks earn
// a bonus, kCutOther never does.
enum CutKind { kCutOther, kCutSlash, kCutBlank };

bool Breaker(char c) { return c == ' ' || c == '\t' || c == '.' || c == '-'; }
bool QueryBreak(char c) { return c == '?' || c == '&' || c == '='; }

// The kind of left cut at length l of text (the left part is text[0, l)), or -1.
int LeftCut(const char* text, int l) {
  // In "docs/list.html" a cut at 5 keeps "docs/" with its slash, and one at 9 keeps "docs/list"
  // without the dot. Reading text[l] needs 1 <= l < length, which the loop in Abbreviate ensures.
  const char before = text[l - 1], at = text[l];
  if (before == '/' && at != '/') return kCutSlash;
  if (Breaker(at) && at != before) return at == ' ' || at == '\t' ? kCutBlank : kCutOther;
  if (QueryBreak(before)) return kCutOther;
  return -1;
}

// The kind of a right part starting at j, or -1. REQUIRES: j >= 1.
int RightCut(const char* text, int j) {
  // The mirror of LeftCut: the right part keeps a leading slash or query sign, but starts after a
  // blank, dot or dash.
  const char before = text[j - 1], at = text[j];
  if (at == '/' && before != '/') return kCutSlash;
  if (Breaker(before) && at != before) return before == ' ' || before == '\t' ? kCutBlank : kCutOther;
  if (QueryBreak(at)) return kCutOther;
  return -1;
}

}  // namespace

char* Abbreviate(char* out, int width, const char* text, int length) {
  char* end = Append(out);
  if (!text) return end;
  if (length < 0) length = static_cast<int>(std::strlen(text));
  // This is an allowance for escaping, not the measured size of out: the caller must really own
  // that much space after the existing text.
  const int room = 5 * (width > length ? width : length) + 8;
  if (length <= width) return WriteStringLen(end, text, length, room);
  // Too narrow for two useful parts and the dots, so the text is simply cut at the end; a negative
  // width counts as 0.
  if (width <= 14) return WriteStringLen(end, text, width < 0 ? 0 : width, room);

  // Width 30 aims at 18 characters on the left and 9 on the right, which with the three dots fills
  // it exactly.
  const int target_left = (2 * width) / 3 - 2;
  const int target_right = width - target_left - 3;
  int best_cost = 0, best_left = 0, best_right = 0;
  bool found = false;
  for (int l = 1; l <= width - 1 && l < length; l++) {
    const int left_kind = LeftCut(text, l);
    if (left_kind < 0 || l + 4 > width) continue;
    bool have = false;
    int cost_l = 0, right_l = 0;
    for (int r = 1; r <= width - l - 4; r++) {
      const int j = length - r;
      if (j <= l) break;
      const int right_kind = RightCut(text, j);
      if (right_kind < 0) continue;
      // The cost adds the distance of both parts from their targets and the characters left
      // unused. With width 30, left 17 and right 8 it is 1 + 1 + 2 = 4, or -4 when both cuts are
      // slashes.
      int cost = std::abs(target_left - l) + std::abs(target_right - r) + (width - l - r) - 3;
      if (right_kind == left_kind && left_kind != kCutOther) cost -= 8;
      if (!have || cost < cost_l) have = true, cost_l = cost, right_l = r;
    }
    if (have && (!found || cost_l < best_cost)) found = true, best_cost = cost_l, best_left = l, best_right = right_l;
  }
  // When the best separators lie too far from the targets, a cut in mid-word at the target lengths
  // shows more of the text.
  if (!found || best_cost > width / 2) {
    best_left = target_left;
    best_right = width - target_left - 3;
  }
  end = WriteStringLen(end, text, best_left, room);
  // end stands on the NUL, so a size of 4 is just the three dots and a new NUL.
  end = CatString(end, "...", 4);
  char* right_start = end;
  end = WriteStringLen(right_start, text + length - best_right, best_right, room);
  return end;
}

char* WritePathClip(char* out, const char* text, int size, int width) {
  const int used = static_cast<int>(std::strlen(out));
  // Every byte may take five as an entity; "..." and the NUL come on top.
  const int fits = (size - used - 4) / 5;
  if (fits < width) width = fits;
  // A nearly full buffer makes fits zero or negative, and then nothing is appended.
  if (width < 1) return out + used;
  return Abbreviate(out, width, text, -1);
}

// Call it once per text: '%' is encoded too, so a second pass would turn "%26" into "%2526".
void EncodeSearch(char* text, int size) {
  int length = static_cast<int>(std::strlen(text));
  for (int i = 0; i < length; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ') {
      text[i] = '+';
      continue;
    }
    // Quotes, '&', '#' and '+' would end or change the query the phrase is
    // put into; bytes from 127 up are encoded whole so UTF-8 stays intact.
    if (!(c < 32 || c >= 127 || std::strchr("\"'<>%&#+", c))) continue;
    // Encoding adds two bytes and the NUL needs one: a text of 7 still fits in 10 bytes, one of 8
    // does not.
    if (length + 3 > size) {
      text[i] = '\0';
      return;
    }
    std::memmove(text + i + 3, text + i + 1, length - i);  // the NUL moves too
    text[i] = '%';
    text[i + 1] = kPercentHex[c >> 4];
    text[i + 2] = kPercentHex[c & 15];
    text[size - 1] = '\0';
    // The tail has moved two bytes on, so without this the loop would stop before the last two
    // bytes.
    length += 2;
    i += 2;
  }
}
