#include "socle/journal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "env_temp.hpp"

namespace zolt::journal {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

system_clock::time_point instant(std::int64_t secondes, std::int64_t micro) {
  return system_clock::time_point(
      duration_cast<system_clock::duration>(microseconds(secondes * 1'000'000 + micro)));
}

constexpr std::int64_t k20260105_083012 = 1767601812;  // 2026-01-05T08:30:12Z

TEST(JournalLigne, FormatsEachLevelAndFieldKind) {
  struct Cas {
    std::string nom;
    std::string attendu;
    std::string obtenu;
  };
  auto t = instant(k20260105_083012, 345678);
  std::vector<Cas> cas = {
      {"first line of a run",
       "2026-01-05T08:30:12.345678Z  INFO zolt_widget: zolt_client_starting version=\"0.1.7\" "
       "journal=/Users/u/Library/Application Support/zolt-widget/zolt-widget.log\n",
       formater(
           t, Niveau::Info, "zolt_widget", "zolt_client_starting",
           {cite("version", "0.1.7"),
            texte("journal", "/Users/u/Library/Application Support/zolt-widget/zolt-widget.log")})},
      {"warn with text, bool, int",
       "2026-01-05T08:30:12.345678Z  WARN zolt_widget::decouverte: x url=http://a b ok=false "
       "n=-12\n",
       formater(t, Niveau::Warn, "zolt_widget::decouverte", "x",
                {texte("url", "http://a b"), booleen("ok", false), entier("n", -12)})},
      {"error has no leading space", "2026-01-05T08:30:12.345678Z ERROR zolt_widget: e\n",
       formater(t, Niveau::Error, "zolt_widget", "e", {})},
      {"debug forms",
       "2026-01-05T08:30:12.345678Z  INFO t: m a=Some(\"x\\\"y\") b=None c=Some(404) d=None "
       "e=LecturePause\n",
       formater(t, Niveau::Info, "t", "m",
                {texte("a", debug(std::optional<std::string>("x\"y"))),
                 texte("b", debug(std::optional<std::string>())),
                 texte("c", debug(std::optional<std::int64_t>(404))),
                 texte("d", debug(std::optional<std::int64_t>())), texte("e", "LecturePause")})},
      {"microseconds padded, quoted escapes",
       "2026-01-05T08:30:12.000007Z  INFO t: m v=\"a\\\\b\\n\\t\\r\\0\\u{1b}\\u{7f}é\\u{85}\"\n",
       formater(instant(k20260105_083012, 7), Niveau::Info, "t", "m",
                {cite("v", std::string("a\\b\n\t\r\0\x1b\x7f\xc3\xa9\xc2\x85", 13))})},
      {"text fields: controls escaped, the rest byte for byte",
       "2026-01-05T08:30:12.345678Z  INFO t: m url=http://x\\n/\"q\" \xc3\xa9\\n\\r\\t\\u{1b}[31m"
       "\\u{7f}\\u{85}\\u{2028}\\u{2029}\\u{1}\\0 b=\\u{1b}\xe2\x80\xaf\xff\n",
       formater(t, Niveau::Info, "t", "m",
                {texte("url", std::string("http://x\\n/\"q\" \xc3\xa9\n\r\t\x1b[31m\x7f\xc2\x85"
                                          "\xe2\x80\xa8\xe2\x80\xa9\x01\0",
                                          36)),
                 texte("b", "\x1b\xe2\x80\xaf\xff")})},
      {"end of a day and of a year", "2099-12-31T23:59:59.999999Z  INFO t: m\n",
       formater(instant(4102444799LL, 999999), Niveau::Info, "t", "m", {})},
  };
  for (const auto& c : cas) EXPECT_EQ(c.obtenu, c.attendu) << c.nom;
}

TEST(JournalEcrivain, WritesEveryLineInOrderPerThreadAndDropsDebug) {
  test::EnvTemp env;
  auto o = ouvrir(env.data());
  ASSERT_EQ(o.etat, Ouverture::Etat::Ouvert);
  installer(o.fd);
  std::vector<std::thread> fils;
  for (int t = 0; t < 4; ++t) {
    fils.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        info("zolt_widget", "e", {entier("t", t), entier("i", i)});
        evenement(Niveau::Debug, "zolt_widget", "cache");
      }
    });
  }
  for (auto& f : fils) f.join();
  terminer();
  std::istringstream lignes(test::lire_fichier(o.chemin));
  std::string ligne;
  std::map<int, int> dernier;
  int n = 0;
  while (std::getline(lignes, ligne)) {
    ++n;
    ASSERT_EQ(ligne.find("cache"), std::string::npos);
    auto pt = ligne.find(" t="), pi = ligne.find(" i=");
    int t = std::stoi(ligne.substr(pt + 3)), i = std::stoi(ligne.substr(pi + 3));
    EXPECT_EQ(i, dernier.count(t) ? dernier[t] + 1 : 0);
    dernier[t] = i;
  }
  EXPECT_EQ(n, 8000);
  EXPECT_EQ(perdues(), 0u);
}

// A writer stuck on a full pipe must not make emitters wait: the queue fills
// and further lines are dropped.
TEST(JournalEcrivain, FullQueueDropsInsteadOfBlocking) {
  int tube[2];
  ASSERT_EQ(pipe(tube), 0);
  installer(tube[1], 8);
  std::string gros(100'000, 'x');
  auto debut = steady_clock::now();
  for (int i = 0; i < 100; ++i) info("t", "m", {texte("v", gros)});
  EXPECT_LT(steady_clock::now() - debut, seconds(5));
  EXPECT_GT(perdues(), 0u);
  std::thread lecteur([&] {
    char b[65536];
    while (read(tube[0], b, sizeof b) > 0) {
    }
  });
  terminer(milliseconds(2000));
  lecteur.join();
  close(tube[0]);
}

// The delay of terminer() is a bound even when the file never takes the
// lines (a hung file system): the writer is left behind.
TEST(JournalEcrivain, TerminerReturnsWhenTheWriterIsStuck) {
  int tube[2];
  ASSERT_EQ(pipe(tube), 0);
  installer(tube[1]);
  std::string gros(100'000, 'x');
  for (int i = 0; i < 10; ++i) info("t", "m", {texte("v", gros)});
  auto debut = steady_clock::now();
  terminer(milliseconds(100));
  EXPECT_LT(steady_clock::now() - debut, seconds(2));
  // Let the writer finish so that it ends before the next test installs one.
  std::thread lecteur([&] {
    char b[65536];
    while (read(tube[0], b, sizeof b) > 0) {
    }
  });
  int autre[2];
  ASSERT_EQ(pipe(autre), 0);
  installer(autre[1]);  // waits for the writer left behind
  close(tube[1]);
  lecteur.join();
  close(tube[0]);
  terminer();
  close(autre[0]);
}

TEST(JournalEcrivain, NothingInstalledIsSilent) {
  info("zolt_widget", "sans_journal", {texte("a", "b")});
  terminer();
}

TEST(JournalOuverture, KeepsUpToOneMillionBytesAndRestartsAbove) {
  for (auto [taille, garde] : {std::pair{1'000'000u, true}, std::pair{1'000'001u, false}}) {
    test::EnvTemp env;
    fs::create_directories(env.dossier());
    auto chemin = env.dossier() / "zolt-widget.log";
    { std::ofstream(chemin) << std::string(taille, 'a'); }
    auto o = ouvrir(env.data());
    ASSERT_EQ(o.etat, Ouverture::Etat::Ouvert);
    ASSERT_EQ(::write(o.fd, "z\n", 2), 2);
    close(o.fd);
    EXPECT_EQ(fs::file_size(chemin), garde ? taille + 2 : 2u) << taille;
  }
}

// A second launch opens the log of the running instance before it hands over: it must append,
// whatever the size, and its writer must not start the file anew while the running instance
// holds it. Once alone, the size rule applies again.
TEST(JournalOuverture, ASecondLaunchAppendsToTheRunningInstancesLog) {
  test::EnvTemp env;
  fs::create_directories(env.dossier());
  auto chemin = env.dossier() / "zolt-widget.log";
  { std::ofstream(chemin) << std::string(999'990, 'a'); }
  auto premiere = ouvrir(env.data());
  ASSERT_EQ(premiere.etat, Ouverture::Etat::Ouvert);
  ASSERT_EQ(::write(premiere.fd, "premiere ligne de la premiere\n", 30), 30);

  auto seconde = ouvrir(env.data());
  ASSERT_EQ(seconde.etat, Ouverture::Etat::Ouvert);
  installer(seconde.fd);
  info("zolt_widget", "zolt_client_starting");
  terminer();
  // Still the file the running instance writes to.
  struct stat tenu {
  }, nomme{};
  ASSERT_EQ(::fstat(premiere.fd, &tenu), 0);
  ASSERT_EQ(::stat(chemin.c_str(), &nomme), 0);
  EXPECT_EQ(tenu.st_ino, nomme.st_ino);
  EXPECT_EQ(::write(premiere.fd, "seconde_instance\n", 17), 17);
  auto tout = test::lire_fichier(chemin);
  EXPECT_TRUE(tout.substr(0, 999'990) == std::string(999'990, 'a')) << "the old lines are gone";
  EXPECT_NE(tout.find("premiere ligne de la premiere\n"), std::string::npos);
  EXPECT_NE(tout.find(" INFO zolt_widget: zolt_client_starting\n"), std::string::npos);
  EXPECT_TRUE(tout.ends_with("seconde_instance\n"));
  close(premiere.fd);

  auto suivante = ouvrir(env.data());
  ASSERT_EQ(suivante.etat, Ouverture::Etat::Ouvert);
  close(suivante.fd);
  EXPECT_EQ(fs::file_size(chemin), 0u);
}

// While running, a file that would pass 1,000,000 bytes starts anew: it never grows past the
// bound, and the latest lines are kept.
TEST(JournalEcrivain, TheFileStartsAnewWhenItWouldPassTheBound) {
  test::EnvTemp env;
  auto o = ouvrir(env.data());
  ASSERT_EQ(o.etat, Ouverture::Etat::Ouvert);
  installer(o.fd);
  std::string charge(200, 'x');
  for (int i = 0; i < 12'000; ++i) {
    info("zolt_widget", "navigation_refusee", {entier("i", i), texte("url", charge)});
    if (i % 1000 == 0) std::this_thread::sleep_for(milliseconds(5));
  }
  terminer();
  auto tout = test::lire_fichier(o.chemin);
  EXPECT_LE(tout.size(), kTailleMax);
  EXPECT_NE(tout.find(" i=11999 "), std::string::npos);
  EXPECT_EQ(tout.find(" i=0 "), std::string::npos);
  // Whole lines only: the file starts with a timestamp.
  EXPECT_TRUE(tout.starts_with("20")) << tout.substr(0, 40);
}

TEST(JournalOuverture, NoFolderMeansNoLogAndAnUnopenableFileFails) {
  EXPECT_EQ(ouvrir(std::nullopt).etat, Ouverture::Etat::SansDossier);

  test::EnvTemp env;
  { std::ofstream(env.racine() / "fichier") << "x"; }
  EXPECT_EQ(ouvrir(env.racine() / "fichier").etat, Ouverture::Etat::SansDossier);

  fs::create_directories(env.dossier() / "zolt-widget.log");
  auto o = ouvrir(env.data());
  EXPECT_EQ(o.etat, Ouverture::Etat::Echec);
  EXPECT_FALSE(o.erreur.empty());
}

TEST(JournalOuverture, CreatesFileWithModeFromUmask) {
  test::EnvTemp env;
  auto ancien = umask(022);
  auto o = ouvrir(env.data());
  umask(ancien);
  ASSERT_EQ(o.etat, Ouverture::Etat::Ouvert);
  close(o.fd);
  EXPECT_EQ(fs::status(o.chemin).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(o.chemin, env.dossier() / "zolt-widget.log");
}

}  // namespace
}  // namespace zolt::journal
