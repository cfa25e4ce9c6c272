#include "programme/demarrage.hpp"

#include <system_error>

#include "socle/ecriture.hpp"
#include "socle/journal.hpp"
#include "socle/lecture.hpp"
#include "socle/reglages.hpp"
#include "utf8.hpp"

namespace zolt::demarrage {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCible = "zolt_widget";

// The version file is ours and holds a few bytes: a larger one is not ours.
constexpr std::size_t kBorneVersion = 4096;

// Read as the settings file is: a named pipe or a device there counts as unreadable
// instead of stopping start-up, which comes before the single instance.
bool cache_a_jour(const fs::path& fichier) {
  auto lu = lire_fichier(fichier, kBorneVersion);
  if (lu.etat != Lecture::Etat::Lu || !utf8::valide(lu.texte)) return false;
  const std::string& texte = lu.texte;
  const char* blancs = " \t\n\r\f\v";
  auto debut = texte.find_first_not_of(blancs);
  if (debut == std::string::npos) return false;
  auto fin = texte.find_last_not_of(blancs);
  return texte.compare(debut, fin - debut + 1, kVersion) == 0;
}

}  // namespace

void purge_webview_cache_on_version_change(const std::optional<fs::path>& data_dir,
                                           const std::optional<fs::path>& cache_dir) {
  if (!data_dir) return;
  fs::path dossier = *data_dir / "zolt-widget";
  fs::path fichier = dossier / "webview-cache-version";
  // A program folder that cannot be made means a run without the purge.
  std::error_code dossier_ec;
  fs::create_directories(dossier, dossier_ec);
  if (dossier_ec) return;
  if (cache_a_jour(fichier)) return;

  if (cache_dir) {
    fs::path cache = *cache_dir / kIdentifiant;
    std::error_code ec;
    auto etat = fs::symlink_status(cache, ec);
    if (!ec && fs::exists(etat)) {
      fs::remove_all(cache, ec);
      if (!ec) {
        journal::info(kCible, "webview_cache_purged", {journal::texte("cache", cache.string())});
      } else if (ec != std::errc::no_such_file_or_directory) {
        journal::warn(
            kCible, "webview_cache_purge_failed",
            {journal::texte("cache", cache.string()), journal::texte("error", ec.message())});
      }
    } else if (ec && ec != std::errc::no_such_file_or_directory) {
      journal::warn(
          kCible, "webview_cache_purge_failed",
          {journal::texte("cache", cache.string()), journal::texte("error", ec.message())});
    }
  }

  std::error_code ec;
  fs::create_directories(dossier, ec);
  if (ec) return;
  (void)remplacer_fichier(fichier, kVersion);
}

std::string resoudre_server_url() {
  return reglages::lire_cfg_texte("server_url").value_or(kServeurParDefaut);
}

}  // namespace zolt::demarrage
