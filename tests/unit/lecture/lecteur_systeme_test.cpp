/*
 * Checks that appel_de turns a zone id, a command and the playing flag into a path under
 * /api/v1/zones/<id>/ with an optional JSON body, and that debug names each command.
 */
#include "lecture/lecteur_systeme.hpp"

#include <gtest/gtest.h>

namespace zolt::lecteur_systeme {
namespace {

// LecturePause follows the flag: pause when playing, resume otherwise. Lecture and Pause ignore
// the flag. Position sends position_ms floored at 0, so -500 and INT64_MIN both give 0. The zone
// id is written in decimal as given, negatives and INT64_MIN included.
TEST(AppelDe, CheminsEtCorps) {
  struct Cas {
    std::int64_t zone;
    Commande commande;
    bool en_lecture;
    const char* chemin;
    const char* corps;  // compact JSON, or null for none
  };
  const Cas cas[] = {
      {3, LecturePause{}, true, "/api/v1/zones/3/pause", nullptr},
      {3, LecturePause{}, false, "/api/v1/zones/3/resume", nullptr},
      {3, Lecture{}, true, "/api/v1/zones/3/resume", nullptr},
      {3, Pause{}, false, "/api/v1/zones/3/pause", nullptr},
      {12, Suivante{}, false, "/api/v1/zones/12/next", nullptr},
      {-1, Suivante{}, false, "/api/v1/zones/-1/next", nullptr},
      {1, Precedente{}, true, "/api/v1/zones/1/previous", nullptr},
      {2, Position{61500}, false, "/api/v1/zones/2/seek", R"({"position_ms":61500})"},
      {2, Position{-500}, true, "/api/v1/zones/2/seek", R"({"position_ms":0})"},
      {2, Position{0}, false, "/api/v1/zones/2/seek", R"({"position_ms":0})"},
      {2, Position{INT64_MIN}, false, "/api/v1/zones/2/seek", R"({"position_ms":0})"},
      {INT64_MIN, Pause{}, false, "/api/v1/zones/-9223372036854775808/pause", nullptr},
  };
  for (const auto& c : cas) {
    // The trace names the command and zone, so a failing row can be told apart from the others in
    // the table.
    SCOPED_TRACE(debug(c.commande) + " " + std::to_string(c.zone));
    Appel a = appel_de(c.zone, c.commande, c.en_lecture);
    EXPECT_EQ(a.chemin, c.chemin);
    // A null corps in the table means the call must carry no body at all, not an empty one.
    if (c.corps) {
      ASSERT_TRUE(a.corps);
      EXPECT_EQ(a.corps->dump(), c.corps);
    } else {
      EXPECT_FALSE(a.corps);
    }
  }
}

// debug gives the alternative's name, and for Position the signed value in parentheses.
TEST(Commande, FormeDebug) {
  EXPECT_EQ(debug(LecturePause{}), "LecturePause");
  EXPECT_EQ(debug(Lecture{}), "Lecture");
  EXPECT_EQ(debug(Pause{}), "Pause");
  EXPECT_EQ(debug(Suivante{}), "Suivante");
  EXPECT_EQ(debug(Precedente{}), "Precedente");
  EXPECT_EQ(debug(Position{61500}), "Position(61500)");
  EXPECT_EQ(debug(Position{-500}), "Position(-500)");
}

}  // namespace
}  // namespace zolt::lecteur_systeme
