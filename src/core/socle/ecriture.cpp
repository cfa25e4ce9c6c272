#include "socle/ecriture.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zolt {

namespace fs = std::filesystem;

namespace {

std::error_code erreur(int e) {
  return std::error_code(e, std::generic_category());
}

// Six letters or digits, as mkstemp's: from the system's random source, else from a counter, the
// process and the clock. A name only has to differ from those already in the folder.
std::string suffixe() {
  static constexpr char kSignes[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char octets[6];
  if (::getrandom(octets, sizeof octets, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof octets)) {
    static std::atomic<std::uint64_t> compteur{0};
    std::uint64_t x =
        compteur.fetch_add(1) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (auto& o : octets) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      o = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string s;
  for (auto o : octets) s += kSignes[o % (sizeof kSignes - 1)];
  return s;
}

// This write's own temporary file beside `chemin`, created anew: a name already taken (another
// write's, one a killed write left, a planted link) is never opened, another is drawn.
int creer_temporaire(const fs::path& chemin, mode_t mode, fs::path& temporaire) {
  // Appended piece by piece: GCC 12 at -O3 takes "." + name for an overlapping copy (-Wrestrict).
  std::string debut(1, '.');
  debut += chemin.filename().native();
  debut += ".tmp.";
  for (int essai = 0; essai < 100; ++essai) {
    temporaire = chemin.parent_path() / (debut + suffixe());
    int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::error_code remplacer_fichier(const fs::path& chemin, std::string_view contenu, mode_t mode) {
  fs::path temporaire;
  int fd = creer_temporaire(chemin, mode, temporaire);
  if (fd < 0) return erreur(errno);
  // Keep the permissions the user gave the file; a link's say nothing.
  struct stat ancien {};
  if (::lstat(chemin.c_str(), &ancien) == 0 && S_ISREG(ancien.st_mode)) {
    ::fchmod(fd, ancien.st_mode & 07777);
  }
  std::size_t fait = 0;
  int e = 0;
  while (!e && fait < contenu.size()) {
    ssize_t n = ::write(fd, contenu.data() + fait, contenu.size() - fait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      e = n < 0 ? errno : EIO;
    else
      fait += static_cast<std::size_t>(n);
  }
  if (!e && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && !e) e = errno;
  // The rename replaces a link at the path, never its target.
  if (!e && std::rename(temporaire.c_str(), chemin.c_str()) != 0) e = errno;
  if (e) ::unlink(temporaire.c_str());
  return e ? erreur(e) : std::error_code();
}

}  // namespace zolt
