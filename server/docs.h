// The DOCS keyword: the manual's files from the "docs" folder under the
// default path. Tutorial pages and tag blocks come with the template pages.
#pragma once

#include "server/dispatch.h"

// Serves docs/<rest> ("manual.html" for an empty rest, "index.html" for a
// folder); a missing file, or a name with a "." or ".." segment, queues
// "404:File not found '/docs/%s'."; without a '/' after the keyword the
// answer redirects to "docs/". Returns the end of the page.
char* DocsPage(PageCall& call);
