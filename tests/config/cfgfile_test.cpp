/*
 * Checks how the configuration store is saved and loaded: the text CFGSave writes, the messages
 * and values CFGLoad gives, upgrades from older formats, failed saves and the search for the
 * file's folder. Most tests write a file or set values, load or save, and then compare captured
 * output, stored values or the file's body. The store is process-wide and the fixture doesn't
 * reset it, so a test has to load before it relies on any value. Cases that need a process of
 * their own start this program again with QEL_PROBE set.
 */
#include "config/cfgfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/errqueue.h"
#include "common/pool.h"
#include "config/catalogue.h"
#include "config/config.h"

namespace {

// Every test runs in a fresh working folder, whose "./config/" the store uses.
class ConfigFileEnvironment : public ::testing::Environment {
 public:
  // Runs once for the whole program, so all tests share one folder and see the files that earlier
  // ones left. MPInit comes before the early return because a probe child loads the configuration
  // too.
  void SetUp() override {
    MPInit();
    if (std::getenv("QEL_PROBE")) return;  // a probe child stays where it was started
    char name[] = "/tmp/qel-cfg-XXXXXX";
    // mkdtemp replaces the X characters in place, so the name has to be a writable array and not a
    // pointer to a literal.
    dir_ = mkdtemp(name);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  // In a probe child dir_ stays empty, so nothing is removed there.
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};
// Registration happens during static initialisation, before the tests run. The test library owns
// the object and deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ConfigFileEnvironment);

// A file that can't be opened reads as an empty string, so a caller that must tell missing from
// empty has to check for itself.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteConfig(const std::string& text) {
  // When the folder already exists this call fails, and that is ignored. The stream is closed on
  // return, so the text is on disk before the load that follows.
  mkdir("config", 0700);
  std::ofstream out("config/qelvora.conf");
  out << text;
}

// The file without its three header lines.
std::string Body() {
  std::string text = ReadFile("config/qelvora.conf");
  // When no newline is left, find returns npos, npos + 1 wraps to 0 and erase removes nothing. A
  // short or missing file is therefore harmless.
  for (int i = 0; i < 3; i++) text.erase(0, text.find('\n') + 1);
  return text;
}

// Returns what the reader printed while loading. A file without problems gives an empty string.
std::string Load(const std::string& text) {
  WriteConfig(text);
  testing::internal::CaptureStdout();
  CFGLoad();
  return testing::internal::GetCapturedStdout();
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the file and the user's layouts go; values set by the last test stay in the store until
    // the next CFGLoad, which falls back to the defaults when it finds no file.
    std::remove("config/qelvora.conf");
    CFRClearUser();
  }
};

TEST_F(ConfigFileTest, DefaultStoreSavesOnlyWhatDiffers) {
  testing::internal::CaptureStdout();
  CFGLoad();  // no file: all defaults
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(CFGNumSets(), 1);
  EXPECT_FALSE(CFGModified());
  EXPECT_TRUE(CFGSave());  // nothing changed: nothing written
  EXPECT_NE(access("config/qelvora.conf", F_OK), 0);

  // 60 is the default for ReportLines. Setting it still marks the store as changed, so a file is
  // written, but the body checked below has no line for it.
  ASSERT_TRUE(_CFGSet(cfg::ReportLines, 0, "60"));
  ASSERT_TRUE(CFGSave());
  std::string text = ReadFile("config/qelvora.conf");
  EXPECT_EQ(text.rfind("Format: 5\nModTime: ", 0), 0u) << text;
  EXPECT_NE(text.find("\nVersion: 3.0.14 on "), std::string::npos);
  EXPECT_EQ(Body(), "NumSets: 1\nSequence: 1\n\nSet: 1\n\n");
  EXPECT_FALSE(CFGModified());
  struct stat st;
  ASSERT_EQ(stat("config/qelvora.conf", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds passwords
  // The new text is first written under this temporary name, which must be gone after a successful
  // save.
  EXPECT_NE(access("config/qelvora.conf.new", F_OK), 0);

  const std::string before = Body();
  const uint32_t saved_time = CFGModTime();
  testing::internal::CaptureStdout();
  CFGLoad();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(CFGModTime(), saved_time);  // the file's time came back too
  EXPECT_EQ(CFGLong(cfg::Sequence, 0), 1);
  // Setting a value marks the store changed with the time of the change, so
  // only the body is the same as before (the two saves may fall in
  // different seconds).
  ASSERT_TRUE(_CFGSet(cfg::ReportLines, 0, "60"));
  ASSERT_TRUE(CFGSave());
  EXPECT_EQ(Body(), before);
}

TEST_F(ConfigFileTest, ValuesRoundTrip) {
  // Sets 1 to 3 have to exist before values can be stored in them; set 0 holds the global values.
  Load("Format: 5\nNumSets: 3\n");
  ASSERT_EQ(CFGNumSets(), 3);
  ASSERT_TRUE(_CFGSet(cfg::SiteName, 2, "Shop \\ \"A\""));
  // Tests two things at once: the line break is stored as a single newline, and a backslash
  // followed by n in the text must not turn into one. In the file the newline is written as \n and
  // the backslash is doubled, so the two stay apart.
  ASSERT_TRUE(_CFGSet(cfg::Header, 3, "<p>one</p>\r\n<p>two \\n</p>"));
  // Money values are kept in hundredths: -1.5 is stored as -150 and written as -1.50, and 12.05 is
  // stored as 1205.
  ASSERT_TRUE(_CFGSet(cfg::PageValue, 1, "-1.5"));
  ASSERT_TRUE(_CFGSet(cfg::Grp1Value, 2, "12.05"));
  ASSERT_TRUE(_CFGSet(cfg::Week1Day, 0, "Monday"));
  ASSERT_TRUE(_CFGSet(cfg::FileIgn, 0, "*.gif, /images/*"));
  ASSERT_TRUE(_CFGSet(cfg::PageExt, 0, ""));  // empty while the key has a default
  ASSERT_TRUE(_CFGSet(cfg::HostIgn, 2, "10.*"));
  ASSERT_TRUE(_CFGSet(cfg::BackColor, 0, "000000"));
  ASSERT_TRUE(_CFGSet(cfg::BackColor, 3, "FFFFFF"));
  ASSERT_TRUE(_CFGSet(cfg::AuthPass, 0, "secret"));
  ASSERT_TRUE(_CFGSet(cfg::SMTPPass, 0, "mail"));
  const char* layout = "Pages.FH1.HN.NG";
  ASSERT_EQ(CFRSet(0x010, layout), 1);
  ASSERT_TRUE(CFGSave());
  std::string body = Body();
  EXPECT_NE(body.find("Week1Day: Monday\n"), std::string::npos) << body;
  // A list is written as its count, then one item to a line. An empty list needs its count of 0 in
  // the file, or the next load would bring the default back.
  EXPECT_NE(body.find("FileIgn: 2\n*.gif\n/images/*\n"), std::string::npos) << body;
  EXPECT_NE(body.find("PageExt: 0\n"), std::string::npos) << body;
  EXPECT_NE(body.find("PageValue: -1.50\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Grp1Value: 12.05\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Header: <p>one</p>\\n<p>two \\\\n</p>\n"), std::string::npos) << body;
  // The file gives the report id in decimal, so 0x010 appears as 16.
  EXPECT_NE(body.find("Report: 16 Pages.FH1.HN.NG\n"), std::string::npos) << body;
  // The AuthPass text never reaches the file, yet CFGCheckPass still accepts it after the reload.
  // SMTPPass is different: it has to come back readable.
  EXPECT_EQ(body.find("secret"), std::string::npos);
  EXPECT_NE(body.find("BackColor: 000000\n"), std::string::npos);
  EXPECT_NE(body.find("BackColor: FFFFFF\n"), std::string::npos);  // set 3 differs from ""

  std::string saved = ReadFile("config/qelvora.conf");
  testing::internal::CaptureStdout();
  CFGLoad();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(CFGNumSets(), 3);
  EXPECT_STREQ(CFGStr(cfg::SiteName, 2), "Shop \\ \"A\"");
  EXPECT_STREQ(CFGStr(cfg::Header, 3), "<p>one</p>\n<p>two \\n</p>");
  EXPECT_EQ(CFGLong(cfg::PageValue, 1), -150);
  EXPECT_EQ(CFGLong(cfg::Grp1Value, 2), 1205);
  EXPECT_EQ(CFGLong(cfg::Week1Day, 0), 1);
  EXPECT_STREQ(CFGList(cfg::FileIgn, 0, 1), "/images/*");
  EXPECT_EQ(CFGList(cfg::PageExt, 0, 0), nullptr);
  EXPECT_STREQ(CFGList(cfg::HostIgn, 2, 0), "10.*");
  EXPECT_EQ(CFGList(cfg::HostIgn, 1, 0), nullptr);
  EXPECT_STREQ(CFGStr(cfg::BackColor, 3), "FFFFFF");
  EXPECT_STREQ(CFReport(0x010), layout);
  EXPECT_TRUE(CFGCheckPass(cfg::AuthPass, 0, "secret"));
  EXPECT_STREQ(CFGStr(cfg::SMTPPass, 0), "mail");
  std::string before = Body();
  // Without this mark the save would find nothing changed and write nothing, and the comparison
  // would prove nothing.
  CFGMarkChanged();  // stamps a new change time: compare all but the header
  ASSERT_TRUE(CFGSave());
  EXPECT_EQ(Body(), before);
}

TEST_F(ConfigFileTest, ReaderMessagesAndUpgrades) {
  // Each case pairs a file with everything the reader prints for it; the whole output is compared,
  // so an extra message fails as well. Report ids are printed in hexadecimal, which is why Report:
  // 16 is named as report 10.
  const struct {
    std::string file;
    const char* message;
  } cases[] = {
      {"Format: 5\nSiteName: Shop\n", "NumSets must be first key in config file!\n"},
      {"Format: 5\nNumSets: 3\nSet: 7\nSiteName: x\n", "Sub-report (7) must be between 1 and 3!\n"},
      {"Format: 5\nNumSets: 1001\n", "Invalid number of Sub-reports (1001/1000)\n"},
      {"Report: 16 Pages.FH1.HN\nFormat: 5\n", "Problem with configured report layout on report 10, skipped.\n"},
      {"Format: 5\nReport: 16 Bad.QQ\n", "Problem with configured report layout on report 10, skipped.\n"},
      {"Format: 5\nNumSets: 1\nNoSuchKey: 1\n", "Unknown config key 'NoSuchKey'\n"},
      {"Format: 5\nNumSets: 1\nReportLines: many\n", "Invalid value in configuration 'ReportLines: many\n"},
      {"Format: 5\nNumSets: 1\njust text\n", "Invalid line: just text\n"},
      // A refused secret is never printed.
      {"Format: 5\nNumSets: 1\nAuthPass: " + std::string(600, 's') + "\n",
       "Unable to store AuthPass: the password could not be hashed.\n"
       "Invalid value in configuration 'AuthPass: ****\n"},
      {"Format: 5\nNumSets: 1\nDownURL: ftp://u:pa/ss@h/x\n",
       "Invalid download URL (write '/', '?', '#' or '@' in a login as %2F, %3F, %23, %40): "
       "ftp://u:****@h/x\nInvalid value in configuration 'DownURL: ftp://u:****@h/x\n"},
      {"Format: 5\nNumSets: 1\nModTime: yesterday\n", "Unknown config key 'ModTime'\n"},
      {"Format: 5\nNumSets: 1\n# note\n\nVersion: 9\nProcessNight: 1\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Load(c.file), c.message) << c.file;

  // A message doesn't stop the load. With NumSets missing, or with a Set number out of range as in
  // the next case, the value lands in set 1.
  Load("Format: 5\nSiteName: Shop\n");
  EXPECT_STREQ(CFGStr(cfg::SiteName, 1), "Shop");
  Load("Format: 5\nNumSets: 3\nSet: 7\nSiteName: seven\n");
  EXPECT_STREQ(CFGStr(cfg::SiteName, 1), "seven");
  // For a file of format 3 the reader fills in SubList 1 and MemRep1 0 where the current defaults
  // would differ. A line in the file wins over that, as the SubList: 0 case shows.
  Load("Format: 3\nNumSets: 1\n");
  EXPECT_EQ(CFGLong(cfg::SubList, 0), 1);
  EXPECT_EQ(CFGLong(cfg::MemRep1, 0), 0);
  Load("Format: 3\nNumSets: 1\nSubList: 0\n");
  EXPECT_EQ(CFGLong(cfg::SubList, 0), 0);
  // Format 2 also turns ClustTran off; the format 5 load below shows the plain defaults, 4 and 1.
  Load("Format: 2\nNumSets: 1\n");
  EXPECT_EQ(CFGLong(cfg::ClustTran, 0), 0);
  Load("Format: 5\nNumSets: 1\n");
  EXPECT_EQ(CFGLong(cfg::MemRep1, 0), 4);
  EXPECT_EQ(CFGLong(cfg::ClustTran, 0), 1);

  // A list without NumSets: the message first, then the items.
  EXPECT_EQ(Load("Format: 5\nModTime: Sun, 06 Nov 1994 08:49:37 GMT\nVersion: x\nFileIgn: 2\n*.gif\n/images/*\n"),
            "NumSets must be first key in config file!\n");
  EXPECT_STREQ(CFGList(cfg::FileIgn, 0, 0), "*.gif");
  EXPECT_STREQ(CFGList(cfg::FileIgn, 0, 1), "/images/*");
  // The date is read as GMT and kept as seconds since 1970. Loading it doesn't count as a change.
  EXPECT_EQ(CFGModTime(), 784111777u);
  EXPECT_FALSE(CFGModified());

  // A value line can't add a line to the file.
  Load("Format: 5\nNumSets: 1\nSiteName: a\\nAuthPass: x\n");
  EXPECT_STREQ(CFGStr(cfg::SiteName, 1), "a");
  EXPECT_STREQ(CFGStr(cfg::AuthPass, 0), "");
}

// A saved store holds exactly the bytes it held when the fixture was made,
// past its three header lines (format, time and version).
TEST_F(ConfigFileTest, SavedFileHoldsItsFixtureBytes) {
  Load("Format: 5\nNumSets: 3\n");
  ASSERT_TRUE(_CFGSet(cfg::SiteName, 2, "Shop \\ \"A\""));
  ASSERT_TRUE(_CFGSet(cfg::Header, 3, "<p>one</p>\r\n<p>two \\n</p>"));
  ASSERT_TRUE(_CFGSet(cfg::PageValue, 1, "-1.5"));
  ASSERT_TRUE(_CFGSet(cfg::Week1Day, 0, "Monday"));
  ASSERT_TRUE(_CFGSet(cfg::FileIgn, 0, "*.gif, /images/*"));
  ASSERT_TRUE(_CFGSet(cfg::PageExt, 0, ""));
  ASSERT_TRUE(_CFGSet(cfg::HostIgn, 2, "10.*"));
  ASSERT_TRUE(_CFGSet(cfg::BackColor, 3, "FFFFFF"));
  ASSERT_TRUE(_CFGSet(cfg::SMTPPass, 0, "mail"));
  ASSERT_EQ(CFRSet(0x010, "Pages.FH1.HN.NG"), 1);
  ASSERT_TRUE(CFGSave());
  const std::string fixture = std::string(QEL_TEST_DIR) + "/data/saved/qelvora.conf";
  // With QEL_SAVE_FIXTURES set, the run rewrites the fixture from its own output and compares
  // nothing, so it can't fail on a difference.
  if (std::getenv("QEL_SAVE_FIXTURES")) {
    std::ofstream(fixture, std::ios::binary) << Body();
    return;
  }
  const std::string want = ReadFile(fixture);
  // A missing fixture reads as empty and stops here with its path, instead of failing as a
  // difference in the text.
  ASSERT_FALSE(want.empty()) << fixture;
  EXPECT_EQ(Body(), want);
}

TEST_F(ConfigFileTest, FormatOneUpgrades) {
  // The old DownSURL line ends up in DownURL with its address rebuilt: the host in lower case, the
  // ftp default port 21 dropped and a second slash before the path. Port 8080 isn't the default
  // for http, so it is kept below.
  Load("Format: 1\nNumSets: 1\nDownSURL: ftp://u:p@Host.example:21/logs/a.log\n"
       "LogFormat: %h  %SERVER\\n\\n%u server\nHeader: old\n");
  // Download settings have global values of their own: the line lands in set 0.
  EXPECT_STREQ(CFGStr(cfg::DownURL, 0), "ftp://u:p@host.example//logs/a.log");
  // Read as "domain" first, then squeezed.
  EXPECT_STREQ(CFGStr(cfg::LogFormat, 0), "%h %domain\n%u domain");
  // The Header line of the old format is not carried over.
  EXPECT_STREQ(CFGStr(cfg::Header, 0), "");
  Load("NumSets: 1\nDownURL: http://h:8080/x\n");  // no Format line counts as format 1
  EXPECT_STREQ(CFGStr(cfg::DownURL, 0), "http://h:8080//x");
  // An escaped login byte stays escaped in the rebuilt address.
  Load("Format: 1\nNumSets: 1\nDownURL: ftp://u%40x:p%2Fw@h/a.log\n");
  EXPECT_STREQ(CFGStr(cfg::DownURL, 0), "ftp://u%40x:p%2Fw@h//a.log");
}

TEST_F(ConfigFileTest, FailedSaveIsReported) {
  testing::internal::CaptureStdout();
  CFGLoad();
  testing::internal::GetCapturedStdout();
  // An unchanged store skips writing, so a change is needed before a save can fail.
  ASSERT_TRUE(_CFGSet(cfg::SiteName, 1, "kept"));
  mkdir("config", 0700);
  mkdir("config/qelvora.conf.new", 0700);  // the temporary name can't be a file
  // Clears earlier entries, so that the three errors counted below all come from this save.
  ErrReset();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(CFGSave());
  std::string out = testing::internal::GetCapturedStdout();
  // Takes the obstacle away, which lets the second save below succeed with the same change still
  // pending.
  rmdir("config/qelvora.conf.new");
  EXPECT_NE(out.find("Error writing configuration file '"), std::string::npos) << out;
  EXPECT_EQ(ErrCount(), 3);
  EXPECT_STREQ(ErrGet(0), "Error writing configuration file!");
  EXPECT_TRUE(CFGModified());  // the next save tries again
  EXPECT_TRUE(CFGSave());
  EXPECT_FALSE(CFGModified());
}

// The file holds secrets: whatever lies at its temporary name beforehand must
// neither receive them (a planted link) nor hand on its mode (a leftover).
TEST_F(ConfigFileTest, SaveNeitherFollowsALinkNorKeepsAModeAtItsTemporaryName) {
  testing::internal::CaptureStdout();
  CFGLoad();
  testing::internal::GetCapturedStdout();
  mkdir("config", 0700);
  std::ofstream("elsewhere") << "someone else's file\n";
  // A link's target is taken relative to the link's own folder, so "../elsewhere" is the file just
  // written in the working folder.
  ASSERT_EQ(symlink("../elsewhere", "config/qelvora.conf.new"), 0);
  ASSERT_TRUE(_CFGSet(cfg::SMTPPass, 0, "hidden"));
  ASSERT_TRUE(CFGSave());
  EXPECT_EQ(ReadFile("elsewhere"), "someone else's file\n");
  EXPECT_NE(ReadFile("config/qelvora.conf").find("SMTPPass: hidden\n"), std::string::npos);
  struct stat st;
  // lstat looks at the link itself, not at its target, so a link still lying at either name would
  // be noticed.
  EXPECT_NE(lstat("config/qelvora.conf.new", &st), 0);
  ASSERT_EQ(lstat("config/qelvora.conf", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A leftover that anyone may read: had the save reused it, the finished file would have mode
  // 0644 instead of 0600.
  std::ofstream("config/qelvora.conf.new") << "left over\n";
  ASSERT_EQ(chmod("config/qelvora.conf.new", 0644), 0);
  ASSERT_TRUE(_CFGSet(cfg::SMTPPass, 0, "other"));
  ASSERT_TRUE(CFGSave());
  ASSERT_EQ(stat("config/qelvora.conf", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(ReadFile("config/qelvora.conf").find("SMTPPass: other\n"), std::string::npos);
  EXPECT_NE(access("config/qelvora.conf.new", F_OK), 0);
  std::remove("elsewhere");
}

TEST_F(ConfigFileTest, QuoteAndPaths) {
  char out[4100];
  // A newline, a carriage return with newline and a lone carriage return each become \n, and a
  // backslash is doubled.
  QuoteNL(out, "a\\b\nc\r\nd\re");
  EXPECT_STREQ(out, "a\\\\b\\nc\\nd\\ne");
  QuoteNL(out, std::string(5000, 'x').c_str());
  // Long input is cut: of 5000 characters 4093 are kept, which fits the 4100-byte buffer.
  EXPECT_EQ(std::string(out).size(), 4093u);

  // A name with a slash gives its own folder. A bare name is looked up through PATH, and when it
  // isn't found the folder is "./".
  CFGFigurePath("/opt/q/bin/qelvora");
  EXPECT_STREQ(CFGAppPath(), "/opt/q/bin/");
  // The change lasts for the rest of the process, so commands that later code starts by name, such
  // as rm and uname, are looked up through this PATH.
  setenv("PATH", "/nonexistent::/bin", 1);
  CFGFigurePath("sh");
  EXPECT_STREQ(CFGAppPath(), "/bin/");
  CFGFigurePath("no-such-program-anywhere");
  EXPECT_STREQ(CFGAppPath(), "./");
  CFGSetDefPath(1);
  EXPECT_STREQ(CFGGetDefPath(), "./");
  CFGSetDefPath(7);
  EXPECT_STREQ(CFGGetDefPath(), "./");
  // Goes back to setting 0 before the load, so that the path below comes from WorkDir, which gains
  // a trailing slash.
  CFGSetDefPath(0);
  testing::internal::CaptureStdout();
  CFGLoad();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(_CFGSet(cfg::WorkDir, 0, "/srv/stats"));
  FileSpec spec;
  CFGDefPath(spec);
  EXPECT_STREQ(spec.Path(), "/srv/stats/");
  EXPECT_NE(std::string(PlatformName()), "");
}

// The folder and the first load are once per process, so those cases run in
// a fresh copy of this program: the parent runs the probe below in a child
// with the case in its environment and reads its exit status.
int RunProbe(const std::string& probe, const std::string& work, const std::string& app) {
  pid_t child = fork();
  if (child == 0) {
    setenv("QEL_PROBE", probe.c_str(), 1);
    setenv("QEL_PROBE_APP", app.c_str(), 1);
    if (chdir(work.c_str()) != 0) _exit(3);
    // /proc/self/exe is the running program itself, and the filter limits the child to the probe.
    // The cast makes the end mark a real pointer, which a variable argument list needs.
    execl("/proc/self/exe", "cfgfile_test", "--gtest_filter=ConfigProbe.Run", static_cast<char*>(nullptr));
    _exit(4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 5;
}

TEST(ConfigProbe, Run) {
  const char* probe = std::getenv("QEL_PROBE");
  if (!probe) GTEST_SKIP() << "runs only as a child of the location tests";
  std::string app = std::getenv("QEL_PROBE_APP");
  // The program folder has to be known before the first search for the file, because the result of
  // that search is kept.
  CFGFigurePath((app + "qelvora").c_str());
  if (std::string(probe) == "hook") {
    // Static, so that the lambda can count without a capture. Two loads must call the hook exactly
    // once.
    static int runs = 0;
    CFGSetTranslationHook([] { runs++; });
    testing::internal::CaptureStdout();
    CFGLoad();
    CFGLoad();
    testing::internal::GetCapturedStdout();
    _exit(runs == 1 ? 0 : 1);
  }
  FileSpec spec;
  ConfigPath(spec);
  // The word "app" stands for the temporary program folder, whose name is known only at run time;
  // any other probe value is the expected path itself.
  std::string expected = std::string(probe) == "app" ? app + "config/" : probe;
  // Leaves at once with the result as the exit status, which is all the parent sees.
  _exit(std::string(spec.Path()) == expected ? 0 : 1);
}

TEST(ConfigLocationTest, SearchOrder) {
  // A system-wide file in /etc or /usr/local/etc would come before the program's folder.
  bool system_file = access("/etc/qelvora.conf", F_OK) == 0 || access("/usr/local/etc/qelvora.conf", F_OK) == 0;
  char name[] = "/tmp/qel-cfgloc-XXXXXX";
  std::string dir = mkdtemp(name);
  const struct {
    bool local;       // ./config/qelvora.conf exists
    bool beside_app;  // <program folder>/config/qelvora.conf exists
    const char* folder;
  } cases[] = {
      {true, true, "./config/"},
      {false, true, "app"},
      {false, false, "./config/"},
  };
  for (const auto& c : cases) {
    // A system-wide file would win over the program's folder, so on such a machine only the case
    // with a local file has a certain answer.
    if (system_file && !c.local) continue;
    // Both folders are rebuilt for each case, or the file from the case before would still be
    // found.
    std::system(("rm -rf " + dir + "/work " + dir + "/app").c_str());
    mkdir((dir + "/work").c_str(), 0700);
    mkdir((dir + "/app").c_str(), 0700);
    if (c.local) {
      mkdir((dir + "/work/config").c_str(), 0700);
      std::ofstream(dir + "/work/config/qelvora.conf") << "Format: 5\n";
    }
    if (c.beside_app) {
      mkdir((dir + "/app/config").c_str(), 0700);
      std::ofstream(dir + "/app/config/qelvora.conf") << "Format: 5\n";
    }
    EXPECT_EQ(RunProbe(c.folder, dir + "/work", dir + "/app/"), 0) << c.folder;
  }
  EXPECT_EQ(RunProbe("hook", dir + "/work", dir + "/app/"), 0);
  std::system(("rm -rf " + dir).c_str());
}

TEST(ConfigLocationTest, PlatformNameIsThisMachines) {
  std::string name = PlatformName();
  EXPECT_EQ(name.rfind("Linux ", 0), 0u) << name;
  FILE* pipe = popen("uname -m", "r");
  ASSERT_NE(pipe, nullptr);
  char machine[64] = "";
  ASSERT_NE(std::fgets(machine, sizeof(machine), pipe), nullptr);
  pclose(pipe);
  // The command's output ends in a newline, which has to go before the comparison.
  machine[std::strcspn(machine, "\n")] = '\0';
  EXPECT_EQ(name, std::string("Linux ") + machine);
}

}  // namespace
