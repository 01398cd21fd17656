// File and folder names (FileSpec), the file operations the program uses, a
// folder scan, 64-bit stdio helpers and the safe-file-name maker.
#pragma once

#include <dirent.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

// Longest path a FileSpec holds; its buffer has room for a few bytes more.
constexpr int FS_MAX_PATH = 1024;
// Size of the buffers GetName and GetPath fill.
constexpr int FS_NAME_BUFFER = 1025;

// A file or folder named by a path; a path ending in "/" names a folder. Every
// file operation first resolves the path (links followed) when the object exists.
// Copies are independent and never carry an open scan; a scan must run to its end.
class FileSpec {
 public:
  // The working folder, "./".
  FileSpec();
  FileSpec(const FileSpec& other);
  FileSpec& operator=(const FileSpec& other);
  ~FileSpec() = default;

  // --- Path building ---
  void SetDefDir();                // "./"
  void SetRootDir();               // "/"
  void SetPath(const char* text);  // the whole path, at most 1023 characters kept
  // Replaces the file name (a folder path gets it appended) with name up to its
  // first "/", at most 255 characters. Names taken from outside are refused when
  // that part is empty, "." or "..", so they can't climb out of the folder: then
  // the path is left as it was and the result is false.
  bool SetName(const char* name);
  // Like SetName with a folder name and "/", then resolves the folder; the same
  // refusals apply.
  bool SetSubDir(const char* name);
  // Appends "/" unless the path ends in one (and has room).
  void Enter();
  // Appends "." and ext, cutting name and extension so they fit in 253
  // characters and the path in 1023.
  void AppendExt(const char* ext);
  // buffer holds FS_NAME_BUFFER bytes. The file name (empty for a folder path).
  void GetName(char* buffer) const;
  // buffer holds FS_NAME_BUFFER bytes. The whole path.
  void GetPath(char* buffer) const;
  // The path itself, valid until the FileSpec changes.
  const char* Path() const { return path_; }
  bool IsDir() const;  // the path ends in "/"
  bool IsFile();       // not a folder path, and the object exists
  // Prints "Path: '<path>'." with a leading "./" shown as the working folder.
  void ShowPath() const;

  // --- File operations ---
  // A descriptor (mode "r", "r+", "w" or "a"; new files 0660) or -1. a and b are ignored.
  int Open(const char* mode, int a = 0, int b = 0);
  // As Open; *message becomes the system's error text on failure, null on success.
  int OpenMsg(const char* mode, int a, int b, const char** message);
  // A stdio stream or null; failures other than a missing file are reported.
  FILE* Fopen(const char* mode);
  FILE* FopenMsg(const char* mode, const char** message);
  // A gzip stream in the given mode ("rb", "wb3", ...) or null.
  gzFile Gzopen(const char* mode);
  // Renames the file within its folder; afterwards names the new file. 0 on success.
  int Rename(const char* name);
  // Deletes the file; 0 on success.
  int del();
  // Sets the access and modification times; 0 on success.
  int SetModDate(time_t time);
  // Sets the file name to name and creates that folder (0777 less the mask);
  // afterwards names it without a trailing "/". 0 on success (also when it
  // exists); -1 for a refused name or a failed creation.
  int NewDir(const char* name);
  // The file size; 0 for a folder path or a missing file.
  int64_t GetSize();
  // The modification time; 0 when the object does not exist.
  time_t GetModDate();
  // This platform has no file type and creator: stores 0 into each given output.
  void GetMacTypes(uint32_t* type, uint32_t* creator);

  // --- Folder scan (on a folder path) ---
  // Opens the folder and moves to its first entry, whose name becomes the file name.
  void ScanContents();
  // Moves to the next entry; past the last one closes the folder and restores the path.
  void ScanNext();
  // True when no scan is running (also when the folder failed to open).
  bool ScanAtEndP() const;
  // The current entry is a folder or a link to one.
  bool ScanDirectoryP();
  // The current entry's name begins with "." or is "Icon\r".
  bool ScanHiddenP() const;

 private:
  // Moves the scan to the next entry or ends it.
  void ScanStep();
  // Writes name (up to its first "/", at most 255 characters) over the file name.
  bool PutName(const char* name, int room);

  char path_[FS_MAX_PATH + 4];  // NUL-terminated path
  DIR* scan_ = nullptr;         // open folder of a running scan
  int dir_len_ = 0;             // length of the folder path while a scan runs
};

// When path (a buffer of FS_MAX_PATH + 4 bytes) names an existing object, replaces
// it with its resolved absolute path ("/" appended for is_directory) and returns
// 0; otherwise leaves it and returns the platform's error code.
int ResolvePath(char* path, bool is_directory);

// The text of a file-system error code; unknown codes share one buffer.
const char* TranErrCode(int code);

// Writes a safe file name of at most 255 characters made from text into
// destination (256 bytes); never empty.
void ValidFileName(char* destination, const char* text);

// The 64-bit size of an open stdio file; afterwards the position is restored
// (whence 1), left at the end (2) or at the start (0).
int64_t MYfsize(FILE* file, int whence);
// Seeks an open stdio file to a 64-bit position from its start; 0 on success.
int MYfsetpos(FILE* file, int64_t position);
