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

}  // namespace zolt::lecteur_systeme
