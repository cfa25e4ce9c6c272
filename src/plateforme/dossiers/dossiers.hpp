#pragma once
// The user's standard folders, by the XDG rules. Each is nothing when it
// cannot be determined.

#include <filesystem>
#include <optional>

namespace zolt::dossiers {

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> data_dir();    // $XDG_DATA_HOME or ~/.local/share
std::optional<std::filesystem::path> cache_dir();   // $XDG_CACHE_HOME or ~/.cache
std::optional<std::filesystem::path> config_dir();  // $XDG_CONFIG_HOME or ~/.config

}  // namespace zolt::dossiers
