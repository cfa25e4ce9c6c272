#pragma once
// The settings file `<data>/zolt-widget/config.json`: one JSON object, read
// whole at every access. Readers fall back to their default on any problem;
// writers rewrite the whole object, and on failure log a WARN and give the
// error, naming the file. A file that is there but cannot be read (no
// permission, not a regular file) is never replaced.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zolt::reglages {

std::optional<std::filesystem::path> config_file();

bool lire_cfg_bool(std::string_view cle, bool defaut);
std::optional<std::string> lire_cfg_texte(std::string_view cle);
bool saved_full_mode();

// Nothing on success, else the error (already logged).
std::optional<std::string> ecrire_cfg_bool(std::string_view cle, bool valeur);
std::optional<std::string> remember_mode(bool full);

// Read-modify-write of the whole object: `changement` gets the object read
// (empty when the file is missing or is not a JSON object) and edits it;
// a file that exists but cannot be read fails the write before `changement`.
// Writers are serialised within the process, and the file is replaced through
// a temporary file and a rename, so no reader sees half a file.
std::optional<std::string> modifier(const std::function<void(nlohmann::json& objet)>& changement);

// The same on a given path; nothing stands for an unknown data folder: readers give their
// default, writers write nothing.
bool lire_cfg_bool(const std::optional<std::filesystem::path>& fichier, std::string_view cle,
                   bool defaut);
std::optional<std::string> ecrire_cfg_bool(const std::optional<std::filesystem::path>& fichier,
                                           std::string_view cle, bool valeur);
std::optional<std::string> modifier(const std::optional<std::filesystem::path>& fichier,
                                    const std::function<void(nlohmann::json& objet)>& changement);

// The compact form written: keys in byte order, standard escapes, UTF-8.
std::string serialiser(const nlohmann::json& objet);

}  // namespace zolt::reglages
