#pragma once
// Playback commands sent by the shell to the server: media keys and remote commands, and the
// playback items of the menus and shortcuts. The page's own buttons call the server directly.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "http.hpp"
#include "resultat.hpp"
#include "runtime.hpp"

namespace zolt::lecteur_systeme {

// Pause when the zone plays, else resume.
struct LecturePause {
  bool operator==(const LecturePause&) const = default;
};
struct Lecture {
  bool operator==(const Lecture&) const = default;
};
struct Pause {
  bool operator==(const Pause&) const = default;
};
struct Suivante {
  bool operator==(const Suivante&) const = default;
};
struct Precedente {
  bool operator==(const Precedente&) const = default;
};
// Seek to a position in milliseconds.
struct Position {
  std::int64_t ms = 0;
  bool operator==(const Position&) const = default;
};

using Commande = std::variant<LecturePause, Lecture, Pause, Suivante, Precedente, Position>;

// The form logged in the field `commande`: LecturePause, Suivante, Position(61500).
std::string debug(const Commande& commande);

// One request for one zone.
struct Appel {
  // "/api/v1/zones/{zone}/{verb}"
  std::string chemin;
  // Only for Position: {"position_ms": n}, n never below 0.
  std::optional<nlohmann::json> corps;
};

// `en_lecture` (whether the zone plays) matters only to LecturePause.
Appel appel_de(std::int64_t zone, const Commande& commande, bool en_lecture);

// Sends one command for one zone: POST <base><chemin>, after a read of the zone's state for
// LecturePause (a failed read counts as not playing, so the toggle resumes). Success on a 2xx
// reply; otherwise the client's error text, or "<chemin> → <code> <reason>". Logs nothing and
// never retries.
runtime::Task<Resultat<void>> envoyer(std::shared_ptr<http::Client> client, std::string base,
                                      std::int64_t zone, Commande commande);

// What one zone plays, as announced to the system's media centre.
struct Ecoute {
  // Trimmed; never empty, never "Recovering...".
  std::string titre;
  // Trimmed; absent when missing, not a string or blank.
  std::optional<std::string> artiste;
  std::optional<std::string> album;
  // Absolute artwork address.
  std::optional<std::string> pochette;
  // 0: no duration given, announced as a live stream.
  std::uint64_t duree_ms = 0;
  // Never above a non-zero duration.
  std::uint64_t position_ms = 0;
  // 0 playing, 1 paused, 2 any other state.
  std::uint8_t etat = 2;
  bool operator==(const Ecoute&) const = default;
};

// The track of `zone` in the widget data (GET /api/v1/widget/data), with artwork addresses made
// absolute on `base`. Nothing when the zone is missing or holds no usable title. Only the first
// zone with that id is read.
std::optional<Ecoute> ecoute_de(const nlohmann::json& donnees, std::int64_t zone,
                                const std::string& base);

// Whether the centre must be told again: no previous announcement, a field other than the
// position changed, or the position drifted more than 2000 ms from where the previous one would
// be after `ecoule_ms` (moved on only while playing).
bool a_reannoncer(const std::optional<Ecoute>& avant, const Ecoute& nouvelle,
                  std::int64_t ecoule_ms);

}  // namespace zolt::lecteur_systeme
