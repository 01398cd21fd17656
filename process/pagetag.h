// Page-tag queries: a site's page tag requests an image whose query carries
// facts about the visitor's browser (screen and window size, colour depth,
// JavaScript, Java, cookies, language, plug-ins). The first tag request of a
// visit is turned into the records of those reports; later ones of the same
// visit are ignored.
//
// Processing thread only, between CrunchBegin and CrunchEnd.
#pragma once

#include <cstdint>

struct VisitEntry;

// Longest plug-in name examined or written, and the most plug-ins one tag
// request counts (a request with thousands of them counts no more).
constexpr int kPluginNameMax = 126;
constexpr int kPluginsMax = 64;
// Largest screen size, depth and window size taken from a tag; larger
// numbers (and the negatives a wrapped number gives) are clamped.
constexpr int32_t kTagNumberMax = 99999;

// Counts the tag's arguments into the records of the set, unless the visit's
// tag was counted already (visit_flags bit 0, set here).
void LogSpecialFile(int set, const char* arguments, VisitEntry* v);
// 1 when text holds only digits and '.' up to its end or a blank, '&', ';'
// or '?' (also for an empty text); else 0.
int IsNumDot(const char* text);
// The plug-in name that starts at text into out (kPluginNameMax + 1 bytes).
void PluginName(const char* text, char* out);
// The window width (height false) or height lowered to its step.
int32_t WindowStep(int32_t value, bool width);
