/*
 * Publishes the program's playback on the session D-Bus as an MPRIS player and routes the
 * desktop's MPRIS calls to the Centre handlers. ouvrir connects to the bus, builds a CentreMpris,
 * registers the root and player interfaces through one vtable whose static callbacks lead to
 * traiter, propriete and a setter that refuses every write, claims the bus name and then clears
 * covers left by earlier runs. regler_infos, regler_etat, activer and desactiver update the state
 * and emit PropertiesChanged or Seeked. position is computed on each read from the last anchor,
 * the monotonic clock and the rate. illustration checks image bytes with a pixbuf loader, and
 * publier writes them under a mutex to a cache file named after their FNV-1a hash.
 */
#include "mpris.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

#include "interface_mpris.hpp"

namespace zolt::mpris {

namespace {

// Object path at which both interfaces are registered. It is also the prefix of every track id
// built by id_piste.
constexpr const char* kChemin = "/org/mpris/MediaPlayer2";
constexpr const char* kRacine = "org.mpris.MediaPlayer2";
constexpr const char* kLecteur = "org.mpris.MediaPlayer2.Player";
// D-Bus error names sent back to callers: NotSupported for refused or disabled calls, Failed when
// a handler answers Echec.
constexpr const char* kNonPrisEnCharge = "org.freedesktop.DBus.Error.NotSupported";
constexpr const char* kEchec = "org.freedesktop.DBus.Error.Failed";
// Largest artwork side, in pixels: far above what a desktop shows, and 64 MiB of pixels at most.
constexpr gint kCoteMax = 4096;

// Parsed once; kept for the life of the process.
GDBusNodeInfo* noeud() {
  // Static local initialised by a lambda. The language runs it once, even if the first calls are
  // concurrent, and the node info is never freed.
  static GDBusNodeInfo* n = [] {
    GError* e = nullptr;
    auto* info = g_dbus_node_info_new_for_xml(kInterfaceMpris, &e);
    // g_error aborts the process, so an unparsable interface description stops start-up instead of
    // registering nothing.
    if (!info) g_error("interface MPRIS illisible : %s", e->message);
    return info;
  }();
  return n;
}

// Takes ownership of e and frees it after copying its message. A null error gives a fixed text.
std::string texte_erreur(GError* e) {
  std::string t = e ? e->message : "erreur inconnue";
  if (e) g_error_free(e);
  return t;
}

// FNV-1a: names the artwork file after its bytes, so that a new image gets a new address.
std::uint64_t empreinte(std::string_view octets) {
  // These are the 64-bit FNV offset basis and prime. Each byte is XORed in and then multiplied,
  // with unsigned wrap-around.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char o : octets) {
    h ^= o;
    h *= 1099511628211ull;
  }
  return h;
}

// Where the artwork files go.
std::filesystem::path dossier_pochettes(const OptionsMpris& options) {
  // A folder set in the options wins. Otherwise the user cache directory from GLib is used, with
  // two fixed subfolders.
  if (!options.dossier_pochettes.empty()) return options.dossier_pochettes;
  return std::filesystem::path(g_get_user_cache_dir()) / "zolt-widget" / "pochettes";
}

// A name this adaptor writes: "pochette-<16 hex digits>.<extension>", or that name with the
// ".XXXXXX" of the temporary file g_file_set_contents writes through, left by a run that ended
// in the middle of a write.
bool est_une_pochette(std::string_view nom) {
  constexpr std::string_view prefixe = "pochette-";
  auto alnum = [](char c) { return g_ascii_isalnum(c); };
  if (nom.substr(0, prefixe.size()) != prefixe) return false;
  nom.remove_prefix(prefixe.size());
  // The 16 hash digits must be followed directly by a dot. Example:
  // "pochette-0123456789abcdef.png" leaves "0123456789abcdef.png", whose character 16 is '.'.
  if (nom.size() < 17 || nom[16] != '.') return false;
  for (char c : nom.substr(0, 16)) {
    // Lowercase hex only, which matches the %016llx written by publier. An uppercase digit rejects
    // the name.
    if (!g_ascii_isdigit(c) && (c < 'a' || c > 'f')) return false;
  }
  nom.remove_prefix(17);
  auto point = nom.find('.');
  auto extension = nom.substr(0, point);
  if (extension.empty() || !std::all_of(extension.begin(), extension.end(), alnum)) return false;
  // No second dot means a finished file, for example "png" alone.
  if (point == std::string_view::npos) return true;
  auto temporaire = nom.substr(point + 1);
  // A leftover must carry exactly six alphanumerics after the extension, for example "png.Ab12Cd".
  // "png.tmp" is rejected.
  return temporaire.size() == 6 && std::all_of(temporaire.begin(), temporaire.end(), alnum);
}

// The covers of earlier runs: the file shown last is kept only while its run lasts. Only regular
// files of the adaptor's names, in the folder itself: a folder that is a link is left alone, and
// a link inside it is neither followed nor removed.
void retirer_les_pochettes(const std::filesystem::path& dossier) {
  // O_NOFOLLOW makes open fail when the folder itself is a symlink, and O_DIRECTORY fails when it
  // is not a folder. A missing folder simply returns.
  int fd = open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // On success fdopendir takes over fd, so closedir closes it later. On failure fd must be closed
  // here.
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  while (dirent* e = readdir(d)) {
    struct stat st;
    // fstatat relative to fd with AT_SYMLINK_NOFOLLOW examines the entry itself. Links, folders
    // and other non-regular entries are skipped, and unlink errors are ignored.
    if (!est_une_pochette(e->d_name) || fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    // Should it have become a link meanwhile, the link itself goes, never what it points to.
    unlinkat(fd, e->d_name, 0);
  }
  closedir(d);
}

std::int64_t en_microsecondes(double secondes) {
  // NaN and infinities become 0, so a bad time never reaches the cast.
  if (!std::isfinite(secondes)) return 0;
  double us = std::round(secondes * 1e6);
  // 9.2e18 lies just under INT64_MAX (about 9.22e18), so the cast below never overflows. Example:
  // 3.5 s gives 3500000, and 1e20 s gives INT64_MAX.
  if (us >= 9.2e18) return INT64_MAX;
  if (us <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(us);
}

// Holds one reference to the bus connection and the registration and name ids. this is the user
// data of both registrations, so the destructor unregisters before the object goes away.
class CentreMpris final : public Centre {
 public:
  CentreMpris(GDBusConnection* bus, OptionsMpris options)
      : bus_(bus), options_(std::move(options)) {}

  ~CentreMpris() override {
    // The name is released first, then both objects. Ids left at 0 by a failed exporter are
    // skipped, so a partly exported centre is torn down too.
    if (nom_) g_bus_unown_name(nom_);
    for (guint id : {id_racine_, id_lecteur_}) {
      if (id) g_dbus_connection_unregister_object(bus_, id);
    }
    g_object_unref(bus_);
  }

  Resultat<void> exporter() {
    // Static, so the vtable outlives every registration. One table serves both interfaces, and the
    // callbacks tell them apart by interface name.
    static const GDBusInterfaceVTable vtable = {
        &CentreMpris::appel, &CentreMpris::lire, &CentreMpris::ecrire, {}};
    GError* e = nullptr;
    // e is reused: texte_erreur frees it on failure, and a success leaves it null for the second
    // call.
    id_racine_ = g_dbus_connection_register_object(
        bus_, kChemin, g_dbus_node_info_lookup_interface(noeud(), kRacine), &vtable, this, nullptr,
        &e);
    if (!id_racine_) return Resultat<void>::erreur(texte_erreur(e));
    id_lecteur_ = g_dbus_connection_register_object(
        bus_, kChemin, g_dbus_node_info_lookup_interface(noeud(), kLecteur), &vtable, this, nullptr,
        &e);
    if (!id_lecteur_) return Resultat<void>::erreur(texte_erreur(e));
    // With a nom of "zolt" the name is "org.mpris.MediaPlayer2.zolt".
    std::string nom = std::string(kRacine) + "." + options_.nom;
    // Ownership is requested without callbacks, so getting or losing the name is never reported
    // and exporter succeeds either way.
    nom_ = g_bus_own_name_on_connection(bus_, nom.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                        nullptr, nullptr, nullptr);
    return Resultat<void>::succes();
  }

  void regler_infos(std::optional<InfosEnCours> infos) override {
    // Position and rate are left out of the comparison, so only the title, artist, album, duration
    // or artwork address mark a new track.
    bool meme_piste = infos && infos_ && infos->titre == infos_->titre &&
                      infos->artiste == infos_->artiste && infos->album == infos_->album &&
                      infos->duree_s == infos_->duree_s &&
                      adresse(infos->illustration) == adresse(infos_->illustration);
    // Each different track, including the first infos after none, gets the next track number.
    // Clearing with nullopt keeps the counter.
    if (infos && !meme_piste) ++piste_;
    infos_ = std::move(infos);
    // The anchor is reset for the same track too, so a seek reported by the core moves the
    // published position.
    position_us_ = infos_ ? en_microsecondes(infos_->ecoule_s) : 0;
    depuis_us_ = g_get_monotonic_time();
    // Just after anchoring, position() equals ecoule_s clamped to the track. Otherwise Metadata
    // changes, and it is empty when infos is nullopt.
    if (meme_piste) {
      // Same track, new position: a seek or a drift the desktop cannot guess.
      emettre_signal("Seeked", g_variant_new("(x)", position()));
    } else {
      changer({{"Metadata", metadonnees()}});
    }
  }

  void regler_etat(EtatLecture etat) override {
    // Setting the same state again emits nothing.
    if (etat == etat_) return;
    etat_ = etat;
    changer({{"PlaybackStatus", statut()}});
  }

  std::optional<Illustration> illustration(std::string_view octets) override {
    GdkPixbufLoader* chargeur = gdk_pixbuf_loader_new();
    // The size an image declares comes before its pixels: above the bound, a size of 0 x 0 stops
    // the loader before it allocates or decodes anything.
    g_signal_connect(chargeur, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* l, gint largeur, gint hauteur, gpointer) {
                       // Either side above 4096 triggers the request, for example an image of 5000
                       // x 300.
                       if (largeur > kCoteMax || hauteur > kCoteMax) {
                         gdk_pixbuf_loader_set_size(l, 0, 0);
                       }
                     }),
                     nullptr);
    GError* e = nullptr;
    // Write and close errors are only discarded. Either failure leaves image null, so the bytes
    // are refused.
    bool ecrit = gdk_pixbuf_loader_write(chargeur, reinterpret_cast<const guchar*>(octets.data()),
                                         octets.size(), &e);
    g_clear_error(&e);
    // Closed in every case: a loader left open complains when it is freed.
    bool ferme = gdk_pixbuf_loader_close(chargeur, &e);
    g_clear_error(&e);
    GdkPixbuf* image = ecrit && ferme ? gdk_pixbuf_loader_get_pixbuf(chargeur) : nullptr;
    // The fallback is "img" when no format was detected. Otherwise it is the format's first listed
    // extension, for example "png".
    std::string extension = "img";
    if (GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(chargeur)) {
      gchar** ext = gdk_pixbuf_format_get_extensions(format);
      if (ext && ext[0]) extension = ext[0];
      g_strfreev(ext);
    }
    // The decoded size is checked again. The pixbuf belongs to the loader, so this check must come
    // before g_object_unref(chargeur).
    bool valide = image && gdk_pixbuf_get_width(image) > 0 && gdk_pixbuf_get_height(image) > 0 &&
                  gdk_pixbuf_get_width(image) <= kCoteMax &&
                  gdk_pixbuf_get_height(image) <= kCoteMax;
    g_object_unref(chargeur);
    if (!valide) return std::nullopt;
    // The original bytes are published, not a re-encoding of the pixbuf.
    return publier(octets, extension);
  }

  void activer(CommandeDistante commande, Gestionnaire gestionnaire) override {
    gestionnaires_[commande] = std::move(gestionnaire);
    // Every change republishes all five capability properties, even when only one of them changed.
    changer_capacites();
  }

  void desactiver(CommandeDistante commande) override {
    gestionnaires_.erase(commande);
    changer_capacites();
  }

 private:
  static std::string adresse(const std::optional<Illustration>& i) {
    // An empty address stands for no artwork, so two infos without artwork compare equal in
    // meme_piste.
    return i ? i->adresse : std::string();
  }

  // Writes the artwork to its own file (bytes as received) and keeps only the last one.
  std::optional<Illustration> publier(std::string_view octets, const std::string& extension) {
    auto dossier = dossier_pochettes(options_);
    // Example: a hash of 0x1a2b gives "pochette-0000000000001a2b." and then the extension. The
    // 26-character stem fits in 64 bytes.
    char nom[64];
    std::snprintf(nom, sizeof nom, "pochette-%016llx.",
                  static_cast<unsigned long long>(empreinte(octets)));
    auto fichier = dossier / (nom + extension);
    std::error_code ec;
    // The lock covers the comparison, the write and the removal, so concurrent calls replace
    // fichier_pochette_ one at a time.
    std::lock_guard garde(m_pochette_);
    // The write is skipped when the same file was published last and still exists. An error from
    // exists counts as absent.
    if (fichier != fichier_pochette_ || !std::filesystem::exists(fichier, ec)) {
      // Errors here are ignored. A folder that cannot be made then fails g_file_set_contents.
      std::filesystem::create_directories(dossier, ec);
      GError* e = nullptr;
      // On failure the previous file and fichier_pochette_ are left as they were.
      if (!g_file_set_contents(fichier.c_str(), octets.data(), static_cast<gssize>(octets.size()),
                               &e)) {
        g_clear_error(&e);
        return std::nullopt;
      }
      // The previous cover is removed only after the new one has been written.
      if (!fichier_pochette_.empty() && fichier_pochette_ != fichier) {
        std::filesystem::remove(fichier_pochette_, ec);
      }
      fichier_pochette_ = fichier;
    }
    // The path must be absolute. A relative folder from the options makes the conversion fail, and
    // nothing is returned.
    gchar* uri = g_filename_to_uri(fichier.c_str(), nullptr, nullptr);
    if (!uri) return std::nullopt;
    Illustration i{uri};
    g_free(uri);
    return i;
  }

  // A command counts as available exactly when it has a handler. This drives the Can* properties
  // and traiter.
  bool a(CommandeDistante c) const { return gestionnaires_.count(c) > 0; }

  GVariant* statut() const {
    return g_variant_new_string(etat_ == EtatLecture::EnLecture ? "Playing"
                                : etat_ == EtatLecture::EnPause ? "Paused"
                                                                : "Stopped");
  }

  std::string id_piste() const {
    // Example: with nom "zolt" and piste_ 3, the id is "/org/mpris/MediaPlayer2/zolt/piste/3".
    // SetPosition compares against this id.
    return std::string(kChemin) + "/" + options_.nom + "/piste/" + std::to_string(piste_);
  }

  GVariant* metadonnees() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // Without infos the dictionary is empty. With infos, trackid and title are always present, and
    // the other keys appear only when set.
    if (infos_) {
      auto id = id_piste();
      g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(id.c_str()));
      g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(infos_->titre.c_str()));
      if (infos_->artiste) {
        const gchar* artistes[] = {infos_->artiste->c_str(), nullptr};
        // xesam:artist is a string array. Here it holds the single artist.
        g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artistes, 1));
      }
      if (infos_->album) {
        g_variant_builder_add(&b, "{sv}", "xesam:album",
                              g_variant_new_string(infos_->album->c_str()));
      }
      // A live stream has no length.
      if (infos_->duree_s) {
        g_variant_builder_add(&b, "{sv}", "mpris:length",
                              g_variant_new_int64(en_microsecondes(*infos_->duree_s)));
      }
      if (infos_->illustration) {
        g_variant_builder_add(&b, "{sv}", "mpris:artUrl",
                              g_variant_new_string(infos_->illustration->adresse.c_str()));
      }
    }
    return g_variant_builder_end(&b);
  }

  // The announced position moved on at the announced rate, within the track.
  std::int64_t position() const {
    if (!infos_) return 0;
    // Example: ecoule_s 10, vitesse 1.0 and 2.5 s of monotonic time since regler_infos give
    // 12500000 µs. With duree_s 11 this is clamped to 11000000.
    std::int64_t p = position_us_;
    if (infos_->vitesse > 0) {
      p += static_cast<std::int64_t>(static_cast<double>(g_get_monotonic_time() - depuis_us_) *
                                     infos_->vitesse);
    }
    if (infos_->duree_s) p = std::min(p, en_microsecondes(*infos_->duree_s));
    // A negative anchor, such as a negative ecoule_s, is raised to 0.
    return std::max<std::int64_t>(p, 0);
  }

  // Returns a new floating GVariant, or null for an unknown name. Any interface other than the
  // root is treated as the player.
  GVariant* propriete(const gchar* interface, const gchar* nom) const {
    std::string n = nom;
    if (g_strcmp0(interface, kRacine) == 0) {
      if (n == "CanQuit" || n == "CanRaise" || n == "HasTrackList") {
        return g_variant_new_boolean(false);
      }
      if (n == "Identity") return g_variant_new_string(options_.identite.c_str());
      if (n == "DesktopEntry") return g_variant_new_string(options_.entree_bureau.c_str());
      if (n == "SupportedUriSchemes" || n == "SupportedMimeTypes") {
        return g_variant_new_strv(nullptr, 0);
      }
      return nullptr;
    }
    if (n == "PlaybackStatus") return statut();
    if (n == "Metadata") return metadonnees();
    // Position is computed on every read. PropertiesChanged never carries it, and Seeked reports
    // the jumps.
    if (n == "Position") return g_variant_new_int64(position());
    // The rate never changes here: paused shows in PlaybackStatus.
    if (n == "Rate" || n == "MinimumRate" || n == "MaximumRate" || n == "Volume") {
      return g_variant_new_double(1.0);
    }
    if (n == "CanGoNext") return g_variant_new_boolean(a(CommandeDistante::Suivante));
    if (n == "CanGoPrevious") return g_variant_new_boolean(a(CommandeDistante::Precedente));
    if (n == "CanPlay") return g_variant_new_boolean(a(CommandeDistante::Lecture));
    if (n == "CanPause") return g_variant_new_boolean(a(CommandeDistante::Pause));
    if (n == "CanSeek") return g_variant_new_boolean(a(CommandeDistante::ChangerPosition));
    // Always true, even when no command has a handler.
    if (n == "CanControl") return g_variant_new_boolean(true);
    return nullptr;
  }

  void changer(std::initializer_list<std::pair<const char*, GVariant*>> valeurs) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // The builder consumes the floating values passed in by the callers.
    for (auto [nom, v] : valeurs) g_variant_builder_add(&b, "{sv}", nom, v);
    // All changed properties are sent as the player's. The invalidated list is empty, so listeners
    // receive the new values directly.
    emettre("org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}as)", kLecteur, &b, nullptr));
  }

  void changer_capacites() {
    changer({{"CanGoNext", propriete(kLecteur, "CanGoNext")},
             {"CanGoPrevious", propriete(kLecteur, "CanGoPrevious")},
             {"CanPlay", propriete(kLecteur, "CanPlay")},
             {"CanPause", propriete(kLecteur, "CanPause")},
             {"CanSeek", propriete(kLecteur, "CanSeek")}});
  }

  void emettre_signal(const char* nom, GVariant* parametres) { emettre(kLecteur, nom, parametres); }

  void emettre(const char* interface, const char* nom, GVariant* parametres) {
    // A null destination broadcasts the signal. Emission errors are not collected.
    g_dbus_connection_emit_signal(bus_, nullptr, kChemin, interface, nom, parametres, nullptr);
  }

  // A method call: the command's handler answers, a command without one is refused.
  void traiter(const gchar* interface, const gchar* methode, GVariant* parametres,
               GDBusMethodInvocation* invocation) {
    std::string m = methode;
    if (g_strcmp0(interface, kRacine) == 0) {
      // Raise is accepted and does nothing. Any other root method is refused.
      if (m == "Raise") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
      } else {
        g_dbus_method_invocation_return_dbus_error(invocation, kNonPrisEnCharge,
                                                   "Quit is not supported");
      }
      return;
    }
    // Every branch that reaches the handler lookup overwrites this initial command.
    EvenementCommande e{CommandeDistante::Arret, 0};
    if (m == "Next") {
      e.commande = CommandeDistante::Suivante;
    } else if (m == "Previous") {
      e.commande = CommandeDistante::Precedente;
    } else if (m == "Pause") {
      e.commande = CommandeDistante::Pause;
    } else if (m == "PlayPause") {
      e.commande = CommandeDistante::BasculerLecture;
    } else if (m == "Play") {
      e.commande = CommandeDistante::Lecture;
    } else if (m == "Stop") {
      e.commande = CommandeDistante::Arret;
    } else if (m == "Seek") {
      gint64 decalage = 0;
      g_variant_get(parametres, "(x)", &decalage);
      // The offset is relative and its sign picks the command. Example: -5000000 gives SautArriere
      // with position_s -5.0.
      e.commande = decalage < 0 ? CommandeDistante::SautArriere : CommandeDistante::SautAvant;
      e.position_s = static_cast<double>(decalage) / 1e6;
    } else if (m == "SetPosition") {
      const gchar* piste = nullptr;
      gint64 position = 0;
      // "&o" borrows the object path from parametres, which lasts for this call.
      g_variant_get(parametres, "(&ox)", &piste, &position);
      // A position meant for another track is stale: ignored, as MPRIS asks.
      if (!infos_ || id_piste() != piste) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
      }
      e.commande = CommandeDistante::ChangerPosition;
      e.position_s = static_cast<double>(position) / 1e6;
    } else {
      // Every other player method, OpenUri included, is refused.
      g_dbus_method_invocation_return_dbus_error(invocation, kNonPrisEnCharge,
                                                 "OpenUri is not supported");
      return;
    }
    auto g = gestionnaires_.find(e.commande);
    // A known command without a handler is refused, just as an unknown one is.
    if (g == gestionnaires_.end()) {
      g_dbus_method_invocation_return_dbus_error(invocation, kNonPrisEnCharge,
                                                 "this command is disabled");
      return;
    }
    // A copy: the handler may replace itself.
    auto gestionnaire = g->second;
    // Echec becomes a Failed error. Succes gets an empty reply.
    if (gestionnaire(e) == StatutCommande::Echec) {
      g_dbus_method_invocation_return_dbus_error(invocation, kEchec, "the command failed");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void appel(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                    const gchar* methode, GVariant* parametres, GDBusMethodInvocation* invocation,
                    gpointer moi) {
    // moi is the this pointer given to g_dbus_connection_register_object in exporter.
    static_cast<CentreMpris*>(moi)->traiter(interface, methode, parametres, invocation);
  }

  static GVariant* lire(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                        const gchar* nom, GError** erreur, gpointer moi) {
    GVariant* v = static_cast<CentreMpris*>(moi)->propriete(interface, nom);
    // A null answer from propriete becomes an UnknownProperty error that names the property.
    if (!v) g_set_error(erreur, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s", nom);
    return v;
  }

  // Rate and Volume are not the program's to change.
  static gboolean ecrire(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* nom, GVariant*, GError** erreur, gpointer) {
    // Every property write is refused, whichever interface and value are given.
    g_set_error(erreur, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "%s is read-only here", nom);
    return false;
  }

  GDBusConnection* bus_;
  OptionsMpris options_;
  // 0 means not registered or not owned. The destructor skips those ids.
  guint id_racine_ = 0, id_lecteur_ = 0, nom_ = 0;
  std::map<CommandeDistante, Gestionnaire> gestionnaires_;
  std::optional<InfosEnCours> infos_;
  EtatLecture etat_ = EtatLecture::Arrete;
  // Starts at 0, so the first infos get track number 1.
  std::uint64_t piste_ = 0;
  // Position anchor in microseconds, taken from ecoule_s when infos are set.
  std::int64_t position_us_ = 0;
  // Monotonic time of that anchor. position() measures the elapsed playing time from it.
  std::int64_t depuis_us_ = 0;
  std::mutex m_pochette_;                   // illustration() is called off the main thread
  std::filesystem::path fichier_pochette_;  // guarded by m_pochette_
};

}  // namespace

Resultat<std::shared_ptr<Centre>> ouvrir(OptionsMpris options) {
  GError* e = nullptr;
  // The synchronous connection blocks until the session bus answers or fails.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) return Resultat<std::shared_ptr<Centre>>::erreur(texte_erreur(e));
  // The folder is computed before options moves into the centre.
  auto dossier = dossier_pochettes(options);
  auto centre = std::make_shared<CentreMpris>(bus, std::move(options));
  auto export_ = centre->exporter();
  // Dropping centre here unregisters whatever exporter managed to register, and unrefs the bus.
  if (!export_) return Resultat<std::shared_ptr<Centre>>::erreur(export_.erreur());
  // Only a run that shows the player starts the folder anew: a second launch that hands over to
  // the running one never gets here.
  retirer_les_pochettes(dossier);
  return Resultat<std::shared_ptr<Centre>>::ok(std::move(centre));
}

}  // namespace zolt::mpris
