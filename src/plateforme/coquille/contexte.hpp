#pragma once
// The application context: what is fixed when the program is built. Assembled
// once at start-up and read-only afterwards, from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "donnees.hpp"
#include "permissions.hpp"
#include "resultat.hpp"

namespace zolt::coquille {

struct VersionSemantique {
  std::uint64_t majeure = 0, mineure = 0, correctif = 0;
  std::string pre_version, metadonnees;
  static Resultat<VersionSemantique> lire(std::string_view texte);
};

struct Identite {
  std::string nom;
  std::string version;
  std::string identifiant;
  struct Paquet {
    std::string nom;
    VersionSemantique version;
    std::string nom_paquet;
    std::string auteurs, description;
  } paquet;
};

struct Taille {
  double largeur = 0, hauteur = 0;
  bool operator==(const Taille&) const = default;
};

// How a window is made. Sizes are logical points.
struct ConfigFenetre {
  std::string label;
  // A file of the embedded page ("index.html") or, when `externe`, an absolute URL.
  std::string page;
  bool externe = false;
  std::string titre;
  Taille taille{800, 600};
  std::optional<Taille> taille_min, taille_max;
  bool redimensionnable = true;
  bool visible = true;
  bool decorations = true;
  bool toujours_au_dessus = false;
  bool hors_barre_des_taches = false;
  bool titre_masque = false;
  bool maximisable = true, minimisable = true, fermable = true;
  bool focus = true;
  bool plein_ecran = false, maximisee = false;
  bool zoom_clavier = false;
};

// The embedded page files and their script hashes, as start-up hands them over.
struct FichiersEmbarques {
  std::map<std::string, std::span<const unsigned char>, std::less<>> table;
  std::vector<std::string> hachages_scripts;
  std::map<std::string, std::vector<std::string>, std::less<>> hachages_par_page;
};

FichiersEmbarques fichiers_embarques(const DonneesGenerees& d);

struct Contexte {
  Identite identite;
  std::vector<ConfigFenetre> fenetres;
  std::string csp;
  bool protocole_fichiers = false;
  TablePermissions permissions;
  bool pont_global = true;
  std::vector<std::string> scripts_pont;  // run in every page before its own scripts
  std::span<const unsigned char> icone_rgba;
  FichiersEmbarques fichiers;
};

// Fails on a version text or window-name pattern that does not parse.
Resultat<Contexte> assembler_contexte(FichiersEmbarques fichiers, const DonneesGenerees& d);

// The policy sent with an HTML file: the configured one, with the script hashes
// added to "script-src" (created when missing) after "'self'".
std::string politique_securite(std::string_view csp, const std::vector<std::string>& hachages);

// Brotli-decompressed into a new buffer; nothing on a broken stream.
std::optional<std::string> decompresser(std::span<const unsigned char> brotli);

struct ReponseFichier {
  int statut = 200;
  std::string type_mime;
  std::string corps;
  std::optional<std::string> csp;
};

// Serves a path of the embedded page ("/index.html"; "/" means "/index.html").
// A path not in the table, or whose data does not decompress, gives a 404.
ReponseFichier servir_fichier(const Contexte& ctx, std::string_view chemin);

}  // namespace zolt::coquille
