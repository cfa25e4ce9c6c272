/*
 * Connects the system media centre to the server in both directions. Remote commands enter through
 * handlers registered on the main thread, and each handler pushes a Commande onto one channel.
 * horodater stamps each command on arrival, and executeur then runs them one at a time through
 * executer, or through abandonner when a command has waited longer than the request limit. In the
 * other direction, suivre_l_ecoute repeats Suivi::passe every two seconds: a pass reads the widget
 * data, picks the zone, and posts annoncer or effacer to the main thread only when something
 * changed. Artwork is fetched and decoded in that loop, with a one-entry cache held in Suivi.
 */
#include "lecture/centre_multimedia.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <cmath>
#include <limits>

#include "lecture/donnees_widget.hpp"
#include "lecture/zone_cible.hpp"
#include "lecture/zone_visee.hpp"
#include "socle/etat.hpp"
#include "socle/journal.hpp"

namespace zolt::centre_multimedia {

namespace j = journal;
using lecteur_systeme::Ecoute;
using mpris::CommandeDistante;
using mpris::StatutCommande;

namespace {

// A command that the queue would not take is reported to the system as failed.
StatutCommande statut_d_envoi(bool envoye) {
  return envoye ? StatutCommande::Succes : StatutCommande::Echec;
}

}  // namespace

void installer(coquille::Application& app, Resultat<std::shared_ptr<mpris::Centre>> centre) {
  // The channel is created and the executor spawned before the centre is checked, so both branches
  // end the same way: the executor owns the receiver, and the sender ends up either in the
  // handlers or destroyed here.
  auto [emetteur, recepteur] = runtime::channel<Commande>();
  boost::asio::co_spawn(app.executeur(), executeur(app.shared_from_this(), std::move(recepteur)),
                        boost::asio::detached);
  if (!centre) {
    // The sender goes with this frame: the executor's channel closes and its task ends.
    j::warn(kCible, "centre_multimedia_non_branche", {j::texte("error", centre.erreur())});
    return;
  }
  auto c = centre.valeur();
  // At once when called on the main thread, as at set-up.
  app.sur_fil_principal(
      [c, emetteur = std::move(emetteur)]() mutable { brancher_les_commandes(*c, emetteur); });
  // The follow loop is a separate task on the same executor; it shares the centre with the
  // handlers through c.
  boost::asio::co_spawn(app.executeur(), suivre_l_ecoute(app.shared_from_this(), c),
                        boost::asio::detached);
}

void brancher_les_commandes(mpris::Centre& centre, runtime::Sender<Commande> emetteur) {
  // Each handler keeps its own copy of the sender. The executor's channel stays open until all of
  // these copies are gone.
  brancher(centre, CommandeDistante::BasculerLecture, emetteur, lecteur_systeme::LecturePause{});
  brancher(centre, CommandeDistante::Lecture, emetteur, lecteur_systeme::Lecture{});
  brancher(centre, CommandeDistante::Pause, emetteur, lecteur_systeme::Pause{});
  brancher(centre, CommandeDistante::Suivante, emetteur, lecteur_systeme::Suivante{});
  brancher(centre, CommandeDistante::Precedente, emetteur, lecteur_systeme::Precedente{});

  centre.activer(CommandeDistante::ChangerPosition,
                 [emetteur](const mpris::EvenementCommande& e) mutable {
                   // A NaN or infinite position is answered as failed and nothing is queued. A
                   // finite one is converted, for example 61.5 s becomes 61500 ms.
                   auto ms = position_en_ms(e.position_s);
                   if (!ms) return StatutCommande::Echec;
                   return statut_d_envoi(emetteur.send(lecteur_systeme::Position{*ms}));
                 });

  // These six remote commands have no Commande counterpart, so they are turned off instead of
  // being given a handler.
  for (auto c : {CommandeDistante::Arret, CommandeDistante::AvanceRapide,
                 CommandeDistante::RetourRapide, CommandeDistante::SautAvant,
                 CommandeDistante::SautArriere, CommandeDistante::ChangerVitesse}) {
    centre.desactiver(c);
  }
  j::info(kCible, "centre_multimedia_branche");
}

void brancher(mpris::Centre& centre, CommandeDistante commande, runtime::Sender<Commande> emetteur,
              Commande envoyee) {
  centre.activer(commande, [emetteur, envoyee](const mpris::EvenementCommande&) mutable {
    return statut_d_envoi(emetteur.send(envoyee));
  });
}

std::optional<std::int64_t> position_en_ms(double secondes) {
  if (!std::isfinite(secondes)) return std::nullopt;
  // Out-of-range values saturate. For example, 1e17 s is 1e20 ms, which is at least 2^63, so the
  // result is INT64_MAX.
  double ms = std::round(secondes * 1000.0);
  // 2^63 is exact as a double; every double below it (and from -2^63 up) fits.
  constexpr double limite = 9223372036854775808.0;
  // The range is checked in double before the cast, because converting a double at or beyond the
  // int64 range is undefined behaviour.
  if (ms >= limite) return std::numeric_limits<std::int64_t>::max();
  if (ms < -limite) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

namespace {

using Horloge = std::chrono::steady_clock;
using EnAttente = std::pair<Commande, Horloge::time_point>;

// Takes each command off the handlers' queue as soon as it arrives and stamps it, so that the
// executor knows how long it waited behind a slow request.
runtime::Task<void> horodater(runtime::Receiver<Commande> recepteur,
                              runtime::Sender<EnAttente> emetteur) {
  // The loop stops when recv yields nothing or when the forward send fails. Returning destroys
  // this sender, which is what lets executeur's loop end.
  for (;;) {
    auto reception = recepteur.recv();
    auto commande = co_await std::move(reception);
    if (!commande || !emetteur.send({std::move(*commande), Horloge::now()})) co_return;
  }
}

// A key pressed long ago is no longer what the user wants: logged as failed, never sent. The
// zone is the page's when it chose one, else zone 1 as with no widget data: no default zone is
// asked of the server for a key that goes nowhere, since a server that made the key wait would
// make the drop wait too.
runtime::Task<void> abandonner(std::shared_ptr<coquille::Application> app, const Commande& commande,
                               Horloge::duration attente) {
  auto etat = app->etat<AppState>();
  if (!etat) co_return;
  std::int64_t zone = 1;
  {
    auto lecture = etat->zone.read();
    auto garde = co_await std::move(lecture);
    // garde holds an optional zone: the first * reaches it through the guard, and the second *
    // takes its value.
    if (*garde) zone = **garde;
  }
  auto forme = lecteur_systeme::debug(commande);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(attente).count();
  // Uses the same event name as a failed request, so a dropped key shows up among the failures
  // with its wait, for example "12000 ms d'attente".
  auto erreur = "commande expirée : " + std::to_string(ms) +
                " ms d'attente dans la file, au-delà du délai des requêtes";
  j::warn(kCible, "commande_systeme_echouee",
          {j::texte("commande", forme), j::entier("zone_id", zone), j::texte("error", erreur)});
}

}  // namespace

runtime::Task<void> executeur(std::shared_ptr<coquille::Application> app,
                              runtime::Receiver<Commande> recepteur,
                              std::chrono::steady_clock::duration peremption) {
  // The work is split into two stages. Stamping happens on arrival, while executer may still be
  // busy, so the measured wait includes the time spent behind a slow request; a stamp taken here
  // on receipt would read close to zero.
  auto [emetteur, file] = runtime::channel<EnAttente>();
  // On the executor's own run time, beside it.
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(ex, horodater(std::move(recepteur), std::move(emetteur)),
                        boost::asio::detached);
  for (;;) {
    auto reception = file.recv();
    auto suivante = co_await std::move(reception);
    if (!suivante) co_return;
    auto attente = Horloge::now() - suivante->second;
    // The comparison is strict: a wait exactly equal to peremption is still sent. A command queued
    // behind a request that ran to its full timeout arrives here already expired.
    if (attente > peremption) {
      auto abandon = abandonner(app, suivante->first, attente);
      co_await std::move(abandon);
      continue;
    }
    // This is awaited before the next recv, so at most one request is in flight and commands reach
    // the server in queue order.
    auto execution = executer(app, suivante->first);
    co_await std::move(execution);
  }
}

runtime::Task<void> executer(std::shared_ptr<coquille::Application> app, Commande commande) {
  auto etat = app->etat<AppState>();
  if (!etat) co_return;
  // The server address and the target zone are read again for each command, so a change of server
  // or zone between two key presses applies to the next one.
  auto copie = copier_server_url(*etat);
  std::string base = co_await std::move(copie);
  auto visee = zone_visee(*etat);
  std::int64_t zone = co_await std::move(visee);
  auto client = etat->client;
  auto forme = lecteur_systeme::debug(commande);
  j::info(kCible, "commande_systeme_recue",
          {j::texte("commande", forme), j::entier("zone_id", zone)});
  auto envoi = lecteur_systeme::envoyer(std::move(client), std::move(base), zone, commande);
  auto resultat = co_await std::move(envoi);
  if (!resultat) {
    j::warn(kCible, "commande_systeme_echouee",
            {j::texte("commande", forme), j::entier("zone_id", zone),
             j::texte("error", resultat.erreur())});
  }
}

Suivi::Suivi(std::shared_ptr<coquille::Application> app, std::shared_ptr<mpris::Centre> centre,
             Horloge horloge)
    : app_(std::move(app)), centre_(std::move(centre)), horloge_(std::move(horloge)) {}

runtime::Task<void> Suivi::passe() {
  auto etat = app_->etat<AppState>();
  if (!etat) co_return;
  auto copie = copier_server_url(*etat);
  std::string base = co_await std::move(copie);
  auto requete = fetch_widget_data(etat->client, base);
  auto donnees = co_await std::move(requete);
  // The zone lock is taken only after the fetch and released before the next await, so it is never
  // held across a network request.
  std::optional<std::int64_t> choisie;
  {
    auto lecture = etat->zone.read();
    auto garde = co_await std::move(lecture);
    choisie = *garde;
  }

  std::optional<Ecoute> ecoute;
  if (donnees) {
    // A chosen zone missing from the data is not replaced by the default one.
    auto zone = choisie ? choisie : zone_cible::zone_par_defaut(*donnees);
    if (zone) ecoute = lecteur_systeme::ecoute_de(*donnees, *zone, base);
  }

  // A failed fetch, a missing zone, or no Ecoute all take this branch.
  if (!ecoute) {
    // Cleared once, not on every empty pass.
    if (derniere_annonce_) {
      derniere_annonce_.reset();
      auto centre = centre_;
      app_->sur_fil_principal([centre] { effacer(*centre); });
    }
    co_return;
  }

  // ecoule stays 0 and precedente stays empty when nothing has been announced yet. a_reannoncer
  // gets both values and ends the pass when it returns false.
  std::int64_t ecoule = 0;
  std::optional<Ecoute> precedente;
  if (derniere_annonce_) {
    ecoule = std::chrono::duration_cast<std::chrono::milliseconds>(horloge_() -
                                                                   derniere_annonce_->second)
                 .count();
    precedente = derniere_annonce_->first;
  }
  if (!lecteur_systeme::a_reannoncer(precedente, *ecoute, ecoule)) co_return;

  // Artwork is read only when an announcement will go out, and a repeated address is served from
  // the cache.
  auto lecture = lire_pochette(ecoute->pochette);
  auto octets = co_await std::move(lecture);
  // Decoded here, off the main thread, which only publishes.
  std::optional<mpris::Illustration> illustration;
  if (octets) illustration = illustration_de(*centre_, *octets);
  auto centre = centre_;
  // The lambda copies the shared_ptr so the posted task keeps the centre alive. It also copies
  // ecoute, because ecoute is moved into derniere_annonce_ right after.
  app_->sur_fil_principal(
      [centre, e = *ecoute, i = std::move(illustration)] { annoncer(*centre, e, i); });
  // Drift is measured from the instant the announcement was handed over.
  derniere_annonce_.emplace(std::move(*ecoute), horloge_());
}

runtime::Task<std::optional<std::string>> Suivi::lire_pochette(std::optional<std::string> adresse) {
  if (!adresse) co_return std::nullopt;
  // A hit also returns a stored failure, so an address that failed is not fetched again until a
  // different address replaces it in the cache.
  if (pochette_en_cache_ && pochette_en_cache_->first == *adresse) {
    co_return pochette_en_cache_->second;
  }
  std::optional<std::string> octets;
  if (auto etat = app_->etat<AppState>()) {
    // The body is capped at kPochetteMax. The check below also rejects empty bodies and anything
    // over that size.
    auto envoi = etat->client->envoyer(http::Requete::get(*adresse).avec_corps_max(kPochetteMax));
    auto reponse = co_await std::move(envoi);
    if (reponse && reponse.valeur().succes()) {
      auto lecture = reponse.valeur().corps();
      auto corps = co_await std::move(lecture);
      if (corps && !corps.valeur().empty() && corps.valeur().size() <= kPochetteMax) {
        octets = std::move(corps.valeur());
      }
    }
  }
  // The result is cached even when it is empty, including the case where there is no AppState.
  pochette_en_cache_.emplace(std::move(*adresse), octets);
  co_return octets;
}

runtime::Task<void> suivre_l_ecoute(std::shared_ptr<coquille::Application> app,
                                    std::shared_ptr<mpris::Centre> centre) {
  // Suivi lives in this coroutine frame, so its cache and its last announcement persist from pass
  // to pass.
  Suivi suivi(std::move(app), std::move(centre));
  for (;;) {
    auto passe = suivi.passe();
    co_await std::move(passe);
    auto pause = runtime::sleep(kPause);
    co_await std::move(pause);
  }
}

void annoncer(mpris::Centre& centre, const Ecoute& ecoute,
              const std::optional<mpris::Illustration>& illustration) {
  mpris::InfosEnCours infos;
  infos.titre = ecoute.titre;
  infos.artiste = ecoute.artiste;
  infos.album = ecoute.album;
  // A duration of 0 is published as live, with no duration. Example: duree_ms 215000, position_ms
  // 61500 and etat 1 give 215.0 s, 61.5 s elapsed, rate 0 and EnPause.
  if (ecoute.duree_ms == 0) {
    infos.direct = true;
  } else {
    infos.duree_s = static_cast<double>(ecoute.duree_ms) / 1000.0;
  }
  infos.ecoule_s = static_cast<double>(ecoute.position_ms) / 1000.0;
  // Only etat 0 plays at rate 1. Below, etat 1 means paused, and any other value, including
  // unknown ones, means stopped.
  infos.vitesse = ecoute.etat == 0 ? 1.0 : 0.0;
  infos.illustration = illustration;
  centre.regler_infos(std::move(infos));
  centre.regler_etat(ecoute.etat == 0   ? mpris::EtatLecture::EnLecture
                     : ecoute.etat == 1 ? mpris::EtatLecture::EnPause
                                        : mpris::EtatLecture::Arrete);
}

std::optional<mpris::Illustration> illustration_de(mpris::Centre& centre,
                                                   const std::string& octets) {
  return centre.illustration(octets);
}

void effacer(mpris::Centre& centre) {
  // Runs once on each change to nothing playing, because passe resets derniere_annonce_ before
  // posting it.
  centre.regler_infos(std::nullopt);
  centre.regler_etat(mpris::EtatLecture::Arrete);
}

}  // namespace zolt::centre_multimedia
