#pragma once
// In-memory fake of the menu service: the installed menu bar and icons are
// kept, predefined actions are recorded, and a test clicks items by id or
// sends icon events the way the user would.
//
//   test::ApplicationFactice app(ex);
//   auto menus = test::installer_menus_factices(app);
//   menus->gestionnaires_application.push_back(gestionnaire);  // the builder's `menus`
//   ... code under test builds its menus through service_menus(app) ...
//   menus->cliquer_id("quit");

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application_factice.hpp"
#include "menus.hpp"

namespace zolt::test {

class IconeFactice : public coquille::IconeEtat {
 public:
  IconeFactice(coquille::Application& app, coquille::ConfigIcone c)
      : app_(app), config(std::move(c)) {}
  const std::string& id() const override { return config.id; }
  coquille::Application& application() const override { return app_; }

 private:
  coquille::Application& app_;

 public:
  coquille::ConfigIcone config;
};

class MenusFactices : public coquille::ServiceMenus {
 public:
  explicit MenusFactices(coquille::Application& app) : ServiceMenus(app) {}

  Resultat<void> installer_barre_de_menus(std::shared_ptr<coquille::Menu> b,
                                          std::string fenetre) override {
    if (echec_barre) return Resultat<void>::erreur(*echec_barre);
    if (barre) return Resultat<void>::erreur("la barre de menus est déjà installée");
    barre = std::move(b);
    fenetre_barre = std::move(fenetre);
    return Resultat<void>::succes();
  }

  // An image is taken when it starts as a PNG does.
  Resultat<std::shared_ptr<coquille::IconeEtat>> creer_icone(coquille::ConfigIcone c) override {
    using R = Resultat<std::shared_ptr<coquille::IconeEtat>>;
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (c.png.size() < sizeof signature ||
        !std::equal(std::begin(signature), std::end(signature), c.png.begin())) {
      return R::erreur("image de l'icône illisible");
    }
    if (c.id.empty()) return R::erreur("une icône a besoin d'un identifiant");
    for (auto& i : icones) {
      if (i->id() == c.id) return R::erreur("une icône « " + c.id + " » existe déjà");
    }
    if (c.gestionnaire_menu) ajouter_gestionnaire(c.gestionnaire_menu);
    auto i = std::make_shared<IconeFactice>(app_, std::move(c));
    icones.push_back(i);
    return R::ok(i);
  }

  // A click on the item with this id, in the menu bar or an icon's menu;
  // false when no menu shows it.
  bool cliquer_id(std::string_view id, coquille::Fenetre* origine = nullptr) {
    auto e = chercher(id);
    if (!e) return false;
    cliquer(*e, origine);
    return true;
  }
  std::shared_ptr<coquille::ElementMenu> chercher(std::string_view id) const {
    if (barre) {
      if (auto e = barre->chercher(id)) return e;
    }
    for (auto& i : icones) {
      if (i->config.menu) {
        if (auto e = i->config.menu->chercher(id)) return e;
      }
    }
    return nullptr;
  }
  // An event of the first icon, to its handler.
  void evenement_icone(const coquille::EvenementIcone& e) {
    if (icones.empty() || !icones[0]->config.gestionnaire_icone) return;
    icones[0]->config.gestionnaire_icone(*icones[0], e);
  }

  std::shared_ptr<coquille::Menu> barre;
  std::string fenetre_barre;
  std::vector<std::shared_ptr<IconeFactice>> icones;
  std::optional<std::string> echec_barre;
  // The application's handlers (the builder's `menus`), called first.
  std::vector<coquille::GestionnaireMenu> gestionnaires_application;
  // Predefined actions carried out, with the label of the window the
  // accelerator was pressed in (empty for none).
  std::vector<std::pair<coquille::ActionPredefinie, std::string>> actions;

 protected:
  void action_predefinie(coquille::ActionPredefinie a, coquille::Fenetre* origine) override {
    actions.emplace_back(a, origine ? origine->label() : "");
  }
  void evenement_application(const std::string& id) override {
    for (auto& g : gestionnaires_application) g(app_, id);
  }
};

// Registers the fake as the application's menu service.
inline std::shared_ptr<MenusFactices> installer_menus_factices(coquille::Application& app) {
  auto m = std::make_shared<MenusFactices>(app);
  app.gerer<coquille::ServiceMenus>(m);
  return m;
}

}  // namespace zolt::test
