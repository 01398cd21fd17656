// File names and operations: path building and its limits, names from outside
// that try to leave their folder, file operations in a temporary folder,
// 64-bit sizes, folder scans, link resolution and safe file names.
#include "common/filespec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// Goes through GetPath into a local buffer, which must hold the longest path these tests build:
// 1024 characters and the terminator.
std::string PathOf(const FileSpec& spec) {
  char buffer[FS_NAME_BUFFER];
  spec.GetPath(buffer);
  return buffer;
}

// The name is the part after the last slash, so a folder path gives "".
std::string NameOf(const FileSpec& spec) {
  char buffer[FS_NAME_BUFFER];
  spec.GetName(buffer);
  return buffer;
}

// SetPath takes the text as it stands apart from cutting its length. It does not refuse ".." the
// way SetName does, so tests can start from whatever path they like.
FileSpec Spec(const std::string& path) {
  FileSpec spec;
  spec.SetPath(path.c_str());
  return spec;
}

// Each test works in a fresh temporary folder that is also the working folder.
class FileSpecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept so that TearDown can leave the folder before deleting it.
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    char folder[] = "/tmp/qel_filespec_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    char resolved[PATH_MAX];
    // Resolving links in the temporary path matters because some calls under test return resolved
    // paths, which are compared with dir_.
    ASSERT_NE(realpath(folder, resolved), nullptr);
    dir_ = resolved;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // Leaves first: in a deleted working folder, getcwd in the next SetUp would fail.
    EXPECT_EQ(chdir(old_cwd_), 0);
    std::system(("rm -rf " + dir_).c_str());
  }

  void Write(const std::string& name, const std::string& text) {
    FILE* f = std::fopen((dir_ + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  std::string Read(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A marker text, so that tests can tell an absent file from an empty one.
    if (f == nullptr) return "(missing)";
    // An int, since in a char the byte 0xFF could not be told from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) text += static_cast<char>(c);
    std::fclose(f);
    return text;
  }

  char old_cwd_[PATH_MAX];
  std::string dir_;
};

TEST(FileSpecPathTest, DefaultsAndFixedFolders) {
  FileSpec spec;
  EXPECT_EQ(PathOf(spec), "./");
  EXPECT_TRUE(spec.IsDir());
  spec.SetRootDir();
  EXPECT_EQ(PathOf(spec), "/");
  spec.SetDefDir();
  EXPECT_EQ(PathOf(spec), "./");
}

TEST(FileSpecPathTest, SetNameReplacesOrAppends) {
  // SetName replaces what follows the last slash, or appends if the path ends in one. The new name
  // stops at its own first slash, so "a/b" gives "a". Leading dots are fine as long as the name is
  // more than "." or "..".
  const struct {
    const char* path;
    const char* name;
    const char* result;
  } cases[] = {
      {"./data/", "report.dat", "./data/report.dat"},
      {"./data/old.log", "report.dat", "./data/report.dat"},
      {"./data/", "a/b", "./data/a"},
      {"file", "other", "other"},
      {"./", "..hidden..", "./..hidden.."},
      {"./", ".profile", "./.profile"},
      {"./x/", "...", "./x/..."},
  };
  for (const auto& c : cases) {
    FileSpec spec = Spec(c.path);
    EXPECT_TRUE(spec.SetName(c.name)) << c.path << " + " << c.name;
    EXPECT_EQ(PathOf(spec), c.result) << c.path << " + " << c.name;
  }
}

// Names from requests and remote listings must not leave their folder.
TEST(FileSpecPathTest, NamesThatWouldClimbAreRefused) {
  // Cut at the first slash, each of these leaves "", "." or "..", and those three are refused.
  // "../etc/passwd" leaves "..", for example, and "/etc/passwd" leaves "".
  const char* names[] = {"", ".", "..", "../etc/passwd", "/etc/passwd", "./x", "..", "/"};
  for (const char* name : names) {
    FileSpec spec = Spec("./data/old.log");
    EXPECT_FALSE(spec.SetName(name)) << name;
    // A refusal must not leave a half-changed path behind, so each one is followed by a check that
    // the path is still the old one.
    EXPECT_EQ(PathOf(spec), "./data/old.log") << name;
    FileSpec folder = Spec("./data/");
    EXPECT_FALSE(folder.SetSubDir(name)) << name;
    EXPECT_EQ(PathOf(folder), "./data/") << name;
    EXPECT_EQ(folder.NewDir(name), -1) << name;
    EXPECT_EQ(PathOf(folder), "./data/") << name;
  }
}

TEST(FileSpecPathTest, NamesAndPathsAreCutAtTheirLimits) {
  std::string long_name(300, 'n');
  FileSpec spec;
  spec.SetName(long_name.c_str());
  // One name holds at most 255 characters, whatever room the path still has.
  EXPECT_EQ(NameOf(spec), std::string(255, 'n'));

  std::string long_path(2000, 'p');
  spec.SetPath(long_path.c_str());
  // SetPath stops at 1023, one character less than SetName can reach below.
  EXPECT_EQ(PathOf(spec), std::string(1023, 'p'));

  // A name is copied only while the path is shorter than 1024 characters.
  std::string folder = "/" + std::string(1000, 'd') + "/";
  spec.SetPath(folder.c_str());
  spec.SetName(std::string(100, 'f').c_str());
  EXPECT_EQ(PathOf(spec).size(), 1024u);
  // The folder takes 1002 characters, so 22 of the 100 f's still fit.
  EXPECT_EQ(NameOf(spec), std::string(1024 - folder.size(), 'f'));

  // A folder name stops one shorter, leaving room for its "/".
  spec.SetPath(folder.c_str());
  spec.SetSubDir(std::string(100, 's').c_str());
  // With 22 places left, 21 go to the name and the last to the slash, so the result is still a
  // proper folder path.
  EXPECT_EQ(PathOf(spec).size(), 1024u);
  EXPECT_EQ(PathOf(spec).back(), '/');
}

TEST(FileSpecPathTest, GetNameIsDirEnter) {
  // Enter turns a path into a folder path by adding a slash, unless there is one already. The
  // empty path is no folder, yet Enter makes it "/".
  const struct {
    const char* path;
    const char* name;
    bool is_dir;
    const char* entered;
  } cases[] = {
      {"./data/", "", true, "./data/"},
      {"file", "file", false, "file/"},
      {"./data/report.dat", "report.dat", false, "./data/report.dat/"},
      {"/", "", true, "/"},
      {"", "", false, "/"},
  };
  for (const auto& c : cases) {
    FileSpec spec = Spec(c.path);
    EXPECT_EQ(NameOf(spec), c.name) << c.path;
    EXPECT_EQ(spec.IsDir(), c.is_dir) << c.path;
    spec.Enter();
    EXPECT_EQ(PathOf(spec), c.entered) << c.path;
  }
  // A full path has no room for the "/".
  FileSpec full = Spec("/" + std::string(1000, 'd') + "/");
  full.SetName(std::string(100, 'f').c_str());
  ASSERT_EQ(PathOf(full).size(), 1024u);
  full.Enter();
  // Enter leaves the path alone here, which means it stays a file path; nothing is cut to make
  // room.
  EXPECT_EQ(PathOf(full).size(), 1024u);
}

TEST(FileSpecPathTest, AppendExtFitsNameAndPath) {
  FileSpec spec = Spec("./data/dnscache");
  spec.AppendExt("new");
  EXPECT_EQ(PathOf(spec), "./data/dnscache.new");
  spec = Spec("./data/x");
  spec.AppendExt("");
  EXPECT_EQ(PathOf(spec), "./data/x.");

  // Name and extension together are held to 253 characters.
  spec = Spec("./" + std::string(250, 'n'));
  spec.AppendExt("html");
  // 250 + 4 is one over the limit, so the name gives up a character and the extension stays whole.
  // The dot is not counted, which makes the full name 254 long.
  EXPECT_EQ(NameOf(spec), std::string(249, 'n') + ".html");
  spec = Spec("./n");
  spec.AppendExt(std::string(300, 'e').c_str());
  // The extension alone is over the limit. It is cut to 253 and leaves nothing for the name.
  EXPECT_EQ(NameOf(spec), "." + std::string(253, 'e'));
  // The whole path stays within 1023 characters.
  spec = Spec("/" + std::string(1015, 'd') + "/abc");
  spec.AppendExt("extension");
  EXPECT_EQ(PathOf(spec).size(), 1023u);
  // The path is 1020 long and the dot makes it 1021, so two characters of the extension fit.
  EXPECT_EQ(NameOf(spec), "abc.ex");
}

TEST_F(FileSpecTest, SetSubDirResolvesAnExistingFolder) {
  FileSpec missing;
  // A folder that does not exist yet is no error: the path is extended as given and stays
  // relative. Once it exists, the same call gives the absolute, resolved path.
  EXPECT_TRUE(missing.SetSubDir("logs"));
  EXPECT_EQ(PathOf(missing), "./logs/");
  ASSERT_EQ(mkdir("logs", 0755), 0);
  FileSpec existing;
  EXPECT_TRUE(existing.SetSubDir("logs"));
  EXPECT_EQ(PathOf(existing), dir_ + "/logs/");
  // A link to a folder resolves to the folder.
  ASSERT_EQ(symlink("logs", "current"), 0);
  FileSpec linked;
  linked.SetSubDir("current");
  EXPECT_EQ(PathOf(linked), dir_ + "/logs/");
}

TEST_F(FileSpecTest, ShowPathNamesTheWorkingFolder) {
  // Only a leading "./" is replaced by the working folder; a relative path without it is shown as
  // it is.
  const struct {
    const char* path;
    std::string shown;
  } cases[] = {
      {"./report.dat", "Path: '" + dir_ + "/report.dat'.\n"},
      {"/etc/hosts", "Path: '/etc/hosts'.\n"},
      {"rel/x", "Path: 'rel/x'.\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    Spec(c.path).ShowPath();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.shown);
  }
}

TEST_F(FileSpecTest, OpenModes) {
  FileSpec spec = Spec("./made.txt");
  // Unlike fopen, "r+" creates a missing file here.
  int fd = spec.Open("r+");
  ASSERT_GE(fd, 0);  // created
  EXPECT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  EXPECT_EQ(Read(dir_ + "/made.txt"), "abc");

  spec = Spec("./made.txt");
  fd = spec.Open("a");
  EXPECT_EQ(write(fd, "def", 3), 3);
  close(fd);
  EXPECT_EQ(Read(dir_ + "/made.txt"), "abcdef");

  fd = Spec("./made.txt").Open("r");
  char c;
  EXPECT_EQ(write(fd, "x", 1), -1);  // read-only
  EXPECT_EQ(read(fd, &c, 1), 1);
  close(fd);

  fd = Spec("./made.txt").Open("rb+");
  // Overwrites the first byte without truncating, so the rest of the text remains.
  EXPECT_EQ(write(fd, "X", 1), 1);
  close(fd);
  EXPECT_EQ(Read(dir_ + "/made.txt"), "Xbcdef");

  fd = Spec("./made.txt").Open("w");
  EXPECT_EQ(write(fd, "new", 3), 3);
  // The write left the position at 3, the end of the file, so it has to go back before a read can
  // return anything.
  EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(read(fd, &c, 1), 1);  // read-write
  close(fd);
  EXPECT_EQ(Read(dir_ + "/made.txt"), "new");

  // New files get 0660 less the creation mask.
  mode_t mask = umask(0);
  fd = Spec("./perm.txt").Open("w");
  umask(mask);
  struct stat info;
  ASSERT_EQ(fstat(fd, &info), 0);
  // Masks off the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  close(fd);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Spec("./made.txt").Open("x"), -1);
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Invalid mode in ::Open 'x'\n");

  // Starts as neither null nor an error text, so the checks prove that OpenMsg sets it in both
  // cases: the error text on failure, null on success.
  const char* message = "unset";
  EXPECT_EQ(Spec("./missing.txt").OpenMsg("r", 0, 0, &message), -1);
  EXPECT_STREQ(message, std::strerror(ENOENT));
  fd = Spec("./made.txt").OpenMsg("r", 0, 0, &message);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(message, nullptr);
  close(fd);
}

TEST_F(FileSpecTest, FopenReportsAllButMissingFiles) {
  Write("here.txt", "text");
  FileSpec here = Spec("./here.txt");
  FILE* f = here.Fopen("r");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  const char* message = nullptr;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Spec("./missing.txt").FopenMsg("r", &message), nullptr);
  EXPECT_STREQ(message, std::strerror(ENOENT));
  // A missing file is an ordinary case for callers, so it comes back through the message and
  // prints nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ASSERT_EQ(mkdir("folder", 0755), 0);
  ::testing::internal::CaptureStderr();
  // A folder cannot be opened for writing. That is an error other than a missing file, so it is
  // printed as well as returned.
  EXPECT_EQ(Spec("./folder").FopenMsg("w", &message), nullptr);
  std::string printed = ::testing::internal::GetCapturedStderr();
  // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(printed.rfind("Opening file", 0), 0u) << printed;
  EXPECT_STREQ(message, std::strerror(EISDIR));
}

TEST_F(FileSpecTest, GzopenWritesAndReadsGzip) {
  FileSpec spec = Spec("./data.gz");
  // The mode goes on to zlib, where the digit is the compression level.
  gzFile out = spec.Gzopen("wb3");
  ASSERT_NE(out, nullptr);
  gzputs(out, "compressed line\n");
  gzclose(out);
  // Has the gzip tool check the file, so the test does not rely on zlib reading back its own
  // output.
  ASSERT_EQ(std::system(("gzip -t " + dir_ + "/data.gz").c_str()), 0);
  gzFile in = Spec("./data.gz").Gzopen("rb");
  char line[64] = {};
  ASSERT_NE(gzgets(in, line, sizeof line), nullptr);
  EXPECT_STREQ(line, "compressed line\n");
  gzclose(in);
  EXPECT_EQ(Spec("./none.gz").Gzopen("rb"), nullptr);
}

TEST_F(FileSpecTest, RenameDeleteDatesAndNewDir) {
  Write("old.log", "12345");
  FileSpec spec = Spec("./old.log");
  EXPECT_EQ(spec.Rename("new.log"), 0);
  // A successful Rename also moves the spec to the new name, so later calls on it reach the
  // renamed file.
  EXPECT_EQ(NameOf(spec), "new.log");
  EXPECT_EQ(Read(dir_ + "/new.log"), "12345");
  EXPECT_EQ(Read(dir_ + "/old.log"), "(missing)");

  // A new name from outside stays in the folder.
  EXPECT_EQ(spec.Rename("../escaped.log"), -1);
  EXPECT_EQ(Read(dir_ + "/new.log"), "12345");
  EXPECT_EQ(spec.Rename(".."), -1);

  EXPECT_EQ(spec.SetModDate(784111777), 0);
  EXPECT_EQ(spec.GetModDate(), 784111777);
  struct stat info;
  ASSERT_EQ(stat((dir_ + "/new.log").c_str(), &info), 0);
  // SetModDate sets the access time along with the modification time.
  EXPECT_EQ(info.st_atime, 784111777);
  EXPECT_EQ(spec.GetSize(), 5);
  EXPECT_TRUE(spec.IsFile());

  EXPECT_EQ(spec.del(), 0);
  EXPECT_FALSE(spec.IsFile());
  // For a missing file both the date and the size read as 0, so IsFile is the way to tell it from
  // an empty one.
  EXPECT_EQ(spec.GetModDate(), 0);
  EXPECT_EQ(spec.GetSize(), 0);
  EXPECT_NE(spec.del(), 0);

  FileSpec folder = Spec(dir_ + "/");
  EXPECT_EQ(folder.GetSize(), 0);  // a folder path
  EXPECT_FALSE(folder.IsFile());
  EXPECT_EQ(folder.NewDir("made"), 0);
  // NewDir leaves the spec on the new folder but without a final slash. Enter must follow before
  // another folder can be made inside it.
  EXPECT_EQ(PathOf(folder), dir_ + "/made");
  ASSERT_EQ(stat((dir_ + "/made").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  folder.Enter();
  EXPECT_EQ(folder.NewDir("inner"), 0);
  EXPECT_EQ(stat((dir_ + "/made/inner").c_str(), &info), 0);

  // Set to 1 so that the zeros below are known to have been written.
  uint32_t type = 1, creator = 1;
  spec.GetMacTypes(&type, &creator);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(creator, 0u);
  // Both outputs are optional.
  spec.GetMacTypes(nullptr, nullptr);
}

// Sizes past 4 GiB (a sparse file takes no disk space).
TEST_F(FileSpecTest, SizesAndPositionsAre64Bit) {
  // 5368709243 bytes. Kept in 32 bits this would read 1073741947, so a narrow type anywhere on the
  // way gives a wrong number.
  const int64_t big = (int64_t{5} << 30) + 123;
  int fd = open("big.log", O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, big), 0);
  // One real byte at the very end, which the MYfsetpos check below finds again.
  ASSERT_EQ(pwrite(fd, "Z", 1, big - 1), 1);
  close(fd);
  EXPECT_EQ(Spec("./big.log").GetSize(), big);

  FILE* f = std::fopen("big.log", "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, 10, SEEK_SET), 0);
  // The second argument of MYfsize chooses where the stream is left: 1 puts it back where it was,
  // 2 leaves it at the end, 0 at the start. The size returned is the same for all three.
  const struct {
    int whence;
    int64_t position;
  } cases[] = {{1, 10}, {2, big}, {0, 0}};
  for (const auto& c : cases) {
    // Every case starts from position 10, so it does not depend on where the one before left the
    // stream.
    ASSERT_EQ(fseeko(f, 10, SEEK_SET), 0);
    EXPECT_EQ(MYfsize(f, c.whence), big) << c.whence;
    EXPECT_EQ(ftello(f), c.position) << c.whence;
  }
  EXPECT_EQ(MYfsetpos(f, big - 1), 0);
  EXPECT_EQ(std::fgetc(f), 'Z');
  std::fclose(f);
}

TEST_F(FileSpecTest, ScanListsEveryEntryAndRestoresThePath) {
  Write("a.log", "a");
  Write(".hidden", "h");
  Write("Icon\r", "i");
  ASSERT_EQ(mkdir("sub", 0755), 0);
  ASSERT_EQ(symlink("sub", "to_sub"), 0);
  ASSERT_EQ(symlink("a.log", "to_a"), 0);

  FileSpec folder = Spec(dir_ + "/");
  struct Seen {
    bool dir, hidden;
  };
  std::map<std::string, Seen> seen;
  // The scan uses the spec itself as its cursor: while it runs, the path names the current entry,
  // and after the last entry it is the folder again. Code in the loop must therefore not expect
  // the folder path.
  for (folder.ScanContents(); !folder.ScanAtEndP(); folder.ScanNext()) {
    EXPECT_EQ(PathOf(folder), dir_ + "/" + NameOf(folder));
    seen[NameOf(folder)] = {folder.ScanDirectoryP(), folder.ScanHiddenP()};
  }
  EXPECT_EQ(PathOf(folder), dir_ + "/");
  // "." and ".." are listed and count as hidden. Links are judged by their target, so to_sub is a
  // folder and to_a is not.
  const std::map<std::string, std::pair<bool, bool>> expected = {
      {".", {true, true}},      {"..", {true, true}},     {"a.log", {false, false}},
      {".hidden", {false, true}}, {"Icon\r", {false, true}}, {"sub", {true, false}},
      {"to_sub", {true, false}}, {"to_a", {false, false}},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (const auto& [name, flags] : expected) {
    // Checked before the lookups below, since operator[] would add a missing name.
    ASSERT_EQ(seen.count(name), 1u) << name;
    EXPECT_EQ(seen[name].dir, flags.first) << name;
    EXPECT_EQ(seen[name].hidden, flags.second) << name;
  }

  // A folder that cannot be opened gives an empty scan.
  FileSpec missing = Spec(dir_ + "/none/");
  missing.ScanContents();
  // A caller's loop simply does not run, and the path stays as it was.
  EXPECT_TRUE(missing.ScanAtEndP());
  EXPECT_EQ(PathOf(missing), dir_ + "/none/");
  FileSpec idle;
  EXPECT_TRUE(idle.ScanAtEndP());

  // Copies never carry the scan.
  folder.ScanContents();
  // Taken in the middle of a scan, the copy gets the path of the current entry but is itself at
  // the end, so the two never share an open folder.
  FileSpec copy(folder);
  EXPECT_TRUE(copy.ScanAtEndP());
  EXPECT_EQ(PathOf(copy), PathOf(folder));
  while (!folder.ScanAtEndP()) folder.ScanNext();
}

TEST_F(FileSpecTest, ResolvePathFollowsLinks) {
  Write("target.log", "t");
  ASSERT_EQ(symlink("target.log", "link.log"), 0);
  // ResolvePath writes its result over the argument, so it needs a full-size buffer, not a
  // literal.
  char path[FS_MAX_PATH + 4] = "./link.log";
  EXPECT_EQ(ResolvePath(path, false), 0);
  EXPECT_EQ(std::string(path), dir_ + "/target.log");
  std::strcpy(path, "./");
  // With true the path is treated as a folder, and the result ends in a slash.
  EXPECT_EQ(ResolvePath(path, true), 0);
  EXPECT_EQ(std::string(path), dir_ + "/");
  std::strcpy(path, "./missing");
  // The return value is the error code itself, and on failure the text is left untouched.
  EXPECT_EQ(ResolvePath(path, false), ENOENT);
  EXPECT_STREQ(path, "./missing");
  // Opening through a link works on the target.
  FileSpec linked = Spec("./link.log");
  // GetSize resolves the link and stores the result in the spec, so afterwards its name is that of
  // the target.
  EXPECT_EQ(linked.GetSize(), 1);
  EXPECT_EQ(NameOf(linked), "target.log");
}

TEST(FileSpecErrorTest, ErrorCodeTexts) {
  // Several codes can share one text, as EACCES and EPERM do. Codes without a text of their own
  // are shown as a number, negative ones included.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {EBUSY, "File is locked"},
      {EACCES, "Permissions error"},
      {EPERM, "Permissions error"},
      {ESTALE, "Server volume has been disconnected"},
      {EROFS, "Permissions don't allow writing"},
      {ENOENT, "File not found"},
      {EMFILE, "Too many files open"},
      {ENODEV, "Volume not found"},
      {ENOSPC, "Disk full"},
      {EMLINK, "Directory full"},
      {9999, "OS error code 9999"},
      {-3, "OS error code -3"},
  };
  for (const auto& c : cases) EXPECT_STREQ(TranErrCode(c.code), c.text) << c.code;
}

std::string Valid(const std::string& text) {
  // The longest result is 255 characters plus the terminator. The '#' filling would show up in the
  // text if ValidFileName did not end it properly.
  char out[256];
  std::memset(out, '#', sizeof out);
  ValidFileName(out, text.c_str());
  return out;
}

TEST(FileSpecValidNameTest, UnsafeCharactersBecomeUnderscores) {
  // A dash is replaced only as the first character, so "--x" gives "_-x". Replacement works byte
  // by byte: the two UTF-8 bytes of an accented letter become two underscores. An empty text
  // becomes "A", so the result is never empty.
  const struct {
    std::string text, result;
  } cases[] = {
      {"-a b/c", "_a_b_c"},
      {"", "A"},
      {"report.html", "report.html"},
      {"a-b", "a-b"},
      {"--x", "_-x"},
      {"\\/:*?\"<>|&;$@#`' ", std::string(17, '_')},
      {"tab\there\x01", "tab_here_"},
      {"caf\xc3\xa9", "caf__"},
      {"del\x7f", "del_"},
      {"ok_name~!%^()+=,.[]{}", "ok_name~!%^()+=,.[]{}"},
      {"../../etc/passwd", ".._.._etc_passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(Valid(c.text), c.result) << c.text;
}

TEST(FileSpecValidNameTest, LongNamesKeepTheirExtension) {
  std::string name = std::string(295, 'x') + ".html";
  std::string result = Valid(name);
  // Of 300 characters the first 249 are kept and then the last six, here "x.html", which makes
  // 255. A plain cut at 255 would lose the extension.
  EXPECT_EQ(result, std::string(249, 'x') + "x.html");
  EXPECT_EQ(result.size(), 255u);
  // Six or fewer left at 249: copied on to the limit.
  EXPECT_EQ(Valid(std::string(255, 'y')), std::string(255, 'y'));
  EXPECT_EQ(Valid(std::string(254, 'y') + "z"), std::string(254, 'y') + "z");
  EXPECT_EQ(Valid(std::string(400, 'q')).size(), 255u);
  // Unsafe characters in the kept end are replaced too.
  EXPECT_EQ(Valid(std::string(300, 'w') + "a b?c"), std::string(249, 'w') + "wa_b_c");
}

}  // namespace
