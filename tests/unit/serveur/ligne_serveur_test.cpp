// The server line's texts, the start/stop item by snapshot, and how the two items are written.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "application_factice.hpp"
#include "serveur/ligne_serveur.hpp"
#include "socle/etat.hpp"

namespace zolt {
namespace {

using etat_serveur::Instantane;
using etat_serveur::Version;

// An empty Version: the cases below show it as a server that gave no answer, written "arrêté" for
// a local snapshot and "injoignable" for a distant one.
const Version kSansReponse = std::nullopt;
// A present Version built with no argument: the server answered without a version, so the line
// reads "en marche" with no parentheses after it.
const Version kSansVersion{std::in_place};
Version version(std::string v) {
  return Version(std::in_place, std::move(v));
}

// The fourth field of Instantane picks "Serveur local" over "Serveur <host>". The host is shown
// lowercased, with surrounding blanks and the path dropped, the scheme's default port dropped (80
// for http, 443 for https) and an IPv6 address compressed ([fe80::0:1] gives [fe80::1]). Text that
// is not a URL is shown trimmed as it is, and an empty URL leaves two spaces before the colon.
TEST(LibelleEtat, LigneDeStatut) {
  struct Cas {
    Instantane i;
    std::string attendu;
  } cas[] = {
      {{"http://127.0.0.1:8888", version("2.1.0"), 4242, true},
       "Serveur local : en marche (2.1.0)"},
      {{"http://127.0.0.1:8888", kSansVersion, std::nullopt, true}, "Serveur local : en marche"},
      {{"http://127.0.0.1:8888", kSansReponse, std::nullopt, true}, "Serveur local : arrêté"},
      {{"http://192.168.1.20:8888", kSansReponse, std::nullopt, false},
       "Serveur 192.168.1.20:8888 : injoignable"},
      {{"http://192.168.1.20", kSansReponse, std::nullopt, false},
       "Serveur 192.168.1.20 : injoignable"},
      {{"http://192.168.1.20:80/", version("3"), std::nullopt, false},
       "Serveur 192.168.1.20 : en marche (3)"},
      {{"https://salon.local:443", kSansVersion, std::nullopt, false},
       "Serveur salon.local : en marche"},
      {{"https://Salon.Local:8443", kSansVersion, std::nullopt, false},
       "Serveur salon.local:8443 : en marche"},
      {{"  http://[fe80::0:1]:8888/  ", kSansReponse, std::nullopt, false},
       "Serveur [fe80::1]:8888 : injoignable"},
      {{"  pas une url ", kSansReponse, std::nullopt, false}, "Serveur pas une url : injoignable"},
      {{"", kSansReponse, std::nullopt, false}, "Serveur  : injoignable"},
  };
  // The URL is streamed with a failure so that the failing case can be told apart.
  for (const auto& c : cas) {
    EXPECT_EQ(etat_serveur::libelle_etat(c.i), c.attendu) << c.i.url;
  }
}

// The program's own waits: a start waits 60 × 500 ms, a stop checks 30 × 500 ms, the monitor
// pauses 5 s between two refreshes.
TEST(RythmeServeur, TheProgramsRhythm) {
  using std::chrono::milliseconds;
  // The extra parentheses are needed because a macro argument is split at commas inside braces but
  // not inside parentheses.
  EXPECT_TRUE((RythmeServeur{} ==
               RythmeServeur{milliseconds(500), 60, milliseconds(500), 30, milliseconds(5000)}));
}

// A distant snapshot always offers "Arrêter" with the flag off. A local one with no answer offers
// "Démarrer" with the flag on. A local one with a pid offers "Arrêter" with the flag on, with or
// without a version. A local one that answers but has no pid offers "Arrêter" with the flag off.
TEST(ActionPour, ElementDemarrerArreter) {
  struct Cas {
    const char* nom;
    Instantane i;
    ActionServeur attendue;
  } cas[] = {
      {"distant",
       {"http://192.168.1.20:8888", version("2"), std::nullopt, false},
       {"Arrêter le serveur", false}},
      {"distant muet",
       {"http://192.168.1.20:8888", kSansReponse, std::nullopt, false},
       {"Arrêter le serveur", false}},
      {"local muet",
       {"http://127.0.0.1:8888", kSansReponse, std::nullopt, true},
       {"Démarrer le serveur", true}},
      {"local avec pid",
       {"http://127.0.0.1:8888", version("2"), 4242, true},
       {"Arrêter le serveur", true}},
      {"local sans version avec pid",
       {"http://127.0.0.1:8888", kSansVersion, 4242, true},
       {"Arrêter le serveur", true}},
      {"local sans pid",
       {"http://127.0.0.1:8888", version("2"), std::nullopt, true},
       {"Arrêter le serveur", false}},
  };
  // The case name streamed on failure identifies the case.
  for (const auto& c : cas) {
    EXPECT_EQ(action_pour(c.i), c.attendue) << c.nom;
  }
}

// Two items bound to a "main thread" that runs at once and records every write the widgets see.
class Affichage : public ::testing::Test {
 protected:
  // The bound executor runs each update at once on the calling thread. Each write the widget
  // reports is recorded as "id=texte", with " (actif)" appended when the item is enabled.
  Affichage() : app(std::make_shared<test::ApplicationFactice>(rt.executor())) {
    menu = std::make_shared<MenuServeur>();
    menu->etat = coquille::ElementMenu::creer("etat_serveur", "Serveur : …", false).valeur();
    menu->action =
        coquille::ElementMenu::creer("action_serveur", "Arrêter le serveur", false).valeur();
    // Both items share one recorder, so the vector keeps the order of writes across the two items.
    for (auto& e : {menu->etat, menu->action}) {
      e->lier([](std::function<void()> f) { f(); },
              [this](const coquille::ElementMenu& vu) {
                // The lock is needed because writes may come from the runtime's threads while the
                // test reads them through ecritures().
                std::lock_guard l(m);
                vus.push_back(vu.id() + "=" + vu.texte() + (vu.actif() ? " (actif)" : ""));
              });
    }
  }
  // Members are destroyed in reverse order: vus, m, menu, app, rt. Shutting the runtime down first
  // stops its threads before vus and m are gone.
  ~Affichage() override { rt.shutdown(); }

  // Spawns the task on the runtime and blocks until it ends; get() rethrows any exception the task
  // ended with.
  template <class T>
  T executer(runtime::Task<T> tache) {
    auto f = boost::asio::co_spawn(rt.executor(), std::move(tache), boost::asio::use_future);
    return f.get();
  }
  // Returns a copy taken under the lock, so the caller never reads while a write is appending.
  std::vector<std::string> ecritures() {
    std::lock_guard l(m);
    return vus;
  }

  runtime::Runtime rt{2, 1};
  std::shared_ptr<test::ApplicationFactice> app;
  std::shared_ptr<MenuServeur> menu;
  std::mutex m;
  std::vector<std::string> vus;
};

// One triple costs three writes: the status text, the action text, then the action's flag, each
// recorded as its own write. A second identical call adds nothing, because afficher_menu_serveur
// compares the triple with menu->dernier.
TEST_F(Affichage, UnTripleIdentiqueNEcritRien) {
  executer(afficher_menu_serveur(menu, "Serveur local : arrêté", "Démarrer le serveur", true));
  EXPECT_EQ(ecritures(), (std::vector<std::string>{
                             "etat_serveur=Serveur local : arrêté",
                             "action_serveur=Démarrer le serveur",
                             "action_serveur=Démarrer le serveur (actif)",
                         }));
  executer(afficher_menu_serveur(menu, "Serveur local : arrêté", "Démarrer le serveur", true));
  EXPECT_EQ(ecritures().size(), 3u);

  // Only the flag differs: the whole triple is written again.
  executer(afficher_menu_serveur(menu, "Serveur local : arrêté", "Démarrer le serveur", false));
  EXPECT_EQ(ecritures().size(), 6u);
  EXPECT_EQ(ecritures().back(), "action_serveur=Démarrer le serveur");
  // try_lock yields a guard that tests false when the lock is taken; dereferenced, it gives the
  // optional last triple, whose element 2 is the flag.
  auto dernier = menu->dernier.try_lock();
  ASSERT_TRUE(dernier && dernier->operator*().has_value());
  EXPECT_FALSE(std::get<2>(*dernier->operator*()));
}

// menu->dernier starts empty, so the first call writes even though the items' texts already match.
TEST_F(Affichage, LePremierAffichageEcritToujours) {
  // The items already show these texts from set-up, but nothing was shown by this module yet.
  executer(afficher_menu_serveur(menu, "Serveur : …", "Arrêter le serveur", false));
  EXPECT_EQ(ecritures().size(), 3u);
}

// With occupe set, both the refresh and the click return before writing anything. menu->dernier
// stays empty and the flag is left set.
TEST_F(Affichage, OccupeRienNeBouge) {
  app->gerer(std::make_shared<AppState>(nullptr, "http://127.0.0.1:1"));
  app->gerer(menu);
  menu->occupe = true;
  executer(rafraichir_menu_serveur(app));
  executer(executer_action_serveur(app));
  EXPECT_TRUE(ecritures().empty());
  EXPECT_TRUE(menu->occupe) << "an ignored click leaves the flag to the action that runs";
  EXPECT_FALSE(menu->dernier.try_lock().value()->has_value());
}

// With no MenuServeur registered in app, both calls return without touching any item.
TEST_F(Affichage, SansMenuEnregistreRienNeSePasse) {
  app->gerer(std::make_shared<AppState>(nullptr, "http://127.0.0.1:1"));
  executer(rafraichir_menu_serveur(app));
  executer(executer_action_serveur(app));
  EXPECT_TRUE(ecritures().empty());
}

}  // namespace
}  // namespace zolt
