// The configuration file "qelvora.conf" and the program's folders: where the
// configuration lives, the program's own folder, and the default folder under
// which the data, logs and backups folders lie.
//
// The file is text, one setting per line ("Name: value"); a list setting gives
// its item count and then one line per item; "Set: n" starts the settings of
// sub-report n; "Report: id definition" lines hold the user's report layouts.
#pragma once

#include "common/filespec.h"

// (Re)loads the whole store from the file; problems are printed and skipped.
// The first load of the process then runs the translation hook.
void CFGLoad();
// The step that builds the translation index once the first configuration is
// in; none until translations are loaded.
void CFGSetTranslationHook(void (*build)());
// Writes the file when the store has changed; true when nothing needed writing
// or the file was written completely (through a temporary file and a rename,
// mode 0600); false, with the reason printed and queued, otherwise.
[[nodiscard]] bool CFGSave();
// Sets the folder of file to the configuration folder, choosing it on the
// first call (the first of "./config/", "/etc/", "/usr/local/etc/" and the
// program's "config" folder that holds a configuration file, else the first).
void ConfigPath(FileSpec& file);
// Finds the program's own folder from the path it was started by.
void CFGFigurePath(const char* program);
// The program's own folder, ending in '/'.
const char* CFGAppPath();
// 0 the WorkDir setting, 1 "./", 2 the program's folder; other values are ignored.
void CFGSetDefPath(int where);
const char* CFGGetDefPath();
// Sets the folder of file to the default folder.
void CFGDefPath(FileSpec& file);
// Sets file to the "data" folder under the default folder, and to the file
// `name` in it when name is given.
void CFGDataPath(FileSpec& file, const char* name = nullptr);
// The platform the program was built for.
const char* PlatformName();
// The escape of text values in the file: "\" doubled, line breaks as "\n",
// cut before 4093 characters. out holds 4094 bytes.
void QuoteNL(char* out, const char* text);
