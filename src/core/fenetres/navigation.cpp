#include "fenetres/navigation.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <optional>

#include "fenetres/modes.hpp"
#include "socle/etat.hpp"
#include "socle/journal.hpp"
#include "socle/reglages.hpp"

namespace zolt::navigation {

namespace j = zolt::journal;
using coquille::Application;
using runtime::Task;
using vue_mini::DecisionNavigation;

namespace {

constexpr std::string_view kCible = "zolt_widget";

// The server address if its lock can be read at once; nothing while a writer
// holds it or waits for it.
std::optional<std::string> adresse_sans_attendre(Application& app) {
  auto etat = app.etat<AppState>();
  if (!etat) return std::nullopt;
  auto lecture = etat->server_url.try_read();
  if (!lecture) return std::nullopt;
  return **lecture;
}

void lancer(Application& app, vue_mini::ActionWidget action) {
  boost::asio::co_spawn(app.executeur(), executer_action(app.shared_from_this(), action),
                        boost::asio::detached);
}

// The text to log for a URL: its serialisation, or what the shell gave when
// it does not parse.
std::string texte_de(const url::ParseResult& u, std::string_view brut) {
  return u ? u.valeur().href() : std::string(brut);
}

// A navigation's address, parsed, and what the widget decides of it; nothing
// while the server address cannot be read at once.
struct Examen {
  url::ParseResult u;
  DecisionNavigation d;
};

std::optional<Examen> examiner(Application& app, const std::string& cible) {
  auto adresse = adresse_sans_attendre(app);
  if (!adresse) return std::nullopt;
  auto u = url::parse(cible);
  DecisionNavigation d =
      u ? vue_mini::decider_navigation(*adresse, u.valeur()) : vue_mini::decision::Refuser{};
  return Examen{std::move(u), std::move(d)};
}

}  // namespace

bool LimiteNavigateur::accepter() {
  auto maintenant = horloge_();
  if (derniere_ && maintenant - *derniere_ < std::chrono::seconds(1)) return false;
  derniere_ = maintenant;
  return true;
}

bool garder_navigation(Application& app, const coquille::Navigation& navigation,
                       LimiteNavigateur& limite) {
  const std::string& cible = navigation.url;
  auto examen = examiner(app, cible);
  if (!examen) return false;
  auto& [u, d] = *examen;
  if (std::holds_alternative<vue_mini::decision::Autoriser>(d)) return true;
  if (auto* a = std::get_if<vue_mini::decision::Action>(&d)) {
    lancer(app, a->action);
    return false;
  }
  // A page of the server must not drive the user's browser: neither its frames, nor its
  // scripts, nor a loop of redirects; only a click or a key of the user, once a second.
  bool au_navigateur = std::holds_alternative<vue_mini::decision::Externe>(d) &&
                       navigation.cadre_principal && navigation.geste_utilisateur &&
                       limite.accepter();
  if (au_navigateur) {
    ouvrir_dans_le_navigateur(app, u.valeur());
  } else {
    j::warn(kCible, "navigation_refusee", {j::texte("url", texte_de(u, cible))});
  }
  return false;
}

void garder_nouvelle_fenetre(Application& app, const coquille::Navigation& demande,
                             LimiteNavigateur& limite) {
  const std::string& cible = demande.url;
  auto examen = examiner(app, cible);
  if (!examen) return;
  auto& [u, d] = *examen;
  if (auto* a = std::get_if<vue_mini::decision::Action>(&d)) {
    lancer(app, a->action);
  } else if (!std::holds_alternative<vue_mini::decision::Refuser>(d) &&
             vue_mini::ouvrable_dans_le_navigateur(u.valeur()) && demande.geste_utilisateur &&
             limite.accepter()) {
    // As for navigations: one click, one tab, however many times its handler asks.
    ouvrir_dans_le_navigateur(app, u.valeur());
  } else {
    j::warn(kCible, "nouvelle_fenetre_refusee", {j::texte("url", texte_de(u, cible))});
  }
}

void ouvrir_dans_le_navigateur(Application& app, const url::Url& cible) {
  if (!vue_mini::ouvrable_dans_le_navigateur(cible)) {
    j::warn(kCible, "lien_externe_refuse", {j::texte("url", cible.href())});
    return;
  }
  auto r = app.ouvrir_url(cible.href());
  if (!r) {
    j::warn(kCible, "lien_externe_non_ouvert",
            {j::texte("url", cible.href()), j::texte("error", r.erreur())});
  }
}

Task<void> executer_action(std::shared_ptr<Application> app, vue_mini::ActionWidget action) {
  namespace a = vue_mini::action;
  if (auto* zone = std::get_if<a::Zone>(&action)) {
    auto etat = app->etat<AppState>();
    if (!etat) co_return;
    {
      auto ecriture = etat->zone.write();
      auto g = co_await std::move(ecriture);
      *g = zone->id;
    }
    j::info(kCible, "zone_visee_signalee", {j::entier("zone_id", zone->id)});
    co_return;
  }

  auto full = app->fenetre("full");
  if (!full) co_return;
  if (std::holds_alternative<a::Replier>(action) || std::holds_alternative<a::Deplier>(action)) {
    bool replie = std::holds_alternative<a::Replier>(action);
    full->regler_taille(coquille::Taille{360, replie ? 140.0 : 560.0});
    reglages::ecrire_cfg_bool("mini_replie", replie);
    j::info(kCible, "mini_replie", {j::booleen("replie", replie)});
  } else if (std::holds_alternative<a::Epingler>(action)) {
    bool epingle = !reglages::lire_cfg_bool("mini_epingle", true);
    full->regler_toujours_au_dessus(epingle);
    reglages::ecrire_cfg_bool("mini_epingle", epingle);
    j::info(kCible, "mini_epingle", {j::booleen("epingle", epingle)});
  } else if (std::holds_alternative<a::Complet>(action)) {
    auto mode = modes::set_full_mode(std::move(app), true);
    co_await std::move(mode);
  }
}

Gestionnaires gestionnaires(std::weak_ptr<Application> app, Horloge horloge) {
  auto limite = std::make_shared<LimiteNavigateur>(std::move(horloge));
  return {[app, limite](const coquille::Navigation& n) {
            auto a = app.lock();
            return a && garder_navigation(*a, n, *limite);
          },
          [app, limite](const coquille::Navigation& n) {
            if (auto a = app.lock()) garder_nouvelle_fenetre(*a, n, *limite);
          }};
}

}  // namespace zolt::navigation
