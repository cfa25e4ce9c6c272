#pragma once
// Runs a program by its absolute path and waits for it to exit. No shell and no search path: the
// arguments reach the program as they are. Standard input and standard error are the null device;
// standard output is captured or sent to the null device. Blocking: call it from the blocking
// pool, never from a task's worker thread or the main thread.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resultat.hpp"

namespace zolt::processus {

// How a program ended.
struct Statut {
  bool par_signal = false;
  int code = 0;  // the exit code, or the number of the signal that ended it
  bool core = false;
  // The delay after which the program was killed, when it was.
  std::optional<std::chrono::milliseconds> depasse;

  // Only a normal exit with code 0.
  bool succes() const { return !depasse && !par_signal && code == 0; }
  // "exit status: 3", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)", and for a
  // program killed at its delay "délai de 5 s dépassé".
  std::string texte() const;
};

// The system programs answer in well under a second; one stuck on a hung file system must not
// hold its caller for ever.
inline constexpr std::chrono::milliseconds kDelaiParDefaut{5000};

struct Commande {
  std::string programme;  // absolute path
  std::vector<std::string> arguments;
  // Added to the widget's own environment; a name already there takes this value.
  std::vector<std::pair<std::string, std::string>> environnement;
  bool capturer_sortie = false;
  // A program still running after this is killed with its process group (SIGKILL): the run
  // reads as timed out, and what it wrote is dropped. One that does not die at once is reaped
  // whenever it ends; until then, runs of the same program fail at once.
  std::chrono::milliseconds delai = kDelaiParDefaut;
};

struct Fin {
  Statut statut;
  std::string sortie;  // the raw bytes of standard output, when captured
};

// Starts the program and waits for its end, reading its whole output first, for at most the
// command's delay. Fails with "{description} (os error {code})" when it cannot be started or
// waited for, and with "une exécution précédente de {programme} est encore bloquée" while a run
// of the same program killed at its delay has not ended.
Resultat<Fin> executer(const Commande& commande);

// "No such file or directory (os error 2)".
std::string erreur_systeme(int numero);

}  // namespace zolt::processus
