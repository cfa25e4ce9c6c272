// The log's file: where it is, the locks that tell whether another instance holds it, and its
// size. The file is never rotated. At start-up, a file larger than kTailleMax starts anew; while
// running, a file that the next lines would take past kTailleMax starts anew. Either way only
// when no other instance holds it, and truncated in place.
#include "socle/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "socle/journal_fichier.hpp"

namespace zolt::journal {

namespace fs = std::filesystem;

namespace {

// Every instance holds a read lock on its log for as long as it runs (an open file description
// lock, so two opens in one process count as two holders). A write lock is taken only to learn
// that nobody else holds the file.
bool verrouiller(int fd, short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

bool seul_a_tenir(int fd) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type == F_UNLCK;
}

}  // namespace

Ouverture ouvrir(const std::optional<fs::path>& data_dir) {
  Ouverture o;
  if (!data_dir) return o;
  fs::path dossier = *data_dir / "zolt-widget";
  std::error_code ec;
  fs::create_directories(dossier, ec);
  if (ec) return o;
  o.chemin = dossier / "zolt-widget.log";
  // Read access too, for the read lock below; a file the user made write-only is still used.
  auto ouvrir_fd = [&] {
    int fd = ::open(o.chemin.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES) {
      fd = ::open(o.chemin.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    }
    return fd;
  };
  o.fd = ouvrir_fd();
  if (o.fd < 0) {
    fs::create_directories(dossier, ec);
    o.fd = ouvrir_fd();
  }
  if (o.fd < 0) {
    o.etat = Ouverture::Etat::Echec;
    o.erreur = std::strerror(errno);
    return o;
  }
  // The size rule at start, only when no running instance holds the file: a second launch
  // appends to the log of the instance it hands over to. Failures are ignored.
  if (verrouiller(o.fd, F_WRLCK)) {
    struct stat st {};
    if (::fstat(o.fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uintmax_t>(st.st_size) > kTailleMax) {
      (void)::ftruncate(o.fd, 0);
    }
  }
  (void)verrouiller(o.fd, F_RDLCK);
  o.etat = Ouverture::Etat::Ouvert;
  return o;
}

// The size rule while running: a file that the next lines would take past the bound starts
// anew, unless another instance (a second launch about to hand over) holds it too. Truncated in
// place, so that every holder's appends land in the new file.
void borner(int fd, std::size_t a_ecrire) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
  if (static_cast<std::uintmax_t>(st.st_size) + a_ecrire <= kTailleMax) return;
  if (seul_a_tenir(fd)) (void)::ftruncate(fd, 0);
}

}  // namespace zolt::journal
