/*
 * Keeps the server items of the status-bar menu current and carries out their click. Each refresh
 * takes a snapshot, turns it into a label and an action, and writes them only when they differ
 * from the last triple written. The atomic flag MenuServeur.occupe admits one click at a time and
 * keeps refreshes from overwriting the busy texts that a click shows. A stop tries the HTTP route,
 * falls back to SIGTERM on the blocking pool, then polls until the server is gone. A start
 * launches the application on the pool, then polls the address.
 */
#include "serveur/ligne_serveur.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "serveur/serveur_local.hpp"
#include "socle/etat.hpp"
#include "socle/journal.hpp"
#include "socle/reglages.hpp"
#include "url.hpp"

namespace zolt {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using etat_serveur::Instantane;

namespace {

constexpr std::string_view kCible = "zolt_widget";

// Runs f on the blocking pool of the registered run time; in place when there is none.
template <class F, class R = std::invoke_result_t<F&>>
runtime::Task<Resultat<R>> au_pool(coquille::Application& app, F f) {
  // A pool job reports its own failure as the Resultat's error. Run in place, any exception,
  // including one not derived from std::exception, takes the same error shape.
  if (auto rt = app.etat<runtime::Runtime>()) {
    auto job = rt->blocking(std::move(f));
    co_return co_await std::move(job);
  }
  try {
    co_return Resultat<R>::ok(f());
  } catch (const std::exception& e) {
    co_return Resultat<R>::erreur(e.what());
  } catch (...) {
    co_return Resultat<R>::erreur("exception inconnue");
  }
}

serveur_local::Plateforme plateforme_de(const coquille::Application& app) {
  auto p = app.etat<serveur_local::Plateforme>();
  // A copy is returned, so callers can capture it by value in pool lambdas that outlive nothing of
  // theirs.
  return p ? *p : serveur_local::plateforme_linux();
}

RythmeServeur rythme_de(const coquille::Application& app) {
  auto r = app.etat<RythmeServeur>();
  // A default RythmeServeur holds the program's waits, e.g. 60 tries × 500 ms for a start.
  return r ? *r : RythmeServeur{};
}

runtime::Task<bool> repond(std::shared_ptr<http::Client> client, std::string adresse) {
  // A missing client counts as silence. A stop check then sees the server as quiet, and a start
  // wait keeps polling until its tries run out.
  if (!client) co_return false;
  auto question = etat_serveur::server_reachable(std::move(client), std::move(adresse));
  co_return co_await std::move(question);
}

std::string partie_hote(std::string_view adresse) {
  auto texte = serveur_local::sans_blancs(adresse);
  auto lu = url::parse(texte);
  // For a parsed URL with a non-empty host name, the label keeps only host[:port]. Any other text
  // is shown trimmed, as it was typed.
  if (lu && lu.valeur().parsed_host() && !lu.valeur().hostname().empty()) {
    return lu.valeur().host();
  }
  return std::string(texte);
}

bool a_repondu(const Instantane& i) {
  // Any answer counts, even one whose inner version level is empty.
  return i.version.has_value();
}

// The HTTP stop: the outcome text on a 2xx, else the status (None without a response).
runtime::Task<std::pair<bool, std::optional<std::int64_t>>> demande_d_arret(
    std::shared_ptr<http::Client> client, std::string adresse) {
  if (!client) co_return std::pair{false, std::optional<std::int64_t>{}};
  while (!adresse.empty() && adresse.back() == '/') adresse.pop_back();
  auto envoi = client->envoyer(http::Requete::post(adresse + "/api/v1/system/stop").avec_delai(3s));
  auto reponse = co_await std::move(envoi);
  // No response at all leaves the status empty, which the caller logs as such.
  if (!reponse) co_return std::pair{false, std::optional<std::int64_t>{}};
  auto statut = reponse.valeur().statut();
  // succes() alone decides the first member. The status is kept even on success.
  co_return std::pair{reponse.valeur().succes(), std::optional<std::int64_t>(statut)};
}

// Checks that the server no longer answers and the application is gone, pass after pass.
runtime::Task<Resultat<std::string>> verifier_l_arret(std::shared_ptr<coquille::Application> app,
                                                      std::shared_ptr<http::Client> client,
                                                      std::string adresse,
                                                      serveur_local::Plateforme plateforme,
                                                      RythmeServeur rythme, std::string issue) {
  using R = Resultat<std::string>;
  // A pass succeeds only when there is no HTTP answer and no application process for the user. A
  // failed pool job counts as absent. The check comes before the pause, so the first pass runs at
  // once; with the default rhythm there are up to 30 passes, 500 ms apart.
  for (int passe = 0; passe < rythme.passes_arret; ++passe) {
    auto question = repond(client, adresse);
    const bool repond_encore = co_await std::move(question);
    // The table is captured by copy because the lambda runs on a pool thread.
    auto presence = [plateforme] { return etat_serveur::applet_presente(plateforme); };
    auto job = au_pool(*app, std::move(presence));
    const auto present = co_await std::move(job);
    const bool encore_la = present && present.valeur();
    if (!repond_encore && !encore_la) co_return R::ok(std::move(issue));
    auto attente = runtime::sleep(rythme.pause_arret);
    co_await std::move(attente);
  }
  co_return R::erreur(issue + ", mais le serveur répond encore après 15 s");
}

}  // namespace

namespace etat_serveur {

std::string libelle_etat(const Instantane& i) {
  // For example, a local server answering with version "1.2" gives "Serveur local : en marche
  // (1.2)". A silent remote one gives "Serveur <host> : injoignable".
  std::string ligne = i.local ? "Serveur local" : "Serveur " + partie_hote(i.url);
  if (!i.version) {
    ligne += i.local ? " : arrêté" : " : injoignable";
  } else if (!*i.version) {
    ligne += " : en marche";
  } else {
    ligne += " : en marche (" + **i.version + ")";
  }
  return ligne;
}

}  // namespace etat_serveur

ActionServeur action_pour(const Instantane& i) {
  // A remote server gets a disabled stop item. A silent local one gets an enabled start item. A
  // local one that answers can be stopped only when a pid of the widget's user was found.
  if (!i.local) return {std::string(kArreterLeServeur), false};
  if (!a_repondu(i)) return {std::string(kDemarrerLeServeur), true};
  return {std::string(kArreterLeServeur), i.pid.has_value()};
}

runtime::Task<void> surveiller_serveur(std::shared_ptr<coquille::Application> app) {
  // The pause is read once, so a RythmeServeur registered later does not change the interval. The
  // loop never ends on its own.
  const auto pause = rythme_de(*app).pause_surveillance;
  for (;;) {
    auto rafraichir = rafraichir_menu_serveur(app);
    co_await std::move(rafraichir);
    auto attente = runtime::sleep(pause);
    co_await std::move(attente);
  }
}

runtime::Task<void> rafraichir_menu_serveur(std::shared_ptr<coquille::Application> app) {
  auto menu = app->etat<MenuServeur>();
  // Skipped when no menu is registered or while a click holds occupe.
  if (!menu || menu->occupe.load()) co_return;
  auto prise = etat_serveur::instantane_serveur(*app, plateforme_de(*app));
  auto instantane = co_await std::move(prise);
  // A click began meanwhile: its busy texts must stay.
  if (menu->occupe.load()) co_return;
  auto action = action_pour(instantane);
  auto affichage = afficher_menu_serveur(menu, etat_serveur::libelle_etat(instantane),
                                         std::move(action.texte), action.actif);
  co_await std::move(affichage);
}

runtime::Task<void> afficher_menu_serveur(std::shared_ptr<MenuServeur> menu, std::string statut,
                                          std::string action, bool actif) {
  // The lock on dernier is held across all three item writes, so two writers cannot interleave
  // them.
  auto verrou = menu->dernier.lock();
  auto dernier = co_await std::move(verrou);
  auto triple = std::make_tuple(statut, action, actif);
  // An identical triple means no call reaches the items at all.
  if (*dernier == triple) co_return;
  if (menu->etat) {
    auto a = menu->etat->regler_texte(std::move(statut), asio::use_awaitable);
    co_await std::move(a);
  }
  if (menu->action) {
    auto a = menu->action->regler_texte(std::move(action), asio::use_awaitable);
    co_await std::move(a);
    auto b = menu->action->regler_actif(actif, asio::use_awaitable);
    co_await std::move(b);
  }
  *dernier = std::move(triple);
}

runtime::Task<void> executer_action_serveur(std::shared_ptr<coquille::Application> app) {
  auto menu = app->etat<MenuServeur>();
  if (!menu) co_return;
  // exchange sets the flag and returns its old value. A second click during a start or stop
  // returns here and leaves the flag to the first click.
  if (menu->occupe.exchange(true)) co_return;

  auto prise = etat_serveur::instantane_serveur(*app, plateforme_de(*app));
  auto s = co_await std::move(prise);
  auto libelle = etat_serveur::libelle_etat(s);

  // The state is read again at the click, so the action follows the current state rather than the
  // label that was clicked. A remote server, or a local one without a pid, leads to no action,
  // only the refresh below.
  if (s.local && !a_repondu(s)) {
    auto busy = afficher_menu_serveur(menu, libelle, std::string(kDemarrageEnCours), false);
    co_await std::move(busy);
    auto etat = app->etat<AppState>();
    auto client = etat ? etat->client : nullptr;
    auto lancement = lancer_le_serveur_local(app, std::move(client), s.url, false);
    bool pret = co_await std::move(lancement);
    journal::info(kCible, "serveur_demarre_depuis_le_menu", {journal::booleen("pret", pret)});
  } else if (s.local && s.pid) {
    auto busy = afficher_menu_serveur(menu, libelle, std::string(kArretEnCours), false);
    co_await std::move(busy);
    auto arret = arreter_serveur_local(app);
    auto r = co_await std::move(arret);
    if (r) {
      journal::info(kCible, "serveur_arrete_depuis_le_menu", {journal::texte("fait", r.valeur())});
    } else {
      journal::warn(kCible, "serveur_non_arrete", {journal::texte("error", r.erreur())});
    }
  }

  // The flag must be cleared before the refresh; otherwise rafraichir_menu_serveur returns at once
  // and the busy text stays.
  menu->occupe.store(false);
  auto rafraichir = rafraichir_menu_serveur(app);
  co_await std::move(rafraichir);
}

// g++ 12 sees the coroutine frame of this function freed by a delete that does not match its
// allocation; both are Asio's own frame operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
runtime::Task<Resultat<std::string>> arreter_serveur_local(
    std::shared_ptr<coquille::Application> app) {
  using R = Resultat<std::string>;
  const auto plateforme = plateforme_de(*app);
  const auto rythme = rythme_de(*app);
  auto prise = etat_serveur::instantane_serveur(*app, plateforme);
  auto s2 = co_await std::move(prise);
  // Stopping needs a local server that answers and a pid of the widget's user. Otherwise the error
  // names the current state.
  if (!s2.local || !a_repondu(s2) || !s2.pid) {
    co_return R::erreur("rien à arrêter ici (" + etat_serveur::libelle_etat(s2) + ")");
  }
  const std::uint32_t pid = *s2.pid;
  auto etat = app->etat<AppState>();
  auto client = etat ? etat->client : nullptr;

  std::string issue;
  auto demande = demande_d_arret(client, s2.url);
  const auto reponse = co_await std::move(demande);
  const auto statut = reponse.second;
  // A 2xx ends with the HTTP stop alone. A refused route or no response falls back to SIGTERM for
  // the snapshot's pid, which arreter_le_pid checks again against the address.
  if (reponse.first) {
    issue = "arrêté par POST /system/stop";
  } else {
    journal::info(kCible, "arret_serveur_route_refusee_repli_processus",
                  {journal::texte("statut", journal::debug(statut)),
                   journal::entier("pid", static_cast<std::int64_t>(pid))});
    auto signal = [plateforme, adresse = s2.url, pid] {
      return etat_serveur::arreter_le_pid(adresse, pid, plateforme);
    };
    auto job = au_pool(*app, std::move(signal));
    auto r = co_await std::move(job);
    // The outer error means the pool job failed, the inner one that the signal could not be sent.
    if (!r) co_return R::erreur("tâche interrompue : " + r.erreur());
    if (!r.valeur()) co_return R::erreur(r.valeur().erreur());
    issue = r.valeur().valeur();
  }

  // Both paths are verified in the same way, and the issue names the method that was used.
  auto verification = verifier_l_arret(app, client, s2.url, plateforme, rythme, issue);
  co_return co_await std::move(verification);
}
#pragma GCC diagnostic pop

runtime::Task<bool> lancer_le_serveur_local(std::shared_ptr<coquille::Application> app,
                                            std::shared_ptr<http::Client> client,
                                            std::string adresse, bool montrer_main) {
  const auto plateforme = plateforme_de(*app);
  const auto rythme = rythme_de(*app);
  auto lancement = [plateforme] { return serveur_local::lancer(plateforme); };
  auto job = au_pool(*app, std::move(lancement));
  auto r = co_await std::move(job);
  std::string erreur;
  if (!r) {
    erreur = "tâche de lancement interrompue : " + r.erreur();
  } else if (!r.valeur()) {
    erreur = r.valeur().erreur();
  }
  if (!erreur.empty()) {
    journal::warn(kCible, "serveur_local_non_lance", {journal::texte("error", erreur)});
    co_return false;
  }
  journal::info(kCible, "serveur_local_lance", {journal::texte("programme", r.valeur().valeur())});

  // The main window is shown only after a successful launch.
  if (montrer_main) {
    if (auto main = app->fenetre("main")) main->afficher();
  }

  // Each try waits first and then asks, so the first question comes one pause after the launch.
  for (int essai = 0; essai < rythme.essais_lancement; ++essai) {
    auto attente = runtime::sleep(rythme.pause_lancement);
    co_await std::move(attente);
    auto question = repond(client, adresse);
    if (co_await std::move(question)) {
      journal::info(kCible, "serveur_local_pret");
      co_return true;
    }
  }
  journal::warn(kCible, "serveur_local_delai_depasse");
  co_return true;
}

runtime::Task<void> demarrer_serveur_si_absent(std::shared_ptr<coquille::Application> app,
                                               bool montrer_main) {
  // The option counts as off when it is unset.
  if (!reglages::lire_cfg_bool("demarrer_serveur_local", false)) co_return;
  auto etat = app->etat<AppState>();
  if (!etat) co_return;
  auto copie = copier_server_url(*etat);
  std::string adresse = co_await std::move(copie);
  // A remote address is logged and left alone, since nothing can be launched for it on this
  // machine.
  if (!serveur_local::adresse_locale(adresse)) {
    journal::info(kCible, "serveur_distant_rien_a_lancer", {journal::texte("server_url", adresse)});
    co_return;
  }
  auto question = repond(etat->client, adresse);
  // A local server that answers is kept. A missing client counts as silence and leads to a launch.
  if (co_await std::move(question)) co_return;
  auto lancement = lancer_le_serveur_local(app, etat->client, adresse, montrer_main);
  co_await std::move(lancement);
}

}  // namespace zolt
