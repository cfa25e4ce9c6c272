/*
 * Tests that lire accepts a text only when the whole of it is one JSON value, that every refusal
 * fills the error text, and that nesting depth is capped. imbrique builds n openers followed by n
 * closers to feed the depth cases. The cap is kProfondeurMax unless a third argument to lire sets
 * another one.
 */
#include "json_borne.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;
using zolt::json_borne::lire;

namespace {

// For example, imbrique(3) gives "[[[]]]", which is three levels deep.
std::string imbrique(std::size_t n, char ouvre = '[', char ferme = ']') {
  return std::string(n, ouvre) + std::string(n, ferme);
}

}  // namespace

TEST(JsonBorne, WholeTextOrNothing) {
  struct Cas {
    std::string texte;
    bool lu;
  };
  const Cas cas[] = {
      {R"({"version":"9.9"})", true},
      {" \t\r\n{\"a\":[1,2,{\"b\":null}]} \n", true},
      {"\"seul\"", true},
      {"42", true},
      {R"({"version":"9.9"})"s + '\0' + "garbage", false},
      {R"({"version":"9.9"})"s + '\0', false},
      {R"({"a":1} {"b":2})", false},
      {R"({"a":1},)", false},
      {"", false},
      {"   ", false},
      {"{", false},
      {"nul", false},
  };
  // Each refused case must also leave a non-empty error text, so a caller never gets a failure
  // without a reason.
  for (const auto& c : cas) {
    std::string erreur;
    auto v = lire(c.texte, &erreur);
    EXPECT_EQ(v.has_value(), c.lu) << c.texte;
    if (!c.lu) {
      EXPECT_FALSE(erreur.empty()) << c.texte;
    }
  }
}

TEST(JsonBorne, NestingUpToTheBoundAndNoFurther) {
  const auto max = zolt::json_borne::kProfondeurMax;
  EXPECT_TRUE(lire(imbrique(max)));
  std::string erreur;
  EXPECT_FALSE(lire(imbrique(max + 1), &erreur));
  EXPECT_EQ(erreur, "nested deeper than 256 levels");
  // Objects count as arrays do.
  std::string objets;
  // i runs from 0 to max inclusive, which opens max+1 objects, one past the cap, each holding the
  // next under key "a".
  for (std::size_t i = 0; i <= max; ++i) objets += "{\"a\":";
  objets += "1" + std::string(max + 1, '}');
  EXPECT_FALSE(lire(objets));
  // The third argument sets the cap for this call: three levels pass and four are refused.
  EXPECT_TRUE(lire(imbrique(3), nullptr, 3));
  EXPECT_FALSE(lire(imbrique(4), nullptr, 3));
}

TEST(JsonBorne, AMillionLevelsAreRefusedWithoutBuildingThem) {
  // A 2 MB text: refused at level 257, long before its end.
  std::string erreur;
  EXPECT_FALSE(lire(imbrique(1'000'000), &erreur));
  EXPECT_EQ(erreur, "nested deeper than 256 levels");
}

TEST(JsonBorne, DuplicateKeysKeepTheLast) {
  auto v = lire(R"({"a":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], 2);
}
