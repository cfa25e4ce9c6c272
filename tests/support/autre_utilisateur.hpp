#pragma once
// The other user that tests running as root act as (nobody on Debian); the end-to-end tests read
// its id from here too. Run by a user, such tests run again in a user namespace
// (relancer_comme_root), where that user exists when the user has subordinate ids.

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "espace_utilisateur.hpp"

namespace zolt::test {

inline constexpr uid_t kAutreUtilisateur = 65534;

// Makes the calling process the other user, group first; system calls only, so a child may call
// it between fork and _exit.
inline bool devenir_autre_utilisateur() {
  return ::setresgid(kAutreUtilisateur, kAutreUtilisateur, kAutreUtilisateur) == 0 &&
         ::setresuid(kAutreUtilisateur, kAutreUtilisateur, kAutreUtilisateur) == 0;
}

// Why the other user cannot be had here (not mapped in this user namespace), or nothing.
inline std::optional<std::string> sans_autre_utilisateur() {
  if (id_mappe(kAutreUtilisateur)) return std::nullopt;
  const char* pourquoi = std::getenv("ZOLT_SANS_AUTRE_UTILISATEUR");
  if (pourquoi && *pourquoi) return pourquoi;
  return "uid " + std::to_string(kAutreUtilisateur) + " is not mapped here";
}

}  // namespace zolt::test
