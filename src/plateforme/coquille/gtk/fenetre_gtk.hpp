#pragma once
// One label's window: a GtkWindow holding a WebKitWebView. Requests from any
// thread are queued to the main thread; the fields are main-thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "application.hpp"
#include "reprise.hpp"

namespace zolt::coquille {

class ApplicationGtk;

// The monitor in physical pixels; nothing for a null monitor.
std::optional<Moniteur> moniteur_de(GdkMonitor* g);

class FenetreGtk : public Fenetre, public std::enable_shared_from_this<FenetreGtk> {
 public:
  FenetreGtk(ApplicationGtk& app, std::string label) : app_(app), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }

  void afficher() override;
  void masquer() override;
  void restaurer() override;
  void donner_focus() override;
  void regler_taille(Taille t) override;
  void regler_taille_min(std::optional<Taille> t) override;
  void regler_taille_max(std::optional<Taille> t) override;
  void regler_position(double x, double y) override;
  void centrer() override;
  void regler_toujours_au_dessus(bool oui) override;
  void regler_redimensionnable(bool oui) override;
  void regler_hors_barre_des_taches(bool oui) override;
  void regler_decorations(bool oui) override;
  void quitter_plein_ecran() override;
  void autoriser_plein_ecran(bool oui) override;

  Tache<bool> est_visible() override;
  Tache<bool> a_le_focus() override;
  Tache<bool> est_plein_ecran() override;
  Tache<std::optional<Moniteur>> moniteur_courant() override;
  Tache<std::optional<Moniteur>> moniteur_principal() override;

  Tache<Resultat<void>> naviguer(std::string url) override;
  Tache<Resultat<void>> executer_script(std::string script) override;

  void sur_evenement(GestionnaireEvenementFenetre g) override;

  // --- main thread only below ---
  // Shown and not minimised: GTK keeps a minimised window visible, the program does not. Every
  // question whether a window is visible gets this answer.
  bool visible_maintenant() const;
  void focus_maintenant();
  void taille_maintenant(Taille t);
  // A window that may not be resized keeps GTK's resizable flag and gets equal
  // minimum and maximum sizes instead: GTK would otherwise size it from the web
  // view's natural size.
  void redimensionnable_maintenant(bool oui);
  void appliquer_limites();
  void centrer_maintenant();
  GdkMonitor* moniteur_courant_gdk();
  std::optional<Moniteur> moniteur_courant_maintenant();
  static std::optional<Moniteur> moniteur_principal_maintenant();

  ApplicationGtk& app_;
  std::string label_;
  GtkWindow* win = nullptr;  // null once destroyed
  GtkBox* boite = nullptr;
  WebKitWebView* vue = nullptr;
  bool redimensionnable = true;
  bool au_dessus = false;
  bool plein_ecran_autorise = true;
  bool zoom_clavier = false;
  // Hidden by "Masquer" and neither shown nor hidden since, by any path.
  bool masquee_par_masquer = false;
  std::optional<Taille> min, max, taille_voulue;
  // Until then a configure with another size asks for the wanted one again: a
  // busy window manager may apply a size against hints that have since changed.
  std::chrono::steady_clock::time_point imposer_jusqu_a{};
  GdkWindowState etat = GdkWindowState(0);
  GestionnaireNavigation navigation;
  GestionnaireNouvelleFenetre nouvelle_fenetre;
  GestionnaireEvenementFenetre gest_evenement;
  bool geste_dans_un_cadre = false;  // the user's last press or key went to a frame
  // The address of the first load, for a page that dies before it has one of its own.
  std::string premiere_adresse;
  RepriseVue reprise;
  bool reprise_prevue = false;  // a load of the page again is on its way
  // Events the current page listens to (cleared when a new document starts).
  std::set<std::string> ecoutes;
  // The last primary press on the page, for a window drag started by the page.
  struct {
    guint bouton = 0;
    double x = 0, y = 0;
    guint32 temps = 0;
  } appui;

 private:
  template <class F>
  void requete(F f);
  template <class F>
  Tache<bool> question(F f);
  template <class F>
  Tache<std::optional<Moniteur>> question_moniteur(F f);
};

}  // namespace zolt::coquille
