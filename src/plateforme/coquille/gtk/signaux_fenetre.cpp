// The window's GTK signals: close requests, destruction, focus, size and state,
// the zoom keys, and the press a page's window drag starts from.

#include <chrono>
#include <cmath>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/application_gtk.hpp"

namespace zolt::coquille {

namespace {

// A close request goes to the window's event handler first. If the handler prevents it, TRUE stops
// GTK from destroying the window; with no handler, the window closes.
gboolean sur_suppression(GtkWidget*, GdkEvent*, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  EvenementFenetre e(EvenementFenetre::Type::DemandeFermeture);
  if (f->gest_evenement) f->gest_evenement(e);
  return e.empeche() ? TRUE : FALSE;
}

// Shown by any path, it is no longer one that "Tout afficher" shows again.
void sur_affichage(GtkWidget*, gpointer p) {
  static_cast<FenetreGtk*>(p)->masquee_par_masquer = false;
}

// Hands the destroyed window to the application's fenetre_detruite.
void sur_destruction(GtkWidget*, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  f->app_.fenetre_detruite(*f);
}

// One handler serves both focus signals, and `e->in` picks Focus or PerteFocus. FALSE lets GTK go
// on with its own focus handling.
gboolean sur_focus(GtkWidget*, GdkEventFocus* e, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  EvenementFenetre ev(e->in ? EvenementFenetre::Type::Focus : EvenementFenetre::Type::PerteFocus);
  if (f->gest_evenement) f->gest_evenement(ev);
  return FALSE;
}

// While a wanted size is set and its deadline has not passed, a configure to any other size is
// pushed back to it, rounded to whole pixels. For example, 800.6 x 600.4 asks for 801 x 600.
gboolean sur_configuration(GtkWidget*, GdkEventConfigure* e, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (f->taille_voulue && std::chrono::steady_clock::now() < f->imposer_jusqu_a) {
    int l = static_cast<int>(std::lround(f->taille_voulue->largeur));
    int h = static_cast<int>(std::lround(f->taille_voulue->hauteur));
    if (e->width != l || e->height != h) gtk_window_resize(f->win, l, h);
  }
  return FALSE;
}

// Keeps the latest GDK state bits, which toggleMaximize and the is* operations read.
gboolean sur_etat(GtkWidget*, GdkEventWindowState* e, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  f->etat = e->new_window_state;
  // The window manager (a key binding, say) cannot put it in full screen either.
  if ((e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) && !f->plein_ecran_autorise) {
    gtk_window_unfullscreen(f->win);
  }
  return FALSE;
}

// With zoom keys enabled, Ctrl with plus, equal or keypad add multiplies the zoom by 1.2, up to 5.
// Ctrl with minus divides by 1.2, down to 0.2, and Ctrl+0 resets it to 1; from 1.0, two presses of
// plus give 1.44. TRUE swallows a handled key before the page sees it, and other keys pass
// through.
gboolean sur_touche(GtkWidget*, GdkEventKey* e, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (!f->zoom_clavier || !(e->state & GDK_CONTROL_MASK) || !f->vue) return FALSE;
  double z = webkit_web_view_get_zoom_level(f->vue);
  switch (e->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      z = std::min(z * 1.2, 5.0);
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      z = std::max(z / 1.2, 0.2);
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      z = 1.0;
      break;
    default:
      return FALSE;
  }
  webkit_web_view_set_zoom_level(f->vue, z);
  return TRUE;
}

// Records the screen coordinates, button and time of single and double presses on the web view, so
// window.startDragging can begin a move from them. FALSE still lets the page receive the click.
gboolean sur_appui(GtkWidget*, GdkEventButton* e, gpointer p) {
  auto* f = static_cast<FenetreGtk*>(p);
  if (e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS) {
    f->appui.bouton = e->button;
    f->appui.x = e->x_root;
    f->appui.y = e->y_root;
    f->appui.temps = e->time;
  }
  return FALSE;
}
}  // namespace

// Needs `f.win` and `f.vue` to exist already. Every handler gets the raw address of `f`.
void connecter_signaux_fenetre(FenetreGtk& f) {
  auto* win = f.win;
  g_signal_connect(win, "delete-event", G_CALLBACK(sur_suppression), &f);
  g_signal_connect(win, "destroy", G_CALLBACK(sur_destruction), &f);
  g_signal_connect(win, "show", G_CALLBACK(sur_affichage), &f);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(sur_focus), &f);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(sur_focus), &f);
  g_signal_connect(win, "window-state-event", G_CALLBACK(sur_etat), &f);
  g_signal_connect(win, "configure-event", G_CALLBACK(sur_configuration), &f);
  g_signal_connect(win, "key-press-event", G_CALLBACK(sur_touche), &f);
  g_signal_connect(f.vue, "button-press-event", G_CALLBACK(sur_appui), &f);
}

}  // namespace zolt::coquille
