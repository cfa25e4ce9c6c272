/*
 * Tests the menu model apart from any toolkit: reading accelerator text, doubling underscores in
 * labels, building items and menus, and finding items by id. It also covers settings made from a
 * worker pool and the service that routes clicks. An awaited setting finishes only once the view
 * bound through lier has run on the thread behind Poste, while readers see the new value at once.
 * Clicks go through fake menus on a fake application. They reach the application handlers before
 * the icon's handler, toggle check items and do nothing on inactive items.
 */
#include "menus.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "menus_factices.hpp"

namespace zolt::coquille {
namespace {

// Field order: ctrl, shift, alt, super, then the key as GTK names it.
Accelerateur acc(bool ctrl, bool maj, bool alt, bool super, std::string touche) {
  return Accelerateur{ctrl, maj, alt, super, std::move(touche)};
}

TEST(LireAccelerateur, ModificateursEtTouches) {
  struct Cas {
    const char* texte;
    Accelerateur attendu;
  } cas[] = {
      {"CmdOrCtrl+J", acc(true, false, false, false, "j")},
      {"CmdOrCtrl+K", acc(true, false, false, false, "k")},
      {"CmdOrCtrl+Up", acc(true, false, false, false, "Up")},
      {"CmdOrCtrl+Down", acc(true, false, false, false, "Down")},
      {"CmdOrCtrl+[", acc(true, false, false, false, "bracketleft")},
      {"CmdOrCtrl+]", acc(true, false, false, false, "bracketright")},
      {"CmdOrCtrl+Shift+M", acc(true, true, false, false, "m")},
      {"cmdorctrl+SHIFT+m", acc(true, true, false, false, "m")},
      {"CommandOrControl+F", acc(true, false, false, false, "f")},
      {"Ctrl++", acc(true, false, false, false, "plus")},
      {"+", acc(false, false, false, false, "plus")},
      {"F11", acc(false, false, false, false, "F11")},
      {"Alt+F4", acc(false, false, true, false, "F4")},
      {"Super+Space", acc(false, false, false, true, "space")},
      {"Ctrl+7", acc(true, false, false, false, "7")},
  };
  // Modifier names match in any case, and CmdOrCtrl and CommandOrControl both mean ctrl. Letters
  // are lowered, and symbols take GTK names such as bracketleft. In "Ctrl++" the second plus is
  // the key.
  for (const auto& c : cas) {
    auto r = lire_accelerateur(c.texte);
    ASSERT_TRUE(r) << c.texte << ": " << r.erreur();
    EXPECT_EQ(r.valeur(), c.attendu) << c.texte;
  }
}

TEST(LireAccelerateur, CeQuiNeSeLitPas) {
  // Refused: nothing, a modifier without a key, an unknown modifier, two characters, two keys,
  // function keys outside 1 to 24, a non-ASCII key, and a blank inside. Each error quotes the
  // text.
  for (const char* texte : {"", "Ctrl+", "Ctrl+Shift", "Hyper+J", "CmdOrCtrl+JK", "Ctrl+Up+Down",
                            "F0", "F25", "Ctrl+é", "Ctrl +J"}) {
    auto r = lire_accelerateur(texte);
    EXPECT_FALSE(r) << texte;
    if (!r) {
      EXPECT_NE(r.erreur().find(texte), std::string::npos) << r.erreur();
    }
  }
}

// A label marks its key with "_": every "_" of a text shown as written is doubled, so that
// GTK and the menu bus show one.
TEST(LibelleTelQuel, ChaqueSouligneEstDouble) {
  struct Cas {
    std::string_view texte, attendu;
  } cas[] = {
      {"", ""},
      {"Quitter", "Quitter"},
      {"Serveur local : en marche (1_2)", "Serveur local : en marche (1__2)"},
      {"_", "__"},
      {"__", "____"},
      {"_nas_", "__nas__"},
      {"Serveur mon_nas : arrêté…", "Serveur mon__nas : arrêté…"},
  };
  // Each "_" becomes "__", so "_nas_" becomes "__nas__".
  for (const auto& c : cas) EXPECT_EQ(libelle_tel_quel(c.texte), c.attendu) << c.texte;
}

TEST(ElementMenu, CreationEtEtats) {
  // An unknown key or a missing key makes creation fail, for plain and check items alike.
  EXPECT_FALSE(ElementMenu::creer("x", "X", true, "CmdOrCtrl+Nope"));
  EXPECT_FALSE(ElementMenu::creer_case("x", "X", true, false, "Ctrl+"));

  auto j = ElementMenu::creer("piste_precedente", "Piste précédente", true, "CmdOrCtrl+J");
  ASSERT_TRUE(j);
  EXPECT_EQ(j.valeur()->id(), "piste_precedente");
  EXPECT_EQ(j.valeur()->texte(), "Piste précédente");
  EXPECT_EQ(j.valeur()->accelerateur(), acc(true, false, false, false, "j"));
  EXPECT_FALSE(j.valeur()->coche());
  // On an item that is not a check item, coche stays false.
  j.valeur()->regler_coche(true);  // not a check item
  EXPECT_FALSE(j.valeur()->coche());

  auto c = ElementMenu::creer_case("demarrer_serveur", "Démarrer", true, true);
  ASSERT_TRUE(c);
  EXPECT_EQ(c.valeur()->genre(), ElementMenu::Genre::Case);
  EXPECT_TRUE(c.valeur()->coche());
  // With no accelerator text, a check item has no accelerator.
  EXPECT_FALSE(c.valeur()->accelerateur());

  // Separators, submenus and predefined items each get an id of their own.
  auto s1 = ElementMenu::separateur(), s2 = ElementMenu::separateur();
  auto sm = ElementMenu::sous_menu("Lecture");
  auto q = ElementMenu::predefini(ActionPredefinie::Quitter, "Quitter Zolt Client");
  EXPECT_NE(s1->id(), s2->id());
  EXPECT_NE(sm->id(), q->id());
  ASSERT_TRUE(sm->menu());
  EXPECT_FALSE(s1->menu());
  EXPECT_EQ(q->texte(), "Quitter Zolt Client");
  EXPECT_EQ(q->action(), ActionPredefinie::Quitter);
}

TEST(ElementMenu, LesPredefinisSansEquivalentNeSontJamaisActifs) {
  using A = ActionPredefinie;
  struct Cas {
    A action;
    bool actif;
    std::optional<Accelerateur> accelerateur;
  } cas[] = {
      {A::APropos, true, std::nullopt},
      {A::Services, false, std::nullopt},
      {A::MasquerLesAutres, false, std::nullopt},
      {A::ToutAfficher, true, std::nullopt},
      {A::Quitter, true, acc(true, false, false, false, "q")},
      {A::Retablir, true, acc(true, true, false, false, "z")},
      {A::Copier, true, acc(true, false, false, false, "c")},
      {A::PleinEcran, true, acc(false, false, false, false, "F11")},
      {A::FermerFenetre, true, acc(true, false, false, false, "w")},
  };
  // Services and MasquerLesAutres are created inactive and the rest active. Some get fixed
  // accelerators: Retablir is Ctrl+Shift+Z and PleinEcran is F11.
  for (const auto& c : cas) {
    auto e = ElementMenu::predefini(c.action, "x");
    EXPECT_EQ(e->actif(), c.actif) << static_cast<int>(c.action);
    EXPECT_EQ(e->accelerateur(), c.accelerateur) << static_cast<int>(c.action);
  }
}

TEST(Menu, InsertionEtRecherche) {
  auto a = ElementMenu::creer("a", "A", true).valeur();
  auto b = ElementMenu::creer("b", "B", true).valeur();
  auto c = ElementMenu::creer("c", "C", true).valeur();
  auto profond = ElementMenu::creer("profond", "P", true).valeur();
  auto m = Menu::creer({a, c});
  // Index 1 puts b between a and c, and index 99 is past the end, so d is appended.
  m->inserer(b, 1);
  auto d = ElementMenu::separateur();
  m->inserer(d, 99);  // past the end: appended
  m->ajouter(ElementMenu::sous_menu("S", {ElementMenu::sous_menu("T", {profond})}));
  auto e = m->elements();
  // Five entries at the top: a, b, c, the separator and submenu S. profond sits two submenus down.
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0], a);
  EXPECT_EQ(e[1], b);
  EXPECT_EQ(e[2], c);
  EXPECT_EQ(e[3], d);
  // chercher goes down through nested submenus and matches ids only, so the text "B" finds
  // nothing.
  EXPECT_EQ(m->chercher("profond"), profond);
  EXPECT_EQ(m->chercher("b"), b);
  EXPECT_EQ(m->chercher("B"), nullptr);
}

// A "main thread" of its own, and a worker pool for the tasks.
class MenusSurFilPrincipal : public ::testing::Test {
 protected:
  void TearDown() override {
    // Without the guard, run() returns once the queued work is done, so the join can end; the pool
    // is joined after.
    garde.reset();
    fil.join();
    pool.join();
  }
  ElementMenu::Poste poste() {
    // Each view call is posted to principal, whose run() is the thread fil.
    return [this](std::function<void()> f) { boost::asio::post(principal, std::move(f)); };
  }
  boost::asio::io_context principal;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> garde{
      principal.get_executor()};
  // Members start in declaration order, so principal and garde exist before fil runs; garde keeps
  // run() from returning while the queue is idle.
  std::thread fil{[this] { principal.run(); }};
  boost::asio::thread_pool pool{2};
};

TEST_F(MenusSurFilPrincipal, UnReglageAttenduSeTermineQuandLaVueLeMontre) {
  auto e = ElementMenu::creer_case("c", "avant", true, false).valeur();
  std::vector<std::string> vues;  // main thread only
  std::atomic<bool> sur_le_fil{true};
  // lier runs on the main thread, and get() waits until it has done so.
  boost::asio::post(
      principal, boost::asio::use_future([&] {
        e->lier(poste(), [&](const ElementMenu& x) {
          // Any view call made off the main thread clears the flag checked at the end.
          if (!principal.get_executor().running_in_this_thread()) sur_le_fil = false;
          vues.push_back(x.texte() + (x.coche() ? " coche" : "") + (x.actif() ? "" : " inactif"));
        });
      }))
      .get();
  auto tache = [](std::shared_ptr<ElementMenu> e,
                  std::vector<std::string>* vues) -> Tache<std::vector<std::string>> {
    auto t1 = e->regler_texte("après", boost::asio::use_awaitable);
    co_await std::move(t1);
    // Readers see a change at once; the widgets once it is awaited.
    bool lu = e->texte() == "après";
    auto t2 = e->regler_coche(true, boost::asio::use_awaitable);
    co_await std::move(t2);
    auto t3 = e->regler_actif(false, boost::asio::use_awaitable);
    co_await std::move(t3);
    std::vector<std::string> vu = *vues;  // every view ran before the answers
    vu.push_back(lu ? "lu" : "pas lu");
    co_return vu;
  };
  // The coroutine runs on the pool, and get() blocks the test thread until it returns.
  auto f = boost::asio::co_spawn(pool, tache(e, &vues), boost::asio::use_future);
  auto vu = f.get();
  // One view per setting, in order, each showing every change so far, followed by the reading
  // taken right after the first await.
  EXPECT_EQ(vu, (std::vector<std::string>{"après", "après coche", "après coche inactif", "lu"}));
  EXPECT_TRUE(sur_le_fil);
}

TEST(ElementMenu, UnReglageSansVueSeTermineAussi) {
  boost::asio::thread_pool pool{1};
  auto e = ElementMenu::creer("a", "A", true).valeur();
  // No view is bound, so the awaited setting completes with no main thread at all.
  auto t = [](std::shared_ptr<ElementMenu> e) -> Tache<std::string> {
    auto r = e->regler_texte("B", boost::asio::use_awaitable);
    co_await std::move(r);
    co_return e->texte();
  };
  EXPECT_EQ(boost::asio::co_spawn(pool, t(e), boost::asio::use_future).get(), "B");
  pool.join();
}

class ServiceMenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    menus = test::installer_menus_factices(app);
    // The item is looked up by id, so the handler sees the check state the click has just set.
    menus->gestionnaires_application.push_back([this](Application&, const std::string& id) {
      auto e = menus->chercher(id);
      journal.push_back("application " + id + (e && e->coche() ? " coche" : ""));
    });
    auto barre = Menu::creer({ElementMenu::sous_menu(
        "Zolt Client", {ElementMenu::predefini(ActionPredefinie::Quitter, "Quitter"),
                        ElementMenu::predefini(ActionPredefinie::Services, "Services"),
                        ElementMenu::creer("choisir_serveur", "Choisir", true).valeur()})});
    ASSERT_TRUE(service_menus(app)->installer_barre_de_menus(barre, "full"));
    ConfigIcone c;
    c.id = "icone";
    c.png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
    c.menu = Menu::creer({ElementMenu::creer("etat_serveur", "Serveur", false).valeur(),
                          ElementMenu::separateur(),
                          ElementMenu::creer_case("demarrer_serveur", "D", true, false).valeur()});
    // Logs after the application handler for every click, including clicks on items of the menu
    // bar.
    c.gestionnaire_menu = [this](Application&, const std::string& id) {
      journal.push_back("icone " + id);
    };
    ASSERT_TRUE(service_menus(app)->creer_icone(std::move(c)));
  }
  boost::asio::io_context io;
  test::ApplicationFactice app{io.get_executor()};
  std::shared_ptr<test::MenusFactices> menus;
  std::vector<std::string> journal;
};

TEST_F(ServiceMenusTest, ChaqueClicVaAuxDeuxGestionnairesApplicationDAbord) {
  EXPECT_TRUE(menus->cliquer_id("choisir_serveur"));
  EXPECT_TRUE(menus->cliquer_id("demarrer_serveur"));
  // Each click is logged by the application handler and then by the icon's. demarrer_serveur is
  // already checked when the application handler reads it.
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "application choisir_serveur", "icone choisir_serveur",
                         "application demarrer_serveur coche", "icone demarrer_serveur"}));
  EXPECT_TRUE(menus->chercher("demarrer_serveur")->coche());
  // A second click clears the check.
  EXPECT_TRUE(menus->cliquer_id("demarrer_serveur"));
  EXPECT_FALSE(menus->chercher("demarrer_serveur")->coche());
}

TEST_F(ServiceMenusTest, UnElementInactifNeFaitRien) {
  // etat_serveur was created inactive; the click is accepted, but no handler runs.
  EXPECT_TRUE(menus->cliquer_id("etat_serveur"));
  auto services = menus->barre->elements()[0]->menu()->elements()[1];
  // Services is a predefined item that is always inactive, so it neither acts nor logs.
  menus->cliquer(*services);
  auto d = menus->chercher("demarrer_serveur");
  // A check item made inactive ignores the click and keeps its state.
  d->regler_actif(false);
  menus->cliquer(*d);
  EXPECT_FALSE(d->coche());
  EXPECT_TRUE(journal.empty());
  EXPECT_TRUE(menus->actions.empty());
}

TEST_F(ServiceMenusTest, UnPredefiniFaitSonActionPuisVaAuxGestionnaires) {
  ConfigFenetre config;
  config.label = "full";
  auto fenetre = app.ajouter_fenetre(config);
  auto quitter = menus->barre->elements()[0]->menu()->elements()[0];
  // Quitter records its action with the label of the window it was clicked in, then reaches both
  // handlers under its generated id.
  menus->cliquer(*quitter, fenetre.get());
  ASSERT_EQ(menus->actions.size(), 1u);
  EXPECT_EQ(menus->actions[0], std::make_pair(ActionPredefinie::Quitter, std::string("full")));
  EXPECT_EQ(journal,
            (std::vector<std::string>{"application " + quitter->id(), "icone " + quitter->id()}));
  // A separator or a submenu is no click.
  menus->cliquer(*menus->barre->elements()[0]);
  // Still two entries: the submenu click logged nothing.
  EXPECT_EQ(journal.size(), 2u);
}

}  // namespace
}  // namespace zolt::coquille
