/*
 * Dispatches commands called from the page by name. distribuer rejects names missing from kNoms at
 * once and otherwise spawns a detached coroutine on the application's executor. executer wraps the
 * call in an Appel, and corps_de_l_appel routes server requests to requete_serveur and the rest to
 * a local handler chosen by corps_de. Handlers read their arguments with the lire_ helpers, whose
 * errors name the command, the key and the mismatch. The outcome then resolves or rejects the
 * call's reply, and a call made while AppState is absent is rejected.
 */
#include "programme/commandes.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <limits>
#include <memory>

#include "fenetres/modes.hpp"
#include "programme/commandes_serveur.hpp"
#include "runtime.hpp"
#include "serveur/choix_serveur.hpp"
#include "serveur/decouverte.hpp"
#include "socle/etat.hpp"
#include "socle/etats_menus.hpp"
#include "socle/journal.hpp"
#include "socle/reglages.hpp"
#include "url.hpp"

namespace zolt::commandes {

using nlohmann::json;
using runtime::Task;
// Ordered: a server list keeps its keys in the order the page reads them.
using Valeur = nlohmann::ordered_json;
using R = Resultat<Valeur>;

namespace {

// connue accepts exactly these names; a listed name that is neither a server request nor in
// corps_de is rejected later as unavailable rather than unknown.
constexpr std::array<std::string_view, 20> kNoms = {
    "get_status",
    "get_zones",
    "play_pause",
    "next_track",
    "prev_track",
    "set_volume",
    "select_zone",
    "search",
    "play_item",
    "set_server_url",
    "get_server_url",
    "http_get",
    "http_post",
    "http_put",
    "set_display_mode",
    "get_demarrer_serveur_local",
    "set_demarrer_serveur_local",
    "decouvrir_serveurs",
    "choisir_serveur",
    "choix_serveur_demande",
};

// The JSON type as a reader names it in its mismatch description.
std::string decrire(const json& v) {
  // Scalars carry their JSON text: the integer 1 gives "integer `1`", and a string keeps its
  // quotes because dump writes them.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Example: set_display_mode with {"full": 1} gives "argument full de la commande set_display_mode
// invalide : invalid type: integer `1`, expected a boolean".
std::string echec(std::string_view commande, std::string_view cle, std::string_view raison) {
  return "argument " + std::string(cle) + " de la commande " + std::string(commande) +
         " invalide : " + std::string(raison);
}

const json* trouver(const json& args, std::string_view cle) {
  // Arguments that are not an object count as having no members, so every key is reported missing.
  if (!args.is_object()) return nullptr;
  auto it = args.find(cle);
  return it == args.end() ? nullptr : &*it;
}

template <class T>
Resultat<T> lire_entier(const json& args, std::string_view cle, std::string_view commande,
                        const char* attendu) {
  const json* v = trouver(args, cle);
  if (!v)
    return Resultat<T>::erreur(echec(commande, cle, "missing field `" + std::string(cle) + "`"));
  // Only integral JSON numbers pass: 2.5, or 2.0 parsed as a float, is a type error rather than a
  // rounded value.
  if (v->is_number_integer() || v->is_number_unsigned()) {
    // Unsigned values need only the upper bound, and signed ones are checked against both bounds
    // of T; for i32, 3000000000 is a value error.
    bool dans_les_bornes =
        v->is_number_unsigned()
            ? v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
            : v->get<std::int64_t>() >= std::numeric_limits<T>::min() &&
                  v->get<std::int64_t>() <= std::numeric_limits<T>::max();
    // Past the bounds check the value fits int64 in both branches, so reading it as int64 and
    // narrowing to T keeps it exact.
    if (dans_les_bornes) return Resultat<T>::ok(static_cast<T>(v->get<std::int64_t>()));
    return Resultat<T>::erreur(
        echec(commande, cle, "invalid value: " + decrire(*v) + ", expected " + attendu));
  }
  return Resultat<T>::erreur(
      echec(commande, cle, "invalid type: " + decrire(*v) + ", expected " + attendu));
}

// Per-call context passed to each handler by reference; etat may be null, which corps_de_l_appel
// checks before any handler runs.
struct Appel {
  std::shared_ptr<coquille::Application> app;
  std::shared_ptr<AppState> etat;
  std::string nom;
  json args;
};

Task<R> get_server_url(Appel& a) {
  auto lecture = a.etat->server_url.read();
  auto g = co_await std::move(lecture);
  co_return R::ok(Valeur(*g));
}

Task<R> select_zone(Appel& a) {
  auto zone = lire_i64(a.args, "zoneId", a.nom);
  if (!zone) co_return R::erreur(zone.erreur());
  // zoneId is validated before the write lock is taken, so a bad argument leaves the stored zone
  // untouched; zone_visee reads this value.
  auto ecriture = a.etat->zone.write();
  auto g = co_await std::move(ecriture);
  *g = zone.valeur();
  co_return R::ok(nullptr);
}

Task<R> choix_serveur_demande(Appel& a) {
  // exchange clears the flag while reading it, so a pending request is reported true to one call
  // only.
  co_return R::ok(Valeur(a.etat->choix_demande.exchange(false)));
}

Task<R> get_demarrer_serveur_local(Appel&) {
  // A setting that was never written reads as false.
  co_return R::ok(Valeur(reglages::lire_cfg_bool("demarrer_serveur_local", false)));
}

Task<R> set_server_url(Appel& a) {
  auto url = lire_texte(a.args, "url", a.nom);
  if (!url) co_return R::erreur(url.erreur());
  // The address built here, not the raw argument, is what gets applied, remembered and returned.
  std::string adresse = adresse_complete_de(url.valeur());
  // No page of ours sets it: whoever did, the page follows.
  auto remplacement = remplacer_server_url(*a.app, adresse, Annonce::AuxPages);
  co_await std::move(remplacement);
  // Remembered without a key, unlike choisir_serveur.
  retenir_serveur(adresse, std::nullopt);
  co_return R::ok(Valeur(adresse));
}

Task<R> choisir_serveur(Appel& a) {
  auto url = lire_texte(a.args, "url", a.nom);
  if (!url) co_return R::erreur(url.erreur());
  // A missing or null cle is accepted as no key; only a value that is not a string fails.
  auto cle = lire_texte_optionnel(a.args, "cle", a.nom);
  if (!cle) co_return R::erreur(cle.erreur());
  std::string adresse = adresse_complete_de(url.valeur());
  // The parse is only a check: the normalised text is what is kept.
  if (!url::parse(adresse)) {
    // The error quotes the raw argument rather than the built address.
    co_return R::erreur("adresse illisible : " + url.valeur());
  }
  // The page that chose it takes the answer.
  auto remplacement = remplacer_server_url(*a.app, adresse, Annonce::Aucune);
  co_await std::move(remplacement);
  retenir_serveur(adresse, cle.valeur());
  journal::info(
      "zolt_widget", "serveur_choisi",
      {journal::texte("server_url", adresse), journal::texte("cle", journal::debug(cle.valeur()))});
  // The chooser hid the widget: show the new server in the mode the user last had.
  auto mode = modes::set_full_mode(a.app, reglages::saved_full_mode());
  co_await std::move(mode);
  co_return R::ok(Valeur(adresse));
}

Task<R> decouvrir_serveurs(Appel& a) {
  // Without a Runtime attached, the command is reported unavailable.
  auto rt = a.app->etat<runtime::Runtime>();
  if (!rt) co_return R::erreur("commande indisponible : " + a.nom);
  // The browse blocks its thread for three seconds: a job of the blocking pool.
  auto parcours = [] { return decouverte::decouvrir(std::chrono::seconds(3), false); };
  auto job = rt->blocking(std::move(parcours));
  auto r = co_await std::move(job);
  // There are two levels of failure: the blocking job itself, then the discovery's own error.
  if (!r) co_return R::erreur(r.erreur());
  if (!r.valeur()) co_return R::erreur(r.valeur().erreur());
  co_return R::ok(decouverte::en_json(r.valeur().valeur()));
}

Task<R> set_display_mode(Appel& a) {
  auto full = lire_bool(a.args, "full", a.nom);
  if (!full) co_return R::erreur(full.erreur());
  auto mode = modes::set_full_mode(a.app, full.valeur());
  co_await std::move(mode);
  co_return R::ok(nullptr);
}

Task<R> set_demarrer_serveur_local(Appel& a) {
  auto actif = lire_bool(a.args, "actif", a.nom);
  if (!actif) co_return R::erreur(actif.erreur());
  // The setting is saved first; the tick is updated only when the status-bar item exists.
  reglages::ecrire_cfg_bool("demarrer_serveur_local", actif.valeur());
  // The status-bar tick follows; carried out on the main thread by the shell.
  if (auto c = a.app->etat<CaseDemarrageServeur>(); c && c->element) {
    c->element->regler_coche(actif.valeur());
  }
  journal::info("zolt_widget", "option_demarrer_serveur_local",
                {journal::booleen("actif", actif.valeur())});
  co_return R::ok(nullptr);
}

using Corps = Task<R> (*)(Appel&);

// Exact-name lookup; nullptr for names with no local handler.
Corps corps_de(std::string_view nom) {
  if (nom == "get_server_url") return get_server_url;
  if (nom == "select_zone") return select_zone;
  if (nom == "choix_serveur_demande") return choix_serveur_demande;
  if (nom == "get_demarrer_serveur_local") return get_demarrer_serveur_local;
  if (nom == "set_server_url") return set_server_url;
  if (nom == "choisir_serveur") return choisir_serveur;
  if (nom == "decouvrir_serveurs") return decouvrir_serveurs;
  if (nom == "set_display_mode") return set_display_mode;
  if (nom == "set_demarrer_serveur_local") return set_demarrer_serveur_local;
  return nullptr;
}

Task<R> corps_de_l_appel(Appel& a) {
  if (!a.etat) co_return R::erreur("commande indisponible : " + a.nom);
  // Server request names are checked before the local table.
  if (est_requete_serveur(a.nom)) {
    auto tache = requete_serveur(a.nom, a.etat, a.args);
    auto r = co_await std::move(tache);
    if (!r) co_return R::erreur(r.erreur());
    co_return R::ok(Valeur(std::move(r.valeur())));
  }
  Corps corps = corps_de(a.nom);
  if (!corps) co_return R::erreur("commande indisponible : " + a.nom);
  auto tache = corps(a);
  co_return co_await std::move(tache);
}

Task<void> executer(std::shared_ptr<coquille::Application> app, coquille::Appel appel) {
  // Only the arguments are moved into the context; the reply handle stays in appel until the
  // result is known.
  Appel a{app, app->etat<AppState>(), appel.nom, std::move(appel.arguments)};
  auto tache = corps_de_l_appel(a);
  auto r = co_await std::move(tache);
  if (r) {
    // Each outcome ends in either resoudre or rejeter, never both.
    appel.reponse.resoudre(std::move(r.valeur()));
  } else {
    appel.reponse.rejeter(r.erreur());
  }
}

}  // namespace

bool connue(std::string_view nom) {
  for (auto n : kNoms) {
    if (n == nom) return true;
  }
  return false;
}

Resultat<bool> lire_bool(const json& args, std::string_view cle, std::string_view commande) {
  const json* v = trouver(args, cle);
  if (!v)
    return Resultat<bool>::erreur(echec(commande, cle, "missing field `" + std::string(cle) + "`"));
  if (!v->is_boolean()) {
    return Resultat<bool>::erreur(
        echec(commande, cle, "invalid type: " + decrire(*v) + ", expected a boolean"));
  }
  return Resultat<bool>::ok(v->get<bool>());
}

// The last argument only names the expected type in error texts.
Resultat<std::int32_t> lire_i32(const json& args, std::string_view cle, std::string_view commande) {
  return lire_entier<std::int32_t>(args, cle, commande, "i32");
}

Resultat<std::int64_t> lire_i64(const json& args, std::string_view cle, std::string_view commande) {
  return lire_entier<std::int64_t>(args, cle, commande, "i64");
}

Resultat<std::string> lire_texte(const json& args, std::string_view cle,
                                 std::string_view commande) {
  const json* v = trouver(args, cle);
  if (!v)
    return Resultat<std::string>::erreur(
        echec(commande, cle, "missing field `" + std::string(cle) + "`"));
  if (!v->is_string()) {
    return Resultat<std::string>::erreur(
        echec(commande, cle, "invalid type: " + decrire(*v) + ", expected a string"));
  }
  return Resultat<std::string>::ok(v->get<std::string>());
}

Resultat<std::optional<std::string>> lire_texte_optionnel(const json& args, std::string_view cle,
                                                          std::string_view commande) {
  using R = Resultat<std::optional<std::string>>;
  const json* v = trouver(args, cle);
  if (!v || v->is_null()) return R::ok(std::nullopt);
  if (!v->is_string()) {
    return R::erreur(echec(commande, cle, "invalid type: " + decrire(*v) + ", expected a string"));
  }
  return R::ok(v->get<std::string>());
}

void distribuer(coquille::Application& app, coquille::Appel appel) {
  // Unknown names are rejected synchronously, before any coroutine starts.
  if (!connue(appel.nom)) {
    appel.reponse.rejeter("commande inconnue : " + appel.nom);
    return;
  }
  // detached means distribuer returns at once and the result reaches the page only through
  // appel.reponse; shared_from_this keeps the application referenced while the coroutine runs.
  boost::asio::co_spawn(app.executeur(), executer(app.shared_from_this(), std::move(appel)),
                        boost::asio::detached);
}

}  // namespace zolt::commandes
