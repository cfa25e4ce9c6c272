#pragma once
// How the program reads its own small files: without waiting, regular files only. A named pipe
// or a device planted at the path is never opened for a blocking read: it is unreadable.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zolt {

// The file as read: missing, read whole, or there but unreadable (no permission, not a regular
// file, larger than the bound, read error).
struct Lecture {
  enum class Etat { Absent, Lu, Illisible };
  Etat etat = Etat::Absent;
  std::string texte;
  std::string erreur;  // for an unreadable file: its path and why
};

// Reads `chemin` whole; with `borne`, a file of more bytes than that is unreadable.
Lecture lire_fichier(const std::filesystem::path& chemin,
                     std::optional<std::size_t> borne = std::nullopt);

}  // namespace zolt
