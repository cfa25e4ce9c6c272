// The shell on GTK 3 + WebKitGTK 4.1: the application's life cycle (the run,
// exit requests, destroyed windows), its windows by label, and the main-thread
// queue. One GtkWindow and one WebKitWebView per label, every web view on one
// web context.

#include "gtk/application_gtk.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <iostream>

#include "gtk/natif.hpp"

namespace zolt::coquille {

// The constructing thread is recorded as the main thread, so est_fil_principal only holds on the
// thread that built the application, the one expected to run `executer`.
ApplicationGtk::ApplicationGtk(boost::asio::any_io_executor ex, Contexte ctx) : ex_(std::move(ex)) {
  contexte_ = std::move(ctx);
  fil_principal_ = std::this_thread::get_id();
}

// On the main thread `f` runs at once, before this returns; from any other thread it is only
// queued.
void ApplicationGtk::sur_fil_principal(std::function<void()> f) {
  if (est_fil_principal()) {
    f();
  } else {
    file_.poster(std::move(f));
  }
}

// A label that is reserved but whose window is still being built is not in `fenetres_`, so it
// gives nullptr.
std::shared_ptr<Fenetre> ApplicationGtk::fenetre(std::string_view label) const {
  std::lock_guard l(m_fenetres_);
  auto it = fenetres_.find(label);
  return it == fenetres_.end() ? nullptr : it->second;
}

Tache<Resultat<std::shared_ptr<Fenetre>>> ApplicationGtk::creer_fenetre(DemandeFenetre d) {
  using R = Resultat<std::shared_ptr<Fenetre>>;
  // The label is reserved under the lock before any await, so of two concurrent requests for one
  // label the second fails here.
  if (!reserver(d.config.label)) co_return R::erreur(texte_label_pris(d.config.label));
  // The shared pointer kept in the lambda holds the application alive while the coroutine is
  // suspended.
  auto self = std::static_pointer_cast<ApplicationGtk>(shared_from_this());
  // Named callables and awaitables: g++ 12 mishandles non-trivial temporaries
  // inside co_await expressions.
  auto travail = [self, d = std::move(d)]() mutable {
    return self->construire_fenetre(std::move(d));
  };
  auto attente = sur_fil_principal_attendre(std::move(travail), boost::asio::use_awaitable);
  auto r = co_await std::move(attente);
  co_return r;
}

Resultat<void> ApplicationGtk::ouvrir_url(const std::string& url) {
  // Without an opener set by the builder, opening a link is an error rather than a no-op.
  if (!ouvreur_) return Resultat<void>::erreur("aucun service d'ouverture de liens");
  return ouvreur_->ouvrir(url);
}

void ApplicationGtk::quitter(int code) {
  // The exit code is stored even when no loop is running; the loop is only quit when one exists.
  sur_fil_principal([this, code] {
    code_ = code;
    if (boucle_) g_main_loop_quit(boucle_);
  });
}

// The windows are copied out under the lock so callers can go through them, and create windows,
// without holding it.
std::vector<std::shared_ptr<FenetreGtk>> ApplicationGtk::toutes_les_fenetres() const {
  std::lock_guard l(m_fenetres_);
  std::vector<std::shared_ptr<FenetreGtk>> r;
  for (auto& [_, f] : fenetres_) r.push_back(f);
  return r;
}

bool ApplicationGtk::reserver(const std::string& label) {
  std::lock_guard l(m_fenetres_);
  // A label is taken both by a live window and by a pending reservation.
  if (fenetres_.count(label) || reservees_.count(label)) return false;
  reservees_.insert(label);
  return true;
}

void ApplicationGtk::fenetre_detruite(FenetreGtk& f) {
  bool derniere = false;
  {
    std::lock_guard l(m_fenetres_);
    auto it = fenetres_.find(f.label_);
    // The entry is removed only if it is this very object, so a newer window already registered
    // under the same label is left in place.
    if (it != fenetres_.end() && it->second.get() == &f) {
      detruites_.push_back(it->second);
      fenetres_.erase(it);
    }
    derniere = fenetres_.empty();
  }
  // The native pointers are cleared so later calls through the helpers below see no window.
  f.win = nullptr;
  f.boite = nullptr;
  f.vue = nullptr;
  // Closing the last window asks to exit with code 0, which the run callback may still prevent.
  if (derniere) demande_sortie(0);
}

void ApplicationGtk::demande_sortie(int code) {
  EvenementExecution e(EvenementExecution::Type::DemandeSortie, code);
  // The run callback can call empecher() on the event to keep the application running.
  if (rappel_) rappel_(*this, e);
  if (!e.empeche()) quitter(code);
}

int ApplicationGtk::executer(RappelExecution rappel) {
  rappel_ = std::move(rappel);
  boucle_ = g_main_loop_new(nullptr, FALSE);
  // The context's windows, then set-up, once the loop runs.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        auto* self = static_cast<ApplicationGtk*>(p);
        for (const auto& c : self->contexte_.fenetres) {
          // A label already reserved, for example by a creer_fenetre that ran first, is skipped
          // rather than treated as an error.
          if (!self->reserver(c.label)) continue;
          auto f = self->construire_fenetre(DemandeFenetre{c, {}, {}});
          // The first window that fails to build ends the run with code 1 and skips the remaining
          // windows, the listener and set-up.
          if (!f) {
            std::cerr << f.erreur() << "\n";
            self->code_ = 1;
            g_main_loop_quit(self->boucle_);
            return G_SOURCE_REMOVE;
          }
        }
        if (self->instance_) {
          self->instance_->ecouter(self->ex_, [self](Transmission t) {
            if (!self->rappel_instance_) return;
            // An exception from the callback is logged and caught here, so it does not escape the
            // listener.
            try {
              self->rappel_instance_(*self, std::move(t.arguments), std::move(t.dossier));
            } catch (const std::exception& e) {
              std::cerr << "instance unique : " << e.what() << "\n";
            }
          });
        }
        if (self->preparation_) {
          auto r = self->preparation_(*self);
          if (!r) {
            std::cerr << r.erreur() << "\n";
            self->code_ = 1;
            g_main_loop_quit(self->boucle_);
            return G_SOURCE_REMOVE;
          }
        }
        // Ready is sent only after every context window, the listener and set-up succeeded.
        EvenementExecution pret(EvenementExecution::Type::Pret);
        if (self->rappel_) self->rappel_(*self, pret);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(boucle_);
  // The exit event carries the final code after the loop has stopped, whether from quitter or from
  // a failed start.
  EvenementExecution fin(EvenementExecution::Type::Sortie, code_);
  if (rappel_) rappel_(*this, fin);
  g_main_loop_unref(boucle_);
  // Clearing the pointer makes a later quitter store the code without touching the freed loop.
  boucle_ = nullptr;
  return code_;
}

// These helpers accept any `Fenetre`; one that is not a FenetreGtk gives nullptr or false instead
// of failing.
GtkWindow* fenetre_native(Fenetre& f) {
  auto* g = dynamic_cast<FenetreGtk*>(&f);
  return g ? g->win : nullptr;
}
GtkBox* boite_native(Fenetre& f) {
  auto* g = dynamic_cast<FenetreGtk*>(&f);
  return g ? g->boite : nullptr;
}
WebKitWebView* vue_native(Fenetre& f) {
  auto* g = dynamic_cast<FenetreGtk*>(&f);
  return g ? g->vue : nullptr;
}

bool fenetre_visible(Fenetre& f) {
  auto* g = dynamic_cast<FenetreGtk*>(&f);
  return g && g->visible_maintenant();
}

void marquer_masquee_par_masquer(Fenetre& f) {
  if (auto* g = dynamic_cast<FenetreGtk*>(&f)) g->masquee_par_masquer = true;
}

bool masquee_par_masquer(Fenetre& f) {
  auto* g = dynamic_cast<FenetreGtk*>(&f);
  return g && g->masquee_par_masquer;
}

bool plein_ecran_permis(Fenetre& f) {
  auto* g = dynamic_cast<FenetreGtk*>(&f);
  return g && g->plein_ecran_autorise;
}

// `f` runs on the windows that exist now and is kept in `creations_`, which the header marks as
// main-thread state, for later windows; a non-GTK application drops it.
void sur_chaque_fenetre(Application& app, std::function<void(Fenetre&)> f) {
  auto* a = dynamic_cast<ApplicationGtk*>(&app);
  if (!a) return;
  for (auto& fenetre : a->toutes_les_fenetres()) f(*fenetre);
  a->creations_.push_back(std::move(f));
}

// Unlike quitter, this goes through the exit request, so the run callback can prevent it.
void demander_sortie(Application& app, int code) {
  if (auto* a = dynamic_cast<ApplicationGtk*>(&app)) a->demande_sortie(code);
}

}  // namespace zolt::coquille
