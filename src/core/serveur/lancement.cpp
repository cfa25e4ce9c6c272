/*
 * Runs the launch sequence. It first starts the local server if the option asks for it, then keeps
 * the stored address when it answers. Otherwise it browses the network for 3 s and either adopts a
 * recognised server or opens the chooser. The saved display mode is applied only after a server
 * was kept or adopted. The browse runs on the blocking pool through parcourir, and an adopted
 * server is written into AppState and also remembered in the settings.
 */
#include "serveur/lancement.hpp"

#include <exception>
#include <utility>

#include "fenetres/modes.hpp"
#include "serveur/choix_serveur.hpp"
#include "serveur/etat_serveur.hpp"
#include "serveur/ligne_serveur.hpp"
#include "socle/etat.hpp"
#include "socle/journal.hpp"
#include "socle/reglages.hpp"

namespace zolt {

using namespace std::chrono_literals;
using decouverte::ServeurTrouve;

namespace {

constexpr std::string_view kCible = "zolt_widget";
using Liste = std::vector<ServeurTrouve>;

// The browse on the blocking pool of the registered run time; in place when there is none.
runtime::Task<Resultat<Resultat<Liste>>> parcourir(coquille::Application& app,
                                                   Decouvreur decouvrir) {
  // Browse for 3 s over the whole network, not only loopback. The lambda owns the Decouvreur so
  // that it can leave this frame for the pool.
  auto travail = [decouvrir = std::move(decouvrir)] { return decouvrir(3s, false); };
  // The pool's job yields two levels: the outer one fails when the job itself failed, the inner
  // one when the browse did.
  if (auto rt = app.etat<runtime::Runtime>()) {
    auto job = rt->blocking(std::move(travail));
    co_return co_await std::move(job);
  }
  // With no registered runtime, the browse blocks the current worker. A thrown exception becomes
  // the outer error, so the caller handles both paths in one way.
  try {
    co_return Resultat<Resultat<Liste>>::ok(travail());
  } catch (const std::exception& e) {
    co_return Resultat<Resultat<Liste>>::erreur(e.what());
  }
}

}  // namespace

Decouvreur decouvreur_du_systeme() {
  return [](std::chrono::steady_clock::duration duree, bool local_seul) {
    return decouverte::decouvrir(duree, local_seul);
  };
}

std::optional<ServeurTrouve> serveur_a_adopter(const Liste& trouves,
                                               const std::optional<std::string>& cle,
                                               bool adresse_stockee) {
  // A stored key wins however many servers were found, and the first match in list order is taken.
  // For example, key "b" with [a, b] gives b whatever adresse_stockee is.
  if (cle) {
    for (const auto& s : trouves) {
      if (s.cle == *cle) return s;
    }
  }
  // When no key matches, a lone server is adopted only when no address was ever saved. Two servers
  // found, or a saved address, leave the choice to the user.
  if (!adresse_stockee && trouves.size() == 1) return trouves.front();
  return std::nullopt;
}

runtime::Task<bool> assurer_un_serveur(std::shared_ptr<coquille::Application> app,
                                       Decouvreur decouvrir) {
  auto etat = app->etat<AppState>();
  // Without AppState nothing can be kept or replaced, and the chooser is not opened either.
  if (!etat) co_return false;
  auto copie = copier_server_url(*etat);
  std::string ancienne = co_await std::move(copie);
  auto client = etat->client;

  // Without an HTTP client the check is skipped and the code goes straight to the browse.
  if (client) {
    auto question = etat_serveur::server_reachable(client, ancienne);
    if (co_await std::move(question)) co_return true;
  }

  if (auto main = app->fenetre("main")) main->afficher();

  Liste trouves;
  auto parcours = parcourir(*app, std::move(decouvrir));
  auto r = co_await std::move(parcours);
  std::optional<std::string> erreur;
  // A failure at either level ends as one logged warning and an empty list. An empty list always
  // leads to the chooser below.
  if (!r) {
    erreur = r.erreur();
  } else if (!r.valeur()) {
    erreur = r.valeur().erreur();
  } else {
    trouves = std::move(r.valeur().valeur());
  }
  if (erreur) journal::warn(kCible, "decouverte_impossible", {journal::texte("error", *erreur)});

  // Read after the browse: a choice made meanwhile in the page is the one looked for.
  auto cle = reglages::lire_cfg_texte("server_cle");
  bool adresse_stockee = reglages::lire_cfg_texte("server_url").has_value();

  if (auto choisi = serveur_a_adopter(trouves, cle, adresse_stockee)) {
    journal::info(kCible, "serveur_adopte_au_lancement",
                  {journal::texte("nom", choisi->nom), journal::texte("url", choisi->url)});
    // The adopted URL replaces AppState's address and is announced to the pages before it is
    // saved.
    auto remplacement = remplacer_server_url(*app, choisi->url, Annonce::AuxPages);
    co_await std::move(remplacement);
    retenir_serveur(choisi->url, choisi->cle);
    co_return true;
  }

  journal::info(kCible, "liste_des_serveurs_proposee",
                {journal::entier("trouves", static_cast<std::int64_t>(trouves.size())),
                 journal::texte("ancienne", ancienne)});
  ouvrir_choix_serveur(*app);
  co_return false;
}

runtime::Task<void> tache_de_lancement(std::shared_ptr<coquille::Application> app,
                                       Decouvreur decouvrir) {
  auto demarrage = demarrer_serveur_si_absent(app, true);
  co_await std::move(demarrage);
  auto assurance = assurer_un_serveur(app, std::move(decouvrir));
  // The chooser was opened, so the display mode is not applied and the task ends here.
  if (!co_await std::move(assurance)) co_return;
  const bool full = reglages::saved_full_mode();
  auto mode = modes::set_full_mode(app, full);
  co_await std::move(mode);
}

}  // namespace zolt
