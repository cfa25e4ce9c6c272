// Conformance of the URL parser against the web-platform-tests cases (urltestdata.json): every
// component and every failure, with and without base. Prints "N/M cases passed".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>

#include "url.hpp"

namespace {

using nlohmann::json;

// Cases that this parser cannot pass, keyed by input and base ("" for a null base), with the
// reason. None today: every case of the file passes.
const std::map<std::pair<std::string, std::string>, std::string> kKnownDifferences = {};

std::string data_file() {
  // ZOLT_URL_TESTDATA overrides, then ../shared/testdata beside the clone, then the copy.
  if (const char* env = std::getenv("ZOLT_URL_TESTDATA")) return env;
  if (std::filesystem::exists(ZOLT_URL_TESTDATA_SHARED)) return ZOLT_URL_TESTDATA_SHARED;
  return ZOLT_URL_TESTDATA_COPY;
}

// Compares one case; returns "" when it passes, else what differs.
std::string check_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  const bool expect_failure = c.value("failure", false);
  zolt::url::ParseResult base_result = zolt::url::ParseResult::erreur("no base");
  const zolt::url::Url* base = nullptr;
  if (!c.at("base").is_null()) {
    base_result = zolt::url::parse(c.at("base").get<std::string>());
    if (!base_result) {
      return expect_failure ? "" : "base failed to parse: " + base_result.erreur();
    }
    base = &base_result.valeur();
  }
  const auto result = zolt::url::parse(input, base);
  if (expect_failure) {
    return result ? "expected failure, got " + result.valeur().href() : "";
  }
  if (!result) return "unexpected failure: " + result.erreur();
  const zolt::url::Url& u = result.valeur();
  std::ostringstream diff;
  auto cmp = [&](const char* key, const std::string& got) {
    if (!c.contains(key)) return;
    const std::string want = c.at(key).get<std::string>();
    if (want != got)
      diff << key << ": want " << json(want).dump() << " got " << json(got).dump() << "; ";
  };
  cmp("href", u.href());
  cmp("protocol", u.protocol());
  cmp("username", u.username());
  cmp("password", u.password());
  cmp("host", u.host());
  cmp("hostname", u.hostname());
  cmp("port", u.port());
  cmp("pathname", u.pathname());
  cmp("search", u.search());
  cmp("hash", u.hash());
  cmp("origin", u.origin());
  // Parsing the serialisation again gives the same serialisation.
  const auto again = zolt::url::parse(u.href());
  if (!again) {
    diff << "href does not parse again: " << again.erreur() << "; ";
  } else if (again.valeur().href() != u.href()) {
    diff << "href not stable: " << json(again.valeur().href()).dump() << "; ";
  }
  return diff.str();
}

TEST(Conformance, UrlTestData) {
  const std::string path = data_file();
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot open " << path;
  const json cases = json::parse(in);
  int total = 0, passed = 0, known = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comment strings of older versions of the file
    ++total;
    const std::string base = c.at("base").is_null() ? "" : c.at("base").get<std::string>();
    const std::string input = c.at("input").get<std::string>();
    const std::string diff = check_case(c);
    if (diff.empty()) {
      ++passed;
      continue;
    }
    const auto k = kKnownDifferences.find({input, base});
    if (k != kKnownDifferences.end()) {
      ++known;
      std::cout << "known difference: " << json(input).dump() << " (" << k->second << ")\n";
      continue;
    }
    ADD_FAILURE() << "input " << json(input).dump() << " base " << c.at("base").dump() << ": "
                  << diff;
  }
  std::cout << "urltestdata.json (" << path << "): " << passed << "/" << total << " cases passed";
  if (known > 0) std::cout << ", " << known << " known differences";
  std::cout << std::endl;
  EXPECT_GT(total, 0);
}

}  // namespace
