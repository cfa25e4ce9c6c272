#pragma once
// The system's media centre as the program sees it: what is playing, the playback state, and the
// remote commands (media keys, the desktop's playback controls) with their handlers. No GIO here:
// the core and the tests use this header alone. Every call but `illustration` is made on the main
// thread, and the handlers are called there too.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zolt::mpris {

enum class EtatLecture { EnLecture, EnPause, Arrete };

// The remote commands the centre knows. Those without a handler are refused.
enum class CommandeDistante {
  BasculerLecture,
  Lecture,
  Pause,
  Suivante,
  Precedente,
  ChangerPosition,
  Arret,
  AvanceRapide,
  RetourRapide,
  SautAvant,
  SautArriere,
  ChangerVitesse,
};

// What a handler answers the system.
enum class StatutCommande { Succes = 0, Echec = 200 };

struct EvenementCommande {
  CommandeDistante commande;
  // ChangerPosition only: the asked position, in seconds from the start of the track.
  double position_s = 0;
};

using Gestionnaire = std::function<StatutCommande(const EvenementCommande&)>;

// Artwork the centre can show, made from image bytes by `illustration`.
struct Illustration {
  // Where the centre publishes it (a file:// address for MPRIS).
  std::string adresse;
};

// What is playing. Times in seconds.
struct InfosEnCours {
  std::string titre;
  std::optional<std::string> artiste;
  std::optional<std::string> album;
  // A live stream has no duration.
  bool direct = false;
  std::optional<double> duree_s;
  // Position at the moment the infos are set; the centre moves it on at `vitesse`.
  double ecoule_s = 0;
  // 1.0 while playing, 0.0 otherwise.
  double vitesse = 0;
  std::optional<Illustration> illustration;
};

class Centre {
 public:
  virtual ~Centre() = default;

  // Replaces everything shown; nothing clears the centre.
  virtual void regler_infos(std::optional<InfosEnCours> infos) = 0;
  virtual void regler_etat(EtatLecture etat) = 0;

  // Nothing when the bytes are not an image with a positive width and height, or one too large
  // to show. The one call made off the main thread: it decodes, and may take a while.
  virtual std::optional<Illustration> illustration(std::string_view octets) = 0;

  // Enables the command with this handler (replacing any earlier one).
  virtual void activer(CommandeDistante commande, Gestionnaire gestionnaire) = 0;
  // Disables the command: the system is told it is not available, its handler is dropped.
  virtual void desactiver(CommandeDistante commande) = 0;
};

}  // namespace zolt::mpris
