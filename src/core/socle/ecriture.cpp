#include "socle/ecriture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zolt {

std::error_code ecrire_fichier_sur(const std::filesystem::path& chemin, std::string_view contenu,
                                   mode_t mode) {
  auto erreur = [](int e) { return std::error_code(e, std::generic_category()); };
  std::filesystem::path temporaire = chemin;
  temporaire += ".tmp";
  // A fresh file: whatever sat under the temporary name (a FIFO, a link) is not written through.
  ::unlink(temporaire.c_str());
  int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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
