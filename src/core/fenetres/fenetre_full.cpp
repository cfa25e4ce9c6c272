#include "fenetres/fenetre_full.hpp"

#include <string>

#include "fenetres/modes.hpp"
#include "fenetres/navigation.hpp"
#include "fenetres/vue_mini.hpp"
#include "socle/etat.hpp"
#include "socle/journal.hpp"
#include "url.hpp"

namespace zolt::fenetre_full {

namespace j = zolt::journal;
using coquille::Application;
using coquille::Fenetre;
using runtime::Task;

namespace {

constexpr std::string_view kCible = "zolt_widget";

// The shell does not hand every load it is asked for to the navigation handler
// (a javascript: address would run at once): what the policy would refuse is
// refused here, and logged.
bool refusee_par_la_politique(const std::string& serveur, const url::Url& page) {
  bool refusee = std::holds_alternative<vue_mini::decision::Refuser>(
      vue_mini::decider_navigation(serveur, page));
  if (refusee) j::warn(kCible, "navigation_refusee", {j::texte("url", page.href())});
  return refusee;
}

// Every path to the window's server changes it; one that did not tell `full`
// would leave it on the old server, whose own links the navigation policy then
// refuses while the page, the media keys and the menus act on the new one.
Task<void> suivre_le_serveur(std::shared_ptr<Application> app, std::shared_ptr<Fenetre> f,
                             std::string adresse) {
  auto page = page_full(*app);
  {
    std::lock_guard verrou(page->m);
    if (page->serveur == adresse) co_return;
  }
  auto parse = url::parse(adresse);
  if (!parse) {
    // Its page stays: there is no other to show.
    j::warn(kCible, "full_window_bad_server_url",
            {j::texte("url", adresse), j::texte("error", parse.erreur())});
    co_return;
  }
  if (refusee_par_la_politique(adresse, parse.valeur())) co_return;
  auto navigation = f->naviguer(parse.valeur().href());
  if (!co_await std::move(navigation)) co_return;
  std::lock_guard verrou(page->m);
  page->serveur = adresse;
}

}  // namespace

std::shared_ptr<PageFull> page_full(Application& app) {
  // A second registration is refused: the first one stays.
  app.gerer(std::make_shared<PageFull>());
  return app.etat<PageFull>();
}

Task<bool> open_full_window(std::shared_ptr<Application> app,
                            std::optional<url::Url> premiere_page) {
  auto etat = app->etat<AppState>();
  if (auto f = app->fenetre("full")) {
    if (!premiere_page && etat) {
      auto copie = copier_server_url(*etat);
      std::string adresse = co_await std::move(copie);
      auto suivi = suivre_le_serveur(app, f, std::move(adresse));
      co_await std::move(suivi);
    }
    f->afficher();
    f->restaurer();
    f->donner_focus();
    co_return false;
  }

  if (!etat) co_return false;
  auto copie = copier_server_url(*etat);
  std::string adresse = co_await std::move(copie);

  auto parse = url::parse(adresse);
  if (!parse) {
    j::warn(kCible, "full_window_bad_server_url",
            {j::texte("url", adresse), j::texte("error", parse.erreur())});
    co_return false;
  }
  const url::Url& page = premiere_page ? *premiere_page : parse.valeur();
  bool refusee = refusee_par_la_politique(adresse, page);

  auto requete = modes::active_work_area(app);
  auto zone = co_await std::move(requete);

  coquille::DemandeFenetre demande;
  auto& c = demande.config;
  c.label = "full";
  c.page = refusee ? "about:blank" : page.href();
  c.externe = true;
  c.titre = "Zolt Client";
  c.taille = modes::taille_mode_complet(zone);
  c.taille_min = coquille::Taille{900, 600};
  c.taille_max = std::nullopt;
  c.redimensionnable = true;
  c.decorations = true;
  c.zoom_clavier = true;
  auto gestionnaires = navigation::gestionnaires(app);
  demande.navigation = std::move(gestionnaires.navigation);
  demande.nouvelle_fenetre = std::move(gestionnaires.nouvelle_fenetre);

  auto creation = app->creer_fenetre(std::move(demande));
  auto r = co_await std::move(creation);
  if (!r) {
    j::error(kCible, "full_window_open_failed",
             {j::texte("url", adresse), j::texte("error", r.erreur())});
    co_return false;
  }
  {
    auto page = page_full(*app);
    std::lock_guard verrou(page->m);
    page->serveur = adresse;
    page->forme_mini = false;
  }
  auto f = r.valeur();
  if (f) {
    autoriser_plein_ecran(f, true);
    f->sur_evenement(cacher_a_la_fermeture(f));
  }
  j::info(kCible, "full_window_opened", {j::texte("url", adresse)});
  co_return true;
}

coquille::GestionnaireEvenementFenetre cacher_a_la_fermeture(std::weak_ptr<Fenetre> faible) {
  return [faible](coquille::EvenementFenetre& e) {
    if (e.type() != coquille::EvenementFenetre::Type::DemandeFermeture) return;
    e.empecher();
    if (auto f = faible.lock()) f->masquer();
  };
}

void autoriser_plein_ecran(const std::shared_ptr<Fenetre>& fenetre, bool allow) {
  if (fenetre) fenetre->autoriser_plein_ecran(allow);
}

}  // namespace zolt::fenetre_full
