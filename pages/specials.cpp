// Special values of the page templates. For now only the short date and time
// that the page kit's "calculated" note writes; the specials come with the
// template pages.
#include <cstring>

#include "common/dates.h"
#include "config/config.h"
#include "server/upcalls.h"

char* PutSDateTime(char* out, uint32_t time, bool local) {
  char* end = out + std::strlen(out);
  PrintSDateTime(time, local, CFGLong(cfg::EuroDates, 0) == 0, CFGLong(cfg::MilTime, 0) != 0, end);
  return end + std::strlen(end);
}
