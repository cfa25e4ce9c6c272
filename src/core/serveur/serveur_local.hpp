#pragma once
// The server application on this machine: the table of the programs and folders the widget uses
// to control it, whether an address designates this machine, and the launch of the application.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "resultat.hpp"

namespace zolt::serveur_local {

inline constexpr std::string_view kBundle = "Zolt Server.app";
inline constexpr std::string_view kNomProcessus = "Zolt Server";

// Where the programs the widget runs live, and where the server application may be installed.
// One table for the whole program; tests give their own.
struct Plateforme {
  std::string ps = "/bin/ps";
  std::string lsof = "/usr/bin/lsof";
  std::string pgrep = "/usr/bin/pgrep";
  std::string kill = "/bin/kill";
  // Starts an application bundle: `ouvreur -g -a <bundle> --env ZOLT_RELANCE_APRES_MAJ=1`. Empty
  // where the system has no bundles: the application is then never found, nothing is launched.
  std::string ouvreur;
  // The system-wide folder of applications; then `<home>/Applications` when the home is known.
  std::filesystem::path applications = "/Applications";
  std::optional<std::filesystem::path> home;
};

// The table of this system (Linux): the programs at their Debian paths, no bundle opener, the
// home folder by the XDG rules.
Plateforme plateforme_linux();

// Whether the address designates this machine: http or https with the loopback host name, an
// IPv4 address in 127.0.0.0/8 or the IPv6 address ::1. No name resolution, no input or output.
bool adresse_locale(std::string_view adresse);

// Launches the server application unless a process of its name already runs (for any user).
// Success and error texts are French, meant for the log. Blocks until the programs it runs have
// exited: call it from the blocking pool.
Resultat<std::string> lancer(const Plateforme& plateforme = plateforme_linux());

// Unicode white space (the White_Space property) removed at both ends of a UTF-8 text.
std::string_view sans_blancs(std::string_view texte);
// Length in bytes of the white-space character that starts the text, 0 when it starts otherwise.
std::size_t blanc_en_tete(std::string_view texte);

}  // namespace zolt::serveur_local
