// url-parse: checks the WHATWG URL parser of the project against any case file.
//
// Reads one JSON object per line on standard input, {"input": "...", "base": "..." or null},
// and writes one JSON line per case: {"failure": true} when the URL (or its base) does not
// parse, else the components href, origin, protocol, username, password, host, hostname, port,
// pathname, search and hash. With --errors, a failure also carries "error": the parse error's
// text. A line that is not such an object gets {"error": "..."} and the exit status is 1.
//
//   echo '{"input": "http://127.1:80/a/../b", "base": null}' | url-parse

#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "url.hpp"

int main(int argc, char** argv) {
  bool with_errors = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--errors") == 0) {
      with_errors = true;
    } else {
      std::cerr << "usage: url-parse [--errors] < cases.jsonl\n";
      return 2;
    }
  }
  std::ios::sync_with_stdio(false);
  int status = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json out;
    try {
      const auto c = nlohmann::json::parse(line);
      const std::string input = c.at("input").get<std::string>();
      zolt::url::ParseResult r = zolt::url::ParseResult::erreur("");
      if (c.contains("base") && !c.at("base").is_null()) {
        r = zolt::url::parse(input, std::string_view(c.at("base").get<std::string>()));
      } else {
        r = zolt::url::parse(input);
      }
      if (!r) {
        out["failure"] = true;
        if (with_errors) out["error"] = r.erreur();
      } else {
        const auto& u = r.valeur();
        out["href"] = u.href();
        out["origin"] = u.origin();
        out["protocol"] = u.protocol();
        out["username"] = u.username();
        out["password"] = u.password();
        out["host"] = u.host();
        out["hostname"] = u.hostname();
        out["port"] = u.port();
        out["pathname"] = u.pathname();
        out["search"] = u.search();
        out["hash"] = u.hash();
      }
    } catch (const std::exception& e) {
      out = nlohmann::json::object();
      out["error"] = std::string("bad input line: ") + e.what();
      status = 1;
    }
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  std::cout.flush();
  return status;
}
