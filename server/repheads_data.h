// Tables of the report headings (repheads_data.cpp), read by repheads.cpp only.
#pragma once

extern const char* const heading_months[12];    // "January" ... "December"
extern const char* const heading_weekdays[7];   // "Sunday" ... "Saturday"
extern const char* const heading_platforms[5];  // the cells of the platform column, "Others" last

// A heading whose text depends on nothing but its column letter.
struct PlainHeading {
  char letter = 0;                // column-definition letter; 0 ends the table
  const char* single = nullptr;   // single-line form (HTML)
  const char* twoLine = nullptr;  // two-line form, null: the same as single
  bool periodVariant = false;     // help variant "1" on time-period rows, else "2"
  bool noSort = false;            // never a re-sort link
};
extern const PlainHeading plain_headings[];

// The heading of the name column with format "D" for one row type.
struct DateHeading {
  int type = 0;  // row type; 0 ends the table
  const char* single = nullptr;
  const char* twoLine = nullptr;
  char variant = 0;  // help variant
};
extern const DateHeading date_headings[];

// What a format wording does to the re-sort letter.
enum WordingSort { kKeepSort = 0, kNoSort = 1 };

// The wording a format puts around the heading text ("%s"; "%%" is a '%').
struct FormatWording {
  const char* formats = nullptr;   // the format letters it serves; null ends the table
  const char* single = nullptr;
  const char* twoLine = nullptr;
  const char* plainFor = nullptr;  // column letters that keep the bare heading
  WordingSort sort = kKeepSort;
};
extern const FormatWording format_wordings[];
