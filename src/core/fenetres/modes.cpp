/*
 * Carries out the full and mini display modes on the `full` and `main` windows. set_full_mode
 * first tries navigate_unified, which probes the server for a mini view and, if there is one,
 * loads the mode's page into `full` and reshapes it. If that fails, it falls back to `full` for
 * full mode and `main` for mini mode, and finally stores the mode. The shared PageFull records
 * which server `full` shows and whether it has the mini shape, so later calls know whether to
 * reshape or renavigate. Window queries are awaited one at a time.
 */
#include "fenetres/modes.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "fenetres/fenetre_full.hpp"
#include "fenetres/vue_mini.hpp"
#include "socle/etat.hpp"
#include "socle/journal.hpp"
#include "socle/reglages.hpp"
#include "url.hpp"

namespace zolt::modes {

namespace j = zolt::journal;
using coquille::Application;
using coquille::Fenetre;
using coquille::Taille;
using runtime::Task;

namespace {

constexpr std::string_view kCible = "zolt_widget";
// Limit on the mini-view probe, so an unresponsive server falls back to two windows after 3 s.
constexpr std::chrono::milliseconds kDelaiSonde{3000};
// Looked up in this order: `full` first, then `main`.
constexpr std::array<const char*, 2> kLabels{"full", "main"};

// The window's current monitor, else the primary monitor as reported by that same window; nothing
// without a window.
Task<std::optional<coquille::Moniteur>> moniteur_de(std::shared_ptr<Fenetre> f) {
  if (f) {
    auto courant = f->moniteur_courant();
    auto m = co_await std::move(courant);
    if (m) co_return m;
    auto principal = f->moniteur_principal();
    co_return co_await std::move(principal);
  }
  co_return std::nullopt;
}

// The full mode's size and limits, off the top, full screen allowed.
Task<void> forme_complete(std::shared_ptr<Application> app, std::shared_ptr<Fenetre> f) {
  // The work area is awaited before the size is set, because taille_mode_complet needs it to
  // choose the size.
  auto requete = active_work_area(app);
  auto zone = co_await std::move(requete);
  f->regler_taille_max(std::nullopt);
  f->regler_taille_min(Taille{900, 600});
  f->regler_taille(taille_mode_complet(zone));
  f->regler_toujours_au_dessus(false);
  fenetre_full::autoriser_plein_ecran(f, true);
}

}  // namespace

std::string adresse_serveur(std::string_view base, std::string_view chemin) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string r(base);
  r += chemin;
  return r;
}

Task<bool> server_has_mini_layout(std::shared_ptr<http::Client> client, std::string base) {
  std::string url = adresse_serveur(base, "/vue-mini.json");
  if (!client) {
    j::info(kCible, "mini_layout_probe_failed_keeping_two_windows",
            {j::texte("url", url), j::texte("error", "aucun client HTTP")});
    co_return false;
  }
  auto envoi = client->envoyer(http::Requete::get(url).avec_delai(kDelaiSonde));
  auto r = co_await std::move(envoi);
  if (!r) {
    j::info(kCible, "mini_layout_probe_failed_keeping_two_windows",
            {j::texte("url", url), j::texte("error", r.erreur())});
    co_return false;
  }
  if (!r.valeur().succes()) {
    // The body is not read: dropping the response stops its transfer.
    j::info(kCible, "mini_layout_probe_absent_keeping_two_windows",
            {j::texte("url", url), j::texte("status", http::texte_de_statut(r.valeur().statut()))});
    co_return false;
  }
  auto lecture = r.valeur().texte();
  auto texte = co_await std::move(lecture);
  // A body that cannot be read is judged as empty text, so annonce_vue_mini decides it.
  bool supported = vue_mini::annonce_vue_mini(texte ? std::string_view(texte.valeur()) : "");
  j::info(kCible, "mini_layout_probe", {j::texte("url", url), j::booleen("supported", supported)});
  co_return supported;
}

// The probe comes first, so a server without a mini view leaves every window untouched. `serveur`
// is recorded only after the view succeeds, so it always names the server whose page `full`
// actually shows.
Task<bool> navigate_unified(std::shared_ptr<Application> app, bool full) {
  auto etat = app->etat<AppState>();
  if (!etat) co_return false;
  auto lecture = copier_server_url(*etat);
  std::string base = co_await std::move(lecture);
  auto client = etat->client;

  auto sonde = server_has_mini_layout(std::move(client), base);
  if (!co_await std::move(sonde)) co_return false;

  auto vue = afficher_vue_unique(
      app, full, adresse_serveur(base, full ? "/?hote=widget" : "/?vue=mini&hote=widget"));
  if (!co_await std::move(vue)) co_return false;
  auto page = fenetre_full::page_full(*app);
  std::lock_guard verrou(page->m);
  page->serveur = base;
  co_return true;
}

Task<bool> afficher_vue_unique(std::shared_ptr<Application> app, bool full, std::string cible) {
  auto parse = url::parse(cible);
  if (!parse) {
    j::warn(kCible, "unified_bad_url", {j::texte("url", cible), j::texte("error", parse.erreur())});
    co_return false;
  }

  // A window made here is made at the target: its first load is its only one.
  auto ouverture = fenetre_full::open_full_window(app, parse.valeur());
  // False either when `full` already existed, in which case it is navigated below, or when making
  // it failed, which the look-up that follows catches.
  bool faite = co_await std::move(ouverture);
  auto f = app->fenetre("full");
  if (!f) co_return false;

  if (!faite) {
    auto navigation = f->naviguer(parse.valeur().href());
    auto nav = co_await std::move(navigation);
    if (!nav) {
      j::warn(kCible, "unified_navigate_failed",
              {j::texte("url", cible), j::texte("error", nav.erreur())});
      co_return false;
    }
  }

  if (full) {
    auto forme = forme_complete(app, f);
    co_await std::move(forme);
  } else {
    // Full screen is left before it is forbidden and before the mini limits and size are applied.
    auto requete = f->est_plein_ecran();
    if (co_await std::move(requete)) f->quitter_plein_ecran();
    fenetre_full::autoriser_plein_ecran(f, false);
    f->regler_taille_min(Taille{320, 140});
    f->regler_taille_max(Taille{760, 4000});
    bool replie = reglages::lire_cfg_bool("mini_replie", false);
    // Uses the same 360 × 140 folded and 360 × 560 unfolded sizes as the fold actions, read from
    // the stored `mini_replie`. The window starts unfolded when that setting has never been
    // written.
    f->regler_taille(Taille{360, replie ? 140.0 : 560.0});
    // Pinned on top unless the user has turned pinning off.
    f->regler_toujours_au_dessus(reglages::lire_cfg_bool("mini_epingle", true));
  }
  f->regler_redimensionnable(true);
  f->regler_hors_barre_des_taches(!full);
  f->regler_decorations(true);
  {
    auto page = fenetre_full::page_full(*app);
    std::lock_guard verrou(page->m);
    // Marks the mini shape, which retrouver_la_forme_complete relies on later to decide whether to
    // reshape `full`.
    page->forme_mini = !full;
  }
  f->afficher();
  f->donner_focus();
  // In either mode `full` is the only window, so `main` is hidden.
  if (auto main = app->fenetre("main")) main->masquer();

  j::info(kCible, "unified_window_mode", {j::booleen("full", full)});
  co_return true;
}

namespace {

// The two-window full mode shows `full` as the full mode's window: one left in
// the mini view's shape (narrow, on top, out of the task bar, its menu bar
// hidden by the width) gets the full mode's back, and goes to the server base
// address, the mini view's page being no full mode's page. A window that has
// that shape keeps the size the user gave it.
Task<void> retrouver_la_forme_complete(std::shared_ptr<Application> app) {
  auto f = app->fenetre("full");
  if (!f) co_return;
  auto page = fenetre_full::page_full(*app);
  {
    std::lock_guard verrou(page->m);
    // Only a window left in the mini shape is reshaped; any other keeps the size the user gave it.
    if (!page->forme_mini) co_return;
    page->forme_mini = false;
    // Clearing `serveur` makes the open_full_window call that follows in set_full_mode treat the
    // server as changed, so it sends `full` to the base address.
    page->serveur.clear();
  }
  auto forme = forme_complete(app, f);
  co_await std::move(forme);
  f->regler_redimensionnable(true);
  f->regler_hors_barre_des_taches(false);
  f->regler_decorations(true);
}

}  // namespace

// The fallback runs whenever navigate_unified returns false, whether from a missing state, the
// probe, a bad address or a failed navigation.
Task<void> set_full_mode(std::shared_ptr<Application> app, bool full) {
  auto unifie = navigate_unified(app, full);
  if (!co_await std::move(unifie)) {
    if (full) {
      auto forme = retrouver_la_forme_complete(app);
      co_await std::move(forme);
      auto ouverture = fenetre_full::open_full_window(app);
      co_await std::move(ouverture);
      if (auto main = app->fenetre("main")) main->masquer();
    } else {
      if (auto f = app->fenetre("full")) f->masquer();
      if (auto main = app->fenetre("main")) {
        main->afficher();
        main->donner_focus();
      }
    }
  }
  // Stored even when every step above failed.
  reglages::remember_mode(full);
}

// `full` is preferred over `main`, matching the window the full-mode size is meant for.
Task<std::optional<ZoneDeTravail>> active_work_area(std::shared_ptr<Application> app) {
  auto f = app->fenetre("full");
  if (!f) f = app->fenetre("main");
  // The primary monitor is asked through a window too: with no window at all,
  // no monitor is known.
  auto requete = moniteur_de(std::move(f));
  auto m = co_await std::move(requete);
  if (!m) co_return std::nullopt;
  co_return ZoneDeTravail{m->zone_largeur, m->zone_hauteur, m->echelle};
}

Taille taille_mode_complet(const std::optional<ZoneDeTravail>& zone) {
  // Without a work area, or with a NaN, zero or negative scale, the division below is skipped and
  // 1200 × 800 is used.
  if (!zone || !std::isfinite(zone->echelle) || zone->echelle <= 0) return Taille{1200, 800};
  double largeur = zone->largeur / zone->echelle - 48;
  double hauteur = zone->hauteur / zone->echelle - 48;
  // For example, a 1366 × 768 area at scale 1 gives 1318 and 720, clamped to 1200 × 720.
  return Taille{std::min(std::max(largeur, 900.0), 1200.0),
                std::min(std::max(hauteur, 600.0), 800.0)};
}

Task<bool> full_mode_active(std::shared_ptr<Application> app) {
  auto f = app->fenetre("full");
  if (!f) co_return false;
  auto requete = f->est_visible();
  co_return co_await std::move(requete);
}

// Checks `full`, then `main`; the first one visible is restored and focused. If neither is
// visible, the saved mode is applied again.
Task<void> montrer_le_widget(std::shared_ptr<Application> app) {
  for (const char* label : kLabels) {
    auto f = app->fenetre(label);
    if (!f) continue;
    auto requete = f->est_visible();
    if (co_await std::move(requete)) {
      f->restaurer();
      f->afficher();
      f->donner_focus();
      co_return;
    }
  }
  auto mode = set_full_mode(std::move(app), reglages::saved_full_mode());
  co_await std::move(mode);
}

Task<std::shared_ptr<Fenetre>> fenetre_active(std::shared_ptr<Application> app) {
  std::vector<std::shared_ptr<Fenetre>> fenetres;
  for (const char* label : kLabels) {
    if (auto f = app->fenetre(label)) fenetres.push_back(std::move(f));
  }
  // The focus pass covers both windows before any visibility check, so a focused `main` wins over
  // a visible `full`.
  for (auto& f : fenetres) {
    auto requete = f->a_le_focus();
    if (co_await std::move(requete)) co_return f;
  }
  for (auto& f : fenetres) {
    auto requete = f->est_visible();
    if (co_await std::move(requete)) co_return f;
  }
  co_return nullptr;
}

}  // namespace zolt::modes
