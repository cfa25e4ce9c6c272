// Remote commands from the media centre into the channel, and what the main thread shows.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cmath>
#include <limits>

#include "application_factice.hpp"
#include "capture_journal.hpp"
#include "centre_factice.hpp"
#include "lecture/centre_multimedia.hpp"
#include "socle/etat.hpp"

namespace zolt::centre_multimedia {
namespace {

namespace asio = boost::asio;
namespace ls = lecteur_systeme;
using mpris::CommandeDistante;
using mpris::StatutCommande;
using test::CentreFactice;

// Everything queued so far, once the senders are gone.
std::vector<Commande> vider(runtime::Receiver<Commande>& r) {
  // A private context runs the drain: it returns only once the channel closes, so every sender
  // must already be gone, or `run()` never returns.
  asio::io_context ctx;
  auto f = asio::co_spawn(
      ctx,
      [](runtime::Receiver<Commande>& r) -> runtime::Task<std::vector<Commande>> {
        std::vector<Commande> recues;
        for (;;) {
          auto a = r.recv();
          auto c = co_await std::move(a);
          // An empty result from `recv` means every sender is gone and the queue is empty.
          if (!c) co_return recues;
          recues.push_back(*c);
        }
      }(r),
      asio::use_future);
  ctx.run();
  return f.get();
}

TEST(BrancherLesCommandes, SixActiveesSixDesactivees) {
  test::CaptureJournal journal;
  CentreFactice centre;
  auto [tx, rx] = runtime::channel<Commande>();
  brancher_les_commandes(centre, std::move(tx));

  for (auto c : {CommandeDistante::BasculerLecture, CommandeDistante::Lecture,
                 CommandeDistante::Pause, CommandeDistante::Suivante, CommandeDistante::Precedente,
                 CommandeDistante::ChangerPosition}) {
    // All twelve remote commands are registered, each either enabled or disabled, so none is left
    // to the media centre's defaults.
    ASSERT_TRUE(centre.commandes.count(c));
    EXPECT_TRUE(centre.commandes[c]) << static_cast<int>(c);
  }
  for (auto c : {CommandeDistante::Arret, CommandeDistante::AvanceRapide,
                 CommandeDistante::RetourRapide, CommandeDistante::SautAvant,
                 CommandeDistante::SautArriere, CommandeDistante::ChangerVitesse}) {
    ASSERT_TRUE(centre.commandes.count(c));
    EXPECT_FALSE(centre.commandes[c]) << static_cast<int>(c);
  }
  EXPECT_EQ(
      journal.lignes(),
      std::vector<std::string>{" INFO zolt_widget::centre_multimedia: centre_multimedia_branche"});
}

TEST(BrancherLesCommandes, ChaqueTouchePasseSaCommandeDansLOrdre) {
  CentreFactice centre;
  auto [tx, rx] = runtime::channel<Commande>();
  brancher_les_commandes(centre, std::move(tx));

  // Presses are queued in order. A toggle becomes `LecturePause`, and a position in seconds
  // becomes milliseconds: 61.5 s gives 61500, and -0.0005 s (-0.5 ms) gives -1.
  const std::pair<CommandeDistante, double> pressions[] = {
      {CommandeDistante::Suivante, 0},
      {CommandeDistante::BasculerLecture, 0},
      {CommandeDistante::BasculerLecture, 0},
      {CommandeDistante::Lecture, 0},
      {CommandeDistante::Pause, 0},
      {CommandeDistante::Precedente, 0},
      {CommandeDistante::ChangerPosition, 61.5},
      {CommandeDistante::ChangerPosition, -0.0005},
  };
  for (auto [c, s] : pressions) EXPECT_EQ(centre.declencher(c, s), StatutCommande::Succes);
  // Refused without queuing anything.
  for (double s : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(centre.declencher(CommandeDistante::ChangerPosition, s), StatutCommande::Echec);
  }
  // A disabled command has no handler, so the fake reports no status at all.
  EXPECT_EQ(centre.declencher(CommandeDistante::Arret), std::nullopt);

  // The handlers held the only sender, so clearing them lets `vider` finish.
  centre.commandes.clear();  // the handlers' senders go: the channel closes
  const std::vector<Commande> attendues = {
      ls::Suivante{}, ls::LecturePause{}, ls::LecturePause{},  ls::Lecture{},
      ls::Pause{},    ls::Precedente{},   ls::Position{61500}, ls::Position{-1},
  };
  EXPECT_EQ(vider(rx), attendues);
}

TEST(BrancherLesCommandes, RecepteurPartiLesTouchesEchouent) {
  CentreFactice centre;
  {
    auto [tx, rx] = runtime::channel<Commande>();
    brancher_les_commandes(centre, std::move(tx));
  }
  // With the receiver dropped, every press fails, position changes included.
  EXPECT_EQ(centre.declencher(CommandeDistante::Suivante), StatutCommande::Echec);
  EXPECT_EQ(centre.declencher(CommandeDistante::ChangerPosition, 3.0), StatutCommande::Echec);
}

TEST(Installer, CentreInjoignable) {
  test::CaptureJournal journal;
  // The executor never runs, so only the synchronous part of `installer` is observed.
  asio::io_context pool;  // never run: no task starts
  auto app = std::make_shared<test::ApplicationFactice>(pool.get_executor());
  // A centre that could not be reached is logged with its error, and installation goes no further.
  installer(*app, Resultat<std::shared_ptr<mpris::Centre>>::erreur("pas de bus de session"));
  EXPECT_EQ(journal.lignes(),
            std::vector<std::string>{" WARN zolt_widget::centre_multimedia: "
                                     "centre_multimedia_non_branche error=pas de bus de session"});
}

TEST(Installer, BrancheSurLeFilPrincipalAvantDeRendre) {
  test::CaptureJournal journal;
  asio::io_context pool;
  auto app = std::make_shared<test::ApplicationFactice>(pool.get_executor());
  auto centre = std::make_shared<CentreFactice>();
  installer(*app, Resultat<std::shared_ptr<mpris::Centre>>::ok(centre));
  // All twelve commands are registered before `installer` returns.
  EXPECT_EQ(centre->commandes.size(), 12u);
  // Until the executor task runs, presses wait in the channel.
  EXPECT_EQ(centre->declencher(CommandeDistante::Suivante), StatutCommande::Succes);
  EXPECT_EQ(
      journal.lignes(),
      std::vector<std::string>{" INFO zolt_widget::centre_multimedia: centre_multimedia_branche"});
}

ls::Ecoute ecoute() {
  ls::Ecoute e;
  e.titre = "Titre";
  e.artiste = "Artiste";
  e.album = "Album";
  // Durations are in milliseconds: 200500 ms becomes 200.5 s in the announcement.
  e.duree_ms = 200500;
  e.position_ms = 61500;
  e.etat = 0;
  return e;
}

TEST(Annoncer, InfosDuCentre) {
  CentreFactice centre;
  annoncer(centre, ecoute(), std::nullopt);
  ASSERT_TRUE(centre.infos);
  EXPECT_EQ(centre.infos->titre, "Titre");
  EXPECT_EQ(centre.infos->artiste, "Artiste");
  EXPECT_EQ(centre.infos->album, "Album");
  // A non-zero duration means not live; `etat` 0 is announced as playing, at speed 1.0.
  EXPECT_FALSE(centre.infos->direct);
  EXPECT_EQ(centre.infos->duree_s, 200.5);
  EXPECT_EQ(centre.infos->ecoule_s, 61.5);
  EXPECT_EQ(centre.infos->vitesse, 1.0);
  EXPECT_FALSE(centre.infos->illustration);
  EXPECT_TRUE(centre.decodees.empty());
  EXPECT_EQ(centre.journal(), (std::vector<std::string>{"infos Titre", "etat lecture"}));

  auto e = ecoute();
  e.artiste.reset();
  e.album.reset();
  // A zero duration is announced as live with no duration, and missing artist or album stay
  // absent.
  e.duree_ms = 0;
  // State 1 is paused, at speed 0.
  e.etat = 1;
  annoncer(centre, e, std::nullopt);
  EXPECT_EQ(centre.infos->artiste, std::nullopt);
  EXPECT_EQ(centre.infos->album, std::nullopt);
  EXPECT_TRUE(centre.infos->direct);
  EXPECT_EQ(centre.infos->duree_s, std::nullopt);
  EXPECT_EQ(centre.infos->vitesse, 0.0);
  EXPECT_EQ(centre.etat, mpris::EtatLecture::EnPause);

  e.etat = 2;
  annoncer(centre, e, std::nullopt);
  EXPECT_EQ(centre.etat, mpris::EtatLecture::Arrete);
  EXPECT_EQ(centre.infos->vitesse, 0.0);
}

TEST(Annoncer, IllustrationDonneeTelleQuelle) {
  CentreFactice centre;
  // An illustration given to `annoncer` is passed on as is; `annoncer` decodes nothing itself.
  annoncer(centre, ecoute(), mpris::Illustration{"file:///pochette-13"});
  ASSERT_TRUE(centre.infos->illustration);
  EXPECT_EQ(centre.infos->illustration->adresse, "file:///pochette-13");

  // Announcing without an illustration clears the previous one.
  annoncer(centre, ecoute(), std::nullopt);
  EXPECT_TRUE(centre.infos);
  EXPECT_FALSE(centre.infos->illustration);
  // Nothing is decoded on the main thread.
  EXPECT_TRUE(centre.decodees.empty());
}

TEST(IllustrationDe, SeulementSiLesOctetsSontUneImage) {
  CentreFactice centre;
  const std::string png("\x89PNG\r\n\x1a\nreste", 13);
  // The bytes go to the centre's decoder; only bytes it accepts as an image give an illustration
  // with an address.
  auto i = illustration_de(centre, png);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->adresse, "file:///pochette-13");
  EXPECT_FALSE(illustration_de(centre, "<html>"));
  // Both inputs reached the decoder, the rejected one too, in call order.
  EXPECT_EQ(centre.decodees, (std::vector<std::string>{png, "<html>"}));
}

TEST(Effacer, RienEtArret) {
  CentreFactice centre;
  annoncer(centre, ecoute(), std::nullopt);
  // Clearing removes the track information and announces the stopped state.
  effacer(centre);
  EXPECT_FALSE(centre.infos);
  EXPECT_EQ(centre.etat, mpris::EtatLecture::Arrete);
  EXPECT_EQ(centre.journal().back(), "etat arret");
}

}  // namespace
}  // namespace zolt::centre_multimedia
