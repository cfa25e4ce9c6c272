// A server chosen in the page against the fake Zolt server and the fake shell:
// the widget comes back in the mode the user last had, on the new server.

#include <gtest/gtest.h>

#include <future>

#include "banc_fenetres.hpp"
#include "fake_serveur.hpp"
#include "programme/commandes.hpp"

namespace zolt {
namespace {

using nlohmann::json;
using Lignes = std::vector<std::string>;

std::shared_ptr<http::Client> client() {
  auto c = http::Client::creer();
  if (!c) throw std::runtime_error(c.erreur());
  return c.valeur();
}

class ChoixServeur : public test::BancModes {
 protected:
  static void SetUpTestSuite() { fake_ = new test::FakeServeur(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  // The widget was on another server; the chooser hid `full` and shows `main`.
  ChoixServeur() : BancModes("http://192.168.1.20:8888", client()) { fake_->reset(); }

  json choisir(const std::string& url) {
    auto promesse = std::make_shared<std::promise<json>>();
    auto futur = promesse->get_future();
    coquille::Appel appel;
    appel.nom = "choisir_serveur";
    appel.arguments = {{"url", url}};
    appel.fenetre = appel.vue = "main";
    appel.origine = coquille::Origine::Embarquee;
    appel.reponse = coquille::Reponse(appel.nom, [promesse](bool ok, json v) {
      promesse->set_value(ok ? v : json{{"erreur", v}});
    });
    commandes::distribuer(*app_, std::move(appel));
    if (futur.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      std::abort();
    }
    return futur.get();
  }

  static Lignes navigations(const test::FenetreFactice& f) {
    Lignes r;
    for (auto& q : f.requetes()) {
      if (q.rfind("naviguer ", 0) == 0) r.push_back(q);
    }
    return r;
  }

  static test::FakeServeur* fake_;
};

test::FakeServeur* ChoixServeur::fake_ = nullptr;

TEST_F(ChoixServeur, TheWidgetComesBackInTheSavedModeOnTheNewServer) {
  const std::string u = fake_->url();
  struct Cas {
    bool complet;   // the saved mode
    bool vue_mini;  // the new server has a mini view of its own
    bool full_visible, main_visible;
    std::string page_full;  // where `full` shows afterwards
    Lignes navigations;
  };
  const Cas cas[] = {
      {false, false, false, true, "http://192.168.1.20:8888/album/7", {}},
      // `full` comes back on the new server, not on the old one's page.
      {true, false, true, false, u + "/", {"naviguer " + u + "/"}},
      {false,
       true,
       true,
       false,
       u + "/?vue=mini&hote=widget",
       {"naviguer " + u + "/?vue=mini&hote=widget"}},
      {true, true, true, false, u + "/?hote=widget", {"naviguer " + u + "/?hote=widget"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string("saved full ") + (c.complet ? "true" : "false") +
                 (c.vue_mini ? ", mini view" : ", no mini view"));
    test::EnvTemp env;
    app_ = std::make_shared<test::ApplicationFactice>(rt_.executor());
    app_->gerer(etat_);
    **etat_->server_url.try_write() = "http://192.168.1.20:8888";
    main_ = ajouter_main(*app_);
    main_->visible = main_->focus = true;
    auto full = full_existante(false);
    fake_->set_state({{"vueMini", c.vue_mini ? json{{"vue_mini", 1}} : json(nullptr)}});
    std::filesystem::create_directories(env.dossier());
    std::ofstream(env.dossier() / "config.json")
        << (c.complet ? R"({"full_mode":true})" : R"({"full_mode":false})");

    EXPECT_EQ(choisir(u), u);

    EXPECT_EQ(full->lire(full->visible), c.full_visible);
    EXPECT_EQ(main_->lire(main_->visible), c.main_visible);
    if (c.main_visible) {
      EXPECT_TRUE(main_->lire(main_->focus));
    }
    EXPECT_EQ(full->url, c.page_full);
    EXPECT_EQ(navigations(*full), c.navigations);
    EXPECT_EQ(test::lire_fichier(env.dossier() / "config.json"),
              std::string(R"({"full_mode":)") + (c.complet ? "true" : "false") +
                  R"(,"server_url":")" + u + R"("})");
  }
}

}  // namespace
}  // namespace zolt
