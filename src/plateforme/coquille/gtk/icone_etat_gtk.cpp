// The status-bar icon on Ayatana AppIndicator (a StatusNotifierItem whose menu
// is exported over D-Bus). The indicator reads its image from a file: the PNG
// bytes go to a private folder of their own. With no StatusNotifierWatcher on
// the session bus the library falls back on its own.

#include <dirent.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/menus_gtk.hpp"

namespace zolt::coquille {

namespace {

std::atomic<unsigned> compteur_images{0};

// Each run's image folder holds a lock file that the run keeps locked until it ends: the folder
// of a run that is gone (a kill, a crash) is found by its free lock and removed at the next
// start. The run's own folder goes at exit.
constexpr const char* kPrefixe = "zolt-icone-";
constexpr const char* kVerrou = "verrou";

std::mutex& dossiers_m() {
  static auto* m = new std::mutex;  // never destroyed: used by the exit handler
  return *m;
}
std::vector<std::string>& dossiers_a_retirer() {
  static auto* v = new std::vector<std::string>;
  return *v;
}

void retirer_dossier(const std::string& dossier) {
  std::error_code ec;
  std::filesystem::remove_all(dossier, ec);
}

void retirer_a_la_sortie() {
  std::lock_guard l(dossiers_m());
  for (const auto& d : dossiers_a_retirer()) retirer_dossier(d);
  dossiers_a_retirer().clear();
}

void retenir_pour_la_sortie(const std::string& dossier) {
  static std::once_flag une_fois;
  // quick_exit too: the way out when a stuck job keeps the normal exit from being safe.
  std::call_once(une_fois, [] {
    std::atexit(retirer_a_la_sortie);
    std::at_quick_exit(retirer_a_la_sortie);
  });
  std::lock_guard l(dossiers_m());
  dossiers_a_retirer().push_back(dossier);
}

void oublier_pour_la_sortie(const std::string& dossier) {
  std::lock_guard l(dossiers_m());
  auto& v = dossiers_a_retirer();
  v.erase(std::remove(v.begin(), v.end(), dossier), v.end());
}

// Removes the image folders of runs that are no longer alive. A folder without a lock is one
// being made (or left by a run that died making it): removed only once it is a minute old.
void retirer_les_restes(const std::string& parent) {
  DIR* d = ::opendir(parent.c_str());
  if (!d) return;
  while (auto* e = ::readdir(d)) {
    std::string nom = e->d_name;
    if (nom.rfind(kPrefixe, 0) != 0) continue;
    std::string dossier = parent + "/" + nom;
    struct stat st {};
    if (::lstat(dossier.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    int fd = ::open((dossier + "/" + kVerrou).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT && std::time(nullptr) - st.st_mtime > 60) retirer_dossier(dossier);
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) retirer_dossier(dossier);
    ::close(fd);
  }
  ::closedir(d);
}

class IconeGtk : public IconeEtat, public std::enable_shared_from_this<IconeGtk> {
 public:
  IconeGtk(Application& app, std::string id) : app_(app), id_(std::move(id)) {}
  ~IconeGtk() override {
    if (minuteur_) g_source_remove(minuteur_);
    if (menu_) g_object_unref(menu_);
    if (bus_) {
      g_dbus_connection_remove_filter(bus_, filtre_);
      g_object_unref(bus_);
    }
    if (indicateur_) g_object_unref(indicateur_);
    if (!dossier_.empty()) {
      retirer_dossier(dossier_);
      oublier_pour_la_sortie(dossier_);
    }
    if (verrou_ >= 0) ::close(verrou_);
  }
  const std::string& id() const override { return id_; }
  Application& application() const override { return app_; }

  Application& app_;
  std::string id_;
  std::string dossier_, fichier_;
  int verrou_ = -1;  // locked for as long as this run lives
  AppIndicator* indicateur_ = nullptr;
  GestionnaireIcone gestionnaire_;
  std::string nom_image_, infobulle_;
  GtkWidget* menu_ = nullptr;

  void connecter_bus() { bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }
  void creer_indicateur();
  void surveiller();
  void ecouter_clics(std::string chemin);
  void clic() {
    if (!gestionnaire_) return;
    EvenementIcone e{EvenementIcone::Type::Clic, EvenementIcone::Bouton::Gauche,
                     EvenementIcone::EtatBouton::Relache};
    gestionnaire_(*this, e);
  }

 private:
  GDBusConnection* bus_ = nullptr;
  guint filtre_ = 0;
  guint minuteur_ = 0;
  int recreations_ = 0;
};

constexpr const char* chemin_indicateur = "/org/ayatana/NotificationItem/";

// The indicator's object name: its id, every character but letters, digits
// and "_" made "_".
std::string nom_objet(const std::string& id) {
  std::string r = id;
  for (auto& c : r) {
    if (!g_ascii_isalnum(c) && c != '_') c = '_';
  }
  return r;
}

void IconeGtk::creer_indicateur() {
  if (indicateur_) g_object_unref(indicateur_);
  indicateur_ =
      app_indicator_new(id_.c_str(), nom_image_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(indicateur_, dossier_.c_str());
  app_indicator_set_icon_full(indicateur_, nom_image_.c_str(), infobulle_.c_str());
  app_indicator_set_title(indicateur_, infobulle_.c_str());
  app_indicator_set_menu(indicateur_, GTK_MENU(menu_));
  app_indicator_set_status(indicateur_, APP_INDICATOR_STATUS_ACTIVE);
}

// The indicator asks for the session bus and watches for the panel's watcher at the same time.
// When the watcher's answer comes first (a loaded machine, at login), the indicator has no bus
// yet, never registers, and never tries again: the icon is missing for the whole session. So a
// little after it is made, an indicator that the watcher does not list, while a watcher is
// there, is made anew, a few times at most. With no watcher, the indicator registers by itself
// when one comes.
void IconeGtk::surveiller() {
  constexpr guint kDelaiSecondes = 5;
  constexpr int kRecreationsMax = 3;
  if (!bus_ || recreations_ >= kRecreationsMax) return;
  auto* faible =
      new std::weak_ptr<IconeGtk>(std::static_pointer_cast<IconeGtk>(shared_from_this()));
  minuteur_ = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kDelaiSecondes,
      [](gpointer p) -> gboolean {
        auto icone = static_cast<std::weak_ptr<IconeGtk>*>(p)->lock();
        if (!icone) return G_SOURCE_REMOVE;
        icone->minuteur_ = 0;
        g_dbus_connection_call(
            icone->bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer q) {
              std::unique_ptr<std::weak_ptr<IconeGtk>> faible(
                  static_cast<std::weak_ptr<IconeGtk>*>(q));
              GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
              auto icone = faible->lock();
              if (!r || !icone) {  // no watcher, or the icon is gone
                if (r) g_variant_unref(r);
                return;
              }
              GVariant* v = nullptr;
              g_variant_get(r, "(v)", &v);
              const gchar* unique = g_dbus_connection_get_unique_name(icone->bus_);
              std::string nom = unique ? unique : "";
              std::string chemin = std::string(chemin_indicateur) + nom_objet(icone->id_);
              bool liste = false;
              if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("as"))) {
                GVariantIter it;
                const gchar* item = nullptr;
                g_variant_iter_init(&it, v);
                while (g_variant_iter_next(&it, "&s", &item)) {
                  std::string_view e(item);
                  // Watchers list "<bus name><path>", the bus name alone, or the path alone.
                  if ((!nom.empty() && (e == nom || e.substr(0, nom.size() + 1) == nom + "/")) ||
                      (e.size() >= chemin.size() && e.substr(e.size() - chemin.size()) == chemin)) {
                    liste = true;
                  }
                }
              }
              if (v) g_variant_unref(v);
              g_variant_unref(r);
              if (liste) return;
              ++icone->recreations_;
              icone->creer_indicateur();
              icone->surveiller();
            },
            new std::weak_ptr<IconeGtk>(std::move(icone)));
        return G_SOURCE_REMOVE;
      },
      faible, [](gpointer p) { delete static_cast<std::weak_ptr<IconeGtk>*>(p); });
}

struct Ecoute {
  std::string chemin;
  std::weak_ptr<IconeGtk> icone;
  std::weak_ptr<Application> app;
};

// On the bus's worker thread: the click goes to the main thread; the call goes
// on to the indicator, which answers it.
GDBusMessage* filtrer(GDBusConnection*, GDBusMessage* m, gboolean entrant, gpointer p) {
  auto* e = static_cast<Ecoute*>(p);
  if (!entrant || g_dbus_message_get_message_type(m) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return m;
  const char* interface = g_dbus_message_get_interface(m);
  const char* membre = g_dbus_message_get_member(m);
  if (g_strcmp0(interface, "org.kde.StatusNotifierItem") != 0 ||
      g_strcmp0(g_dbus_message_get_path(m), e->chemin.c_str()) != 0 ||
      (g_strcmp0(membre, "SecondaryActivate") != 0 &&
       g_strcmp0(membre, "XAyatanaSecondaryActivate") != 0)) {
    return m;
  }
  if (auto app = e->app.lock()) {
    app->sur_fil_principal([icone = e->icone] {
      if (auto i = icone.lock()) i->clic();
    });
  }
  return m;
}

void IconeGtk::ecouter_clics(std::string chemin) {
  if (!bus_) return;
  auto* e = new Ecoute{std::move(chemin), std::static_pointer_cast<IconeGtk>(shared_from_this()),
                       app_.weak_from_this()};
  filtre_ = g_dbus_connection_add_filter(bus_, filtrer, e,
                                         [](gpointer p) { delete static_cast<Ecoute*>(p); });
}

// Whole PNG chunks from the signature to IEND: the decoder takes an image cut
// short for a good one.
bool png_entier(const std::vector<unsigned char>& png) {
  static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < sizeof signature || !std::equal(signature, signature + 8, png.begin())) {
    return false;
  }
  std::size_t i = sizeof signature;
  while (png.size() - i >= 12) {
    std::size_t longueur = (std::size_t(png[i]) << 24) | (std::size_t(png[i + 1]) << 16) |
                           (std::size_t(png[i + 2]) << 8) | png[i + 3];
    bool fin = std::equal(png.begin() + i + 4, png.begin() + i + 8, "IEND");
    if (longueur > png.size() - i - 12) return false;
    i += 12 + longueur;
    if (fin) return true;
  }
  return false;
}

Resultat<void> verifier_png(const std::vector<unsigned char>& png) {
  if (!png_entier(png)) return Resultat<void>::erreur("image de l'icône illisible : PNG incomplet");
  GError* err = nullptr;
  auto* chargeur = gdk_pixbuf_loader_new_with_type("png", &err);
  bool ok = chargeur && gdk_pixbuf_loader_write(chargeur, png.data(), png.size(), &err) &&
            gdk_pixbuf_loader_close(chargeur, &err) && gdk_pixbuf_loader_get_pixbuf(chargeur);
  std::string texte = err ? err->message : "image vide";
  if (err) g_error_free(err);
  if (chargeur) {
    if (!ok) gdk_pixbuf_loader_close(chargeur, nullptr);
    g_object_unref(chargeur);
  }
  if (!ok) return Resultat<void>::erreur("image de l'icône illisible : " + texte);
  return Resultat<void>::succes();
}

}  // namespace

Resultat<std::shared_ptr<IconeEtat>> creer_icone_gtk(Application& app, const ConfigIcone& c,
                                                     GtkWidget* menu) {
  using R = Resultat<std::shared_ptr<IconeEtat>>;
  auto verifie = verifier_png(c.png);
  if (!verifie) return R::erreur(verifie.erreur());

  auto icone = std::make_shared<IconeGtk>(app, c.id);
  // A private folder (0700) that only the indicator reads.
  std::string parent = g_get_user_runtime_dir();
  retirer_les_restes(parent);
  auto modele = parent + "/" + kPrefixe + "XXXXXX";
  if (!g_mkdtemp_full(modele.data(), 0700)) {
    return R::erreur("dossier de l'icône impossible à créer : " + std::string(g_strerror(errno)));
  }
  icone->dossier_ = modele;
  retenir_pour_la_sortie(modele);
  icone->verrou_ = ::open((modele + "/" + kVerrou).c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (icone->verrou_ >= 0) (void)::flock(icone->verrou_, LOCK_EX | LOCK_NB);
  // A new name for every image: the panels cache icons by name.
  auto nom = "zolt-icone-" + std::to_string(++compteur_images);
  icone->fichier_ = icone->dossier_ + "/" + nom + ".png";
  GError* err = nullptr;
  if (!g_file_set_contents(icone->fichier_.c_str(), reinterpret_cast<const char*>(c.png.data()),
                           static_cast<gssize>(c.png.size()), &err)) {
    std::string texte = err ? err->message : "écriture impossible";
    if (err) g_error_free(err);
    return R::erreur("image de l'icône impossible à écrire : " + texte);
  }

  // The session bus is connected before the indicator asks for it, which makes the race that
  // `surveiller` mends rarer.
  icone->connecter_bus();
  icone->nom_image_ = nom;
  icone->infobulle_ = c.infobulle;
  icone->menu_ = GTK_WIDGET(g_object_ref(menu));

  // The indicator hears of a middle click only (SecondaryActivate), and tells
  // of it only by activating a visible item of its menu: the call is read on
  // the bus instead, and is the icon's click.
  icone->gestionnaire_ = c.gestionnaire_icone;
  icone->ecouter_clics(std::string(chemin_indicateur) + nom_objet(c.id));
  icone->creer_indicateur();
  icone->surveiller();
  return R::ok(icone);
}

}  // namespace zolt::coquille
