#pragma once
// One running instance per user: the first launch listens on a Unix-domain
// socket; a later launch hands its arguments and working directory over to it
// and ends. Free of GTK.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "resultat.hpp"

namespace zolt::coquille {

struct Transmission {
  std::vector<std::string> arguments;
  std::string dossier;
};

// $XDG_RUNTIME_DIR/<identifier>.sock, else <identifier>.sock in a folder of the user's own in
// the temporary folder, /tmp/<identifier>-<uid>/.
std::string chemin_socket(const std::string& identifiant);

// How long a launch waits for the lock of another launch that is starting.
inline constexpr std::chrono::milliseconds kAttenteVerrou{3000};

class InstanceUnique {
 public:
  ~InstanceUnique();
  // Listens on the socket from a task of the executor; each launch handed over
  // reaches `rappel` from that task.
  void ecouter(boost::asio::any_io_executor ex, std::function<void(Transmission)> rappel);
  const std::string& chemin() const { return chemin_; }

 private:
  friend struct InstanceUniqueAcces;
  InstanceUnique(int fd, std::string chemin) : fd_(fd), chemin_(std::move(chemin)) {}
  int fd_;
  std::string chemin_;
  std::shared_ptr<void> accepteur_;
};

// Null when the launch was handed over to a running instance (the caller then
// ends with status 0); otherwise this process is the first and holds the
// socket. A socket left by a crashed instance is replaced. Fails, and the
// caller runs on its own, when the socket's folder is not the user's own
// (mode 0700), when the socket, the lock or the listening process belongs to
// another user, or when another launch holds the lock past kAttenteVerrou.
// The listener hears only launches of its own user.
Resultat<std::unique_ptr<InstanceUnique>> prendre_ou_transmettre(const std::string& chemin,
                                                                 const Transmission& t);

}  // namespace zolt::coquille
