// Agent texts: removing the noise that toolbars, plug-ins, serial numbers and
// gateways add to a user-agent text (so one installation counts as one agent),
// and naming the platform an agent announces. Every agent comes from a log, so
// every routine here reads only up to the text's NUL and does work in
// proportion to its length.
#pragma once

// Cleans the NUL-terminated agent in place and returns its new length; the
// result is never longer than the input. `trim` (the aggressive-trimming
// setting) also drops common plug-in tokens and the engine build remarks
// after ") ".
int CleanAgent(char* agent, bool trim);
// The rewriting pass CleanAgent runs once its read-only scan meets a byte that
// changes the agent; the same result for every agent.
int CleanAgentGeneral(char* agent, bool trim);

// `p` points at a ';' inside an agent: 1 when the token after it (one blank
// after the ';' skipped, up to the next ';', ')' or the end) is noise to drop.
int TrimAgentToken(const char* p, bool trim);

// `p` points at the text after a ") ": the number of characters of engine
// build remarks to skip there (0 for none).
int TrimAgentEnd(const char* p);

// The platform the agent names: one of the program's constant platform texts,
// "(Unknown)" when none is recognised.
const char* FigurePlatform(const char* agent);
