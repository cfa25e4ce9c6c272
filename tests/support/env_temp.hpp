/*
 * Makes a fresh folder under the system temporary directory with mkdtemp, saves the current HOME
 * and XDG_DATA_HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME, then points them at that folder and its
 * data, cache and config subfolders. The destructor puts each saved value back and deletes the
 * folder tree.
 */
#pragma once
// A temporary folder set as HOME and XDG folders for the length of a test.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zolt::test {

// A whole file's bytes; empty when it cannot be read.
inline std::string lire_fichier(const std::filesystem::path& p) {
  // A file that cannot be opened leaves the stream without a buffer to copy, so the result is the
  // empty string.
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class EnvTemp {
 public:
  EnvTemp() {
    std::string modele = (std::filesystem::temp_directory_path() / "zolt-test-XXXXXX").string();
    racine_ = mkdtemp(modele.data());
    garder("HOME");
    garder("XDG_DATA_HOME");
    garder("XDG_CACHE_HOME");
    garder("XDG_CONFIG_HOME");
    setenv("HOME", racine_.c_str(), 1);
    setenv("XDG_DATA_HOME", (racine_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (racine_ / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (racine_ / "config").c_str(), 1);
  }
  ~EnvTemp() {
    // A variable that was unset when saved is unset again rather than set to an empty value.
    for (auto& [nom, valeur] : anciens_) {
      if (valeur)
        setenv(nom.c_str(), valeur->c_str(), 1);
      else
        unsetenv(nom.c_str());
    }
    std::error_code ec;
    // Gives the owner full rights on the root again before removing it; errors go to `ec` and are
    // ignored, so the destructor never throws.
    std::filesystem::permissions(racine_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(racine_, ec);
  }
  const std::filesystem::path& racine() const { return racine_; }
  std::filesystem::path data() const { return racine_ / "data"; }
  std::filesystem::path dossier() const { return racine_ / "data" / "zolt-widget"; }

 private:
  void garder(const char* nom) {
    const char* v = std::getenv(nom);
    // nullopt marks a variable that was not set, which is distinct from one set to an empty
    // string.
    anciens_.emplace_back(nom, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::filesystem::path racine_;
  std::vector<std::pair<std::string, std::optional<std::string>>> anciens_;
};

}  // namespace zolt::test
