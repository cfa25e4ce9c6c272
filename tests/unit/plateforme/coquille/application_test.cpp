/*
 * Tests the shell's application pieces through ApplicationFactice. A Reponse settles one command
 * exactly once across all of its copies, and it rejects if every copy is dropped unanswered.
 * Shared states are kept one per type. Work sent to the main thread runs in order, and it runs at
 * once when the caller is already on that thread. A task can await main-thread work and then
 * resume on its own executor. Fake windows are looked up by label and record the requests made on
 * them.
 */
#include "application.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "application_factice.hpp"

namespace zolt::coquille {
namespace {

using nlohmann::json;

// Copies share one settlement: the first resoudre wins and the later rejeter and resoudre on the
// original are ignored, so the callback runs once.
TEST(Reponse, UnAppelEstRegleUneSeuleFois) {
  std::vector<std::pair<bool, json>> envois;
  {
    Reponse r("get_status", [&](bool ok, json v) { envois.emplace_back(ok, v); });
    Reponse copie = r;
    copie.resoudre(json{{"a", 1}});
    r.rejeter("trop tard");
    r.resoudre(2);
  }
  ASSERT_EQ(envois.size(), 1u);
  EXPECT_TRUE(envois[0].first);
  EXPECT_EQ(envois[0].second, (json{{"a", 1}}));
}

// When the last copy goes away unsettled, the callback gets false and a message naming the
// command.
TEST(Reponse, UnAppelAbandonneEstRejete) {
  std::vector<std::pair<bool, json>> envois;
  {
    Reponse r("get_status", [&](bool ok, json v) { envois.emplace_back(ok, v); });
    Reponse copie = r;
  }
  ASSERT_EQ(envois.size(), 1u);
  EXPECT_FALSE(envois[0].first);
  EXPECT_EQ(envois[0].second, "la commande get_status n'a pas répondu");
  // A default Reponse has no callback to call.
  Reponse vide;
  vide.resoudre(1);  // a default answer goes nowhere and does not crash
}

struct Etat1 {
  int v = 1;
};
struct Etat2 {
  std::string v = "deux";
};

// gerer succeeds only on the first registration for a type. The second Etat1 is refused and does
// not replace the first, so v stays 1. etat returns the same pointer on each call.
TEST(EtatsGeres, UnEtatParTypeEnregistreUneFois) {
  boost::asio::io_context io;
  test::ApplicationFactice app(io.get_executor());
  EXPECT_FALSE(app.etat<Etat1>());
  EXPECT_TRUE(app.gerer(std::make_shared<Etat1>()));
  EXPECT_FALSE(app.gerer(std::make_shared<Etat1>(Etat1{5})));
  EXPECT_TRUE(app.gerer(std::make_shared<Etat2>()));
  EXPECT_EQ(app.etat<Etat1>()->v, 1);
  EXPECT_EQ(app.etat<Etat2>()->v, "deux");
  EXPECT_EQ(app.etat<Etat1>(), app.etat<Etat1>());
}

// A "main thread" of its own, and a worker pool for the tasks.
class FilPrincipal : public ::testing::Test {
 protected:
  // principal runs on its own thread, standing in for the main thread. The work guard keeps run()
  // from returning while the queue is empty.
  void SetUp() override {
    fil = std::thread([this] { principal.run(); });
  }
  // Releasing the guard first lets run() return once its queued work is done. Without that, the
  // join would wait forever.
  void TearDown() override {
    garde.reset();
    fil.join();
    pool.join();
  }
  boost::asio::io_context principal;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> garde{
      principal.get_executor()};
  std::thread fil;
  boost::asio::thread_pool pool{2};
  // Tasks run on the pool and principal is the main thread. Members are built in declaration
  // order, so pool and principal already exist when app is constructed.
  test::ApplicationFactice app{pool.get_executor(), &principal};
};

// The 42 proves that the lambda ran on the main thread, and the false flag proves that the task
// came back on the pool.
TEST_F(FilPrincipal, UneTacheAttendLaReponseDuFilPrincipalSansLeBloquer) {
  auto tache = [this]() -> Tache<std::pair<int, bool>> {
    auto attente = app.sur_fil_principal_attendre(
        [this] { return app.est_fil_principal() ? 42 : -1; }, boost::asio::use_awaitable);
    int r = co_await std::move(attente);
    // The task resumes on its own executor, not on the main thread.
    co_return std::pair{r, app.est_fil_principal()};
  };
  // use_future lets the test thread block until the coroutine on the pool finishes.
  auto f = boost::asio::co_spawn(pool, tache(), boost::asio::use_future);
  auto [valeur, sur_principal] = f.get();
  EXPECT_EQ(valeur, 42);
  EXPECT_FALSE(sur_principal);
}

// 100 posts from another thread must run in the order they were posted. The final post sets the
// promise, so the test waits until all of them have run.
TEST_F(FilPrincipal, LeTravailPosteSExecuteDansLOrdre) {
  std::vector<int> ordre;
  std::promise<void> fini;
  std::thread autre([&] {
    for (int i = 0; i < 100; ++i) app.sur_fil_principal([&ordre, i] { ordre.push_back(i); });
    app.sur_fil_principal([&] { fini.set_value(); });
  });
  autre.join();
  fini.get_future().get();
  ASSERT_EQ(ordre.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ordre[i], i);
}

// Called from the main thread, the work runs before sur_fil_principal returns, so "interieur"
// comes before "apres".
TEST_F(FilPrincipal, SurLeFilPrincipalLeTravailSExecuteToutDeSuite) {
  std::promise<std::vector<std::string>> p;
  boost::asio::post(principal, [&] {
    std::vector<std::string> traces;
    app.sur_fil_principal([&] { traces.push_back("interieur"); });
    traces.push_back("apres");
    p.set_value(traces);
  });
  EXPECT_EQ(p.get_future().get(), (std::vector<std::string>{"interieur", "apres"}));
}

// A second window with an existing label fails with an error naming it. Requests on a fake window
// are recorded in call order. With a handler that calls empecher and hides the window,
// demander_fermeture still returns true and the window ends up hidden. Only "full" was created, so
// "main" is absent.
TEST(ApplicationFactice, FenetresParLabelEtRequetesDansLOrdre) {
  boost::asio::io_context io;
  test::ApplicationFactice app(io.get_executor());
  ConfigFenetre c;
  c.label = "full";
  auto t = [&]() -> Tache<void> {
    auto a = app.creer_fenetre(DemandeFenetre{c, {}, {}});
    auto r1 = co_await std::move(a);
    EXPECT_TRUE(r1.ok());
    auto b = app.creer_fenetre(DemandeFenetre{c, {}, {}});
    auto r2 = co_await std::move(b);
    EXPECT_FALSE(r2.ok());
    if (r2.ok()) co_return;
    EXPECT_EQ(r2.erreur(), "une fenêtre nommée « full » existe déjà");
  };
  // The coroutine is detached, and io.run() returns once it has finished and nothing else is
  // queued.
  boost::asio::co_spawn(io, t(), boost::asio::detached);
  io.run();
  auto f = app.fenetre_factice("full");
  ASSERT_TRUE(f);
  f->restaurer();
  f->afficher();
  f->donner_focus();
  EXPECT_EQ(f->requetes(), (std::vector<std::string>{"restaurer", "afficher", "donner_focus"}));
  f->sur_evenement([&](EvenementFenetre& e) {
    e.empecher();
    f->masquer();
  });
  EXPECT_TRUE(f->demander_fermeture());
  EXPECT_FALSE(f->visible);
  EXPECT_FALSE(app.fenetre("main"));
}

}  // namespace
}  // namespace zolt::coquille
