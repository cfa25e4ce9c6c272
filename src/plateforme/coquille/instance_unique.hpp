#pragma once
// One running instance per user: the first launch listens on a Unix-domain
// socket; a later launch hands its arguments and working directory over to it
// and ends. Free of GTK.

#include <boost/asio/any_io_executor.hpp>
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

// $XDG_RUNTIME_DIR/<identifier>.sock, else a per-user name in the temporary folder.
std::string chemin_socket(const std::string& identifiant);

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
// socket. A socket left by a crashed instance is replaced.
Resultat<std::unique_ptr<InstanceUnique>> prendre_ou_transmettre(const std::string& chemin,
                                                                 const Transmission& t);

}  // namespace zolt::coquille
