/*
 * Tests the volume curves and the helpers around them. gain_des_points turns a 0–100 slider point
 * into a gain on the db60 or linear curve, points_du_gain reads a gain back as a point, and
 * apres_un_pas moves a gain by a number of points. zone_dans pulls a zone's volume and curve out
 * of a server document, and corps_lineaire builds a volume body from a percentage.
 */
#include "lecture/volume.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zolt::volume {
namespace {

using json = nlohmann::json;
// NaN and infinity are fed to the curves to check that they fall back to point 0 instead of
// spreading.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pinned bit for bit: the test below shows this is the db60 gain at point 10.
TEST(CourbeVolume, GainAuGenou) {
  EXPECT_EQ(kGainAuGenou, 0.001995262314968879);
}

// For each point on both curves, gains strictly increase, each gain reads back as its own point,
// and a step from that gain lands exactly on the gain of the neighbour point, clamped to 0–100.
TEST(CourbeVolume, ChaquePointRevientSurLesDeuxCourbes) {
  for (bool db60 : {true, false}) {
    double precedent = -1;
    for (std::int32_t n = 0; n <= 100; ++n) {
      SCOPED_TRACE((db60 ? "db60 " : "linear ") + std::to_string(n));
      double g = gain_des_points(db60, n);
      EXPECT_TRUE(n == 0 || g > precedent);
      precedent = g;
      EXPECT_EQ(points_du_gain(db60, g), n);
      for (std::int32_t pas : {-5, -1, 1, 5}) {
        EXPECT_EQ(apres_un_pas(db60, pas, g), gain_des_points(db60, std::clamp(n + pas, 0, 100)));
      }
    }
  }
}

// db60 runs from 0 to 1 and clamps points outside 0–100. Linear is n/100, so 37 gives 0.37. NaN
// gives 0 both ways.
TEST(CourbeVolume, GainsDeReference) {
  EXPECT_EQ(gain_des_points(true, 0), 0);
  EXPECT_EQ(gain_des_points(true, 100), 1);
  EXPECT_EQ(gain_des_points(true, 10), kGainAuGenou);
  EXPECT_NEAR(gain_des_points(true, 50), std::pow(10.0, -1.5), 1e-15);
  EXPECT_EQ(gain_des_points(true, 250), 1);
  EXPECT_EQ(gain_des_points(true, -3), 0);
  EXPECT_EQ(gain_des_points(false, 37), 0.37);
  EXPECT_EQ(position_de_gain(true, -2), 0);
  EXPECT_EQ(position_de_gain(true, 3), 1);
  EXPECT_EQ(gain_de_position(true, kNaN), 0);
  EXPECT_EQ(position_de_gain(true, kNaN), 0);
}

// points_avant is what points_du_gain reads from gain before the step. A tolerance of 0 demands an
// exact result.
struct CasPas {
  bool db60;
  double gain;
  std::int32_t pas;
  std::int32_t points_avant;
  double attendu;
  double tolerance;
};

// On linear, a gain above 1 reads as a percentage: 55 reads as point 55, so +5 gives 0.6, while
// 150 clamps to 100 and -5 gives 0.95. On db60, NaN reads as point 0, so +5 gives the point-5 gain
// k/2. A step of 0 still snaps 0.0002 to point 1, which is k/10. Steps of INT32_MAX or INT32_MIN
// clamp to the ends instead of overflowing.
TEST(CourbeVolume, Pas) {
  const double k = kGainAuGenou;
  const CasPas cas[] = {
      {true, 0.5, 5, 89, std::pow(10.0, -0.18), 1e-15},
      {true, 0.5, -5, 89, std::pow(10.0, -0.48), 1e-15},
      {true, k, 5, 10, 0.002818382931264455, 1e-18},
      {true, k, -5, 10, k / 2, 1e-18},
      {true, 0.001, -5, 5, 0, 0},
      {true, 1, 5, 100, 1, 0},
      {true, 100, 5, 100, 1, 0},
      {true, 0, -5, 0, 0, 0},
      {false, 0.333, -5, 33, 0.28, 0},
      {false, 55, 5, 55, 0.6, 0},
      {false, 1, 5, 100, 1, 0},
      {false, 150, -5, 100, 0.95, 0},
      {false, kNaN, 5, 0, 0.05, 0},
      {true, kNaN, 5, 0, k / 2, 1e-18},
      {false, kInf, 5, 0, 0.05, 0},
      {false, -kInf, 5, 0, 0.05, 0},
      {false, -0.4, 5, 0, 0.05, 0},
      {true, 0.0001, 1, 0, k / 10, 1e-18},
      {true, 0.0002, 0, 1, k / 10, 1e-18},
      {false, 0.5, std::numeric_limits<std::int32_t>::max(), 50, 1, 0},
      {false, 0.5, std::numeric_limits<std::int32_t>::min(), 50, 0, 0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE((c.db60 ? "db60 " : "linear ") + std::to_string(c.gain) + " pas " +
                 std::to_string(c.pas));
    EXPECT_EQ(points_du_gain(c.db60, c.gain), c.points_avant);
    EXPECT_NEAR(apres_un_pas(c.db60, c.pas, c.gain), c.attendu, c.tolerance);
  }
  // Coarse decimal checks of the same two db60 steps from 0.5, with the readable values.
  EXPECT_NEAR(apres_un_pas(true, 5, 0.5), 0.6607, 1e-4);
  EXPECT_NEAR(apres_un_pas(true, -5, 0.5), 0.3311, 1e-4);
}

// zone_dans takes either the whole object or its zones array. The curve is db60 only for the exact
// string "db60": "DB60", "db60 " or a missing curve mean linear. Ids must be integers, so 6.0 is
// skipped. The first integer match wins, so zone 7 gives 0.7 on db60. A volume that is not a
// number gives nullopt for that zone, with no search further on.
TEST(ZoneDans, ListesEtMembres) {
  json objet = json::parse(R"({"zones":[
    {"id":1,"volume":0.5,"volume_curve":"db60"},
    {"id":2,"volume":0.3,"volume_curve":"linear"},
    {"id":3,"volume":1},
    {"id":4,"volume":"0.4","volume_curve":"db60"},
    {"id":5,"volume":0.2,"volume_curve":"DB60"},
    {"id":6.0,"volume":0.9,"volume_curve":"db60"},
    {"id":6,"volume":0.6,"volume_curve":"db60"},
    {"id":7,"volume":0.7,"volume_curve":"db60"},
    {"id":7,"volume":0.1},
    {"id":-2,"volume":0.25,"volume_curve":"db60"},
    {"id":8,"volume":null},
    {"id":9,"volume":0.45,"volume_curve":"db60 "},
    {"id":9223372036854775807,"volume":0.11}
  ]})");
  struct Cas {
    std::int64_t zone;
    std::optional<VolumeDeZone> attendu;
  };
  const Cas cas[] = {
      {1, VolumeDeZone{0.5, true}},
      {2, VolumeDeZone{0.3, false}},
      {3, VolumeDeZone{1.0, false}},
      {4, std::nullopt},
      {5, VolumeDeZone{0.2, false}},
      {6, VolumeDeZone{0.6, true}},
      {7, VolumeDeZone{0.7, true}},
      {-2, VolumeDeZone{0.25, true}},
      {8, std::nullopt},
      {9, VolumeDeZone{0.45, false}},
      {9223372036854775807, VolumeDeZone{0.11, false}},
      {42, std::nullopt},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.zone);
    EXPECT_EQ(zone_dans(objet, c.zone), c.attendu);
    EXPECT_EQ(zone_dans(objet["zones"], c.zone), c.attendu);
  }
  // A zones member that is not an array, a lone zone object, and a bare string all yield nothing.
  EXPECT_EQ(zone_dans(json::parse(R"({"zones":{"id":1,"volume":0.5}})"), 1), std::nullopt);
  EXPECT_EQ(zone_dans(json::parse(R"({"id":1,"volume":0.5})"), 1), std::nullopt);
  EXPECT_EQ(zone_dans(json::parse(R"("zones")"), 1), std::nullopt);
  // Elements that are not objects are skipped, and the zone without a curve reads as linear.
  EXPECT_EQ(zone_dans(json::parse(R"([3, null, {"id":1,"volume":0.5}])"), 1),
            (VolumeDeZone{0.5, false}));
  // Above the signed 64-bit range: not an id, even though it would wrap to -1.
  EXPECT_EQ(zone_dans(json::parse(R"([{"id":18446744073709551615,"volume":0.5}])"), -1),
            std::nullopt);
}

// The percentage is clamped to 0–100 and divided by 100. The body always holds a floating volume,
// so 100 is written 1.0.
TEST(CorpsLineaire, PourcentageBorne) {
  const std::pair<std::int32_t, std::string> cas[] = {
      {55, R"({"volume":0.55})"}, {100, R"({"volume":1.0})"}, {0, R"({"volume":0.0})"},
      {-20, R"({"volume":0.0})"}, {150, R"({"volume":1.0})"}, {7, R"({"volume":0.07})"},
  };
  for (const auto& [pct, texte] : cas) EXPECT_EQ(corps_lineaire(pct).dump(), texte) << pct;
}

}  // namespace
}  // namespace zolt::volume
