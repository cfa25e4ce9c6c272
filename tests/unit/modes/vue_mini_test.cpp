/*
 * Checks annonce_vue_mini against raw message text. It is true only when the whole text, padded at
 * most by JSON whitespace, is one JSON object whose top-level vue_mini member is an unsigned
 * integer from 1 up to 2^64-1.
 */
#include "vue_mini.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zolt::vue_mini {
namespace {

TEST(AnnonceVueMini, OnlyAPositiveUnsignedIntegerMemberOfAnObject) {
  struct Cas {
    std::string texte;
    bool annonce;
  };
  // With duplicate keys the last one decides: 0 then 2 is accepted, 2 then 0 is not. 2^64, -0, 1.0
  // and 1e0 fail the integer rule. A byte-order mark, a form feed, trailing text, a second object,
  // a trailing comma or a stray byte after the object make the whole text fail.
  const Cas cas[] = {
      {R"({"vue_mini":1})", true},
      {R"({"vue_mini":3,"autre":"x","z":[1,2]})", true},
      {" \t\r\n{\"vue_mini\":1}\n ", true},
      {R"({"vue_mini":18446744073709551615})", true},
      {R"({"vue_mini":0,"vue_mini":2})", true},
      {R"({"vue_mini":2,"vue_mini":0})", false},
      {R"({"vue_mini":18446744073709551616})", false},
      {R"({"vue_mini":0})", false},
      {R"({"vue_mini":-0})", false},
      {R"({"vue_mini":-1})", false},
      {R"({"vue_mini":1.0})", false},
      {R"({"vue_mini":1e0})", false},
      {R"({"vue_mini":"1"})", false},
      {R"({"vue_mini":true})", false},
      {R"({"vue_mini":null})", false},
      {R"({"Vue_mini":1})", false},
      {R"({"autre":{"vue_mini":1}})", false},
      {R"([{"vue_mini":1}])", false},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF{\"vue_mini\":1}", false},
      {R"({"vue_mini":1} x)", false},
      {R"({"vue_mini":1}{})", false},
      {"\f{\"vue_mini\":1}", false},
      {R"({"vue_mini":1,})", false},
      {"{\"vue_mini\":1}\xEF\xBF\xBD", false},
  };
  for (const auto& c : cas) EXPECT_EQ(annonce_vue_mini(c.texte), c.annonce) << c.texte;
}

}  // namespace
}  // namespace zolt::vue_mini
