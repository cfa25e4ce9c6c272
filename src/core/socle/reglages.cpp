#include "socle/reglages.hpp"

#include <cstring>
#include <mutex>
#include <system_error>

#include "dossiers.hpp"
#include "json_borne.hpp"
#include "socle/ecriture.hpp"
#include "socle/journal.hpp"
#include "socle/lecture.hpp"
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

// The parsed text, or nothing when it is not UTF-8 or not JSON (nesting
// included: the bound keeps every later walk of the value shallow). Of two
// equal keys the last one counts.
std::optional<json> analyser(const Lecture& l) {
  if (l.etat != Lecture::Etat::Lu || !utf8::valide(l.texte)) return std::nullopt;
  return json_borne::lire(l.texte);
}

std::optional<json> valeur(const std::optional<fs::path>& chemin, std::string_view cle) {
  if (!chemin) return std::nullopt;
  auto v = analyser(lire_fichier(*chemin));
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find(cle);
  if (it == v->end()) return std::nullopt;
  return *it;
}

// Every writer's failure is logged here, once: the callers go on either way.
std::optional<std::string> echec(std::string erreur) {
  journal::warn("zolt_widget::reglages", "reglages_non_ecrits", {journal::texte("error", erreur)});
  return erreur;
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

std::optional<std::string> modifier(const std::function<void(json& objet)>& changement) {
  return modifier(config_file(), changement);
}

std::optional<std::string> modifier(const std::optional<fs::path>& chemin,
                                    const std::function<void(json& objet)>& changement) {
  if (!chemin) return std::nullopt;
  std::lock_guard verrou(ecriture());
  auto lu = lire_fichier(*chemin);
  // A file that is there but could not be read may hold keys of value: never replaced.
  if (lu.etat == Lecture::Etat::Illisible) return echec(lu.erreur);
  auto v = analyser(lu);
  json objet = v && v->is_object() ? std::move(*v) : json::object();
  changement(objet);
  std::error_code ec;
  fs::create_directories(chemin->parent_path(), ec);
  if (ec) return echec(chemin->parent_path().string() + " : " + ec.message());
  if (auto e = remplacer_fichier(*chemin, serialiser(objet))) {
    return echec(chemin->string() + " : " + std::strerror(e.value()));
  }
  return std::nullopt;
}

std::optional<std::string> ecrire_cfg_bool(std::string_view cle, bool valeur) {
  return ecrire_cfg_bool(config_file(), cle, valeur);
}

std::optional<std::string> ecrire_cfg_bool(const std::optional<fs::path>& fichier,
                                           std::string_view cle, bool valeur) {
  return modifier(fichier, [&](json& o) { o[std::string(cle)] = valeur; });
}

std::optional<std::string> remember_mode(bool full) {
  return ecrire_cfg_bool("full_mode", full);
}

}  // namespace zolt::reglages
