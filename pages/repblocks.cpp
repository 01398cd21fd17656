// Report blocks of the page templates. For now only the short title of a
// catalogue report, which the page kit's drop-downs show; the blocks and their
// own short names come with the template pages.
#include "config/catalogue.h"
#include "server/upcalls.h"

const char* GetRepTitle(int id, int set) {
  const char* title = CFRTitle(id, set);
  return title ? title : "";
}
