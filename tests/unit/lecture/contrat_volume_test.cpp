// The volume curve against the page's own slider rule (ui/contrat.js), run in JavaScriptCore, the
// engine of the page in the program, and in node, the engine of the page tests.
#include <JavaScriptCore/JavaScript.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lancer_programme.hpp"
#include "lecture/volume.hpp"

namespace zolt::volume {
namespace {

using json = nlohmann::json;

std::string lire_fichier(const char* chemin) {
  std::ifstream f(chemin);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string texte_jsc(JSContextRef ctx, JSValueRef valeur) {
  JSStringRef s = JSValueToStringCopy(ctx, valeur, nullptr);
  if (!s) return "?";
  std::string texte(JSStringGetMaximumUTF8CStringSize(s), '\0');
  texte.resize(JSStringGetUTF8CString(s, texte.data(), texte.size()) - 1);
  JSStringRelease(s);
  return texte;
}

// Evaluates the scripts in order in a fresh context; gives the last one's value as text.
std::string evaluer_jsc(const std::vector<std::string>& scripts) {
  std::unique_ptr<OpaqueJSContext, void (*)(JSGlobalContextRef)> ctx(JSGlobalContextCreate(nullptr),
                                                                     JSGlobalContextRelease);
  std::string dernier;
  for (const auto& source : scripts) {
    JSStringRef s = JSStringCreateWithUTF8CString(source.c_str());
    JSValueRef exception = nullptr;
    JSValueRef v = JSEvaluateScript(ctx.get(), s, nullptr, nullptr, 1, &exception);
    JSStringRelease(s);
    if (!v) {
      ADD_FAILURE() << "JavaScriptCore: " << texte_jsc(ctx.get(), exception);
      return "null";
    }
    dernier = texte_jsc(ctx.get(), v);
  }
  return dernier;
}

std::string executer_node(const std::string& gains) {
  auto s = test::lancer_programme({"node", ZOLT_TABLE_VOLUME_JS, ZOLT_CONTRAT_JS, gains},
                                  test::Erreurs::avec_la_sortie);
  if (s.code != 0) {
    ADD_FAILURE() << "node: " << s.texte;
    return "null";
  }
  return s.texte;
}

// Our gain of every slider point, per curve, as the table script takes them.
std::string gains_du_shell() {
  json g;
  for (bool db60 : {true, false}) {
    json liste = json::array();
    for (std::int32_t n = 0; n <= 100; ++n) liste.push_back(gain_des_points(db60, n));
    g[db60 ? "db60" : "linear"] = liste;
  }
  return g.dump();
}

bool egaux(double a, double b, bool au_bit_pres) {
  return a == b || (!au_bit_pres && std::nextafter(a, b) == b);
}

// Points must match exactly; gains to the bit, or to the last bit when the engine's pow is not
// the C library's.
void comparer(const json& table, bool au_bit_pres) {
  ASSERT_TRUE(table.is_object()) << table.dump();
  for (bool db60 : {true, false}) {
    const char* courbe = db60 ? "db60" : "linear";
    const json& t = table.at(courbe);
    ASSERT_EQ(t.at("gains").size(), 101u);
    ASSERT_EQ(t.at("relus").size(), 101u);
    for (std::int32_t n = 0; n <= 100; ++n) {
      double page = t["gains"][n].get<double>();
      EXPECT_PRED3(egaux, gain_des_points(db60, n), page, au_bit_pres) << courbe << " " << n;
      // A gain the shell sets is read back by the page at the same point, and the other way.
      EXPECT_EQ(t["relus"][n].get<std::int32_t>(), n) << courbe << " " << n;
      EXPECT_EQ(points_du_gain(db60, page), n) << courbe << " " << n;
    }
    ASSERT_GT(t.at("lignes").size(), 1000u);
    for (const auto& l : t["lignes"]) {
      double g = l.at("gain").get<double>();
      SCOPED_TRACE(std::string(courbe) + " gain " + l["gain"].dump());
      EXPECT_EQ(points_du_gain(db60, g), l.at("points").get<std::int32_t>());
      for (std::int32_t pas : {-5, -1, 1, 5}) {
        EXPECT_PRED3(egaux, apres_un_pas(db60, pas, g),
                     l.at("pas").at(std::to_string(pas)).get<double>(), au_bit_pres)
            << "pas " << pas;
      }
    }
  }
}

TEST(ContratVolume, MemeRegleQueLaPageDansJavaScriptCore) {
  std::string table = evaluer_jsc({
      lire_fichier(ZOLT_CONTRAT_JS),
      lire_fichier(ZOLT_TABLE_VOLUME_JS),
      "JSON.stringify(tableDuVolume(ZoltContrat, " + gains_du_shell() + "))",
  });
  comparer(json::parse(table), true);
}

// V8's pow differs from the C library's in the last bit on a few points (17, 21, 36, ... on db60);
// the points never do.
TEST(ContratVolume, MemesPointsQueLaPageDansNode) {
  comparer(json::parse(executer_node(gains_du_shell())), false);
}

}  // namespace
}  // namespace zolt::volume
