/*
 * Carries out menu and shortcut actions. Playback actions first resolve the server address and the
 * target zone. They then either send a lecteur_systeme command or, for volume, read the zone list,
 * move the gain by five slider points and PUT it back. Back, forward and search run a script in
 * the active window's page; the mini switch goes through the window modes, and the chooser opens
 * on its own. Failures are logged under kCible instead of being returned.
 */
#include "programme/actions_menu.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "fenetres/modes.hpp"
#include "lecture/donnees_widget.hpp"
#include "lecture/lecteur_systeme.hpp"
#include "lecture/volume.hpp"
#include "lecture/zone_visee.hpp"
#include "serveur/choix_serveur.hpp"
#include "socle/etat.hpp"
#include "socle/journal.hpp"
#include "socle/reglages.hpp"

namespace zolt {

namespace j = journal;
using raccourcis::Action;
using runtime::Task;

namespace {

constexpr std::string_view kCible = "zolt_widget";
// One shortcut step moves five points on the 100-point slider, whatever the curve.
constexpr std::int32_t kPasVolume = 5;

// The zone list as JSON; nothing when the request fails or the body is not JSON.
Task<std::optional<nlohmann::json>> lire_zones(std::shared_ptr<http::Client> client,
                                               std::string base) {
  auto lecture = json_de_l_adresse(std::move(client), base + "/api/v1/zones");
  co_return co_await std::move(lecture);
}

Task<void> pas_de_volume(std::shared_ptr<http::Client> client, std::string base, std::int64_t zone,
                         std::int32_t pas) {
  auto lecture = lire_zones(client, base);
  auto zones = co_await std::move(lecture);
  std::optional<volume::VolumeDeZone> v;
  // A failed read and a zone missing from the list end in the same log entry, and no request is
  // sent.
  if (zones) v = volume::zone_dans(*zones, zone);
  if (!v) {
    j::info(kCible, "raccourci_volume_zone_inconnue", {j::entier("zone_id", zone)});
    co_return;
  }
  // apres_un_pas rounds the current gain down to points before stepping, so repeated steps land on
  // positions the page slider also uses.
  double gain = volume::apres_un_pas(v->db60, pas, v->gain);
  auto requete = http::Requete::put(base + "/api/v1/zones/" + std::to_string(zone) + "/volume");
  // The gain is sent as the raw double, not through corps_lineaire, which takes a percentage.
  requete.json(nlohmann::json{{"volume", gain}});
  // Whatever the server answers, the next step reads the zone list again.
  auto envoi = client->envoyer(std::move(requete));
  (void)co_await std::move(envoi);
}

Task<void> script_dans_la_page(std::shared_ptr<coquille::Application> app, Action action,
                               std::string script) {
  auto recherche = modes::fenetre_active(app);
  auto fenetre = co_await std::move(recherche);
  // With no active window the action is dropped without a log entry.
  if (!fenetre) co_return;
  auto execution = fenetre->executer_script(std::move(script));
  auto r = co_await std::move(execution);
  if (!r) {
    j::warn(kCible, "action_menu_echouee",
            {j::texte("action", raccourcis::debug(action)), j::texte("error", r.erreur())});
  }
}

// In the single-window layout `full` stays visible in mini mode too: the
// saved mode tells the two shapes apart.
Task<void> basculer_mini(std::shared_ptr<coquille::Application> app) {
  auto requete = modes::full_mode_active(app);
  // complet holds only when the full window is active and the saved mode is full; every other case
  // switches to full.
  bool complet = co_await std::move(requete) && reglages::saved_full_mode();
  auto mode = modes::set_full_mode(std::move(app), !complet);
  co_await std::move(mode);
}

}  // namespace

Task<void> executer_lecture(std::shared_ptr<coquille::Application> app, Action action) {
  auto etat = app->etat<AppState>();
  // Without AppState attached to the application, nothing is sent or logged.
  if (!etat) co_return;
  auto copie = copier_server_url(*etat);
  std::string base = co_await std::move(copie);
  // The zone is resolved once per action, which costs a widget data request when the page has
  // chosen none.
  auto visee = zone_visee(*etat);
  std::int64_t zone = co_await std::move(visee);
  auto client = etat->client;

  lecteur_systeme::Commande commande;
  switch (action) {
    case Action::LecturePause:
      commande = lecteur_systeme::LecturePause{};
      break;
    case Action::PistePrecedente:
      commande = lecteur_systeme::Precedente{};
      break;
    case Action::PisteSuivante:
      commande = lecteur_systeme::Suivante{};
      break;
    case Action::VolumePlus:
    case Action::VolumeMoins: {
      // Volume steps bypass lecteur_systeme and log their own failure, so they never reach the
      // warning below.
      auto pas = pas_de_volume(std::move(client), std::move(base), zone,
                               action == Action::VolumePlus ? kPasVolume : -kPasVolume);
      co_await std::move(pas);
      co_return;
    }
    // Other actions return here, after the address copy and zone lookup above have already run.
    default:
      co_return;
  }
  auto envoi = lecteur_systeme::envoyer(std::move(client), std::move(base), zone, commande);
  auto r = co_await std::move(envoi);
  if (!r) {
    j::warn(kCible, "action_lecture_echouee",
            {j::texte("action", raccourcis::debug(action)), j::entier("zone_id", zone),
             j::texte("error", r.erreur())});
  }
}

Task<void> executer_action_menu(std::shared_ptr<coquille::Application> app, Action action) {
  switch (action) {
    case Action::LecturePause:
    case Action::PistePrecedente:
    case Action::PisteSuivante:
    case Action::VolumePlus:
    case Action::VolumeMoins: {
      auto t = executer_lecture(std::move(app), action);
      co_await std::move(t);
      break;
    }
    case Action::Reculer:
    case Action::Avancer:
    case Action::Rechercher: {
      // The back and forward scripts are fixed strings; the search script is fetched from
      // script_rechercher each time.
      std::string script(action == Action::Reculer   ? kScriptReculer
                         : action == Action::Avancer ? kScriptAvancer
                                                     : script_rechercher());
      auto t = script_dans_la_page(std::move(app), action, std::move(script));
      co_await std::move(t);
      break;
    }
    case Action::BasculerMini: {
      auto t = basculer_mini(std::move(app));
      co_await std::move(t);
      break;
    }
    case Action::ChoisirServeur:
      // Opening the chooser is synchronous; nothing is awaited.
      ouvrir_choix_serveur(*app);
      break;
  }
}

}  // namespace zolt
