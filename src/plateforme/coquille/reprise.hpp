#pragma once
// When a window whose web process ended loads its page again: at once, unless it
// did less than a period ago, and then at the end of that period. A page that
// kills its process every time is so loaded once a period, never in a loop, and
// a window never stays dead. Also tells a load that stopped with nothing shown.

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace zolt::coquille {

class RepriseVue {
 public:
  using Horloge = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kPeriode{5};

  explicit RepriseVue(Horloge horloge = [] { return std::chrono::steady_clock::now(); })
      : horloge_(std::move(horloge)) {}

  // The wait before the next load, which counts as done once it has passed.
  std::chrono::milliseconds attente();

  // What the web view reports of its loads: one started; one showed something (its
  // document, or the error page of a failed load); the end of its process, after which
  // nothing of the page is shown any more.
  void chargement_commence() { en_cours_ = true; }
  void chargement_montre() {
    en_cours_ = false;
    montre_ = true;
  }
  void processus_termine() { en_cours_ = montre_ = false; }
  // The view stopped loading: true, once, when a load started while the web process had
  // shown nothing yet and stopped without showing anything either.
  bool arret_sans_rien_d_affiche() { return std::exchange(en_cours_, false) && !montre_; }
  bool rien_d_affiche() const { return en_cours_ && !montre_; }

 private:
  Horloge horloge_;
  std::optional<std::chrono::steady_clock::time_point> derniere_;
  bool en_cours_ = false, montre_ = false;
};

}  // namespace zolt::coquille
