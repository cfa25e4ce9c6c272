#pragma once
// In-memory fake of the shell for unit and integration tests: windows are
// records, requests change them and are logged in order, events, opened URLs
// and exit codes are recorded. No display needed.
//
// By default the "main thread" is whichever thread calls: work runs at once.
// Give a `boost::asio::io_context` as main thread to test code that posts to it
// and awaits its answers.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "application.hpp"

namespace zolt::test {

using coquille::Tache;

class FenetreFactice : public coquille::Fenetre {
 public:
  explicit FenetreFactice(coquille::DemandeFenetre d)
      : config(d.config),
        navigation(std::move(d.navigation)),
        nouvelle_fenetre(std::move(d.nouvelle_fenetre)) {
    visible = config.visible;
    focus = config.visible && config.focus;
    taille = config.taille;
    taille_min = config.taille_min;
    taille_max = config.taille_max;
    au_dessus = config.toujours_au_dessus;
    redimensionnable = config.redimensionnable;
    hors_barre = config.hors_barre_des_taches;
    decorations = config.decorations;
    url = config.page;
  }

  const std::string& label() const override { return config.label; }

  void afficher() override {
    noter("afficher", [&] { visible = true; });
  }
  void masquer() override {
    noter("masquer", [&] {
      visible = false;
      focus = false;
    });
  }
  void restaurer() override {
    noter("restaurer", [&] { minimisee = false; });
  }
  void donner_focus() override {
    noter("donner_focus", [&] { focus = true; });
  }
  void regler_taille(coquille::Taille t) override {
    noter("regler_taille", [&] { taille = t; });
  }
  void regler_taille_min(std::optional<coquille::Taille> t) override {
    noter("regler_taille_min", [&] { taille_min = t; });
  }
  void regler_taille_max(std::optional<coquille::Taille> t) override {
    noter("regler_taille_max", [&] { taille_max = t; });
  }
  void regler_position(double x, double y) override {
    noter("regler_position", [&] { position = {x, y}; });
  }
  void centrer() override {
    noter("centrer", [] {});
  }
  void regler_toujours_au_dessus(bool oui) override {
    noter("regler_toujours_au_dessus", [&] { au_dessus = oui; });
  }
  void regler_redimensionnable(bool oui) override {
    noter("regler_redimensionnable", [&] { redimensionnable = oui; });
  }
  void regler_hors_barre_des_taches(bool oui) override {
    noter("regler_hors_barre_des_taches", [&] { hors_barre = oui; });
  }
  void regler_decorations(bool oui) override {
    noter("regler_decorations", [&] { decorations = oui; });
  }
  void quitter_plein_ecran() override {
    noter("quitter_plein_ecran", [&] { plein_ecran = false; });
  }
  void autoriser_plein_ecran(bool oui) override {
    noter("autoriser_plein_ecran", [&] { plein_ecran_autorise = oui; });
  }

  // A query whose `requetes_en_echec` is set answers no, as a failed one does.
  Tache<bool> est_visible() override { co_return !echec_requetes && lire(visible); }
  Tache<bool> a_le_focus() override { co_return !echec_requetes && lire(focus); }
  Tache<bool> est_plein_ecran() override { co_return !echec_requetes && lire(plein_ecran); }
  Tache<std::optional<coquille::Moniteur>> moniteur_courant() override {
    std::lock_guard l(m);
    co_return echec_requetes ? std::nullopt : moniteur;
  }
  Tache<std::optional<coquille::Moniteur>> moniteur_principal() override {
    std::lock_guard l(m);
    co_return echec_requetes ? std::nullopt : principal;
  }

  Tache<Resultat<void>> naviguer(std::string u) override {
    std::lock_guard l(m);
    journal.push_back("naviguer " + u);
    if (echec_navigation) co_return Resultat<void>::erreur(*echec_navigation);
    url = u;
    co_return Resultat<void>::succes();
  }
  Tache<Resultat<void>> executer_script(std::string s) override {
    std::lock_guard l(m);
    scripts.push_back(s);
    if (echec_script) co_return Resultat<void>::erreur(*echec_script);
    co_return Resultat<void>::succes();
  }

  void sur_evenement(coquille::GestionnaireEvenementFenetre g) override {
    std::lock_guard l(m);
    gestionnaire = std::move(g);
  }

  // What the window system would do: a close request, which the handler may
  // prevent (true: prevented; otherwise the window would be gone).
  bool demander_fermeture() {
    coquille::EvenementFenetre e(coquille::EvenementFenetre::Type::DemandeFermeture);
    coquille::GestionnaireEvenementFenetre g;
    {
      std::lock_guard l(m);
      g = gestionnaire;
    }
    if (g) g(e);
    return e.empeche();
  }
  // A navigation of the page (by default one the user started in the page itself): the
  // handler's answer (true when none is set).
  bool naviguer_page(const std::string& u, bool cadre_principal = true, bool geste = true) {
    return navigation ? navigation({u, cadre_principal, geste}) : true;
  }
  // A request of the page for a new window, by default one the user started.
  void demander_fenetre(const std::string& u, bool cadre_principal = true, bool geste = true) {
    if (nouvelle_fenetre) nouvelle_fenetre({u, cadre_principal, geste});
  }

  std::vector<std::string> requetes() const {
    std::lock_guard l(m);
    return journal;
  }

  mutable std::mutex m;
  coquille::ConfigFenetre config;
  coquille::GestionnaireNavigation navigation;
  coquille::GestionnaireNouvelleFenetre nouvelle_fenetre;
  coquille::GestionnaireEvenementFenetre gestionnaire;
  bool visible = false, focus = false, minimisee = false, plein_ecran = false;
  bool plein_ecran_autorise = true;
  coquille::Taille taille;
  std::optional<coquille::Taille> taille_min, taille_max;
  std::pair<double, double> position{0, 0};
  bool au_dessus = false, redimensionnable = true, hors_barre = false, decorations = true;
  std::string url;
  std::optional<coquille::Moniteur> moniteur, principal;
  bool echec_requetes = false;
  std::optional<std::string> echec_navigation, echec_script;
  std::vector<std::string> journal;  // requests, in the order received
  std::vector<std::string> scripts;

 private:
  template <class F>
  void noter(const char* quoi, F f) {
    std::lock_guard l(m);
    journal.push_back(quoi);
    f();
  }

 public:
  // A field read under the lock, for tests that poll what a task changes.
  bool lire(const bool& b) const {
    std::lock_guard l(m);
    return b;
  }

 private:
};

class ApplicationFactice : public coquille::Application {
 public:
  explicit ApplicationFactice(boost::asio::any_io_executor ex,
                              boost::asio::io_context* principal = nullptr)
      : ex_(std::move(ex)), principal_(principal) {}

  void sur_fil_principal(std::function<void()> f) override {
    if (!principal_ || est_fil_principal()) {
      f();
    } else {
      boost::asio::post(*principal_, std::move(f));
    }
  }
  bool est_fil_principal() const override {
    return !principal_ || principal_->get_executor().running_in_this_thread();
  }

  std::shared_ptr<coquille::Fenetre> fenetre(std::string_view label) const override {
    return fenetre_factice(label);
  }
  std::shared_ptr<FenetreFactice> fenetre_factice(std::string_view label) const {
    std::lock_guard l(m_);
    auto it = fenetres_.find(std::string(label));
    return it == fenetres_.end() ? nullptr : it->second;
  }

  Tache<Resultat<std::shared_ptr<coquille::Fenetre>>> creer_fenetre(
      coquille::DemandeFenetre d) override {
    using R = Resultat<std::shared_ptr<coquille::Fenetre>>;
    std::lock_guard l(m_);
    if (echec_creation) co_return R::erreur(*echec_creation);
    auto label = d.config.label;
    if (fenetres_.count(label)) {
      co_return R::erreur("une fenêtre nommée « " + label + " » existe déjà");
    }
    auto f = std::make_shared<FenetreFactice>(std::move(d));
    fenetres_[label] = f;
    co_return R::ok(f);
  }
  // A window that exists from the start, as `main` does.
  std::shared_ptr<FenetreFactice> ajouter_fenetre(coquille::ConfigFenetre c) {
    auto f = std::make_shared<FenetreFactice>(coquille::DemandeFenetre{std::move(c), {}, {}});
    std::lock_guard l(m_);
    fenetres_[f->label()] = f;
    return f;
  }

  void emettre(const std::string& nom, const nlohmann::json& charge) override {
    std::lock_guard l(m_);
    evenements.emplace_back(nom, charge);
  }
  // For tests that poll what a task emits.
  std::size_t nombre_evenements() const {
    std::lock_guard l(m_);
    return evenements.size();
  }
  Resultat<void> ouvrir_url(const std::string& url) override {
    std::lock_guard l(m_);
    urls_ouvertes.push_back(url);
    if (echec_ouverture) return Resultat<void>::erreur(*echec_ouverture);
    return Resultat<void>::succes();
  }
  void quitter(int code) override {
    std::lock_guard l(m_);
    codes_de_sortie.push_back(code);
  }
  const coquille::Contexte& contexte() const override { return contexte_; }
  boost::asio::any_io_executor executeur() const override { return ex_; }

  coquille::Contexte contexte_;
  std::optional<std::string> echec_creation, echec_ouverture;
  std::vector<std::pair<std::string, nlohmann::json>> evenements;
  std::vector<std::string> urls_ouvertes;
  std::vector<int> codes_de_sortie;

 private:
  boost::asio::any_io_executor ex_;
  boost::asio::io_context* principal_;
  mutable std::mutex m_;
  std::map<std::string, std::shared_ptr<FenetreFactice>> fenetres_;
};

}  // namespace zolt::test
