// The launch task against the fake Zolt server, with the network browse replaced by a list.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "banc_ligne.hpp"
#include "serveur/lancement.hpp"

namespace zolt {
namespace {

using namespace std::chrono_literals;
using decouverte::ServeurTrouve;
using V = std::vector<std::string>;

// Loopback port 1, used as the stored address that does not answer; the fixture's fake server is
// reached only through url().
const std::string kMuet = "http://127.0.0.1:1";

class Lancement : public test::BancLigne {
 protected:
  // A browse that answers `reponse` and records how it was asked.
  Decouvreur decouvreur(Resultat<std::vector<ServeurTrouve>> reponse) {
    // The browse captures `this` so that each call counts itself in `parcours` and records the
    // wait and local-only flag it was given; `reponse` is captured by value, so every call returns
    // the same result.
    return [this, reponse](std::chrono::steady_clock::duration d, bool local_seul) {
      ++parcours;
      duree = d;
      seulement_local = local_seul;
      return reponse;
    };
  }
  static Resultat<std::vector<ServeurTrouve>> liste(std::vector<ServeurTrouve> s) {
    return Resultat<std::vector<ServeurTrouve>>::ok(std::move(s));
  }
  // Salon points at the fixture's fake server, so adopting it makes adresse() equal url(); its key
  // is the one the stored-settings tests write.
  ServeurTrouve salon() const {
    return {"Salon", url(), "salon.local", "2.1.0", "Salon._zolt-server._tcp.local."};
  }
  // Bureau points at loopback port 2 and carries no version, so it can be found but never probed
  // successfully.
  static ServeurTrouve bureau() {
    return {"Bureau", "http://127.0.0.1:2", "bureau.local", std::nullopt,
            "Bureau._zolt-server._tcp.local."};
  }

  // Runs the whole launch task to its end with the given browse in place of the network one.
  void lancer(Decouvreur d) { faire(tache_de_lancement(app(), std::move(d))); }

  // Our events only: the display mode logs lines of its own.
  std::vector<std::string> evenements() {
    std::vector<std::string> r;
    for (auto& l : lignes()) {
      // A line that contains more than one of these names would be kept once per name it contains.
      for (auto e : {"decouverte_impossible", "serveur_adopte_au_lancement",
                     "liste_des_serveurs_proposee"}) {
        if (l.find(e) != std::string::npos) r.push_back(l);
      }
    }
    return r;
  }
  std::string adresse() {
    // try_read can fail while another task holds the lock; the placeholder text then shows up in
    // the failed assertion instead of a crash.
    auto g = banc->etat->server_url.try_read();
    return g ? **g : "(verrouillée)";
  }
  // set_full_mode probes the server's mini view first.
  bool mode_applique() { return !fake_->requests("GET", "/vue-mini.json").empty(); }
  // The choice counts as open only when the flag is set and the last event sent to the page is
  // "choisir-serveur".
  bool choix_ouvert() {
    return banc->etat->choix_demande.load() && !banc->app->evenements.empty() &&
           banc->app->evenements.back().first == "choisir-serveur";
  }

  // Atomic because the browse increments it from the task while the test body reads it.
  std::atomic<int> parcours{0};
  std::chrono::steady_clock::duration duree{};
  // Starts true, so a test that sees false knows the browse was asked for more than local results.
  bool seulement_local = true;
};

// When the current address answers, no browse runs, no event is logged and only the mode is
// written to the settings.
TEST_F(Lancement, LeServeurCourantRepond) {
  preparer(url());
  lancer(decouvreur(liste({bureau()})));
  EXPECT_EQ(parcours, 0);
  EXPECT_TRUE(evenements().empty());
  EXPECT_EQ(adresse(), url());
  EXPECT_EQ(lire_reglages(), R"({"full_mode":false})") << "nothing written but the mode";
  EXPECT_TRUE(mode_applique());
  EXPECT_FALSE(banc->etat->choix_demande);
}

// The stored key names Salon while the stored address is the silent one: the task browses for 3 s
// beyond the local network, finds Salon by key, and writes both key and new address.
TEST_F(Lancement, LaCleStockeeEstAdopteeMemeAUneAutreAdresse) {
  reglages(R"({"full_mode":false,"server_cle":"Salon._zolt-server._tcp.local.","server_url":")" +
           kMuet + R"("})");
  preparer(kMuet);
  lancer(decouvreur(liste({bureau(), salon()})));
  EXPECT_EQ(parcours, 1);
  EXPECT_EQ(duree, std::chrono::steady_clock::duration(3s));
  EXPECT_FALSE(seulement_local);
  EXPECT_EQ(evenements(),
            (V{" INFO zolt_widget: serveur_adopte_au_lancement nom=Salon url=" + url()}));
  EXPECT_EQ(adresse(), url());
  EXPECT_NE(lire_reglages().find(R"("server_cle":"Salon._zolt-server._tcp.local.","server_url":")" +
                                 url() + "\""),
            std::string::npos)
      << lire_reglages();
  EXPECT_TRUE(mode_applique());
  // Main must be shown before the browse starts.
  EXPECT_EQ(main->requetes().front(), "afficher") << "main shows before the search";
}

// One table of stored settings against servers found: for example, a first launch with one server
// adopts it, with two or none it opens the choice, and a non-empty typed address without a
// matching key keeps the choice open.
TEST_F(Lancement, AdoptionOuChoixSelonCeQuiEstStocke) {
  struct Cas {
    const char* nom;
    std::string reglages;  // empty: no file
    std::vector<ServeurTrouve> trouves;
    bool adopte;
  } cas[] = {
      {"premier lancement, un serveur", "", {salon()}, true},
      {"premier lancement, deux serveurs", "", {bureau(), salon()}, false},
      {"premier lancement, aucun", "", {}, false},
      {"adresse tapée sans clé", R"({"server_url":")" + kMuet + R"("})", {salon()}, false},
      {"adresse vide stockée", R"({"server_url":""})", {salon()}, false},
      {"adresse qui n'est pas un texte", R"({"server_url":8888})", {salon()}, true},
      {"clé inconnue sans adresse", R"({"server_cle":"Cuisine"})", {salon()}, true},
      {"clé inconnue avec adresse",
       R"({"server_cle":"Cuisine","server_url":")" + kMuet + R"("})",
       {salon()},
       false},
      {"réglages illisibles", "{pas du json", {salon()}, true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The settings file is removed on each pass, so a case with empty settings runs with no file
    // at all.
    std::filesystem::remove(env.dossier() / "config.json");
    if (!c.reglages.empty()) reglages(c.reglages);
    // Clears the fake's request log between cases so no probe from an earlier case is counted.
    fake_->reset();
    preparer(kMuet);
    // Calls assurer_un_serveur directly to get its result: true when a server was adopted.
    bool r = banc->executer(assurer_un_serveur(app(), decouvreur(liste(c.trouves))));
    EXPECT_EQ(r, c.adopte);
    EXPECT_EQ(adresse(), c.adopte ? url() : kMuet);
    EXPECT_EQ(choix_ouvert(), !c.adopte);
    // The page loaded on the old address: the one adopted is sent to it.
    using Evenements = decltype(banc->app->evenements);
    if (c.adopte) {
      EXPECT_EQ(banc->app->evenements, (Evenements{{"nouveau-serveur", url()}}));
    } else {
      EXPECT_EQ(banc->app->evenements, (Evenements{{"choisir-serveur", nullptr}}));
    }
  }
  // The log covers every case; the two-server first launch is the one that proposes trouves=2 with
  // the silent address as the old one.
  auto e = evenements();
  EXPECT_NE(std::find(e.begin(), e.end(),
                      " INFO zolt_widget: liste_des_serveurs_proposee trouves=2 ancienne=" + kMuet),
            e.end());
}

TEST_F(Lancement, UnChoixFaitPendantLeParcoursEstCeluiQuiEstCherche) {
  reglages(R"({"server_url":")" + kMuet + R"("})");
  preparer(kMuet);
  auto trouves = liste({bureau(), salon()});
  lancer([&](std::chrono::steady_clock::duration, bool) {
    // The page stores a choice while the browse runs.
    reglages(R"({"server_cle":"Bureau._zolt-server._tcp.local.","server_url":"http://x"})");
    return trouves;
  });
  EXPECT_EQ(adresse(), "http://127.0.0.1:2");
  EXPECT_FALSE(banc->etat->choix_demande);
}

// With two servers and no key the choice opens, the mode probe is skipped and no settings file is
// written.
TEST_F(Lancement, LeChoixOuvertNAppliqueAucunMode) {
  preparer(kMuet);
  lancer(decouvreur(liste({bureau(), salon()})));
  EXPECT_TRUE(choix_ouvert());
  EXPECT_FALSE(mode_applique());
  EXPECT_EQ(lire_reglages(), "") << "the address that did not answer stays";
}

// A browse error is logged as a warning, then the list is proposed with zero servers found.
TEST_F(Lancement, DecouverteImpossible) {
  preparer(kMuet);
  lancer(decouvreur(Resultat<std::vector<ServeurTrouve>>::erreur("avahi absent")));
  EXPECT_EQ(evenements(),
            (V{" WARN zolt_widget: decouverte_impossible error=avahi absent",
               " INFO zolt_widget: liste_des_serveurs_proposee trouves=0 ancienne=" + kMuet}));
  EXPECT_TRUE(choix_ouvert());
}

// An exception from the browse is handled like an error result; only the prefix and the message
// are checked in the line.
TEST_F(Lancement, UnParcoursQuiEchoueCommeTache) {
  preparer(kMuet);
  lancer([](std::chrono::steady_clock::duration, bool) -> Resultat<std::vector<ServeurTrouve>> {
    throw std::runtime_error("plus de démon");
  });
  auto e = evenements();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].rfind(" WARN zolt_widget: decouverte_impossible error=", 0), 0u) << e[0];
  EXPECT_NE(e[0].find("plus de démon"), std::string::npos) << e[0];
  EXPECT_TRUE(choix_ouvert());
}

// The start-local-server option launches the installed bundle while the fake is down; the helper
// thread brings the fake up once "open" has run, so the browse is never needed.
TEST_F(Lancement, DemarreLeServeurLocalDAbordEnMontrantMain) {
  reglages(R"({"demarrer_serveur_local":true})");
  bundle();
  fake_->down();
  preparer(url());
  // If "open" is never called the thread gives up and the fake stays down.
  std::thread relance([&] {
    if (attendre_que([&] { return !appels("open").empty(); })) fake_->up();
  });
  lancer(decouvreur(liste({})));
  // Joined before the assertions so the thread no longer touches the fake.
  relance.join();
  EXPECT_EQ(appels("open").size(), 1u);
  EXPECT_EQ(main->requetes().front(), "afficher");
  EXPECT_EQ(parcours, 0) << "the started server answers";
  EXPECT_TRUE(mode_applique());
}

}  // namespace
}  // namespace zolt
