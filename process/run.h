// The processing run: brings the report database up to date with the logs
// (download, load, merge and crunch, close the date reports, save, the page
// layer's reports and e-mail, the host-name lookup step and the backup).
//
// A run claims processing for its whole length (PRStart to PRStop) and holds
// the database from its load to its release; pages get the database at its
// yield points. Only one run or lookup step works at a time.
#pragma once

#include <cstddef>

// How a run ended, for the caller to turn into an exit status.
enum class RunResult {
  kOk,      // the database was saved (or there was nothing to save) and backed up
  kFailed,  // the run did not start, its load or save failed, or memory ran out
  kQuit,    // a quit signal stopped it; nothing was saved
};

// One whole run on the calling thread. `incremental` continues the saved
// database when its Report record allows; `hourly` marks an hourly run,
// which sends no e-mail; `email` lets the run send the e-mail reports.
// Every outcome is printed and made the status text.
RunResult Process(bool incremental, bool hourly, bool email);

// Starts a thread that runs Process (incremental as configured), then prints
// where the reports are served, and ends; yields once so that it starts.
void SpawnProcess(bool email, bool hourly);

// The download step: fetches every configured remote log into the logs
// folder and writes the closing report text ("Downloaded one file, ...",
// "Download failed: ...", or nothing) into `report` (at least 1 byte). Needs
// the flat view. Every text from outside is HTML-escaped and every URL has its
// password masked before it goes into the report.
void DownloadLogs(char* report, size_t size);
