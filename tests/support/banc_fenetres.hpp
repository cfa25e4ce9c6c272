#pragma once
// What the tests of the display modes share: a temporary settings folder, the
// log captured, the fake shell with a hidden `main`, the shared state, and a
// way to run a task to its end.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application_factice.hpp"
#include "capture_journal.hpp"
#include "env_temp.hpp"
#include "fenetres/fenetre_full.hpp"
#include "runtime.hpp"
#include "socle/etat.hpp"

namespace zolt::test {

class BancModes : public ::testing::Test {
 protected:
  explicit BancModes(std::string adresse = "http://192.168.1.20:8888",
                     std::shared_ptr<http::Client> client = nullptr) {
    app_ = std::make_shared<ApplicationFactice>(rt_.executor());
    etat_ = std::make_shared<AppState>(std::move(client), std::move(adresse));
    app_->gerer(etat_);
    main_ = ajouter_main(*app_);
  }

  // `main` as the shell makes it: hidden.
  static std::shared_ptr<FenetreFactice> ajouter_main(ApplicationFactice& app) {
    coquille::ConfigFenetre c;
    c.label = "main";
    c.page = "index.html";
    c.visible = false;
    return app.ajouter_fenetre(c);
  }

  template <class T>
  T executer(runtime::Task<T> tache) {
    auto futur = boost::asio::co_spawn(rt_.executor(), std::move(tache), boost::asio::use_future);
    if (futur.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "task did not end";
      std::abort();
    }
    return futur.get();
  }

  // Waits for what a task started elsewhere does; false after five seconds.
  template <class P>
  static bool attendre_que(P predicat) {
    auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!predicat()) {
      if (std::chrono::steady_clock::now() > fin) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void ecrire_reglages(const std::string& json) {
    std::filesystem::create_directories(env_.dossier());
    std::ofstream(env_.dossier() / "config.json") << json;
  }
  std::string reglages() {
    std::ifstream f(env_.dossier() / "config.json");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // A window `full` that exists already, visible, at a page of its own on the
  // server in use, as the modes made it.
  std::shared_ptr<FenetreFactice> full_existante(bool visible = true) {
    coquille::ConfigFenetre c;
    c.label = "full";
    c.page = "http://192.168.1.20:8888/album/7";
    c.externe = true;
    c.visible = visible;
    auto page = fenetre_full::page_full(*app_);
    page->serveur = **etat_->server_url.try_read();
    return app_->ajouter_fenetre(c);
  }

  std::vector<std::string> lignes() { return journal_.lignes(); }
  // Lines of the log that contain `morceau`.
  std::vector<std::string> lignes_avec(const std::string& morceau) {
    std::vector<std::string> r;
    for (auto& l : lignes()) {
      if (l.find(morceau) != std::string::npos) r.push_back(l);
    }
    return r;
  }

  EnvTemp env_;
  CaptureJournal journal_;
  std::shared_ptr<AppState> etat_;
  std::shared_ptr<ApplicationFactice> app_;
  std::shared_ptr<FenetreFactice> main_;
  runtime::Runtime rt_{2, 1};  // last: stops before the state its tasks use
};

inline coquille::Moniteur moniteur(std::uint32_t largeur, std::uint32_t hauteur, double echelle) {
  coquille::Moniteur m;
  m.largeur = m.zone_largeur = largeur;
  m.hauteur = m.zone_hauteur = hauteur;
  m.echelle = echelle;
  return m;
}

}  // namespace zolt::test
