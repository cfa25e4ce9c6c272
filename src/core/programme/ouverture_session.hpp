#pragma once
// The login item: an XDG autostart entry that has the session start this
// program with `--session`, so that it opens without a window. The entry's
// presence is the only state; the change takes effect at the next login.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "resultat.hpp"

namespace zolt::ouverture_session {

inline constexpr const char* kLabel = "fr.velkarindo.zolt-client";
inline constexpr const char* kArgument = "--session";

// True when one argument is exactly "--session", wherever it stands.
bool lance_par_la_session(std::span<const std::string> arguments);

// `<config>/autostart/fr.velkarindo.zolt-client.desktop` ($XDG_CONFIG_HOME, else
// ~/.config); nothing when neither is known. Named after the launch agent it
// stands in for, as the rest of the program knows it.
std::optional<std::filesystem::path> fichier_autostart();

// True when the path names a regular file (through a symbolic link too).
bool active();

// Creates (true) or removes (false) the entry. Errors: "dossier personnel
// introuvable", or a path, ": " and the system's text, "… (os error N)".
Resultat<void> regler(bool voulu);

// The same on a given path; nothing stands for an unknown home folder.
bool active(const std::optional<std::filesystem::path>& fichier);
Resultat<void> regler(const std::optional<std::filesystem::path>& fichier, bool voulu);

// The entry's whole text for this executable: its path goes into `Exec`,
// quoted and escaped by the desktop-entry rules. A path that is not UTF-8
// cannot be written there.
Resultat<std::string> contenu(const std::filesystem::path& executable);

}  // namespace zolt::ouverture_session
