// The built-in log format tables and the continuation tables that the WN code
// of the common-log table switches to. The rotation over them is
// ParseLogs::ParseLine.
#pragma once

#include "process/parser.h"

constexpr int kBuiltinFormats = 10;
constexpr int kLearnedIndex = 4;  // the rotation slot of the header-learned format

extern const ParseField clf_format[];
extern const ParseField IIS_format[];
extern const ParseField MacHTTP_format[];
extern const ParseField special_format[];
extern const ParseField WebSite_format[];
extern const ParseField error1_format[];
extern const ParseField error2_format[];
extern const ParseField Demon_format[];
extern const ParseField xfer_format[];
extern const ParseField wn_format[];
extern const ParseField multi_format[];

// The table at a rotation index; null for the learned slot (it is the parser's own).
const ParseField* BuiltinFormat(int index);
