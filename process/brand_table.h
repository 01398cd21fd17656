// Browser brands: an ordered list of name prefixes for names whose first letter
// (in upper case) is up to 'L', and one for the rest.
#pragma once

enum class BrandIf : unsigned char {
  kAlways,
  kNotB,          // the prefix is not followed by 'B'
  kWordEnd,       // the prefix is followed by the end or a blank
  kAmiga,         // the name also contains "Amiga"
  kFirefox,       // " Firefox" after the prefix gives the second brand
};

struct BrandRow {
  const char* prefix;
  const char* brand;
  BrandIf condition;
  const char* other;  // the brand for kFirefox
};

extern const BrandRow kBrandsToL[];
extern const int kBrandsToLCount;
extern const BrandRow kBrandsAfterL[];
extern const int kBrandsAfterLCount;
