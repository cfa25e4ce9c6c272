/*
 * Carries out the request-only commands: it reads each command's arguments into one shared struct,
 * finds the target zone when the command needs one, then builds HTTP requests for the chosen
 * server's API or for a URL the caller gives. The server address is read once and held for the
 * whole exchange. Most commands send one request, but play_pause sends two in order: it reads the
 * zone state, then posts pause or resume. Query replies are decoded as JSON, while control replies
 * succeed as null on any response.
 */
#include "programme/commandes_serveur.hpp"

#include <array>

#include "http.hpp"
#include "lecture/volume.hpp"
#include "lecture/zone_visee.hpp"
#include "programme/commandes.hpp"

namespace zolt::commandes {

using nlohmann::json;
using runtime::Task;
using R = Resultat<json>;

namespace {

// The names accepted by est_requete_serveur. get_zones, search and the three http commands are
// here but need no zone.
constexpr std::array<std::string_view, 11> kNoms = {
    "get_status", "get_zones", "play_pause", "next_track", "prev_track", "set_volume",
    "search",     "play_item", "http_get",   "http_post",  "http_put",
};

// Commands that act on one zone. Only these make requete_serveur wait for zone_visee; the rest
// pass zone 0, which they never use.
bool sur_une_zone(std::string_view nom) {
  return nom == "get_status" || nom == "play_pause" || nom == "next_track" || nom == "prev_track" ||
         nom == "set_volume" || nom == "play_item";
}

// The reply decoded as JSON, whatever its status.
Task<R> json_de(http::Client& client, http::Requete requete) {
  auto envoi = client.envoyer(std::move(requete));
  auto reponse = co_await std::move(envoi);
  if (!reponse) co_return R::erreur(reponse.erreur());
  auto lecture = reponse.valeur().json();
  auto valeur = co_await std::move(lecture);
  if (!valeur) co_return R::erreur(valeur.erreur());
  co_return R::ok(std::move(valeur.valeur()));
}

// Any response counts: its body is not read.
Task<R> sans_lire(http::Client& client, http::Requete requete) {
  auto envoi = client.envoyer(std::move(requete));
  auto reponse = co_await std::move(envoi);
  if (!reponse) co_return R::erreur(reponse.erreur());
  co_return R::ok(nullptr);
}

// One struct serves every command. Only the fields the command reads are filled, and the others
// keep these defaults.
struct Arguments {
  std::int32_t volume = 0;
  std::string texte;  // query, itemType or url
  std::int64_t item = 0;
  std::string corps;
};

// Commands with no branch here, such as get_status or get_zones, get default arguments. The first
// read that fails returns its error, naming the key, so later keys are not checked. http_post
// reads only the url, with no body.
Resultat<Arguments> lire(std::string_view nom, const json& args) {
  using RA = Resultat<Arguments>;
  Arguments a;
  if (nom == "set_volume") {
    auto v = lire_i32(args, "volume", nom);
    if (!v) return RA::erreur(v.erreur());
    a.volume = v.valeur();
  } else if (nom == "search") {
    auto q = lire_texte(args, "query", nom);
    if (!q) return RA::erreur(q.erreur());
    a.texte = std::move(q.valeur());
  } else if (nom == "play_item") {
    auto t = lire_texte(args, "itemType", nom);
    if (!t) return RA::erreur(t.erreur());
    auto i = lire_i64(args, "itemId", nom);
    if (!i) return RA::erreur(i.erreur());
    a.texte = std::move(t.valeur());
    a.item = i.valeur();
  } else if (nom == "http_get" || nom == "http_post" || nom == "http_put") {
    auto u = lire_texte(args, "url", nom);
    if (!u) return RA::erreur(u.erreur());
    a.texte = std::move(u.valeur());
    if (nom == "http_put") {
      auto b = lire_texte(args, "body", nom);
      if (!b) return RA::erreur(b.erreur());
      a.corps = std::move(b.valeur());
    }
  }
  return RA::ok(std::move(a));
}

// Awaitables are built before they are awaited: g++ 12 mishandles temporaries
// inside a co_await expression.
Task<R> envoyer(http::Client& client, http::Requete requete, bool lire_json) {
  // Only one of the two coroutines is built: the JSON reader for queries, or the body-skipping
  // sender for controls.
  auto t = lire_json ? json_de(client, std::move(requete)) : sans_lire(client, std::move(requete));
  co_return co_await std::move(t);
}

Task<R> vers_le_serveur(std::string nom, http::Client& client, std::string base, std::int64_t zone,
                        Arguments a) {
  const std::string zones = base + "/api/v1/zones/" + std::to_string(zone);
  const std::string donnees = base + "/api/v1/widget/data?zone_id=" + std::to_string(zone);
  if (nom == "play_pause") {
    auto lecture = envoyer(client, http::Requete::get(donnees), true);
    auto etat = co_await std::move(lecture);
    // A failed state read ends the command before any pause or resume is sent.
    if (!etat) co_return etat;
    const json& v = etat.valeur();
    // A reply that is not an object, has no "state" key, or has any other state counts as not
    // playing, so "/resume" is posted.
    bool en_lecture = v.is_object() && v.contains("state") && v["state"] == "playing";
    auto verbe =
        envoyer(client, http::Requete::post(zones + (en_lecture ? "/pause" : "/resume")), false);
    co_return co_await std::move(verbe);
  }
  http::Requete requete;
  bool lire_json = false;
  if (nom == "get_status") {
    requete = http::Requete::get(donnees);
    lire_json = true;
  } else if (nom == "get_zones") {
    requete = http::Requete::get(base + "/api/v1/zones");
    lire_json = true;
  } else if (nom == "next_track") {
    requete = http::Requete::post(zones + "/next");
  } else if (nom == "prev_track") {
    requete = http::Requete::post(zones + "/previous");
  } else if (nom == "set_volume") {
    requete = http::Requete::put(zones + "/volume");
    requete.json(volume::corps_lineaire(a.volume));
  } else if (nom == "search") {
    requete = http::Requete::get(base + "/api/v1/search?q=" + encoder_requete(a.texte) +
                                 "&limit=8&sources=local");
    lire_json = true;
  } else {  // play_item
    requete = http::Requete::post(zones + "/play");
    // The key is album_id only for the exact text "album"; any other itemType sends track_id, e.g.
    // {"track_id": 42}.
    requete.json(json{{a.texte == "album" ? "album_id" : "track_id", a.item}});
  }
  auto t = envoyer(client, std::move(requete), lire_json);
  co_return co_await std::move(t);
}

}  // namespace

bool est_requete_serveur(std::string_view nom) {
  for (auto n : kNoms) {
    if (n == nom) return true;
  }
  return false;
}

std::string encoder_requete(std::string_view texte) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string r;
  // Each byte is handled on its own, so multi-byte UTF-8 text is encoded byte by byte: "a é" gives
  // "a%20%C3%A9". The high nibble comes first, then the low one.
  for (unsigned char c : texte) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 0xf];
    }
  }
  return r;
}

Task<R> requete_serveur(std::string nom, std::shared_ptr<AppState> etat, json args) {
  auto a = lire(nom, args);
  if (!a) co_return R::erreur(a.erreur());
  auto& client = *etat->client;
  // These commands skip the zone and the server address: the URL goes out exactly as given. Only
  // http_get decodes the reply, and http_put sends the body text unchanged.
  if (nom == "http_get" || nom == "http_post" || nom == "http_put") {
    http::Requete requete = nom == "http_get"    ? http::Requete::get(a.valeur().texte)
                            : nom == "http_post" ? http::Requete::post(a.valeur().texte)
                                                 : http::Requete::put(a.valeur().texte);
    if (nom == "http_put") {
      requete.entete("Content-Type", "application/json");
      requete.corps = a.valeur().corps;
    }
    auto t = envoyer(client, std::move(requete), nom == "http_get");
    co_return co_await std::move(t);
  }
  std::int64_t zone = 0;
  // The zone is settled before the server address is read, so no address is held while zone_visee
  // runs.
  if (sur_une_zone(nom)) {
    auto visee = zone_visee(*etat);
    zone = co_await std::move(visee);
  }
  // Held across every request, so all of them go to one server and a change
  // of server waits for them.
  auto lecture = etat->server_url.read();
  auto adresse = co_await std::move(lecture);
  // nom is moved here because nothing after this line reads it.
  auto envoi = vers_le_serveur(std::move(nom), client, *adresse, zone, std::move(a.valeur()));
  auto r = co_await std::move(envoi);
  co_return r;
}

}  // namespace zolt::commandes
