#include "socle/journal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "env_temp.hpp"
#include "socle/journal_fichier.hpp"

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

// A file system without locks (ENOLCK, as some network home folders).
int sans_verrous(int, int, ::flock*) {
  errno = ENOLCK;
  return -1;
}

// The length of a line without fields: timestamp, level, "zolt_widget: ", the event.
std::size_t longueur(std::string_view evenement) {
  return formater(system_clock::now(), Niveau::Info, "zolt_widget", evenement, {}).size();
}
const std::size_t kLigne = longueur("zolt_client_starting");

ino_t inode(const fs::path& chemin) {
  struct stat st {};
  return ::stat(chemin.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The last 64 KiB of a file: the logs here grow to ten million bytes.
std::string queue(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  f.seekg(0, std::ios::end);
  auto fin = static_cast<std::streamoff>(f.tellg());
  f.seekg(std::max<std::streamoff>(0, fin - 65'536));
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Waits, for at most 20 s, until the end of the file holds `texte`.
bool attendre_dans(const fs::path& chemin, const std::string& texte) {
  for (int i = 0; i < 2000; ++i) {
    if (queue(chemin).find(texte) != std::string::npos) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// The rule at start, with the run's first line written by the writer: a file of more than
// 1,000,000 bytes is deleted and a new one begins, also where locks are not available; a link
// at the log's path goes, never its target.
TEST(JournalOuverture, AtStartAFilePastOneMillionBytesIsDeleted) {
  struct Cas {
    std::string nom;
    std::size_t taille;
    bool lien;
    Verrou verrou;
    bool garde;
  };
  std::vector<Cas> cas = {
      {"exactly 1,000,000 bytes", 1'000'000, false, verrou_fcntl, true},
      {"1,000,001 bytes", 1'000'001, false, verrou_fcntl, false},
      {"1,500,000 bytes", 1'500'000, false, verrou_fcntl, false},
      {"no locks, exactly 1,000,000 bytes", 1'000'000, false, sans_verrous, true},
      {"no locks, 1,500,000 bytes", 1'500'000, false, sans_verrous, false},
      {"link to a small file", 500, true, verrou_fcntl, true},
      {"link to 1,500,000 bytes", 1'500'000, true, verrou_fcntl, false},
  };
  for (const auto& c : cas) {
    test::EnvTemp env;
    fs::create_directories(env.dossier());
    auto chemin = env.dossier() / "zolt-widget.log";
    auto cible = c.lien ? env.racine() / "ailleurs.txt" : chemin;
    std::string avant(c.taille, 'a');
    { std::ofstream(cible) << avant; }
    if (c.lien) fs::create_symlink(cible, chemin);

    auto o = ouvrir(env.data(), c.verrou);
    ASSERT_EQ(o.etat, Ouverture::Etat::Ouvert) << c.nom;
    installer(o.fd, kFileMax, c.verrou);
    info("zolt_widget", "zolt_client_starting");
    terminer();

    auto tout = test::lire_fichier(chemin);
    EXPECT_TRUE(tout.ends_with(" INFO zolt_widget: zolt_client_starting\n")) << c.nom;
    if (c.garde) {
      EXPECT_TRUE(tout.starts_with(avant)) << c.nom << ": kept and appended to";
      EXPECT_EQ(tout.size(), avant.size() + kLigne) << c.nom;
      EXPECT_EQ(fs::is_symlink(chemin), c.lien) << c.nom;
    } else {
      EXPECT_EQ(tout.size(), kLigne) << c.nom << ": a new file";
      EXPECT_FALSE(fs::is_symlink(chemin)) << c.nom << ": the link is gone";
    }
    if (c.lien && !c.garde) {
      EXPECT_EQ(test::lire_fichier(cible), avant) << c.nom << ": the target is untouched";
    }
  }
}

// Two starts at once: this one opened the large file just before the other deleted it and began
// its own log, and locks the old file once the other let it go. The other's new log stays.
fs::path chemin_en_course;
int verrou_apres_l_autre(int fd, int commande, ::flock* l) {
  if (commande == F_OFD_SETLK && l->l_type == F_WRLCK) {
    fs::remove(chemin_en_course);
    std::ofstream(chemin_en_course) << "le journal de l'autre\n";
  }
  return verrou_fcntl(fd, commande, l);
}

TEST(JournalOuverture, AStartThatLostTheRaceKeepsTheOthersNewLog) {
  test::EnvTemp env;
  fs::create_directories(env.dossier());
  chemin_en_course = env.dossier() / "zolt-widget.log";
  { std::ofstream(chemin_en_course) << std::string(1'500'000, 'a'); }
  auto o = ouvrir(env.data(), verrou_apres_l_autre);
  ASSERT_EQ(o.etat, Ouverture::Etat::Ouvert);
  ::close(o.fd);
  EXPECT_EQ(test::lire_fichier(chemin_en_course), "le journal de l'autre\n");
}

// Lines of `taille` bytes in all, as an older run left them.
std::string lignes_de(std::size_t taille) {
  std::string s;
  while (taille - s.size() > 100) s += std::string(99, 'a') + '\n';
  s += std::string(taille - s.size() - 1, 'b') + '\n';
  return s;
}

// A line as the file holds it, without its timestamp.
std::string sans_horodatage(std::string_view ligne) {
  return std::string(ligne.substr(std::string_view("2026-01-05T08:30:12.345678Z").size()));
}

// A file of exactly 1,000,000 bytes, or just under, is kept at start and appended to. The run
// writes it in several batches, and a second launch writes its own lines and hands over: the
// file's old bytes and every line of the run are still there, in order.
TEST(JournalEcrivain, ARunKeepsTheFileItFoundAndEveryLineItWrote) {
  for (std::size_t taille : {std::size_t{1'000'000}, std::size_t{999'901}}) {
    SCOPED_TRACE(taille);
    test::EnvTemp env;
    fs::create_directories(env.dossier());
    auto chemin = env.dossier() / "zolt-widget.log";
    const std::string avant = lignes_de(taille);
    { std::ofstream(chemin, std::ios::binary) << avant; }
    auto o = ouvrir(env.data());
    ASSERT_EQ(o.etat, Ouverture::Etat::Ouvert);
    installer(o.fd);

    std::vector<std::string> attendues;
    // Each line waited for, so that each is a batch of its own.
    auto ecrire = [&](std::string_view evenement, std::int64_t n) {
      info("zolt_widget", evenement, {entier("n", n)});
      attendues.push_back("  INFO zolt_widget: " + std::string(evenement) +
                          " n=" + std::to_string(n));
      return attendre_dans(chemin, attendues.back() + "\n");
    };
    ASSERT_TRUE(ecrire("zolt_client_starting", 0));
    ASSERT_TRUE(ecrire("server_url_resolved", 1));
    for (int i = 2; i < 6; ++i) ASSERT_TRUE(ecrire("fenetre_creee", i));

    auto seconde = ouvrir(env.data());
    ASSERT_EQ(seconde.etat, Ouverture::Etat::Ouvert);
    for (std::string_view evenement : {"zolt_client_starting", "server_url_resolved"}) {
      auto ligne = formater(system_clock::now(), Niveau::Info, "zolt_widget", evenement,
                            {entier("n", static_cast<std::int64_t>(attendues.size()))});
      ASSERT_EQ(::write(seconde.fd, ligne.data(), ligne.size()),
                static_cast<ssize_t>(ligne.size()));
      attendues.push_back(sans_horodatage(ligne.substr(0, ligne.size() - 1)));
    }
    ::close(seconde.fd);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(ecrire("seconde_instance_ramene_la_fenetre",
                         static_cast<std::int64_t>(attendues.size())));
    }
    terminer();

    auto tout = test::lire_fichier(chemin);
    EXPECT_TRUE(tout.starts_with(avant)) << "the file found at start is kept";
    std::vector<std::string> obtenues;
    std::istringstream suite(tout);
    for (std::string ligne; std::getline(suite, ligne);) {
      if (ligne.starts_with("20")) obtenues.push_back(sans_horodatage(ligne));
    }
    std::size_t perdues = 0;
    for (const auto& a : attendues) {
      perdues += std::find(obtenues.begin(), obtenues.end(), a) == obtenues.end();
    }
    EXPECT_EQ(perdues, 0u) << "lines of the run lost, of " << attendues.size();
    EXPECT_EQ(obtenues, attendues);
  }
}

// While running, the file starts anew only once it is past 10,000,000 bytes, at the next batch,
// in place (a second launch may hold the same file): the batch that takes it past the bound is
// kept whole. Where another instance holds the file too, or locks are not available to tell,
// it is not cut there; but two instances side by side (no single-instance service) or a file
// system without locks must not let a flood fill the disk: past twice that bound it starts anew
// all the same. The file grows here as a flood would make it grow.
TEST(JournalEcrivain, WhileRunningTheFileStartsAnewOnlyPastTenMillionBytes) {
  struct Cas {
    std::string nom;
    off_t taille;
    Verrou verrou;
    bool autre;       // another instance holds the file
    int coupe_avant;  // the line (1 or 2) that starts the file anew; 0: none
  };
  const std::vector<Cas> cas = {
      {"grown to 5,000,000 bytes", 5'000'000, verrou_fcntl, false, 0},
      {"exactly 10,000,000 bytes", 10'000'000, verrou_fcntl, false, 2},
      {"10,000,001 bytes", 10'000'001, verrou_fcntl, false, 1},
      {"no locks, 10,000,001 bytes", 10'000'001, sans_verrous, false, 0},
      {"another instance, 10,000,001 bytes", 10'000'001, verrou_fcntl, true, 0},
      {"no locks, 20,000,001 bytes", 20'000'001, sans_verrous, false, 1},
      {"another instance, exactly 20,000,000 bytes", 20'000'000, verrou_fcntl, true, 2},
      {"another instance, 20,000,001 bytes", 20'000'001, verrou_fcntl, true, 1},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::EnvTemp env;
    auto o = ouvrir(env.data(), c.verrou);
    ASSERT_EQ(o.etat, Ouverture::Etat::Ouvert);
    std::optional<Ouverture> autre;
    if (c.autre) {
      autre = ouvrir(env.data());
      ASSERT_EQ(autre->etat, Ouverture::Etat::Ouvert);
    }
    auto ino = inode(o.chemin);
    installer(o.fd, kFileMax, c.verrou);
    ASSERT_EQ(::ftruncate(o.fd, c.taille), 0);
    info("zolt_widget", "zolt_client_starting");
    ASSERT_TRUE(attendre_dans(o.chemin, "zolt_client_starting"));
    info("zolt_widget", "server_url_resolved");
    terminer();

    auto l1 = longueur("zolt_client_starting"), l2 = longueur("server_url_resolved");
    auto taille = fs::file_size(o.chemin);
    EXPECT_TRUE(queue(o.chemin).ends_with(" INFO zolt_widget: server_url_resolved\n"));
    switch (c.coupe_avant) {
      case 0:
        EXPECT_EQ(taille, c.taille + l1 + l2) << "appended to";
        break;
      case 1:
        EXPECT_EQ(taille, l1 + l2) << "started anew at the first line";
        EXPECT_TRUE(test::lire_fichier(o.chemin).substr(0, l1).ends_with(
            " INFO zolt_widget: zolt_client_starting\n"));
        break;
      default:
        EXPECT_EQ(taille, l2) << "started anew at the second line";
    }
    EXPECT_EQ(inode(o.chemin), ino) << "the same file";
    if (autre) ::close(autre->fd);
  }
}

// A second launch opens the log of the running instance before it hands over: it must append,
// whatever the size, and its writer must not start the file anew while the running instance
// holds it, even past the bound of a run. Once alone, the size rule at start applies again.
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
  auto taille = static_cast<off_t>(kTailleMaxEnMarche + 1);
  ASSERT_EQ(::ftruncate(premiere.fd, taille), 0);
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
  EXPECT_EQ(tout.find("premiere ligne de la premiere\n"), 999'990u);
  EXPECT_NE(tout.find(" INFO zolt_widget: zolt_client_starting\n"), std::string::npos);
  EXPECT_EQ(tout.size(), static_cast<std::size_t>(taille) + kLigne + 17) << "never started anew";
  EXPECT_TRUE(tout.ends_with("seconde_instance\n"));
  close(premiere.fd);

  auto suivante = ouvrir(env.data());
  ASSERT_EQ(suivante.etat, Ouverture::Etat::Ouvert);
  close(suivante.fd);
  EXPECT_EQ(fs::file_size(chemin), 0u);
}

// A flood keeps its log within the bound of a run plus one batch, and the latest lines: lines of
// one length given a hundred at a time and waited for, so that no batch is larger than a hundred
// lines, to a log the flood has already taken near the bound.
TEST(JournalEcrivain, AFloodStaysWithinTheBoundPlusOneBatch) {
  test::EnvTemp env;
  auto o = ouvrir(env.data());
  ASSERT_EQ(o.etat, Ouverture::Etat::Ouvert);
  const auto depart = kTailleMaxEnMarche - 300'000;
  ASSERT_EQ(::ftruncate(o.fd, static_cast<off_t>(depart)), 0);
  installer(o.fd);
  std::string charge(200, 'x');
  auto numero = [](int i) {
    char n[8];
    std::snprintf(n, sizeof n, "%05d", i);
    return std::string(n);
  };
  std::uintmax_t cent_lignes = 0;
  for (int i = 0; i < 2'000; ++i) {
    info("zolt_widget", "navigation_refusee", {texte("i", numero(i)), texte("url", charge)});
    if (i % 100 != 99) continue;
    ASSERT_TRUE(attendre_dans(o.chemin, " i=" + numero(i) + " "));
    if (cent_lignes == 0) cent_lignes = fs::file_size(o.chemin) - depart;
    EXPECT_LE(fs::file_size(o.chemin), kTailleMaxEnMarche + cent_lignes) << i;
  }
  terminer();
  EXPECT_LT(fs::file_size(o.chemin), 1'000'000u) << "started anew";
  auto tout = test::lire_fichier(o.chemin);
  EXPECT_NE(tout.find(" i=01999 "), std::string::npos);
  EXPECT_EQ(tout.find(" i=00000 "), std::string::npos);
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
