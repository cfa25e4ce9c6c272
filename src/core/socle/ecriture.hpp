#pragma once
// How every file the program writes is written: whole, through a fresh temporary file beside it
// and a rename, so that a reader never sees half a file and a link planted at either path is
// never written through (the link itself is replaced).

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace zolt {

// Writes `contenu` as the whole content of `chemin` through `<chemin>.tmp`, created anew (mode
// `mode` before the file-mode mask; a regular file already at the path keeps its permissions),
// then renamed over the path. Nothing on success, else the error of the step that failed; the
// temporary file does not stay behind. The folder must exist.
std::error_code ecrire_fichier_sur(const std::filesystem::path& chemin, std::string_view contenu,
                                   mode_t mode = 0666);

}  // namespace zolt
