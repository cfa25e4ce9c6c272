#pragma once
// Runs a program with its arguments as they are, without a shell, so that a path with spaces,
// quotes, `$` or accents reaches it unchanged; gives back what it printed and its exit status.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zolt::test {

// Where the program's errors go.
enum class Erreurs { heritees, avec_la_sortie, jetees };

struct Sortie {
  int code = -1;      // the exit status; -1 when the program did not start or a signal ended it
  std::string texte;  // its standard output (and its errors, with Erreurs::avec_la_sortie)
};

// Runs argv[0], looked up in PATH, to its end, its standard input /dev/null.
inline Sortie lancer_programme(const std::vector<std::string>& argv,
                               Erreurs erreurs = Erreurs::heritees) {
  Sortie s;
  if (argv.empty()) return s;
  int tube[2];
  if (pipe2(tube, O_CLOEXEC) != 0) {
    s.texte = std::string("pipe: ") + std::strerror(errno);
    return s;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
  if (erreurs == Erreurs::avec_la_sortie) posix_spawn_file_actions_adddup2(&actions, tube[1], 2);
  if (erreurs == Erreurs::jetees)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(tube[1]);
  if (rc != 0) {
    close(tube[0]);
    s.texte = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return s;
  }
  char tampon[65536];
  for (;;) {
    ssize_t n = read(tube[0], tampon, sizeof tampon);
    if (n > 0)
      s.texte.append(tampon, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  close(tube[0]);
  int statut = 0;
  while (waitpid(pid, &statut, 0) < 0) {
    if (errno != EINTR) return s;
  }
  s.code = WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
  return s;
}

// `texte` as one word of a POSIX shell line, whatever it holds: between single quotes, each of
// its own written '\''. For the shell scripts the tests write.
inline std::string citer_pour_sh(std::string_view texte) {
  std::string mot = "'";
  for (char c : texte) mot += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return mot + "'";
}

}  // namespace zolt::test
