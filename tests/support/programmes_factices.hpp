#pragma once
// Fake system programs for the server-control tests: small shell scripts written into a temporary
// folder, each recording how it was called, and a table that points at them.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lancer_programme.hpp"
#include "serveur/serveur_local.hpp"

namespace zolt::test {

class Programmes {
 public:
  Programmes() {
    std::string modele =
        (std::filesystem::temp_directory_path() / "zolt-programmes-XXXXXX").string();
    dossier = mkdtemp(modele.data());
    journal_ = dossier / "appels.log";
  }
  ~Programmes() {
    std::error_code ec;
    std::filesystem::remove_all(dossier, ec);
  }
  Programmes(const Programmes&) = delete;
  Programmes& operator=(const Programmes&) = delete;

  // The path a program of this name has in the table (it exists once written).
  std::string chemin(const std::string& nom) const { return (dossier / "bin" / nom).string(); }

  // Writes the program `nom`: it records "nom|arg1|arg2..." then runs the shell text `corps`.
  std::string ecrire(const std::string& nom, const std::string& corps) {
    std::filesystem::create_directories(dossier / "bin");
    auto p = chemin(nom);
    std::ofstream f(p);
    f << "#!/bin/sh\n"
      << "{ printf '%s' '" << nom << "'; for a in \"$@\"; do printf '|%s' \"$a\"; done; "
      << "printf '\\n'; } >> " << citer_pour_sh(journal_.string()) << "\n"
      << corps << "\n";
    f.close();
    ::chmod(p.c_str(), 0755);
    return p;
  }

  // A ps that answers `-o uid=,ucomm= -p <pid>` from the table (pid text -> output), and prints
  // nothing with exit status 1 for any other pid.
  void ps(const std::map<std::string, std::string>& sorties) {
    std::ostringstream corps;
    corps << "case \"$4\" in\n";
    for (const auto& [pid, sortie] : sorties) {
      corps << "  '" << pid << "') printf '%s' '" << sortie << "' ;;\n";
    }
    corps << "  *) exit 1 ;;\nesac";
    ecrire("ps", corps.str());
  }

  // The calls recorded so far, oldest first.
  std::vector<std::string> appels() const {
    std::vector<std::string> lignes;
    std::ifstream f(journal_);
    for (std::string l; std::getline(f, l);) lignes.push_back(l);
    return lignes;
  }
  void oublier() { std::filesystem::remove(journal_); }

  // Every program of the table lives in the folder; those not written cannot be started.
  serveur_local::Plateforme table() const {
    serveur_local::Plateforme p;
    p.ps = chemin("ps");
    p.lsof = chemin("lsof");
    p.pgrep = chemin("pgrep");
    p.kill = chemin("kill");
    p.ouvreur = chemin("open");
    p.applications = dossier / "Applications";
    p.home = dossier / "home";
    return p;
  }

  std::filesystem::path dossier;

 private:
  std::filesystem::path journal_;
};

inline std::string pid_du_test() {
  return std::to_string(::getpid());
}

}  // namespace zolt::test
