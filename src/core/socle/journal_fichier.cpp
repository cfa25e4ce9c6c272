// The log's file: where it is, the locks that tell whether another instance holds it, and its
// size. The file is never rotated. At start-up, a file larger than kTailleMaxAuDemarrage is
// deleted and a new one begins. While running, a file already past kTailleMaxEnMarche starts
// anew, so that a flood keeps it within that bound plus one batch; the bound is far above the one
// at start, so that an ordinary run never cuts its own lines. Neither when another instance holds
// the file, until it is past twice that bound.
#include "socle/journal_fichier.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zolt::journal {

namespace fs = std::filesystem;

namespace {

// Every instance holds a read lock on its log for as long as it runs (an open file description
// lock, so two opens in one process count as two holders). A write lock is taken only to learn
// that nobody else holds the file.
bool verrouiller(Verrou verrou, int fd, short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  return verrou(fd, F_OFD_SETLK, &l) == 0;
}

bool seul_a_tenir(Verrou verrou, int fd) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  return verrou(fd, F_OFD_GETLK, &l) == 0 && l.l_type == F_UNLCK;
}

bool trop_grand(const struct stat& st, std::uintmax_t borne) {
  return S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > borne;
}

// The size rule at start: a file past the bound is deleted, the path and not what it names, so a
// link goes and its target stays. Not while a running instance holds it: a second launch appends
// to the log of the instance it hands over to. Where locks are not available (or the file may not
// be opened to try one) nothing tells, and the file is deleted. Failures leave the file as it is.
void regle_au_demarrage(const fs::path& chemin, Verrou verrou) {
  struct stat st {};
  if (::stat(chemin.c_str(), &st) != 0 || !trop_grand(st, kTailleMaxAuDemarrage)) return;
  int fd = ::open(chemin.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno != EACCES && errno != EPERM) return;
  if (fd >= 0) {
    struct stat ouvert {
    }, maintenant{};
    bool libre = verrouiller(verrou, fd, F_WRLCK) || (errno != EAGAIN && errno != EACCES);
    // The path must still name the file that was measured and locked: another start may have
    // deleted it meanwhile and begun its own log there.
    if (!libre || ::fstat(fd, &ouvert) != 0 || ouvert.st_dev != st.st_dev ||
        ouvert.st_ino != st.st_ino || ::stat(chemin.c_str(), &maintenant) != 0 ||
        maintenant.st_dev != st.st_dev || maintenant.st_ino != st.st_ino) {
      ::close(fd);
      return;
    }
  }
  (void)::unlink(chemin.c_str());
  // Closed only now: the write lock keeps another start from taking the file for its own until
  // the path names a new one.
  if (fd >= 0) ::close(fd);
}

}  // namespace

int verrou_fcntl(int fd, int commande, ::flock* l) {
  return ::fcntl(fd, commande, l);
}

Ouverture ouvrir(const std::optional<fs::path>& data_dir, Verrou verrou) {
  Ouverture o;
  if (!data_dir) return o;
  fs::path dossier = *data_dir / "zolt-widget";
  std::error_code ec;
  fs::create_directories(dossier, ec);
  if (ec) return o;
  o.chemin = dossier / "zolt-widget.log";
  regle_au_demarrage(o.chemin, verrou);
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
  (void)verrouiller(verrou, o.fd, F_RDLCK);
  o.etat = Ouverture::Etat::Ouvert;
  return o;
}

// The size rule while running: a file already past the bound starts anew, so the batch that takes
// it past the bound is kept whole. Not while another instance (a second launch about to hand over)
// holds it too, nor where locks are not available to tell, until it is past twice the bound.
// Truncated in place, so that every holder's appends land in the new file.
void borner(int fd, Verrou verrou) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !trop_grand(st, kTailleMaxEnMarche)) return;
  if (trop_grand(st, kTailleMaxPartagee) || seul_a_tenir(verrou, fd)) (void)::ftruncate(fd, 0);
}

}  // namespace zolt::journal
