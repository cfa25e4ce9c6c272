// The MPRIS adaptor on a private session bus (run under dbus-run-session): playerctl reads what
// the follow loop announced and its keys reach the fake Zolt server.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "application_glib.hpp"
#include "capture_journal.hpp"
#include "fake_serveur.hpp"
#include "lancer_programme.hpp"
#include "lecture/centre_multimedia.hpp"
#include "mpris.hpp"
#include "socle/etat.hpp"

namespace zolt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::Sortie;
using Commande = std::vector<std::string>;

Sortie lancer(const Commande& commande) {
  Sortie s = test::lancer_programme(commande, test::Erreurs::avec_la_sortie);
  while (!s.texte.empty() && s.texte.back() == '\n') s.texte.pop_back();
  return s;
}

// Asks again until the answer is the expected one, for a few seconds.
Sortie attendre(const Commande& commande, const std::string& attendu) {
  Sortie s;
  for (auto fin = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < fin;
       std::this_thread::sleep_for(100ms)) {
    s = lancer(commande);
    if (s.code == 0 && s.texte == attendu) break;
  }
  return s;
}

// gdbus calling METHOD on the player's object with these arguments.
Commande gdbus(const std::string& methode, const Commande& arguments = {}) {
  Commande c = {"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.zolt_widget"};
  c.insert(c.end(), {"--object-path", "/org/mpris/MediaPlayer2", "--method", methode});
  c.insert(c.end(), arguments.begin(), arguments.end());
  return c;
}
const std::string kLecteur = "org.mpris.MediaPlayer2.Player.";

TEST(Mpris, PlayerctlLitLaPisteEtSesTouchesAtteignentLeServeur) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(bus && *bus) << "run under dbus-run-session";

  test::FakeServeur fake;
  auto client = http::Client::creer().valeur();
  runtime::Runtime rt(2, 1);
  auto app = std::make_shared<test::ApplicationGlib>(rt.executor());
  app->gerer(std::make_shared<AppState>(client, fake.url()));
  fs::path pochettes = fs::temp_directory_path() / ("zolt-mpris-" + std::to_string(getpid()));

  auto centre = mpris::ouvrir({"zolt_widget", "Zolt Client", pochettes});
  ASSERT_TRUE(centre) << centre.erreur();
  centre_multimedia::installer(*app, centre);

  GMainLoop* boucle = g_main_loop_new(nullptr, false);
  Sortie metadonnees, statut, identite, entree_bureau, art, ecoule, suivante, position, arret,
      quitter;
  nlohmann::json suivantes, positions, seeks;
  // The other playback methods, one at a time, with the request the server must receive (zone 1
  // plays at first, so the toggle pauses it).
  struct Touche {
    const char* methode;
    std::string chemin;
    Sortie sortie;
    std::vector<std::string> recues;
  };
  std::vector<Touche> touches = {{"PlayPause", "/api/v1/zones/1/pause", {}, {}},
                                 {"Play", "/api/v1/zones/1/resume", {}, {}},
                                 {"Pause", "/api/v1/zones/1/pause", {}, {}},
                                 {"Previous", "/api/v1/zones/1/previous", {}, {}}};
  std::thread pilote([&] {
    const std::string attendu = "So What|Miles Davis|Kind of Blue|562000000";
    metadonnees = attendre({"playerctl", "-p", "zolt_widget", "metadata", "--format",
                            "{{title}}|{{artist}}|{{album}}|{{mpris:length}}"},
                           attendu);
    statut = lancer({"playerctl", "-p", "zolt_widget", "status"});
    art = lancer({"playerctl", "-p", "zolt_widget", "metadata", "mpris:artUrl"});
    ecoule = lancer({"playerctl", "-p", "zolt_widget", "position"});
    identite = lancer(
        gdbus("org.freedesktop.DBus.Properties.Get", {"org.mpris.MediaPlayer2", "Identity"}));
    entree_bureau = lancer(
        gdbus("org.freedesktop.DBus.Properties.Get", {"org.mpris.MediaPlayer2", "DesktopEntry"}));
    suivante = lancer({"playerctl", "-p", "zolt_widget", "next"});
    suivantes = fake.wait_for({{"method", "POST"}, {"path", "/api/v1/zones/1/next"}});
    position = lancer({"playerctl", "-p", "zolt_widget", "position", "30"});
    positions = fake.wait_for({{"method", "POST"}, {"path", "/api/v1/zones/1/seek"}});
    seeks = fake.requests("POST", "/api/v1/zones/1/seek");
    for (auto& t : touches) {
      fake.clear_requests();
      t.sortie = lancer(gdbus(kLecteur + t.methode));
      fake.wait_for({{"method", "POST"}, {"path", t.chemin}});
      for (const auto& q : fake.requests("POST", "/api/v1/zones/*")) {
        t.recues.push_back(q["path"].get<std::string>() + " " + q["body"].get<std::string>());
      }
    }
    arret = lancer(gdbus(kLecteur + "Stop"));
    quitter = lancer(gdbus("org.mpris.MediaPlayer2.Quit"));
    g_main_loop_quit(boucle);
  });
  g_main_loop_run(boucle);
  pilote.join();

  EXPECT_EQ(metadonnees.texte, "So What|Miles Davis|Kind of Blue|562000000");
  EXPECT_EQ(statut.texte, "Playing");
  // Announced at 83 s while playing: the adaptor moves it on by itself.
  double secondes = std::strtod(ecoule.texte.c_str(), nullptr);
  EXPECT_GE(secondes, 83.0) << ecoule.texte;
  EXPECT_LT(secondes, 100.0) << ecoule.texte;
  EXPECT_EQ(identite.texte, "(<'Zolt Client'>,)");
  // The installed desktop entry, for the name and icon shown beside Now Playing.
  EXPECT_EQ(entree_bureau.texte, "(<'fr.velkarindo.zolt-widget'>,)");
  EXPECT_EQ(suivante.code, 0) << suivante.texte;
  ASSERT_TRUE(suivantes.is_object()) << "no next request reached the server";
  EXPECT_EQ(position.code, 0) << position.texte;
  ASSERT_TRUE(positions.is_object()) << "no seek request reached the server";
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0]["body"], R"({"position_ms":30000})");
  // Disabled commands are refused by the adaptor and never reach the server.
  EXPECT_NE(arret.code, 0);
  EXPECT_NE(arret.texte.find("NotSupported"), std::string::npos) << arret.texte;
  EXPECT_NE(quitter.code, 0);
  EXPECT_TRUE(fake.requests("POST", "/api/v1/zones/1/stop").empty());
  for (const auto& t : touches) {
    EXPECT_EQ(t.sortie.code, 0) << t.methode << ": " << t.sortie.texte;
    EXPECT_EQ(t.recues, std::vector<std::string>{t.chemin + " "}) << t.methode;
  }

  // The artwork as a file next to the others, named by its address on the bus.
  EXPECT_EQ(art.texte.rfind("file://" + pochettes.string() + "/pochette-", 0), 0u) << art.texte;
  gchar* fichier = g_filename_from_uri(art.texte.c_str(), nullptr, nullptr);
  ASSERT_TRUE(fichier);
  EXPECT_TRUE(fs::is_regular_file(fichier));
  g_free(fichier);

  // Nothing left in flight when the run time goes.
  fake.down();
  std::this_thread::sleep_for(200ms);
  rt.shutdown();
  g_main_loop_unref(boucle);
  fs::remove_all(pochettes);
}

// Runs what the follow loop left for the main thread, so that the adaptor goes with the test.
void vider_la_boucle(GMainLoop* boucle) {
  while (g_main_context_iteration(nullptr, false)) {
  }
  g_main_loop_unref(boucle);
}

// A connection closed before any answer: the media key reaches the server once and its failure
// is logged; the next key is sent as usual.
TEST(Mpris, UneToucheDontLaConnexionEstFermeeNePartQuUneFois) {
  test::CaptureJournal journal;
  test::FakeServeur fake;
  fake.route(
      {{"method", "POST"}, {"path", "/api/v1/zones/1/next"}, {"mode", "close"}, {"times", 1}});
  auto client = http::Client::creer().valeur();
  runtime::Runtime rt(2, 1);
  auto app = std::make_shared<test::ApplicationGlib>(rt.executor());
  app->gerer(std::make_shared<AppState>(client, fake.url()));
  fs::path pochettes = fs::temp_directory_path() / ("zolt-mpris-une-" + std::to_string(getpid()));
  auto centre = mpris::ouvrir({"zolt_widget_une_fois", "Zolt Client", pochettes});
  ASSERT_TRUE(centre) << centre.erreur();
  centre_multimedia::installer(*app, centre);

  GMainLoop* boucle = g_main_loop_new(nullptr, false);
  Sortie premiere, seconde;
  nlohmann::json deux;
  std::thread pilote([&] {
    // Once announced, the follow loop has left a connection open for the key to reuse.
    attendre({"playerctl", "-p", "zolt_widget_une_fois", "metadata", "title"}, "So What");
    premiere = lancer({"playerctl", "-p", "zolt_widget_une_fois", "next"});
    seconde = lancer({"playerctl", "-p", "zolt_widget_une_fois", "next"});
    // Commands run one after the other: the second request ends the first command.
    deux = fake.wait_for({{"method", "POST"}, {"path", "/api/v1/zones/1/next"}, {"count", 2}});
    std::this_thread::sleep_for(200ms);
    g_main_loop_quit(boucle);
  });
  g_main_loop_run(boucle);
  pilote.join();
  auto suivantes = fake.requests("POST", "/api/v1/zones/1/next");
  fake.down();
  std::this_thread::sleep_for(200ms);
  rt.shutdown();
  vider_la_boucle(boucle);
  fs::remove_all(pochettes);

  EXPECT_EQ(premiere.code, 0) << premiere.texte;
  EXPECT_EQ(seconde.code, 0) << seconde.texte;
  EXPECT_TRUE(deux.is_object()) << "the second key did not reach the server";
  EXPECT_EQ(suivantes.size(), 2u);
  std::vector<std::string> echecs;
  for (const auto& l : journal.lignes()) {
    if (l.find("commande_systeme_echouee") != std::string::npos) echecs.push_back(l);
  }
  ASSERT_EQ(echecs.size(), 1u);
  EXPECT_NE(echecs[0].find("commande=Suivante zone_id=1 error="), std::string::npos) << echecs[0];
  EXPECT_NE(echecs[0].find("/api/v1/zones/1/next: connection closed without a response"),
            std::string::npos)
      << echecs[0];
}

// A PNG of the given size, made by gdk-pixbuf.
std::string png(int largeur, int hauteur) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, largeur, hauteur);
  gdk_pixbuf_fill(image, 0x336699ff);
  gchar* tampon = nullptr;
  gsize taille = 0;
  gdk_pixbuf_save_to_buffer(image, &tampon, &taille, "png", nullptr, nullptr);
  std::string octets(tampon, taille);
  g_free(tampon);
  g_object_unref(image);
  return octets;
}

// A black PNG of the given size with one bit of grey per pixel: a few kilobytes however large
// it says it is.
std::string png_gris(std::uint32_t largeur, std::uint32_t hauteur) {
  auto gros_boutiste = [](std::uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
  };
  auto bloc = [&](const std::string& type, const std::string& donnees) {
    std::string corps = type + donnees;
    auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(corps.data()), static_cast<uInt>(corps.size()));
    return gros_boutiste(static_cast<std::uint32_t>(donnees.size())) + corps +
           gros_boutiste(static_cast<std::uint32_t>(crc));
  };
  // Each row: filter byte 0, then the pixels, all 0.
  std::string brut(static_cast<std::size_t>(hauteur) * (1 + (largeur + 7) / 8), '\0');
  uLongf taille = compressBound(static_cast<uLong>(brut.size()));
  std::string compresse(taille, '\0');
  compress2(reinterpret_cast<Bytef*>(compresse.data()), &taille,
            reinterpret_cast<const Bytef*>(brut.data()), static_cast<uLong>(brut.size()), 9);
  compresse.resize(taille);
  std::string entete =
      gros_boutiste(largeur) + gros_boutiste(hauteur) + std::string("\1\0\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + bloc("IHDR", entete) + bloc("IDAT", compresse) +
         bloc("IEND", "");
}

// An image is refused on the size it declares, before its pixels are decoded.
TEST(Mpris, UneImageTropGrandeNEstPasUneIllustration) {
  fs::path dossier = fs::temp_directory_path() / ("zolt-pochettes-g-" + std::to_string(getpid()));
  auto ouvert = mpris::ouvrir({"zolt_widget_grande", "Zolt Client", dossier});
  ASSERT_TRUE(ouvert) << ouvert.erreur();
  auto& centre = *ouvert.valeur();
  struct Cas {
    std::uint32_t largeur, hauteur;
    bool illustration;
  };
  for (auto [largeur, hauteur, illustration] : {Cas{4096, 4096, true}, Cas{4097, 1, false},
                                                Cas{1, 4097, false}, Cas{16000, 16000, false}}) {
    EXPECT_EQ(centre.illustration(png_gris(largeur, hauteur)).has_value(), illustration)
        << largeur << " x " << hauteur;
  }
  fs::remove_all(dossier);
}

// A huge cover is handled off the main loop: it keeps turning, and the track has no artwork.
TEST(Mpris, UnePochetteGeanteNeBloquePasLaBouclePrincipale) {
  test::FakeServeur fake;
  const std::string geante = png_gris(16000, 16000);
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(geante.data()), geante.size());
  fake.route({{"path", "/api/v1/library/artwork/*"},
              {"bodyBase64", base64},
              {"contentType", "image/png"}});
  g_free(base64);
  auto client = http::Client::creer().valeur();
  runtime::Runtime rt(2, 1);
  auto app = std::make_shared<test::ApplicationGlib>(rt.executor());
  app->gerer(std::make_shared<AppState>(client, fake.url()));
  fs::path pochettes =
      fs::temp_directory_path() / ("zolt-mpris-geante-" + std::to_string(getpid()));
  auto centre = mpris::ouvrir({"zolt_widget_geante", "Zolt Client", pochettes});
  ASSERT_TRUE(centre) << centre.erreur();

  GMainLoop* boucle = g_main_loop_new(nullptr, false);
  // The longest time between two turns of the main loop, from the start of the follow loop.
  using Horloge = std::chrono::steady_clock;
  struct Tic {
    Horloge::time_point dernier = Horloge::now();
    Horloge::duration plus_long{};
  } tic;
  guint source = g_timeout_add(
      10,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Tic*>(p);
        auto maintenant = Horloge::now();
        t->plus_long = std::max(t->plus_long, maintenant - t->dernier);
        t->dernier = maintenant;
        return G_SOURCE_CONTINUE;
      },
      &tic);
  centre_multimedia::installer(*app, centre);
  Sortie titre, art;
  std::thread pilote([&] {
    titre = attendre({"playerctl", "-p", "zolt_widget_geante", "metadata", "title"}, "So What");
    art = lancer(
        {"playerctl", "-p", "zolt_widget_geante", "metadata", "--format", "{{mpris:artUrl}}"});
    g_main_loop_quit(boucle);
  });
  g_main_loop_run(boucle);
  pilote.join();
  g_source_remove(source);
  auto pochettes_demandees = fake.requests("GET", "/api/v1/library/artwork/*");
  fake.down();
  std::this_thread::sleep_for(200ms);
  rt.shutdown();
  vider_la_boucle(boucle);
  fs::remove_all(pochettes);

  EXPECT_EQ(titre.texte, "So What");
  EXPECT_EQ(art.code, 0) << art.texte;
  EXPECT_EQ(art.texte, "");
  EXPECT_EQ(pochettes_demandees.size(), 1u);
  EXPECT_LT(tic.plus_long, 1s)
      << std::chrono::duration_cast<std::chrono::milliseconds>(tic.plus_long).count()
      << " ms without a turn of the main loop";
}

TEST(Mpris, IllustrationEcriteUneFoisParImage) {
  fs::path dossier = fs::temp_directory_path() / ("zolt-pochettes-" + std::to_string(getpid()));
  auto ouvert = mpris::ouvrir({"zolt_widget_illustration", "Zolt Client", dossier});
  ASSERT_TRUE(ouvert) << ouvert.erreur();
  auto& centre = *ouvert.valeur();

  for (std::string octets : {std::string("pas une image"), png(4, 4).substr(0, 30)}) {
    EXPECT_FALSE(centre.illustration(octets));
  }
  EXPECT_FALSE(fs::exists(dossier));

  auto a = centre.illustration(png(8, 8));
  ASSERT_TRUE(a);
  EXPECT_EQ(centre.illustration(png(8, 8))->adresse, a->adresse);
  gchar* fichier_a = g_filename_from_uri(a->adresse.c_str(), nullptr, nullptr);
  ASSERT_TRUE(fichier_a);
  EXPECT_EQ(fs::path(fichier_a).extension(), ".png");
  EXPECT_EQ(fs::file_size(fichier_a), png(8, 8).size());

  // A new image gets a new address; only the last file is kept.
  auto b = centre.illustration(png(2, 3));
  ASSERT_TRUE(b);
  EXPECT_NE(b->adresse, a->adresse);
  EXPECT_FALSE(fs::exists(fichier_a));
  EXPECT_EQ(std::distance(fs::directory_iterator(dossier), fs::directory_iterator()), 1);
  g_free(fichier_a);
  fs::remove_all(dossier);
}

// The names in a folder, a "/" after those of folders, "@" after those of links.
std::set<std::string> contenu(const fs::path& dossier) {
  std::set<std::string> r;
  for (const auto& e : fs::directory_iterator(dossier)) {
    auto nom = e.path().filename().string();
    if (e.is_symlink()) {
      nom += "@";
    } else if (e.is_directory()) {
      nom += "/";
    }
    r.insert(nom);
  }
  return r;
}

void ecrire(const fs::path& fichier, const std::string& octets) {
  std::ofstream(fichier, std::ios::binary) << octets;
}

// The cover of a run that ended and the file of an interrupted write go when a new run starts;
// whatever the adaptor did not write stays, and a link is neither followed nor removed.
TEST(Mpris, LesPochettesDesRunsPrecedentsNeRestentPas) {
  fs::path racine = fs::temp_directory_path() / ("zolt-pochettes-runs-" + std::to_string(getpid()));
  fs::remove_all(racine);
  fs::path dossier = racine / "pochettes", ailleurs = racine / "ailleurs";
  fs::create_directories(dossier);
  fs::create_directories(ailleurs);
  const std::string cible = "pochette-00000000000000aa.png";
  ecrire(ailleurs / cible, "ailleurs");

  // The last run: its cover is the only one it kept.
  std::string precedente;
  {
    auto ouvert = mpris::ouvrir({"zolt_widget_run_1", "Zolt Client", dossier});
    ASSERT_TRUE(ouvert) << ouvert.erreur();
    auto i = ouvert.valeur()->illustration(png(8, 8));
    ASSERT_TRUE(i);
    precedente = fs::path(i->adresse).filename().string();
  }
  ecrire(dossier / "pochette-0123456789abcdef.jpeg.Ab12Cd", "interrompue");
  ecrire(dossier / "notes.txt", "à garder");
  ecrire(dossier / "pochette-0123.png", "pas un nom du programme");
  ecrire(dossier / "pochette-0123456789ABCDEF.png", "pas un nom du programme");
  fs::create_directory(dossier / "pochette-1111111111111111.png");
  fs::create_symlink(ailleurs / cible, dossier / "pochette-2222222222222222.png");
  ASSERT_EQ(contenu(dossier).count(precedente), 1u);

  // The next run, after the track changed.
  {
    auto ouvert = mpris::ouvrir({"zolt_widget_run_2", "Zolt Client", dossier});
    ASSERT_TRUE(ouvert) << ouvert.erreur();
    auto i = ouvert.valeur()->illustration(png(2, 3));
    ASSERT_TRUE(i);
    gchar* fichier = g_filename_from_uri(i->adresse.c_str(), nullptr, nullptr);
    ASSERT_TRUE(fichier);
    auto courante = fs::path(fichier).filename().string();
    g_free(fichier);
    EXPECT_NE(courante, precedente);
    EXPECT_EQ(contenu(dossier),
              (std::set<std::string>{
                  courante, "notes.txt", "pochette-0123.png", "pochette-0123456789ABCDEF.png",
                  "pochette-1111111111111111.png/", "pochette-2222222222222222.png@"}));
    EXPECT_EQ(contenu(ailleurs), std::set<std::string>{cible});
  }

  // A folder that is a link to another one: that other folder is left alone.
  fs::create_directory_symlink(ailleurs, racine / "lien");
  auto par_lien = mpris::ouvrir({"zolt_widget_run_3", "Zolt Client", racine / "lien"});
  ASSERT_TRUE(par_lien) << par_lien.erreur();
  EXPECT_TRUE(par_lien.valeur()->illustration(png(8, 8)));
  EXPECT_EQ(contenu(ailleurs).count(cible), 1u);
  fs::remove_all(racine);
}

}  // namespace
}  // namespace zolt
