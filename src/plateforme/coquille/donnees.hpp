#pragma once
// The constant data that the context generator emits at build time. Plain views
// over static arrays: nothing here is allocated or read from disk at run time.

#include <cstdint>
#include <span>
#include <string_view>

namespace zolt::coquille {

struct FenetreBrute {
  std::string_view label;
  std::string_view page;  // a file of the embedded page, or an external URL
  std::string_view titre;
  double largeur, hauteur;
  bool redimensionnable;
  bool visible;
  bool decorations;
  bool toujours_au_dessus;
  bool hors_barre_des_taches;
  bool titre_masque;
  bool maximisable, minimisable, fermable;
  bool focus;
  bool plein_ecran, maximisee;
  bool zoom_clavier;
};

struct AutorisationBrute {
  std::string_view operation;
  std::string_view fenetre;  // window-name pattern; every grant is for embedded pages
};

struct FichierBrut {
  std::string_view chemin;  // "/index.html"
  std::span<const unsigned char> brotli;
};

struct HachagesPageBruts {
  std::string_view chemin;
  std::span<const std::string_view> hachages;
};

struct DonneesGenerees {
  std::string_view nom, version, identifiant, paquet;
  std::span<const std::string_view> icones_paquet;
  std::span<const FenetreBrute> fenetres;
  std::string_view csp;
  bool protocole_fichiers;
  std::span<const AutorisationBrute> autorisations;
  bool pont_global;
  std::string_view script_pont, script_ouvreur;
  std::span<const unsigned char> icone_rgba;  // 32 x 32, RGBA, row by row
  std::span<const FichierBrut> fichiers;
  std::span<const std::string_view> hachages_scripts;  // for every page
  std::span<const HachagesPageBruts> hachages_par_page;
};

// Defined by the generated source linked into the program.
const DonneesGenerees& donnees_generees();

}  // namespace zolt::coquille
