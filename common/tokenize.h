// Tokenize reads a text file of keyword lines (a keyword, then hexadecimal
// numbers, decimal numbers and strings separated by blanks or tabs) line by
// line without copying: its cursor points into the buffer of an input stream,
// and each finished line is released from the stream when the reader moves on.
//
// Lines end at LF, CR, CR LF or LF CR. A line longer than the stream's
// look-ahead is read as far as the look-ahead reaches; NextLine skips the rest
// of it, so it still counts as one line.
//
// A file that cannot be opened, or is empty, gives a reader with no input:
// every test answers end of line and end of file, reads give 0 or false.
#pragma once

#include <cstdint>

#include "common/filespec.h"

struct INObj;

class Tokenize {
 public:
  // REQUIRES: pool alive for the reader's life.
  Tokenize(FileSpec& file, void* pool);
  ~Tokenize();
  Tokenize(const Tokenize&) = delete;
  Tokenize& operator=(const Tokenize&) = delete;

  uint32_t LineNo() const { return line_no_; }
  // True with no input or at NUL, CR or LF.
  bool EndOfLineP() const;
  // True with no input or at the end of the input.
  bool EndOfFileP() const;
  // Passes the token at the cursor and the blanks and tabs after it; at a line
  // end it does not move.
  void NextToken();
  // Moves to the first token of the next line.
  void NextLine();
  // Match (common/text.h) of the keyword at the cursor; the cursor stays.
  bool MatchOne(const char* keyword) const;
  // The index of the first keyword of the null-terminated list that matches
  // at the cursor, -1 when none does or there is no input; the cursor stays.
  int MatchList(const char* keyword, ...) const;
  int MatchVect(const char* const* keywords) const;
  // my_atol of the text at the cursor, 0 with no input; the cursor stays.
  int32_t GetNumber() const;
  // The hexadecimal digits at the cursor (either case), moving past them; 0
  // when none stands there. No overflow check.
  uint32_t GetHex();
  // False with no input or at a line end. Otherwise copies at most size - 1
  // characters and a NUL: of a value in double or single quotes the text up to
  // the same quote or the line end (passing the closing quote when it is
  // reached), else the rest of the line, blanks included. The cursor stands
  // after what was taken. REQUIRES: size >= 1.
  bool GetString(char* buffer, int size);
  // The character at the cursor, 0 with no input; the cursor stays.
  char GetChar() const { return cursor_ != nullptr ? *cursor_ : 0; }

 private:
  // Takes the stream's position as the start of a line, or ends the input.
  void TakePosition();
  void SkipBlanks();
  // Releases the bytes before the cursor and reads on; false at the end of input.
  bool Release();

  uint32_t line_no_;
  char* cursor_;      // in the stream's buffer; null when there is no input
  char* line_start_;  // where the current line (or its unreleased part) began
  char* end_;         // the NUL behind the buffered bytes
  INObj* in_;
};
