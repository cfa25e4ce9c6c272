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
  for (const auto& c : cas) {
    EXPECT_EQ(valide(c.entree), c.valide) << c.entree;
    EXPECT_EQ(avec_remplacement(c.entree), c.remplace) << c.entree;
  }
}

TEST(Utf8, EachInvalidSequenceGivesOneReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cas[] = {
      {"", ""},
      {"abc", "abc"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // byte-order mark kept
      {"a\xFF"
       "b",
       "a" + R + "b"},                      // byte that never starts a sequence
      {"\x80", R},                          // lone continuation byte
      {"\xC0\xAF", R + R},                  // overlong: two bytes, two marks
      {"\xE0\x80\x80", R + R + R},          // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x8E", R},                  // truncated at the end: one mark
      {"\xF0\x9F\x8E"
       "a",
       R + "a"},                                    // truncated, then ASCII kept
      {"\xC3(", R + "("},                           // the breaking byte is read again
      {"\xE2\x82\xC3\xA9", R + "\xC3\xA9"},         // cut sequence, then a valid one
      {"\xF8\x88\x80\x80\x80", R + R + R + R + R},  // five-byte form
  };
  for (const auto& [entree, attendu] : cas) {
    EXPECT_EQ(avec_remplacement(entree), attendu) << testing::PrintToString(entree);
  }
}

}  // namespace
}  // namespace zolt::utf8
