/*
 * Turns a playback command into one POST to the server's zone endpoint. appel_de maps each command
 * to a path verb, plus a JSON body for Position only, and envoyer sends it through the shared HTTP
 * client. Only LecturePause reads the zone's state first, through zone_en_lecture, so that
 * appel_de can pick pause or resume. debug gives the name written to the log for each command.
 */
#include "lecteur_systeme.hpp"

#include <algorithm>
#include <utility>

namespace zolt::lecteur_systeme {

namespace {

// Overload set for std::visit: it inherits each lambda's call operator, so one visitor covers
// every alternative, and the deduction guide below lets it be built from lambdas without naming
// their types.
template <class... F>
struct Selon : F... {
  using F::operator()...;
};
template <class... F>
Selon(F...) -> Selon<F...>;

// Whether the server says the zone plays; any failure counts as no.
runtime::Task<bool> zone_en_lecture(std::shared_ptr<http::Client> client, std::string base,
                                    std::int64_t zone) {
  // Reads the zone's widget data. Only a string member "state" equal to "playing" counts, so a
  // transport error, a body that is not JSON, a value that is not an object, or a missing or
  // non-string state all give false.
  auto envoi = client->envoyer(
      http::Requete::get(base + "/api/v1/widget/data?zone_id=" + std::to_string(zone)));
  auto reponse = co_await std::move(envoi);
  if (!reponse) co_return false;
  auto lecture = reponse.valeur().json();
  auto json = co_await std::move(lecture);
  if (!json) co_return false;
  const auto& j = json.valeur();
  if (!j.is_object()) co_return false;
  auto etat = j.find("state");
  co_return etat != j.end() && etat->is_string() &&
      etat->get_ref<const std::string&>() == "playing";
}

}  // namespace

// Logs the raw value: Position{-250} shows as "Position(-250)", although the body sent for it is
// clamped to 0.
std::string debug(const Commande& commande) {
  return std::visit(Selon{
                        [](const LecturePause&) -> std::string { return "LecturePause"; },
                        [](const Lecture&) -> std::string { return "Lecture"; },
                        [](const Pause&) -> std::string { return "Pause"; },
                        [](const Suivante&) -> std::string { return "Suivante"; },
                        [](const Precedente&) -> std::string { return "Precedente"; },
                        [](const Position& p) { return "Position(" + std::to_string(p.ms) + ")"; },
                    },
                    commande);
}

Appel appel_de(std::int64_t zone, const Commande& commande, bool en_lecture) {
  Appel appel;
  // The visitor returns the verb and fills the body only for Position. Example: zone 3 and
  // Position{-250} give chemin "/api/v1/zones/3/seek" and body {"position_ms": 0}, because the
  // value is clamped before the unsigned cast.
  const char* verbe = std::visit(
      Selon{
          [&](const LecturePause&) { return en_lecture ? "pause" : "resume"; },
          [](const Lecture&) { return "resume"; },
          [](const Pause&) { return "pause"; },
          [](const Suivante&) { return "next"; },
          [](const Precedente&) { return "previous"; },
          [&](const Position& p) {
            appel.corps = nlohmann::json{
                {"position_ms", static_cast<std::uint64_t>(std::max<std::int64_t>(p.ms, 0))}};
            return "seek";
          },
      },
      commande);
  appel.chemin = "/api/v1/zones/" + std::to_string(zone) + "/" + verbe;
  return appel;
}

runtime::Task<Resultat<void>> envoyer(std::shared_ptr<http::Client> client, std::string base,
                                      std::int64_t zone, Commande commande) {
  // Only LecturePause pays for the extra request; the other commands ignore en_lecture, so the
  // false default does not affect them.
  bool joue = false;
  if (std::holds_alternative<LecturePause>(commande)) {
    auto lecture = zone_en_lecture(client, base, zone);
    joue = co_await std::move(lecture);
  }
  Appel appel = appel_de(zone, commande, joue);

  auto requete = http::Requete::post(base + appel.chemin);
  if (appel.corps) requete.json(*appel.corps);
  auto envoi = client->envoyer(std::move(requete));
  auto reponse = co_await std::move(envoi);
  // A transport failure passes the client's own error text on; a reply outside success gives the
  // path joined by an arrow to the status text.
  if (!reponse) co_return Resultat<void>::erreur(reponse.erreur());
  if (reponse.valeur().succes()) co_return Resultat<void>::succes();
  co_return Resultat<void>::erreur(appel.chemin + " \u2192 " +
                                   http::texte_de_statut(reponse.valeur().statut()));
}

}  // namespace zolt::lecteur_systeme
