#include "dossiers.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zolt::dossiers {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  // No HOME: ask the password database, as login shells do.
  long taille = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> tampon(taille > 0 ? static_cast<std::size_t>(taille) : 16384);
  passwd pw{};
  passwd* trouve = nullptr;
  if (getpwuid_r(getuid(), &pw, tampon.data(), tampon.size(), &trouve) == 0 && trouve &&
      trouve->pw_dir && *trouve->pw_dir) {
    return fs::path(trouve->pw_dir);
  }
  return std::nullopt;
}

namespace {
// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> xdg(const char* variable, const char* sous_home) {
  if (const char* v = std::getenv(variable); v && *v == '/') return fs::path(v);
  if (auto h = home_dir()) return *h / sous_home;
  return std::nullopt;
}
}  // namespace

std::optional<fs::path> data_dir() {
  return xdg("XDG_DATA_HOME", ".local/share");
}
std::optional<fs::path> cache_dir() {
  return xdg("XDG_CACHE_HOME", ".cache");
}
std::optional<fs::path> config_dir() {
  return xdg("XDG_CONFIG_HOME", ".config");
}

}  // namespace zolt::dossiers
