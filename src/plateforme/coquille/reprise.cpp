/*
 * Spaces loads at least kPeriode apart; attente records each scheduled load in derniere_ and
 * rounds the wait up to whole milliseconds.
 */
#include "reprise.hpp"

namespace zolt::coquille {

std::chrono::milliseconds RepriseVue::attente() {
  auto maintenant = horloge_();
  auto prochaine =
      derniere_ && *derniere_ + kPeriode > maintenant ? *derniere_ + kPeriode : maintenant;
  derniere_ = prochaine;
  return std::chrono::ceil<std::chrono::milliseconds>(prochaine - maintenant);
}

}  // namespace zolt::coquille
