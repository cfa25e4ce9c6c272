#pragma once
// How every file the program writes is written: whole, through a temporary file of the write's
// own beside it and a rename, so that a reader never sees half a file, two writers of one file
// never undo each other's write, and a link planted at the path is never written through (the
// link itself is replaced).

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace zolt {

// Replaces the whole content of `chemin` with `contenu`: written to a new file of a name of its
// own in the same folder (`.<name>.tmp.` and six random signs, mode `mode` before the file-mode
// mask; a regular file already at the path keeps its permissions), synced, then renamed over the
// path. Nothing on success, else the error of the step that failed; the temporary file does not
// stay behind. Temporary files that other writes left are neither read nor removed. The folder
// must exist.
std::error_code remplacer_fichier(const std::filesystem::path& chemin, std::string_view contenu,
                                  mode_t mode = 0666);

}  // namespace zolt
