/*
 * Resolves the zone that shortcuts act on: the page's choice held in AppState, else the default
 * zone read from the server's widget data.
 */
#include "lecture/zone_visee.hpp"

#include <optional>
#include <string>
#include <utility>

#include "lecture/donnees_widget.hpp"
#include "lecture/zone_cible.hpp"

namespace zolt {

runtime::Task<std::int64_t> zone_visee(AppState& etat) {
  std::optional<std::int64_t> choisie;
  {
    auto lecture = etat.zone.read();
    auto garde = co_await std::move(lecture);
    // The block ends the read guard's scope here, so the lock is released before any network
    // request below.
    choisie = *garde;
  }
  if (choisie) co_return *choisie;

  auto copie = copier_server_url(etat);
  std::string base = co_await std::move(copie);
  auto requete = fetch_widget_data(etat.client, std::move(base));
  auto donnees = co_await std::move(requete);
  // A failed widget fetch falls back to zone 1, as does data with no usable zone.
  if (!donnees) co_return 1;
  co_return zone_cible::zone_par_defaut(*donnees).value_or(1);
}

}  // namespace zolt
