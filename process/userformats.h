// Formats that are not built in: the ones a log announces in a header line
// ("#Fields:", "format=", "!!LOG_FORMAT"), compiled into the parser's learned
// format, and the user formats of the LogFormat setting.
#pragma once

#include "process/parser.h"

constexpr int kExlfFields = 29;
constexpr int kNetFields = 26;
constexpr int kWebFields = 38;
constexpr int kMaxLearnedNames = 68;
constexpr int kMaxUserCodes = 209;

// Header names and their codes, in matching order.
extern const char* const exlf_fields[kExlfFields];
extern const ParseField exlf_values[kExlfFields];
extern const char* const net_fields[kNetFields];
extern const ParseField net_values[kNetFields];
extern const char* const web_fields[kWebFields];
extern const ParseField web_values[kWebFields];
