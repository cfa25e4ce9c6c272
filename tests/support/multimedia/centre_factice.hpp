#pragma once
// In-memory fake of the system's media centre: what is shown, the playback state, the commands
// with their handlers, and every call in order. Press a command as the system would with
// `declencher`. Bytes that begin with the PNG signature count as an image.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "centre.hpp"

namespace zolt::test {

class CentreFactice : public mpris::Centre {
 public:
  void regler_infos(std::optional<mpris::InfosEnCours> i) override {
    std::lock_guard l(m_);
    appels.push_back(i ? "infos " + i->titre : "infos aucune");
    infos = std::move(i);
  }
  void regler_etat(mpris::EtatLecture e) override {
    std::lock_guard l(m_);
    appels.push_back(e == mpris::EtatLecture::EnLecture ? "etat lecture"
                     : e == mpris::EtatLecture::EnPause ? "etat pause"
                                                        : "etat arret");
    etat = e;
  }
  std::optional<mpris::Illustration> illustration(std::string_view octets) override {
    std::lock_guard l(m_);
    decodees.emplace_back(octets);
    if (octets.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return std::nullopt;
    return mpris::Illustration{"file:///pochette-" + std::to_string(octets.size())};
  }
  void activer(mpris::CommandeDistante c, mpris::Gestionnaire g) override {
    std::lock_guard l(m_);
    commandes[c] = std::move(g);
  }
  void desactiver(mpris::CommandeDistante c) override {
    std::lock_guard l(m_);
    commandes[c] = nullptr;
  }

  // The handler's answer; nothing when the command is disabled or was never set.
  std::optional<mpris::StatutCommande> declencher(mpris::CommandeDistante c,
                                                  double position_s = 0) {
    mpris::Gestionnaire g;
    {
      std::lock_guard l(m_);
      auto it = commandes.find(c);
      if (it == commandes.end() || !it->second) return std::nullopt;
      g = it->second;
    }
    return g(mpris::EvenementCommande{c, position_s});
  }

  std::vector<std::string> journal() const {
    std::lock_guard l(m_);
    return appels;
  }

  std::optional<mpris::InfosEnCours> infos;
  std::optional<mpris::EtatLecture> etat;
  // Present with a null handler: disabled.
  std::map<mpris::CommandeDistante, mpris::Gestionnaire> commandes;
  std::vector<std::string> decodees;
  std::vector<std::string> appels;

 private:
  mutable std::mutex m_;
};

}  // namespace zolt::test
