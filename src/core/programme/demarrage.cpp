#include "programme/demarrage.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "socle/ecriture.hpp"
#include "socle/journal.hpp"
#include "socle/reglages.hpp"
#include "utf8.hpp"

namespace zolt::demarrage {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCible = "zolt_widget";

bool cache_a_jour(const fs::path& fichier) {
  std::ifstream f(fichier, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return false;
  std::string texte = std::move(s).str();
  if (!utf8::valide(texte)) return false;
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
