#pragma once
// The log's file: where it is, and its size rules, at start and while running.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "socle/journal.hpp"

namespace zolt::journal {

// At start, a log larger than this is deleted and a new one begins.
inline constexpr std::uintmax_t kTailleMaxAuDemarrage = 1'000'000;
// While running, a log past this starts anew: far above the bound at start, so that no start and
// no ordinary run cuts a run's own lines, and only a flood meets it.
inline constexpr std::uintmax_t kTailleMaxEnMarche = 10'000'000;
// Past this, the log starts anew even while another instance holds it or nothing tells: a second
// launch hands over within seconds, so only two instances side by side (no single-instance
// service) or a file system without locks take it there, where a flood must not fill the disk.
inline constexpr std::uintmax_t kTailleMaxPartagee = 2 * kTailleMaxEnMarche;

// Start-up of the log in the data folder: creates `<data>/zolt-widget`, deletes a log larger than
// kTailleMaxAuDemarrage unless another instance holds it (a second launch appends), and opens the
// log for appending.
struct Ouverture {
  enum class Etat { SansDossier, Ouvert, Echec };
  Etat etat = Etat::SansDossier;
  std::filesystem::path chemin;
  int fd = -1;
  std::string erreur;
};
Ouverture ouvrir(const std::optional<std::filesystem::path>& data_dir,
                 Verrou verrou = verrou_fcntl);

// The size rule while running, as the writer applies it before each batch: starts the file anew
// when it is already past kTailleMaxEnMarche and no other instance holds it, or past
// kTailleMaxPartagee whoever holds it.
void borner(int fd, Verrou verrou);

}  // namespace zolt::journal
