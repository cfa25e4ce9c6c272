/*
 * Tests zone_par_defaut, which picks the zone to follow from a server document, and entier_64,
 * which accepts only JSON integers that fit a signed 64-bit value. The ranking the cases show is:
 * playing with a track first, then paused, then any zone. Within the winning rank the lowest id
 * wins, negatives included.
 */
#include "lecture/zone_cible.hpp"

#include <gtest/gtest.h>

namespace zolt::zone_cible {
namespace {

using json = nlohmann::json;

// A track means now_playing is an object with a track_id (0 and "" count) or with a non-empty
// string title other than "Recovering...". A title of spaces counts, while an empty or non-string
// title does not. States must match exactly in case and spacing. Ids must pass entier_64, so 2.0,
// "3" and 2^63 are skipped, and if no id is valid the result is nullopt. Elements that are not
// objects are skipped too.
TEST(ZoneParDefaut, Choix) {
  struct Cas {
    const char* nom;
    const char* donnees;
    std::optional<std::int64_t> attendu;
  };
  const Cas cas[] = {
      {"the lowest of two playing zones, whatever the order",
       R"({"zones":[{"zone_id":3,"state":"playing","now_playing":{"track_id":30}},
                    {"zone_id":1,"state":"playing","now_playing":{"track_id":10}}]})",
       1},
      {"playing with a track beats paused",
       R"({"zones":[{"zone_id":4,"state":"paused"},
                    {"zone_id":7,"state":"playing","now_playing":{"track_id":"t7"}}]})",
       7},
      {"paused beats stopped",
       R"({"zones":[{"zone_id":4,"state":"paused","now_playing":null},{"zone_id":2,"state":"stopped"}]})",
       4},
      {"nothing plays: the lowest id",
       R"({"zones":[{"zone_id":9,"state":"stopped"},{"zone_id":6,"state":"stopped"}]})", 6},
      {"Recovering... without a track id is not a track: paused wins",
       R"({"zones":[{"zone_id":1,"state":"playing","now_playing":{"title":"Recovering..."}},
                    {"zone_id":5,"state":"paused"}]})",
       5},
      {"Recovering... and nothing paused: the lowest id",
       R"({"zones":[{"zone_id":8,"state":"playing","now_playing":{"title":"Recovering..."}},
                    {"zone_id":3,"state":"stopped"}]})",
       3},
      {"a title of spaces is a track, track_id null or not",
       R"({"zones":[{"zone_id":2,"state":"paused"},
                    {"zone_id":6,"state":"playing","now_playing":{"track_id":null,"title":"   "}}]})",
       6},
      {"an empty title is no track",
       R"({"zones":[{"zone_id":2,"state":"paused"},
                    {"zone_id":1,"state":"playing","now_playing":{"title":""}}]})",
       2},
      {"a track id of 0 or \"\" counts",
       R"({"zones":[{"zone_id":2,"state":"paused"},
                    {"zone_id":9,"state":"playing","now_playing":{"track_id":""}},
                    {"zone_id":8,"state":"playing","now_playing":{"track_id":0}}]})",
       8},
      {"playing without now_playing, or with a non-object, is no track",
       R"({"zones":[{"zone_id":1,"state":"playing"},{"zone_id":2,"state":"playing","now_playing":"x"},
                    {"zone_id":3,"state":"paused"}]})",
       3},
      {"a title that is not a string is no track",
       R"({"zones":[{"zone_id":1,"state":"playing","now_playing":{"title":5}},{"zone_id":4,"state":"paused"}]})",
       4},
      {"states are exact",
       R"({"zones":[{"zone_id":1,"state":"Playing","now_playing":{"track_id":1}},
                    {"zone_id":2,"state":"PAUSED"},{"zone_id":3,"state":"paused "}]})",
       1},
      {"ids written 2.0 or as text are ignored",
       R"({"zones":[{"zone_id":2.0,"state":"playing","now_playing":{"track_id":1}},
                    {"zone_id":"3","state":"paused"},{"zone_id":5,"state":"stopped"}]})",
       5},
      {"negative ids sort first",
       R"({"zones":[{"zone_id":0,"state":"paused"},{"zone_id":-4,"state":"paused"}]})", -4},
      {"only fractional ids", R"({"zones":[{"zone_id":2.0},{"zone_id":1e0}]})", std::nullopt},
      {"ids beyond the signed range", R"({"zones":[{"zone_id":9223372036854775808}]})",
       std::nullopt},
      {"the signed range's ends",
       R"({"zones":[{"zone_id":9223372036854775807},{"zone_id":-9223372036854775808}]})",
       INT64_MIN},
      {"empty zones", R"({"zones":[]})", std::nullopt},
      {"no zones", R"({"error":"boom"})", std::nullopt},
      {"zones not an array", R"({"zones":{"zone_id":1}})", std::nullopt},
      {"not an object", R"([{"zone_id":1}])", std::nullopt},
      {"elements that are not objects are skipped", R"({"zones":[1,null,"x",{"zone_id":4}]})", 4},
  };
  // The case name goes with each failure because the table rows are not traced.
  for (const auto& c : cas) {
    EXPECT_EQ(zone_par_defaut(json::parse(c.donnees)), c.attendu) << c.nom;
  }
}

// Only JSON integers in the int64 range are taken. Strings, booleans and null give nullopt.
TEST(Entier64, SeulementLesEntiersSignes) {
  EXPECT_EQ(entier_64(json::parse("5")), 5);
  EXPECT_EQ(entier_64(json::parse("-5")), -5);
  EXPECT_EQ(entier_64(json::parse("9223372036854775807")), INT64_MAX);
  // 2^63 fits an unsigned 64-bit value but not a signed one, so it is refused.
  EXPECT_EQ(entier_64(json::parse("9223372036854775808")), std::nullopt);
  // 2.0 and 1e2 parse as floating numbers, so they are refused even though their values are whole.
  EXPECT_EQ(entier_64(json::parse("2.0")), std::nullopt);
  EXPECT_EQ(entier_64(json::parse("1e2")), std::nullopt);
  EXPECT_EQ(entier_64(json::parse("\"2\"")), std::nullopt);
  EXPECT_EQ(entier_64(json::parse("true")), std::nullopt);
  EXPECT_EQ(entier_64(json::parse("null")), std::nullopt);
}

}  // namespace
}  // namespace zolt::zone_cible
