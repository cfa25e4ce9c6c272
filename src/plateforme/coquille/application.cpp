/*
 * Settles each Reponse at most once, and rejects it if it is never settled when the last copy of
 * its shared state goes.
 */
#include "application.hpp"

#include <atomic>

namespace zolt::coquille {

struct Reponse::Etat {
  std::string commande;
  Envoi envoi;
  std::atomic<bool> reglee{false};

  void regler(bool ok, nlohmann::ordered_json v) {
    // exchange returns the old flag, so any later call, from any thread, stops here.
    if (reglee.exchange(true)) return;
    if (envoi) envoi(ok, std::move(v));
  }
  ~Etat() {
    if (!reglee.load()) regler(false, "la commande " + commande + " n'a pas répondu");
  }
};

Reponse::Reponse(std::string commande, Envoi envoi) : etat_(std::make_shared<Etat>()) {
  etat_->commande = std::move(commande);
  etat_->envoi = std::move(envoi);
}

void Reponse::resoudre(nlohmann::ordered_json valeur) const {
  if (etat_) etat_->regler(true, std::move(valeur));
}

void Reponse::rejeter(std::string texte) const {
  if (etat_) etat_->regler(false, nlohmann::ordered_json(std::move(texte)));
}

}  // namespace zolt::coquille
