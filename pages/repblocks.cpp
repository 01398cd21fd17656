// Report blocks of the page templates. For now the short title of a catalogue
// report, which the page kit's drop-downs show, and whether an overview tab has
// anything to show; the blocks and their own short names come with the
// template pages.
#include "config/catalogue.h"
#include "server/repdef.h"
#include "server/upcalls.h"

const char* GetRepTitle(int id, int set) {
  const char* title = CFRTitle(id, set);
  return title ? title : "";
}

bool OverAvailable(int tab, int set, bool staticOutput, bool configPass) {
  // Each topic overview shows the reports of one menu, or of three for the last.
  static constexpr int kMenuOf[] = {0, 1, 4, 5, 2, 3, 6};
  constexpr int kFirstOverview = 0x1F0, kOtherDetails = 0x1F7, kProgramStatus = 0x1F8, kSubReportTab = 0x1FF;
  constexpr int kStatusPage = 0xA1;
  if (tab >= kFirstOverview && tab < kOtherDetails) return AnyReports(set, kMenuOf[tab - kFirstOverview], staticOutput, configPass);
  if (tab == kOtherDetails) {
    for (int menu : {7, 9, 10})
      if (AnyReports(set, menu, staticOutput, configPass)) return true;
    return false;
  }
  if (tab == kProgramStatus) return ReportAvailable(kStatusPage, set, staticOutput, configPass);
  if (tab == kSubReportTab) return set != 0;
  return false;
}
