#pragma once
// Start-up steps that need no user interface: the web-view cache purge after
// a change of version and the server address.

#include <filesystem>
#include <optional>
#include <string>

namespace zolt::demarrage {

inline constexpr const char* kVersion = "0.1.7";
inline constexpr const char* kIdentifiant = "fr.velkarindo.zolt-widget";
inline constexpr const char* kServeurParDefaut = "http://localhost:8888";

// Removes `<cache>/fr.velkarindo.zolt-widget` unless the version file in
// `<data>/zolt-widget` already names this version, then writes the version.
// Nothing at all when that folder cannot be made.
void purge_webview_cache_on_version_change(const std::optional<std::filesystem::path>& data_dir,
                                           const std::optional<std::filesystem::path>& cache_dir);

// The stored `server_url` exactly as stored, else the default.
std::string resoudre_server_url();

}  // namespace zolt::demarrage
