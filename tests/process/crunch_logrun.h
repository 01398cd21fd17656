// A processing run's crunch in small, for the engine's tests over log files:
// the tables, the visit tracker and the engine started over the configuration
// made so far; Crunch() reads every log of the working folder through the
// merge reader and counts each entry into the sub-reports the run's
// membership test (or one set) gives; Finish() ends every visit and the run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/crunch.h"
#include "process/logcatalogue.h"
#include "process/membership.h"
#include "process/mergereader.h"
#include "process/visits.h"

namespace qel_test {

class LogRun {
 public:
  // REQUIRES: the flat view is built in pool.
  explicit LogRun(void* pool) : pool_(pool), st(pool), dt(pool, st) {
    st.AllowLarge(true);
    dt.AllowLarge(true);
    EXPECT_TRUE(RunStringsInit(st));
    VisitInit(pool, false, &dt, &st, VisitSettingsFromView(FileSpec()));
    EXPECT_TRUE(CrunchBegin(pool, &dt, &st));
  }
  // Crunches every entry; with `only` every entry goes to that set alone,
  // else to the sets the membership test gives (windows ending at `now`).
  // Returns the entries read.
  uint64_t Crunch(int only, uint32_t now) {
    uint32_t *first = nullptr, *last = nullptr;
    EXPECT_TRUE(FigureDateWindows(pool_, false, now, &first, &last));
    testing::internal::CaptureStdout();
    LMInit(pool_);
    LMScan(&dt, &st);
    LMPreLoad(0, 0xFFFFFFFF);
    LogTransaction t{};
    uint64_t n = 0;
    while (LMEntry* e = LMGetEntry()) {
      if (n++ % 256 == 0) {
        EXPECT_TRUE(dt.PreAllocate(750));
        EXPECT_TRUE(st.PreAllocate(500));
      }
      if (PrePRtoE(e, &t, first[0], last[0])) {
        t.set = static_cast<int16_t>(only ? only : FigureSet(e, 0, first, last, e->time));
        if (PRtoE(e, &t, st)) {
          st.Ref(t.path);  // held while the sub-reports are walked
          while (t.set) {
            if (LogEvent(&t, e) == 1 || only) break;
            t.set = static_cast<int16_t>(FigureSet(e, t.set, first, last, e->time));
          }
          st.UnRef(t.path);
        }
      }
      LMNext();
    }
    LMFini();
    testing::internal::GetCapturedStdout();
    return n;
  }
  void Finish() {
    VisitExpire(0, &st);
    VisitFini(false);
    CrunchEnd();
    RunStringsRelease(st);
  }

 private:
  void* pool_;

 public:
  StringTable st;
  DataTable dt;
};

}  // namespace qel_test
