/*
 * Fetches the widget's JSON from `<base>/api/v1/widget/data`, yielding nothing when the request
 * fails or the body does not parse as JSON.
 */
#include "donnees_widget.hpp"

#include <utility>

namespace zolt {

runtime::Task<std::optional<nlohmann::json>> fetch_widget_data(std::shared_ptr<http::Client> client,
                                                               std::string base) {
  auto envoi = client->envoyer(http::Requete::get(base + "/api/v1/widget/data"));
  // Failures become nullopt, so a caller cannot tell a network error from an unreadable body.
  auto reponse = co_await std::move(envoi);
  if (!reponse) co_return std::nullopt;
  auto lecture = reponse.valeur().json();
  auto json = co_await std::move(lecture);
  if (!json) co_return std::nullopt;
  co_return std::move(json).valeur();
}

}  // namespace zolt
