// The small pages around the reports that this layer serves, and the start-up
// step that installs their handlers into the page dispatcher.
#pragma once

#include "common/webutil.h"

// The style sheet "qel.css": the user's sheet or the built-in one with the
// configured colours and text sizes of the global settings, as text/css
// dated by the later of the sheet and the configuration. Writes from `out`
// on (what was there is dropped) and returns the end; queues "Couldn't get
// CSS in DoCSS!" and writes nothing when there is no sheet.
char* DoCSS(char* out, CGIHeadRec* head, const char* context);

// Installs the handlers of this file's pages (so far the style sheet).
// Call before the server starts.
void InstallMainPageHandlers();
