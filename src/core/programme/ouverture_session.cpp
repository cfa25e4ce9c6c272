#include "programme/ouverture_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "dossiers.hpp"
#include "socle/ecriture.hpp"
#include "utf8.hpp"

namespace zolt::ouverture_session {

namespace fs = std::filesystem;

namespace {

// "Permission denied (os error 13)".
std::string texte_systeme(int numero) {
  return std::generic_category().message(numero) + " (os error " + std::to_string(numero) + ")";
}

Resultat<void> echec(const fs::path& chemin, int numero) {
  return Resultat<void>::erreur(chemin.string() + ": " + texte_systeme(numero));
}

// An argument of `Exec`: in double quotes, with the quoting escapes, then the
// escapes of a desktop-entry string; "%" would start a field code.
std::string argument_exec(const std::string& brut) {
  std::string s = "\"";
  for (char c : brut) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        s += R"(\\)";
        s += c;
        break;
      case '\\':
        s += R"(\\\\)";
        break;
      case '%':
        s += "%%";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\t':
        s += "\\t";
        break;
      case '\r':
        s += "\\r";
        break;
      default:
        s += c;
    }
  }
  s += '"';
  return s;
}

// The running executable. Replaced on disk while it runs (an upgrade), the
// link names the old file with " (deleted)": the new one is what must start.
Resultat<fs::path> executable() {
  const fs::path lien = "/proc/self/exe";
  std::error_code ec;
  auto cible = fs::read_symlink(lien, ec);
  if (ec) return Resultat<fs::path>::erreur(lien.string() + ": " + texte_systeme(ec.value()));
  constexpr std::string_view kEfface = " (deleted)";
  auto texte = cible.string();
  if (texte.ends_with(kEfface) && !fs::exists(cible, ec)) {
    texte.resize(texte.size() - kEfface.size());
    cible = texte;
  }
  return Resultat<fs::path>::ok(cible);
}

}  // namespace

bool lance_par_la_session(std::span<const std::string> arguments) {
  return std::ranges::find(arguments, kArgument) != arguments.end();
}

std::optional<fs::path> fichier_autostart() {
  auto config = dossiers::config_dir();
  if (!config) return std::nullopt;
  return *config / "autostart" / (std::string(kLabel) + ".desktop");
}

Resultat<std::string> contenu(const fs::path& executable) {
  const auto& chemin = executable.native();
  if (!utf8::valide(chemin)) {
    return Resultat<std::string>::erreur(utf8::avec_remplacement(chemin) +
                                         ": chemin de l'exécutable hors UTF-8");
  }
  return Resultat<std::string>::ok(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zolt Client\n"
      "Exec=" +
      argument_exec(chemin) + " " + kArgument +
      "\n"
      "X-GNOME-Autostart-enabled=true\n");
}

bool active(const std::optional<fs::path>& fichier) {
  std::error_code ec;
  return fichier && fs::is_regular_file(*fichier, ec);
}

bool active() {
  return active(fichier_autostart());
}

Resultat<void> regler(const std::optional<fs::path>& fichier, bool voulu) {
  if (!fichier) return Resultat<void>::erreur("dossier personnel introuvable");
  if (!voulu) {
    if (::unlink(fichier->c_str()) != 0 && errno != ENOENT) return echec(*fichier, errno);
    return Resultat<void>::succes();
  }
  auto exe = executable();
  if (!exe) return Resultat<void>::erreur(exe.erreur());
  auto texte = contenu(exe.valeur());
  if (!texte) return Resultat<void>::erreur(texte.erreur());
  auto dossier = fichier->parent_path();
  std::error_code ec;
  fs::create_directories(dossier, ec);
  if (ec) return echec(dossier, ec.value());
  // Replaces whatever stands at the path only once written: a failed write leaves the old
  // entry as it was.
  if (auto e = remplacer_fichier(*fichier, texte.valeur())) return echec(*fichier, e.value());
  return Resultat<void>::succes();
}

Resultat<void> regler(bool voulu) {
  return regler(fichier_autostart(), voulu);
}

}  // namespace zolt::ouverture_session
