/*
 * Reads a whole file into a Lecture: Absent when the path is missing, Lu once reading reaches end
 * of file, and otherwise Illisible with the path and the reason.
 */
#include "socle/lecture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zolt {

Lecture lire_fichier(const std::filesystem::path& chemin, std::optional<std::size_t> borne) {
  Lecture l;
  auto illisible = [&](std::string raison) {
    l.etat = Lecture::Etat::Illisible;
    l.erreur = chemin.string() + " : " + raison;
    return l;
  };
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // ENOENT and ENOTDIR leave the default state Absent, with empty text and empty error.
    if (errno == ENOENT || errno == ENOTDIR) return l;
    return illisible(std::strerror(errno));
  }
  // Closes the descriptor on every return below, including the early failures.
  struct Fermeture {
    int fd;
    ~Fermeture() { ::close(fd); }
  } fermeture{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return illisible(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return illisible("pas un fichier ordinaire");
  char tampon[8192];
  for (;;) {
    ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n > 0) {
      l.texte.append(tampon, static_cast<std::size_t>(n));
      // A file that grows while it is read is held to the bound too.
      if (borne && l.texte.size() > *borne) return illisible("fichier trop grand");
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return illisible(std::strerror(errno));
    }
  }
  l.etat = Lecture::Etat::Lu;
  return l;
}

}  // namespace zolt
