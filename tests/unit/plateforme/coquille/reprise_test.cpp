#include "reprise.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zolt::coquille {
namespace {

using std::chrono::milliseconds;

// Each row: how long the page lives after its load before its process ends again; then when the
// shell loads it again, counted from the window's first load.
TEST(RepriseVue, APageIsLoadedAgainAtOnceButNeverMoreThanOnceAPeriod) {
  auto maintenant = std::chrono::steady_clock::time_point{};
  RepriseVue reprise([&] { return maintenant; });
  const auto debut = maintenant;
  struct Cas {
    const char* quoi;
    milliseconds vie;
    milliseconds chargee;
  };
  const Cas cas[] = {
      {"the first end: at once", milliseconds(60000), milliseconds(60000)},
      {"a page that kills its process at once", milliseconds(0), milliseconds(65000)},
      {"and again", milliseconds(0), milliseconds(70000)},
      {"and again, slowly", milliseconds(100), milliseconds(75000)},
      {"half a period later", milliseconds(2500), milliseconds(80000)},
      {"a whole period later: at once", milliseconds(5000), milliseconds(85000)},
      {"one millisecond short", milliseconds(4999), milliseconds(90000)},
      {"a day later", std::chrono::hours(24), milliseconds(90000) + std::chrono::hours(24)},
  };
  for (const auto& c : cas) {
    maintenant += c.vie;
    maintenant += reprise.attente();
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(maintenant - debut), c.chargee) << c.quoi;
  }
}

// What the web view reports of its loads, in order; then whether each stop left nothing shown.
TEST(RepriseVue, ALoadThatStopsWithNothingShownIsToldOnce) {
  enum Evenement { Commence, Montre, Termine, Arret };
  struct Cas {
    const char* quoi;
    std::vector<Evenement> evenements;
    std::vector<bool> rien_d_affiche;  // at each stop
  };
  const Cas cas[] = {
      {"the first load's process ended unreported", {Commence, Arret}, {true}},
      {"told once", {Commence, Arret, Arret}, {true, false}},
      {"shown, or failed with WebKit's error page", {Commence, Montre, Arret}, {false}},
      {"the end of its process reported", {Commence, Termine, Arret}, {false}},
      {"a stop with no load", {Arret}, {false}},
      {"a later load that stops: the page before is still shown",
       {Commence, Montre, Arret, Commence, Arret},
       {false, false}},
      {"the first load after a reported end, unreported",
       {Commence, Montre, Termine, Commence, Arret},
       {true}},
  };
  for (const auto& c : cas) {
    RepriseVue reprise;
    std::vector<bool> vu;
    for (auto e : c.evenements) {
      if (e == Commence) reprise.chargement_commence();
      if (e == Montre) reprise.chargement_montre();
      if (e == Termine) reprise.processus_termine();
      if (e == Arret) vu.push_back(reprise.arret_sans_rien_d_affiche());
    }
    EXPECT_EQ(vu, c.rien_d_affiche) << c.quoi;
  }
}

}  // namespace
}  // namespace zolt::coquille
