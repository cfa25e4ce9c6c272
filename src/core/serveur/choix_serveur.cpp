/*
 * Normalises a server address that was typed or chosen, stores it with its key in the settings,
 * replaces the shared address in AppState and brings up the page's server chooser. The text
 * handling is pure: a loop trims Unicode white space taken from a fixed table, then trailing
 * slashes are stripped and a scheme is added. Window and event calls go through sans_echec, which
 * swallows standard exceptions so that one failed call never stops the next.
 */
#include "serveur/choix_serveur.hpp"

#include <array>
#include <exception>

#include "socle/etat.hpp"
#include "socle/reglages.hpp"

namespace zolt {

namespace {

// The characters of Unicode's White_Space property, in UTF-8.
constexpr std::array<std::string_view, 25> kBlancs = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::string_view sans_blancs(std::string_view s) {
  // Passes repeat until one removes nothing, so a run that mixes different blanks in any order is
  // stripped; the end of the text is handled the same way.
  for (bool encore = true; encore;) {
    encore = false;
    for (auto b : kBlancs) {
      if (s.starts_with(b)) {
        s.remove_prefix(b.size());
        encore = true;
      }
    }
  }
  for (bool encore = true; encore;) {
    encore = false;
    for (auto b : kBlancs) {
      if (s.ends_with(b)) {
        s.remove_suffix(b.size());
        encore = true;
      }
    }
  }
  return s;
}

// Window requests and events are fire-and-forget: one that throws must not
// keep the next from being made.
template <class F>
void sans_echec(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

}  // namespace

std::string adresse_complete_de(std::string_view adresse) {
  auto s = sans_blancs(adresse);
  while (s.ends_with('/')) s.remove_suffix(1);
  if (s.starts_with("http")) return std::string(s);
  std::string complete = "http://";
  complete += s;
  return complete;
}

void retenir_serveur(const std::string& adresse, const std::optional<std::string>& cle) {
  reglages::modifier([&](nlohmann::json& objet) {
    objet["server_url"] = adresse;
    if (cle)
      objet["server_cle"] = *cle;
    else
      objet.erase("server_cle");
  });
}

runtime::Task<void> remplacer_server_url(coquille::Application& app, std::string adresse,
                                         Annonce annonce) {
  // Without a registered AppState the task ends without writing or announcing anything.
  auto etat = app.etat<AppState>();
  if (!etat) co_return;
  auto ecriture = etat->server_url.write();
  auto garde = co_await std::move(ecriture);
  *garde = adresse;
  if (annonce == Annonce::AuxPages) sans_echec([&] { app.emettre("nouveau-serveur", adresse); });
}

void ouvrir_choix_serveur(coquille::Application& app) {
  // The flag is set before any window call, so it is recorded even when no window exists.
  if (auto etat = app.etat<AppState>()) etat->choix_demande.exchange(true);
  if (auto full = app.fenetre("full")) sans_echec([&] { full->masquer(); });
  auto main = app.fenetre("main");
  if (!main) return;
  sans_echec([&] { main->afficher(); });
  sans_echec([&] { main->donner_focus(); });
  sans_echec([&] { app.emettre("choisir-serveur", nullptr); });
}

}  // namespace zolt
