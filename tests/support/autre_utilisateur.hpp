#pragma once
// The other user that tests running as root act as (nobody on Debian); the end-to-end tests read
// its id from here too.

#include <sys/types.h>
#include <unistd.h>

namespace zolt::test {

inline constexpr uid_t kAutreUtilisateur = 65534;

// Makes the calling process the other user, group first; system calls only, so a child may call
// it between fork and _exit.
inline bool devenir_autre_utilisateur() {
  return ::setresgid(kAutreUtilisateur, kAutreUtilisateur, kAutreUtilisateur) == 0 &&
         ::setresuid(kAutreUtilisateur, kAutreUtilisateur, kAutreUtilisateur) == 0;
}

}  // namespace zolt::test
