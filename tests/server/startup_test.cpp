/*
 * Calls the start-up functions directly, with no server running, and compares what they return or
 * print. Command lines go through Parse, which builds the argument array that main would get, and
 * the resulting fields are checked one by one. Uptime is written into a local buffer, while the
 * queued messages and the browser address go to standard output, which the tests capture. The
 * message queue, server name and port are state shared within the process, so a test sets what it
 * needs before it looks at the output.
 */
#include "server/startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/errqueue.h"

namespace {

// Turns the words into a count and an array of writable strings, with a program name in front as
// main would have it. Both vectors are static so that the pointers outlive the call; the next call
// replaces them.
CommandLine Parse(std::vector<std::string> words) {
  static std::vector<std::string> kept;
  kept = words;
  kept.insert(kept.begin(), "qelvora");
  static std::vector<char*> argv;
  argv.clear();
  // The pointers are taken after the last insertion, because inserting into kept moves its strings
  // and would leave earlier pointers dangling.
  for (std::string& w : kept) argv.push_back(w.data());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLineTest, MarkersAndModes) {
  // An option is known by its first letter in either case, so "-QUIT" and "-q" are the same. A
  // word without a dash gives kNotOption, an unknown one with a dash kUnknownArg. digit stays -1
  // unless "-L" is followed by a digit.
  struct Case {
    std::vector<std::string> words;
    StartMode mode;
    bool foreground, background, restart;
    int digit;
  } cases[] = {
      {.words = {}, .mode = StartMode::kServe, .foreground = false, .background = false, .restart = false, .digit = -1},
      {.words = {"-o"}, .mode = StartMode::kServe, .foreground = true, .background = false, .restart = false, .digit = -1},
      {.words = {"-O"}, .mode = StartMode::kServe, .foreground = true, .background = false, .restart = false, .digit = -1},
      {.words = {"-r", "-b"}, .mode = StartMode::kServe, .foreground = false, .background = true, .restart = true, .digit = -1},
      {.words = {"-R", "-B"}, .mode = StartMode::kServe, .foreground = false, .background = true, .restart = true, .digit = -1},
      // "-b" counts only last and "-o" only first; what is left is examined.
      {.words = {"-b", "-r"}, .mode = StartMode::kUnknownArg, .foreground = false, .background = false, .restart = true, .digit = -1},
      {.words = {"-L5", "-o"}, .mode = StartMode::kServe, .foreground = false, .background = false, .restart = false, .digit = 5},
      {.words = {"-Process"}, .mode = StartMode::kProcess, .foreground = false, .background = false, .restart = false, .digit = -1},
      {.words = {"-QUIT", "ignored"}, .mode = StartMode::kQuit, .foreground = false, .background = false, .restart = false, .digit = -1},
      {.words = {"-q"}, .mode = StartMode::kQuit, .foreground = false, .background = false, .restart = false, .digit = -1},
      {.words = {"-m"}, .mode = StartMode::kMonitor, .foreground = false, .background = false, .restart = false, .digit = -1},
      {.words = {"-Lx"}, .mode = StartMode::kUnknownArg, .foreground = false, .background = false, .restart = false, .digit = -1},
      {.words = {"-"}, .mode = StartMode::kUnknownArg, .foreground = false, .background = false, .restart = false, .digit = -1},
      {.words = {"process"}, .mode = StartMode::kNotOption, .foreground = false, .background = false, .restart = false, .digit = -1},
  };
  for (const Case& c : cases) {
    CommandLine line = Parse(c.words);
    std::string shown;
    for (const std::string& w : c.words) shown += w + " ";
    EXPECT_EQ(line.mode, c.mode) << shown;
    EXPECT_EQ(line.foreground, c.foreground) << shown;
    EXPECT_EQ(line.background, c.background) << shown;
    EXPECT_EQ(line.restart, c.restart) << shown;
    EXPECT_EQ(line.memory_digit, c.digit) << shown;
  }
}

TEST(StartupTest, UptimeWords) {
  struct Case {
    uint32_t minutes;
    const char* text;
  } cases[] = {
      {.minutes = 0, .text = "0 minutes"},
      {.minutes = 59, .text = "59 minutes"},
      {.minutes = 60, .text = "1 hour(s) and 0 minutes"},
      {.minutes = 1439, .text = "23 hour(s) and 59 minutes"},
      {.minutes = 1440, .text = "1 day(s) 0 hour(s) 0 minutes"},
      {.minutes = 1500, .text = "1 day(s) 1 hour(s) 0 minutes"},
  };
  for (const Case& c : cases) {
    char out[96];
    // A minute is 3600 units of the argument, so the unit is a sixtieth of a second. The added
    // 3599 is the largest remainder below a full minute and must be dropped: 0 minutes still reads
    // "0 minutes". 1500 minutes are 1440 + 60, one day and one hour.
    UptimeText(out, sizeof out, c.minutes * 3600 + 3599);
    EXPECT_STREQ(out, c.text) << c.minutes;
  }
}

TEST(StartupTest, QueuedMessagesPrintWithoutStatusAndNotices) {
  // Empties the queue first, as a message left by another test would be printed too.
  ErrReset();
  // A 200 message is a notice and is left out entirely. "404:" is cut off before printing, while
  // "12:" is too short to be a status and stays part of the text.
  std::snprintf(ErrStr(), kErrSlotSize, "200:Reports are disabled!");
  std::snprintf(ErrStr(), kErrSlotSize, "404:Unknown request 'x'.");
  std::snprintf(ErrStr(), kErrSlotSize, "Processing currently in progress!");
  std::snprintf(ErrStr(), kErrSlotSize, "12:not a status");
  testing::internal::CaptureStdout();
  PrintQueuedMessages();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Unknown request 'x'.\nProcessing currently in progress!\n12:not a status\n");
  // Printing also empties the queue, so a second call would not repeat the messages.
  EXPECT_EQ(ErrCount(), 0);
}

TEST(StartupTest, ServerNameLineLeavesOutPort80) {
  SetServerNameForTest("reports.example");
  testing::internal::CaptureStdout();
  // Port 80 is the default for http and can be left out of the address. Both calls go into one
  // capture, which also shows that the port is looked up anew on each call.
  SetServerPortForTest(80);
  ShowServerName();
  SetServerPortForTest(9000);
  ShowServerName();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Set web browser to \"http://reports.example/\".\n"
            "Set web browser to \"http://reports.example:9000/\".\n");
}

}  // namespace
