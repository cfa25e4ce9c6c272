#include "socle/reglages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "dossiers.hpp"
#include "json_borne.hpp"
#include "utf8.hpp"

namespace zolt::reglages {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<fs::path> config_file() {
  auto data = dossiers::data_dir();
  if (!data) return std::nullopt;
  return *data / "zolt-widget" / "config.json";
}

namespace {

std::mutex& ecriture() {
  static std::mutex m;
  return m;
}

// The parsed file, or nothing when it is missing, unreadable, not UTF-8 or
// not JSON. Of two equal keys the last one counts.
std::optional<json> lire(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream contenu;
  contenu << f.rdbuf();
  if (f.bad()) return std::nullopt;
  std::string texte = std::move(contenu).str();
  if (!utf8::valide(texte)) return std::nullopt;
  return json_borne::lire(texte);
}

std::optional<json> valeur(const std::optional<fs::path>& chemin, std::string_view cle) {
  if (!chemin) return std::nullopt;
  auto v = lire(*chemin);
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find(cle);
  if (it == v->end()) return std::nullopt;
  return *it;
}

bool ecrire_fichier(const fs::path& chemin, const std::string& contenu) {
  fs::path temporaire = chemin;
  temporaire += ".tmp";
  int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // Keep the permissions the user gave the file.
  struct stat ancien {};
  if (::stat(chemin.c_str(), &ancien) == 0) ::fchmod(fd, ancien.st_mode & 07777);
  std::size_t fait = 0;
  bool ok = true;
  while (ok && fait < contenu.size()) {
    ssize_t n = ::write(fd, contenu.data() + fait, contenu.size() - fait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      fait += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(temporaire.c_str(), chemin.c_str()) == 0;
  if (!ok) ::unlink(temporaire.c_str());
  return ok;
}

}  // namespace

std::string serialiser(const json& objet) {
  return objet.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool lire_cfg_bool(std::string_view cle, bool defaut) {
  return lire_cfg_bool(config_file(), cle, defaut);
}

bool lire_cfg_bool(const std::optional<fs::path>& fichier, std::string_view cle, bool defaut) {
  auto v = valeur(fichier, cle);
  return v && v->is_boolean() ? v->get<bool>() : defaut;
}

std::optional<std::string> lire_cfg_texte(std::string_view cle) {
  auto v = valeur(config_file(), cle);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

bool saved_full_mode() {
  return lire_cfg_bool("full_mode", false);
}

void modifier(const std::function<void(json& objet)>& changement) {
  modifier(config_file(), changement);
}

void modifier(const std::optional<fs::path>& chemin,
              const std::function<void(json& objet)>& changement) {
  if (!chemin) return;
  std::lock_guard verrou(ecriture());
  auto lu = lire(*chemin);
  json objet = lu && lu->is_object() ? std::move(*lu) : json::object();
  changement(objet);
  std::error_code ec;
  fs::create_directories(chemin->parent_path(), ec);
  if (ec) return;
  (void)ecrire_fichier(*chemin, serialiser(objet));
}

void ecrire_cfg_bool(std::string_view cle, bool valeur) {
  ecrire_cfg_bool(config_file(), cle, valeur);
}

void ecrire_cfg_bool(const std::optional<fs::path>& fichier, std::string_view cle, bool valeur) {
  modifier(fichier, [&](json& o) { o[std::string(cle)] = valeur; });
}

void remember_mode(bool full) {
  ecrire_cfg_bool("full_mode", full);
}

}  // namespace zolt::reglages
