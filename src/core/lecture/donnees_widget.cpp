/*
 * Two thin coroutines over the shared HTTP client. json_de_l_adresse performs a GET and decodes
 * the body, turning both possible failures into an empty optional. fetch_widget_data only builds
 * the widget data address and passes it to json_de_l_adresse.
 */
#include "lecture/donnees_widget.hpp"

#include <utility>

namespace zolt {

runtime::Task<std::optional<nlohmann::json>> json_de_l_adresse(std::shared_ptr<http::Client> client,
                                                               std::string url) {
  auto envoi = client->envoyer(http::Requete::get(std::move(url)));
  auto reponse = co_await std::move(envoi);
  // A transport error and a decoding error both become nullopt; the status code is never checked.
  if (!reponse) co_return std::nullopt;
  auto lecture = reponse.valeur().json();
  auto json = co_await std::move(lecture);
  if (!json) co_return std::nullopt;
  co_return std::move(json).valeur();
}

runtime::Task<std::optional<nlohmann::json>> fetch_widget_data(std::shared_ptr<http::Client> client,
                                                               std::string base) {
  auto lecture = json_de_l_adresse(std::move(client), base + "/api/v1/widget/data");
  co_return co_await std::move(lecture);
}

}  // namespace zolt
