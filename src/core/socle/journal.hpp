#pragma once
// The structured log: one line per event, formatted on the emitting thread and
// appended to the file by one writer thread. Emitting never waits: a full
// queue drops the new line.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "resultat.hpp"

struct flock;

namespace zolt::journal {

enum class Niveau { Debug, Info, Warn, Error };

// One field of an event, by the kind of its value.
struct Champ {
  enum class Sorte { Cite, Texte, Booleen, Entier };
  std::string_view nom;
  Sorte sorte;
  // Cite: raw text; Texte: as displayed (also debug forms). A view: fields
  // live only for the call that emits them.
  std::string_view texte;
  std::int64_t entier = 0;
  bool booleen = false;
};

// Quoted text: written in double quotes with backslash escapes.
Champ cite(std::string_view nom, std::string_view valeur);
// Text as it displays: paths, addresses, error texts, debug forms.
Champ texte(std::string_view nom, std::string_view valeur);
Champ booleen(std::string_view nom, bool valeur);
Champ entier(std::string_view nom, std::int64_t valeur);

// Debug forms of optional values: Some("…") / None, Some(404) / None.
std::string debug(const std::optional<std::string>& valeur);
std::string debug(const std::optional<std::int64_t>& valeur);
// A text in double quotes with the escapes of quoted fields.
std::string entre_guillemets(std::string_view valeur);

// The whole line, line feed included, for an event at the given time.
std::string formater(std::chrono::system_clock::time_point quand, Niveau niveau,
                     std::string_view cible, std::string_view message,
                     std::initializer_list<Champ> champs);

// Emits an event through the installed writer; below INFO, or with no writer
// installed, the event is dropped.
void evenement(Niveau niveau, std::string_view cible, std::string_view message,
               std::initializer_list<Champ> champs = {});
inline void info(std::string_view cible, std::string_view message,
                 std::initializer_list<Champ> champs = {}) {
  evenement(Niveau::Info, cible, message, champs);
}
inline void warn(std::string_view cible, std::string_view message,
                 std::initializer_list<Champ> champs = {}) {
  evenement(Niveau::Warn, cible, message, champs);
}
inline void error(std::string_view cible, std::string_view message,
                  std::initializer_list<Champ> champs = {}) {
  evenement(Niveau::Error, cible, message, champs);
}

inline constexpr std::size_t kFileMax = 128'000;

// The lock call of the file rules, fcntl's: (fd, F_OFD_SETLK or F_OFD_GETLK, lock). Tests give one
// that fails as on a file system without locks.
using Verrou = int (*)(int fd, int commande, ::flock* l);
int verrou_fcntl(int fd, int commande, ::flock* l);

// Installs the writer on an open file descriptor (owned from then on).
// `capacite` is the queue's bound in lines.
void installer(int fd, std::size_t capacite = kFileMax, Verrou verrou = verrou_fcntl);

// Waits until the queue is written, for at most `delai`, then stops the writer
// and closes the file. Called at exit so that the last lines reach the file.
void terminer(std::chrono::milliseconds delai = std::chrono::seconds(1));

// Lines dropped because the queue was full, since installation.
std::uint64_t perdues();

}  // namespace zolt::journal
