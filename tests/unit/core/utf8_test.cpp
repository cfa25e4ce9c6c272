/*
 * Checks over a table of byte strings that `valide` accepts only well-formed UTF-8 and that
 * `avec_remplacement` swaps each ill-formed part for the sequence R.
 */
#include "utf8.hpp"

#include <gtest/gtest.h>

namespace zolt::utf8 {
namespace {

TEST(Utf8, ValidityAndLossyDecoding) {
  const std::string R = "\xEF\xBF\xBD";
  struct Cas {
    std::string entree;
    bool valide;
    std::string remplace;
  };
  const Cas cas[] = {
      {"", true, ""},
      {"abc é € 𝄞", true, "abc é € 𝄞"},
      {"\xff", false, R},
      {"a\x80"
       "b",
       false, "a" + R + "b"},
      {"\xc0\xaf", false, R + R},          // overlong
      {"\xe0\x80\xaf", false, R + R + R},  // overlong, three bytes
      {"\xed\xa0\x80", false, R + R + R},  // surrogate
      {"\xe2\x82", false, R},              // truncated: one maximal subpart
      {"\xe2\x82"
       "A",
       false, R + "A"},
      {"\xf4\x90\x80\x80", false, R + R + R + R},  // above U+10FFFF
      {"\xf0\x9f\x98", false, R},
  };
  // Overlong, surrogate and above-range sequences give one R per byte, while a truncated start
  // such as E2 82 gives a single R, even when a valid byte follows.
  for (const auto& c : cas) {
    EXPECT_EQ(valide(c.entree), c.valide) << c.entree;
    EXPECT_EQ(avec_remplacement(c.entree), c.remplace) << c.entree;
  }
}

}  // namespace
}  // namespace zolt::utf8
