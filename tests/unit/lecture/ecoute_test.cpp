// What the follow loop reads of a zone, and when it tells the centre again.
#include <gtest/gtest.h>

#include <limits>

#include "lecture/centre_multimedia.hpp"
#include "lecture/lecteur_systeme.hpp"

namespace zolt::lecteur_systeme {
namespace {

using json = nlohmann::json;
using std::nullopt;
const std::string kBase = "http://srv:8888";

json zone(json champs_zone, json now_playing) {
  json z = {{"zone_id", 1}, {"state", "playing"}, {"position_ms", 1000}};
  if (!champs_zone.is_null()) z.update(champs_zone);
  if (!now_playing.is_null()) z["now_playing"] = now_playing;
  return z;
}
json donnees(json z) {
  return json{{"zones", json::array({z})}};
}
json piste(json champs = json::object()) {
  json p = {{"title", "Titre"}, {"duration_ms", 200000}};
  if (!champs.is_null()) p.update(champs);
  return p;
}

TEST(EcouteDe, LitLaZoneSuivie) {
  json d = {{"zones",
             {{{"zone_id", 2}, {"state", "paused"}, {"now_playing", piste({{"title", "Deux"}})}},
              {{"zone_id", 1},
               {"state", "playing"},
               {"position_ms", 61500},
               {"now_playing",
                {{"title", "  Un\u00a0"},
                 {"artist_name", "\tArtiste "},
                 {"album_title", "Album"},
                 {"duration_ms", 200000},
                 {"cover_path", "covers/My Album.jpg"},
                 {"position_ms", 5}}}}}}};
  auto e = ecoute_de(d, 1, kBase);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->titre, "Un");
  EXPECT_EQ(e->artiste, "Artiste");
  EXPECT_EQ(e->album, "Album");
  EXPECT_EQ(e->pochette, "http://srv:8888/api/v1/library/artwork/My%20Album.jpg");
  EXPECT_EQ(e->duree_ms, 200000u);
  EXPECT_EQ(e->position_ms, 61500u);  // the zone's, not the track's
  EXPECT_EQ(e->etat, 0);
  EXPECT_EQ(ecoute_de(d, 2, kBase)->etat, 1);
}

TEST(EcouteDe, RienAMontrer) {
  struct Cas {
    const char* nom;
    json d;
    std::int64_t zone = 1;
  };
  const Cas cas[] = {
      {"pas de zones", json::object()},
      {"zones pas un tableau", {{"zones", json::object()}}},
      {"pas un objet", json::array()},
      {"zone absente", donnees(zone({}, piste())), 7},
      {"id écrit 1.0", donnees(zone({{"zone_id", 1.0}}, piste()))},
      {"sans now_playing", donnees(zone({}, nullptr))},
      {"now_playing pas un objet", donnees(zone({}, "Titre"))},
      {"titre absent", donnees(zone({}, {{"duration_ms", 3}}))},
      {"titre pas un texte", donnees(zone({}, piste({{"title", 4}})))},
      {"titre blanc", donnees(zone({}, piste({{"title", " \u2003\n"}})))},
      {"titre Recovering...", donnees(zone({}, piste({{"title", " Recovering...\t"}})))},
      // Only the first zone with the id is read.
      {"premier de même id sans piste", {{"zones", {zone({}, nullptr), zone({}, piste())}}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(ecoute_de(c.d, c.zone, kBase), nullopt);
  }
}

TEST(EcouteDe, EtatDureePosition) {
  struct Cas {
    const char* nom;
    json champs_zone;
    json champs_piste;
    std::uint8_t etat;
    std::uint64_t duree, position;
  };
  const std::uint64_t i64max = std::numeric_limits<std::int64_t>::max();
  const Cas cas[] = {
      {"en pause", {{"state", "paused"}}, {}, 1, 200000, 1000},
      {"arrêté", {{"state", "stopped"}}, {}, 2, 200000, 1000},
      {"état pas un texte", {{"state", 0}}, {}, 2, 200000, 1000},
      {"état absent", {{"state", nullptr}}, {}, 2, 200000, 1000},
      {"durée absente: direct", {}, {{"duration_ms", nullptr}}, 0, 0, 1000},
      {"durée 0", {}, {{"duration_ms", 0}}, 0, 0, 1000},
      {"durée négative", {}, {{"duration_ms", -5}}, 0, 0, 1000},
      {"durée fractionnaire", {}, {{"duration_ms", 3000.0}}, 0, 0, 1000},
      {"durée en texte", {}, {{"duration_ms", "3000"}}, 0, 0, 1000},
      {"durée au-delà de 64 bits signés", {}, {{"duration_ms", i64max + 1}}, 0, 0, 1000},
      {"durée au maximum", {}, {{"duration_ms", i64max}}, 0, i64max, 1000},
      {"position au-delà de la durée", {{"position_ms", 250000}}, {}, 0, 200000, 200000},
      {"position égale à la durée", {{"position_ms", 200000}}, {}, 0, 200000, 200000},
      {"position en direct gardée", {{"position_ms", 250000}}, {{"duration_ms", 0}}, 0, 0, 250000},
      {"position négative", {{"position_ms", -3}}, {}, 0, 200000, 0},
      {"position fractionnaire", {{"position_ms", 1.5}}, {}, 0, 200000, 0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    json z = zone({}, piste(c.champs_piste));
    const json champs_zone = c.champs_zone.is_null() ? json::object() : c.champs_zone;
    const json champs_piste = c.champs_piste.is_null() ? json::object() : c.champs_piste;
    for (auto& [k, v] : champs_zone.items()) {
      if (v.is_null()) {
        z.erase(k);
      } else {
        z[k] = v;
      }
    }
    for (auto& [k, v] : champs_piste.items()) {
      if (v.is_null()) z["now_playing"].erase(k);
    }
    auto e = ecoute_de(donnees(z), 1, kBase);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->etat, c.etat);
    EXPECT_EQ(e->duree_ms, c.duree);
    EXPECT_EQ(e->position_ms, c.position);
  }
}

TEST(EcouteDe, ArtisteEtAlbumOptionnels) {
  for (json v : {json(nullptr), json(""), json("  "), json(3), json::array({"A"})}) {
    SCOPED_TRACE(v.dump());
    auto e =
        ecoute_de(donnees(zone({}, piste({{"artist_name", v}, {"album_title", v}}))), 1, kBase);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->artiste, nullopt);
    EXPECT_EQ(e->album, nullopt);
  }
}

TEST(EcouteDe, AdresseDeLaPochette) {
  struct Cas {
    json cover;
    std::optional<std::string> adresse;
  };
  const Cas cas[] = {
      {"HTTP://CDN.EXEMPLE/A.JPG", "HTTP://CDN.EXEMPLE/A.JPG"},
      {" https://cdn/x?y=1 ", "https://cdn/x?y=1"},
      {"/api/v1/library/artwork/a b.jpg", "http://srv:8888/api/v1/library/artwork/a b.jpg"},
      // Exact case for /api/: anything else is a file name.
      {"/API/x.jpg", "http://srv:8888/api/v1/library/artwork/x.jpg"},
      {"covers/My Album.jpg", "http://srv:8888/api/v1/library/artwork/My%20Album.jpg"},
      {"Été~_-.png", "http://srv:8888/api/v1/library/artwork/%C3%89t%C3%A9~_-.png"},
      {"a/b/c%2F+.jpg", "http://srv:8888/api/v1/library/artwork/c%252F%2B.jpg"},
      {"ftp://hote/x.jpg", "http://srv:8888/api/v1/library/artwork/x.jpg"},
      {"covers/", nullopt},
      {"/", nullopt},
      {"   ", nullopt},
      {"", nullopt},
      {42, nullopt},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.cover.dump());
    auto e = ecoute_de(donnees(zone({}, piste({{"cover_path", c.cover}}))), 1, kBase);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->pochette, c.adresse);
  }
  // The base is used exactly as given, a trailing slash included.
  auto e = ecoute_de(donnees(zone({}, piste({{"cover_path", "/api/x"}}))), 1, "http://h/");
  EXPECT_EQ(e->pochette, "http://h//api/x");
}

TEST(AReannoncer, Regles) {
  Ecoute base;
  base.titre = "T";
  base.artiste = "A";
  base.duree_ms = 200000;
  base.position_ms = 10000;
  base.etat = 0;
  auto avec = [&](auto changer) {
    Ecoute e = base;
    changer(e);
    return e;
  };
  struct Cas {
    const char* nom;
    std::optional<Ecoute> avant;
    Ecoute apres;
    std::int64_t ecoule;
    bool attendu;
  };
  const Cas cas[] = {
      {"rien d'annoncé", nullopt, base, 0, true},
      {"identique", base, base, 0, false},
      {"lecture qui avance de 2 s", base, avec([](Ecoute& e) { e.position_ms = 12000; }), 2000,
       false},
      {"dérive de 2000 ms exactement", base, avec([](Ecoute& e) { e.position_ms = 14000; }), 2000,
       false},
      {"dérive de 2001 ms", base, avec([](Ecoute& e) { e.position_ms = 14001; }), 2000, true},
      {"recul de 2001 ms", base, avec([](Ecoute& e) { e.position_ms = 7999; }), 0, true},
      {"un saut en arrière", base, avec([](Ecoute& e) { e.position_ms = 0; }), 2000, true},
      {"en pause, pas d'avance attendue", avec([](Ecoute& e) { e.etat = 1; }), avec([](Ecoute& e) {
         e.etat = 1;
         e.position_ms = 12001;
       }),
       60000, true},
      {"en pause, immobile", avec([](Ecoute& e) { e.etat = 1; }),
       avec([](Ecoute& e) { e.etat = 1; }), 60000, false},
      {"écoulé négatif ignoré", base, base, -5000, false},
      {"titre", base, avec([](Ecoute& e) { e.titre = "U"; }), 0, true},
      {"artiste disparu", base, avec([](Ecoute& e) { e.artiste.reset(); }), 0, true},
      {"album apparu", base, avec([](Ecoute& e) { e.album = "B"; }), 0, true},
      {"durée", base, avec([](Ecoute& e) { e.duree_ms = 1; }), 0, true},
      {"état", base, avec([](Ecoute& e) { e.etat = 2; }), 0, true},
      {"pochette", base, avec([](Ecoute& e) { e.pochette = "http://x"; }), 0, true},
      // Far-apart values must not wrap into a small drift.
      {"écoulé énorme", base, base, std::numeric_limits<std::int64_t>::max(), true},
      {"position énorme", base,
       avec([](Ecoute& e) { e.position_ms = std::numeric_limits<std::uint64_t>::max(); }), 0, true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(a_reannoncer(c.avant, c.apres, c.ecoule), c.attendu);
  }
}

TEST(PositionEnMs, ArrondiEtSaturation) {
  using centre_multimedia::position_en_ms;
  const double inf = std::numeric_limits<double>::infinity();
  const auto max = std::numeric_limits<std::int64_t>::max();
  const auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(position_en_ms(61.5), 61500);
  EXPECT_EQ(position_en_ms(1.0005), 1001);
  EXPECT_EQ(position_en_ms(-0.0005), -1);
  EXPECT_EQ(position_en_ms(0.0004), 0);
  EXPECT_EQ(position_en_ms(1e300), max);
  EXPECT_EQ(position_en_ms(9223372036854775.807), max);
  EXPECT_EQ(position_en_ms(-1e300), min);
  EXPECT_EQ(position_en_ms(inf), nullopt);
  EXPECT_EQ(position_en_ms(-inf), nullopt);
  EXPECT_EQ(position_en_ms(std::nan("")), nullopt);
}

}  // namespace
}  // namespace zolt::lecteur_systeme
