// The MPRIS adaptor on a private session bus (run under dbus-run-session): playerctl reads what
// the follow loop announced and its keys reach the fake Zolt server.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "application_factice.hpp"
#include "fake_serveur.hpp"
#include "lecture/centre_multimedia.hpp"
#include "mpris.hpp"
#include "socle/etat.hpp"

namespace zolt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The fake shell with the GLib main loop of the test's thread as its main thread.
class ApplicationGlib : public test::ApplicationFactice {
 public:
  using ApplicationFactice::ApplicationFactice;
  void sur_fil_principal(std::function<void()> f) override {
    if (est_fil_principal()) {
      f();
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
  bool est_fil_principal() const override { return std::this_thread::get_id() == principal_; }

 private:
  std::thread::id principal_ = std::this_thread::get_id();
};

struct Sortie {
  int code = -1;
  std::string texte;
};

Sortie lancer(const std::string& commande) {
  Sortie s;
  FILE* p = popen((commande + " 2>&1").c_str(), "r");
  if (!p) return s;
  std::array<char, 512> tampon;
  while (auto n = fread(tampon.data(), 1, tampon.size(), p)) s.texte.append(tampon.data(), n);
  int st = pclose(p);
  s.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  while (!s.texte.empty() && s.texte.back() == '\n') s.texte.pop_back();
  return s;
}

// Asks again until the answer is the expected one, for a few seconds.
Sortie attendre(const std::string& commande, const std::string& attendu) {
  Sortie s;
  for (auto fin = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < fin;
       std::this_thread::sleep_for(100ms)) {
    s = lancer(commande);
    if (s.code == 0 && s.texte == attendu) break;
  }
  return s;
}

const std::string kGdbus =
    "gdbus call --session --dest org.mpris.MediaPlayer2.zolt_widget --object-path "
    "/org/mpris/MediaPlayer2 --method org.mpris.MediaPlayer2.Player.";

TEST(Mpris, PlayerctlLitLaPisteEtSesTouchesAtteignentLeServeur) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(bus && *bus) << "run under dbus-run-session";

  test::FakeServeur fake;
  auto client = http::Client::creer().valeur();
  runtime::Runtime rt(2, 1);
  auto app = std::make_shared<ApplicationGlib>(rt.executor());
  app->gerer(std::make_shared<AppState>(client, fake.url()));
  fs::path pochettes = fs::temp_directory_path() / ("zolt-mpris-" + std::to_string(getpid()));

  auto centre = mpris::ouvrir({"zolt_widget", "Zolt Client", pochettes});
  ASSERT_TRUE(centre) << centre.erreur();
  centre_multimedia::installer(*app, centre);

  GMainLoop* boucle = g_main_loop_new(nullptr, false);
  Sortie metadonnees, statut, identite, entree_bureau, art, ecoule, suivante, position, arret,
      quitter;
  nlohmann::json suivantes, positions;
  std::thread pilote([&] {
    const std::string attendu = "So What|Miles Davis|Kind of Blue|562000000";
    metadonnees = attendre(
        "playerctl -p zolt_widget metadata --format "
        "'{{title}}|{{artist}}|{{album}}|{{mpris:length}}'",
        attendu);
    statut = lancer("playerctl -p zolt_widget status");
    art = lancer("playerctl -p zolt_widget metadata mpris:artUrl");
    ecoule = lancer("playerctl -p zolt_widget position");
    identite = lancer(
        "gdbus call --session --dest org.mpris.MediaPlayer2.zolt_widget --object-path "
        "/org/mpris/MediaPlayer2 --method org.freedesktop.DBus.Properties.Get "
        "org.mpris.MediaPlayer2 Identity");
    entree_bureau = lancer(
        "gdbus call --session --dest org.mpris.MediaPlayer2.zolt_widget --object-path "
        "/org/mpris/MediaPlayer2 --method org.freedesktop.DBus.Properties.Get "
        "org.mpris.MediaPlayer2 DesktopEntry");
    suivante = lancer("playerctl -p zolt_widget next");
    suivantes = fake.wait_for({{"method", "POST"}, {"path", "/api/v1/zones/1/next"}});
    position = lancer("playerctl -p zolt_widget position 30");
    positions = fake.wait_for({{"method", "POST"}, {"path", "/api/v1/zones/1/seek"}});
    arret = lancer(kGdbus + "Stop");
    quitter = lancer(
        "gdbus call --session --dest org.mpris.MediaPlayer2.zolt_widget --object-path "
        "/org/mpris/MediaPlayer2 --method org.mpris.MediaPlayer2.Quit");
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
  auto seeks = fake.requests("POST", "/api/v1/zones/1/seek");
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0]["body"], R"({"position_ms":30000})");
  // Disabled commands are refused by the adaptor and never reach the server.
  EXPECT_NE(arret.code, 0);
  EXPECT_NE(arret.texte.find("NotSupported"), std::string::npos) << arret.texte;
  EXPECT_NE(quitter.code, 0);
  EXPECT_TRUE(fake.requests("POST", "/api/v1/zones/1/stop").empty());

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

}  // namespace
}  // namespace zolt
