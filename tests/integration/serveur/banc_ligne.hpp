#pragma once
// What the server-line and launch tests share: the fake Zolt server on loopback, fake system
// programs, a temporary settings folder, the log captured, and the fake shell with AppState, the
// run time, the program table, short waits and the two server items registered.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "banc_serveur.hpp"
#include "capture_journal.hpp"
#include "env_temp.hpp"
#include "programmes_factices.hpp"
#include "serveur/ligne_serveur.hpp"
#include "suite_fake.hpp"

namespace zolt::test {

class BancLigne : public SuiteAvecFake {
 protected:
  void SetUp() override {
    SuiteAvecFake::SetUp();
    // The widget is user 501, and 4242 is its server on the port.
    prog.ps({{pid_du_test(), "501 ligne_integration_tests"}, {"4242", "501 zolt-server"}});
    prog.ecrire("lsof", "echo 4242");
    prog.ecrire("pgrep", "exit 1");
    prog.ecrire("kill", "exit 0");
    prog.ecrire("open", "exit 0");
  }

  // The shell for a server address; `main` exists, hidden.
  void preparer(const std::string& adresse) {
    banc = std::make_unique<Banc>(adresse);
    banc->app->gerer(std::make_shared<serveur_local::Plateforme>(prog.table()));
    banc->app->gerer(std::make_shared<RythmeServeur>(rythme));
    menu = std::make_shared<MenuServeur>();
    menu->etat = coquille::ElementMenu::creer("etat_serveur", "Serveur : …", false).valeur();
    menu->action =
        coquille::ElementMenu::creer("action_serveur", "Arrêter le serveur", false).valeur();
    banc->app->gerer(menu);
    coquille::ConfigFenetre c;
    c.label = "main";
    c.visible = false;
    main = banc->app->ajouter_fenetre(c);
  }

  std::shared_ptr<coquille::Application> app() { return banc->app; }

  // Runs a task on the run time's workers to its end.
  void faire(runtime::Task<void> tache) {
    boost::asio::co_spawn(banc->rt.executor(), std::move(tache), boost::asio::use_future).get();
  }

  void bundle() {
    std::filesystem::create_directories(prog.dossier / "Applications" / "Zolt Server.app");
  }
  std::string chemin_bundle() const {
    return (prog.dossier / "Applications" / "Zolt Server.app").string();
  }
  void reglages(const std::string& json) {
    std::filesystem::create_directories(env.dossier());
    std::ofstream(env.dossier() / "config.json") << json;
  }
  std::string lire_reglages() {
    std::ifstream f(env.dossier() / "config.json");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // The calls to one fake program.
  std::vector<std::string> appels(const std::string& nom) const {
    std::vector<std::string> r;
    for (auto& a : prog.appels()) {
      if (a.rfind(nom + "|", 0) == 0 || a == nom) r.push_back(a);
    }
    return r;
  }
  // The lines of our events, without other modules' lines.
  std::vector<std::string> lignes() { return journal.lignes(); }

  static std::string url(const std::string& chemin = "") { return fake_->url() + chemin; }
  // The fake on loopback all the same, but not a local address.
  static std::string url_distante() {
    return "http://[::ffff:127.0.0.1]:" + std::to_string(fake_->port());
  }

  // Calls the fake's programs would make in another thread: waits for a condition, 10 s at most.
  template <class P>
  static bool attendre_que(P p) {
    auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!p()) {
      if (std::chrono::steady_clock::now() > fin) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  EnvTemp env;
  CaptureJournal journal;
  Programmes prog;
  RythmeServeur rythme{std::chrono::milliseconds(50), 5, std::chrono::milliseconds(50), 10,
                       std::chrono::milliseconds(100)};
  std::unique_ptr<Banc> banc;
  std::shared_ptr<MenuServeur> menu;
  std::shared_ptr<FenetreFactice> main;
};

}  // namespace zolt::test
