// Menus on GTK: menu widgets built from the items, which follow their changes;
// the menu bar above a window's web view; the accelerators in every window;
// the predefined actions.

#include "gtk/menus_gtk.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "gtk/natif.hpp"

namespace zolt::coquille {

namespace {

// The mini shapes of a window are at most 760 wide, the full ones at least 900:
// a window narrower than this has no room for a menu bar.
constexpr int largeur_min_barre = 800;

// Set while a view sets a widget to the item's state: a check widget set so
// emits "activate", which is no click.
bool en_rafraichissement = false;

// Each activate handler and accelerator closure carries one as user data, and its destroy notify
// frees it. The shared_ptr keeps the item alive as long as the widget or closure.
struct ClicElement {
  std::shared_ptr<ElementMenu> element;
  ServiceMenus* service;
  std::weak_ptr<Fenetre> fenetre;  // the window that holds the menu, if any
};

// Ignores the activate that a refresh causes when it sets a check item. The window passed is null
// when the menu belongs to no window, as for an icon's menu, or when that window is gone.
void sur_activation(GtkMenuItem*, gpointer p) {
  if (en_rafraichissement) return;
  auto* c = static_cast<ClicElement*>(p);
  auto f = c->fenetre.lock();
  c->service->cliquer(*c->element, f.get());
}

// The refresh callback copies share this weak ref, and the deleter clears it with the last copy.
// g_weak_ref_get yields null once the widget is finalised, so a refresh never reaches a destroyed
// widget.
std::shared_ptr<GWeakRef> reference_faible(GtkWidget* w) {
  auto r = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* r) {
    g_weak_ref_clear(r);
    delete r;
  });
  g_weak_ref_init(r.get(), w);
  return r;
}

// Only shows the shortcut beside the label; connecter_accelerateurs binds the key. This works only
// when the child is an accel label, which the mnemonic constructors create.
void montrer_accelerateur(GtkWidget* item, const Accelerateur& a) {
  auto* label = gtk_bin_get_child(GTK_BIN(item));
  if (!label || !GTK_IS_ACCEL_LABEL(label)) return;
  guint touche = gdk_keyval_from_name(a.touche.c_str());
  int mods = (a.ctrl ? GDK_CONTROL_MASK : 0) | (a.maj ? GDK_SHIFT_MASK : 0) |
             (a.alt ? GDK_MOD1_MASK : 0) | (a.super ? GDK_SUPER_MASK : 0);
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), touche, static_cast<GdkModifierType>(mods));
}

GtkWidget* construire_menu(ServiceMenus& service, Application& app, const Menu& menu,
                           const std::shared_ptr<Fenetre>& fenetre, bool barre);

// Builds one item's widget, recursing through construire_menu for submenus. It also binds the
// item, so that later changes to it reach the widget.
GtkWidget* construire_element(ServiceMenus& service, Application& app,
                              const std::shared_ptr<ElementMenu>& e,
                              const std::shared_ptr<Fenetre>& fenetre) {
  using G = ElementMenu::Genre;
  // Separators get no handler and no binding: they return before both.
  if (e->genre() == G::Separateur) return gtk_separator_menu_item_new();
  // Texts show as written, server text included: the menu bus reads a lone "_" as the mark of a
  // key and drops it, so every "_" goes doubled, and GTK, told so, shows one.
  auto texte = libelle_tel_quel(e->texte());
  GtkWidget* w = e->genre() == G::Case ? gtk_check_menu_item_new_with_mnemonic(texte.c_str())
                                       : gtk_menu_item_new_with_mnemonic(texte.c_str());
  if (e->genre() == G::Case) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), e->coche());
  gtk_widget_set_sensitive(w, e->actif());
  if (e->accelerateur()) montrer_accelerateur(w, *e->accelerateur());
  // A submenu item gets no activate handler; its children carry the clicks.
  if (e->genre() == G::SousMenu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w),
                              construire_menu(service, app, *e->menu(), fenetre, false));
  } else {
    g_signal_connect_data(
        w, "activate", G_CALLBACK(sur_activation), new ClicElement{e, &service, fenetre},
        [](gpointer p, GClosure*) { delete static_cast<ClicElement*>(p); }, GConnectFlags(0));
  }
  auto ref = reference_faible(w);
  auto& appli = app;
  // lier takes a dispatcher that moves each refresh onto the main thread, then the refresh itself.
  // Because of that dispatcher, the global flag below is only touched from one thread.
  e->lier([&appli](std::function<void()> f) { appli.sur_fil_principal(std::move(f)); },
          [ref](const ElementMenu& e) {
            // g_weak_ref_get returns a new reference, which the unref at the end of the refresh
            // balances, or null if the widget is gone.
            auto* w = static_cast<GtkWidget*>(g_weak_ref_get(ref.get()));
            if (!w) return;
            // Raised around every setter, because setting a check item emits activate.
            // sur_activation would otherwise take that for a click.
            en_rafraichissement = true;
            gtk_menu_item_set_label(GTK_MENU_ITEM(w), libelle_tel_quel(e.texte()).c_str());
            if (e.accelerateur()) montrer_accelerateur(w, *e.accelerateur());
            gtk_widget_set_sensitive(w, e.actif());
            if (GTK_IS_CHECK_MENU_ITEM(w)) {
              gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), e.coche());
            }
            en_rafraichissement = false;
            g_object_unref(w);
          });
  return w;
}

GtkWidget* construire_menu(ServiceMenus& service, Application& app, const Menu& menu,
                           const std::shared_ptr<Fenetre>& fenetre, bool barre) {
  // Only a window's top level is a bar; submenus and icon menus are popups, built with barre
  // false.
  GtkWidget* m = barre ? gtk_menu_bar_new() : gtk_menu_new();
  for (auto& e : menu.elements()) {
    auto* w = construire_element(service, app, e, fenetre);
    gtk_menu_shell_append(GTK_MENU_SHELL(m), w);
    gtk_widget_show(w);
  }
  return m;
}

// Shows the bar only when the window is at least 800 wide, changing visibility only on a crossing.
// For example, a resize to 760 hides it and a resize to 900 shows it again. Returning FALSE lets
// other configure handlers run.
gboolean sur_configuration(GtkWidget*, GdkEventConfigure* e, gpointer barre) {
  bool voulue = e->width >= largeur_min_barre;
  if (gtk_widget_get_visible(GTK_WIDGET(barre)) != voulue) {
    gtk_widget_set_visible(GTK_WIDGET(barre), voulue);
  }
  return FALSE;
}

// Editing keys are the web view's own: the items only show them.
bool touche_de_la_vue(const ElementMenu& e) {
  // These items are skipped in connecter_accelerateurs, so their keys reach the web view, which
  // handles them itself.
  auto a = e.action();
  return a && (*a == ActionPredefinie::Annuler || *a == ActionPredefinie::Retablir ||
               *a == ActionPredefinie::Couper || *a == ActionPredefinie::Copier ||
               *a == ActionPredefinie::Coller || *a == ActionPredefinie::ToutSelectionner);
}

// Builds the GTK menus: the single menu bar, status icons' menus, one accelerator group shared by
// every window, and the predefined actions. Clicks from widgets and keys both go through cliquer.
class ServiceMenusGtk : public ServiceMenus {
 public:
  explicit ServiceMenusGtk(ApplicationBureau& app)
      : ServiceMenus(app), bureau_(app), groupe_(gtk_accel_group_new()) {}
  // Destroys the about dialog before dropping the reference taken by ref_sink, since GTK holds a
  // toplevel until it is destroyed.
  ~ServiceMenusGtk() override {
    g_object_unref(groupe_);
    if (a_propos_) {
      gtk_widget_destroy(a_propos_);
      g_object_unref(a_propos_);
    }
  }

  // Can succeed only once per service, and only with submenus at the top level. Accelerators go
  // once into the shared group, then every existing window is equipped; fenetre is the label of
  // the one window that shows the bar.
  Resultat<void> installer_barre_de_menus(std::shared_ptr<Menu> barre,
                                          std::string fenetre) override {
    if (barre_) return Resultat<void>::erreur("la barre de menus est déjà installée");
    for (auto& e : barre->elements()) {
      if (e->genre() != ElementMenu::Genre::SousMenu) {
        return Resultat<void>::erreur("la barre de menus ne contient que des sous-menus");
      }
    }
    barre_ = std::move(barre);
    label_barre_ = std::move(fenetre);
    connecter_accelerateurs(*barre_);
    sur_chaque_fenetre(app_, [this](Fenetre& f) { equiper(f); });
    return Resultat<void>::succes();
  }

  Resultat<std::shared_ptr<IconeEtat>> creer_icone(ConfigIcone c) override {
    using R = Resultat<std::shared_ptr<IconeEtat>>;
    // The id names the indicator's object on the bus: one icon per id.
    if (c.id.empty()) return R::erreur("une icône a besoin d'un identifiant");
    for (auto& i : icones_) {
      if (i->id() == c.id) return R::erreur("une icône « " + c.id + " » existe déjà");
    }
    // An icon with no menu still gets an empty one to hand to the indicator.
    auto menu = c.menu ? c.menu : Menu::creer();
    GtkWidget* m = construire_menu(*this, app_, *menu, nullptr, false);
    // ref_sink takes the floating reference and the unref below drops it. On success the icon
    // keeps its own reference to the menu; on failure the menu is freed here.
    g_object_ref_sink(m);
    auto icone = creer_icone_gtk(app_, c, m);
    g_object_unref(m);
    if (!icone) return R::erreur(icone.erreur());
    // The menu handler is added only once the icon exists.
    if (c.gestionnaire_menu) ajouter_gestionnaire(std::move(c.gestionnaire_menu));
    icones_.push_back(icone.valeur());
    return icone;
  }

 protected:
  void evenement_application(const std::string& id) override { bureau_.evenement_menu(id); }
  void action_predefinie(ActionPredefinie a, Fenetre* origine) override;

 private:
  // Accelerators in every window; the menu bar in its own.
  void equiper(Fenetre& f) {
    // A window with no native GTK window gets neither accelerators nor a bar.
    auto* win = fenetre_native(f);
    if (!win) return;
    gtk_window_add_accel_group(win, groupe_);
    if (f.label() != label_barre_) return;
    // The bar's clicks hold the window weakly, so its shared pointer is looked up by label.
    auto partage = app_.fenetre(f.label());
    auto* boite = boite_native(f);
    if (!boite || !partage) return;
    auto* barre = construire_menu(*this, app_, *barre_, partage, true);
    gtk_box_pack_start(boite, barre, FALSE, FALSE, 0);
    gtk_widget_show_all(barre);
    // Visibility is set from the current size now rather than left to the first configure event.
    int l = 0, h = 0;
    gtk_window_get_size(win, &l, &h);
    gtk_widget_set_visible(barre, l >= largeur_min_barre);
    g_signal_connect(win, "configure-event", G_CALLBACK(sur_configuration), barre);
  }

  // Walks the whole tree, submenus included, and connects each item that has a usable key; unknown
  // names give VoidSymbol or 0 and are skipped. The keyval is lowered, so Ctrl+Shift+S binds s
  // with CONTROL|SHIFT.
  void connecter_accelerateurs(const Menu& menu) {
    for (auto& e : menu.elements()) {
      if (e->menu()) connecter_accelerateurs(*e->menu());
      if (!e->accelerateur() || touche_de_la_vue(*e)) continue;
      const auto& a = *e->accelerateur();
      guint touche = gdk_keyval_from_name(a.touche.c_str());
      if (touche == GDK_KEY_VoidSymbol || touche == 0) continue;
      int mods = (a.ctrl ? GDK_CONTROL_MASK : 0) | (a.maj ? GDK_SHIFT_MASK : 0) |
                 (a.alt ? GDK_MOD1_MASK : 0) | (a.super ? GDK_SUPER_MASK : 0);
      // The closure holds no window: at activation it comes from the accel group's target.
      auto* clic = new ClicElement{e, this, {}};
      auto* fermeture =
          g_cclosure_new(G_CALLBACK(sur_accelerateur), clic,
                         [](gpointer p, GClosure*) { delete static_cast<ClicElement*>(p); });
      gtk_accel_group_connect(groupe_, gdk_keyval_to_lower(touche),
                              static_cast<GdkModifierType>(mods), GTK_ACCEL_VISIBLE, fermeture);
    }
  }

  // Returning FALSE for a disabled item lets the key go on to the focused widget; TRUE consumes
  // it.
  static gboolean sur_accelerateur(GtkAccelGroup*, GObject* cible, guint, GdkModifierType,
                                   gpointer p) {
    auto* c = static_cast<ClicElement*>(p);
    if (!c->element->actif()) return FALSE;  // the key goes on to the page
    auto* service = static_cast<ServiceMenusGtk*>(c->service);
    // The target is the window the group is attached to. A window the application does not know
    // gives a null origin.
    auto f = GTK_IS_WINDOW(cible) ? service->fenetre_de(GTK_WINDOW(cible)) : nullptr;
    service->cliquer(*c->element, f.get());
    return TRUE;
  }

  // The application's window behind a GTK window (its role is the label).
  std::shared_ptr<Fenetre> fenetre_de(GtkWindow* win) {
    // A role is used only if that label's native window is this very window, so a foreign window
    // with the same role yields null.
    const char* role = gtk_window_get_role(win);
    if (!role) return nullptr;
    auto f = app_.fenetre(role);
    return f && fenetre_native(*f) == win ? f : nullptr;
  }

  std::vector<std::shared_ptr<Fenetre>> fenetres() {
    std::vector<std::shared_ptr<Fenetre>> r;
    // The list does not reference the windows, so g_list_free frees only the list.
    GList* liste = gtk_window_list_toplevels();
    for (GList* l = liste; l; l = l->next) {
      if (auto f = fenetre_de(GTK_WINDOW(l->data))) r.push_back(f);
    }
    g_list_free(liste);
    return r;
  }

  // The focused window of the application, if any.
  std::shared_ptr<Fenetre> fenetre_active() {
    for (auto& f : fenetres()) {
      if (gtk_window_is_active(fenetre_native(*f))) return f;
    }
    return nullptr;
  }

  // Built once, then only hidden on response or close, so later calls present the same dialog over
  // the new parent.
  void a_propos(GtkWindow* parent) {
    if (!a_propos_) {
      const auto& id = app_.contexte().identite;
      a_propos_ = gtk_about_dialog_new();
      g_object_ref_sink(a_propos_);
      gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(a_propos_), id.nom.c_str());
      gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(a_propos_), id.version.c_str());
      // The application's icon, else no logo rather than a missing-image one.
      const auto& rgba = app_.contexte().icone_rgba;
      // Accepts only a 32×32 RGBA buffer, that is 32*32*4 = 4096 bytes with a stride of 128, and
      // scales it to 64×64.
      if (rgba.size() == 32 * 32 * 4) {
        auto* octets = g_bytes_new(rgba.data(), rgba.size());
        auto* icone =
            gdk_pixbuf_new_from_bytes(octets, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
        auto* grande = gdk_pixbuf_scale_simple(icone, 64, 64, GDK_INTERP_BILINEAR);
        gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(a_propos_), grande);
        g_object_unref(grande);
        g_object_unref(icone);
        g_bytes_unref(octets);
      } else {
        gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(a_propos_), "");
      }
      g_signal_connect(a_propos_, "response", G_CALLBACK(gtk_widget_hide), nullptr);
      g_signal_connect(a_propos_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    }
    gtk_window_set_transient_for(GTK_WINDOW(a_propos_), parent);
    gtk_window_present(GTK_WINDOW(a_propos_));
  }

  ApplicationBureau& bureau_;
  GtkAccelGroup* groupe_;
  std::shared_ptr<Menu> barre_;
  std::string label_barre_;
  std::vector<std::shared_ptr<IconeEtat>> icones_;
  GtkWidget* a_propos_ = nullptr;
};

void ServiceMenusGtk::action_predefinie(ActionPredefinie a, Fenetre* origine) {
  using A = ActionPredefinie;
  // origine is resolved again by label to get a shared pointer. Without it the focused window is
  // the target; with neither, window actions do nothing and editing has no view.
  std::shared_ptr<Fenetre> cible = origine ? app_.fenetre(origine->label()) : fenetre_active();
  GtkWindow* win = cible ? fenetre_native(*cible) : nullptr;
  WebKitWebView* vue = cible ? vue_native(*cible) : nullptr;
  auto edition = [vue](const char* commande) {
    if (vue) webkit_web_view_execute_editing_command(vue, commande);
  };
  // The state is read only once the window is realised. Otherwise it stays 0, so the full screen
  // and maximise toggles switch them on.
  GdkWindowState etat = GdkWindowState(0);
  if (win && gtk_widget_get_window(GTK_WIDGET(win))) {
    etat = gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(win)));
  }
  switch (a) {
    case A::APropos:
      a_propos(win);
      break;
    case A::Services:
    // Neither has a GTK counterpart, so both do nothing.
    case A::MasquerLesAutres:
      break;
    case A::Masquer:
      // A minimised window is not visible: it stays minimised.
      for (auto& f : fenetres()) {
        if (!fenetre_visible(*f)) continue;
        gtk_widget_hide(GTK_WIDGET(fenetre_native(*f)));
        // Marked so that ToutAfficher shows only the windows hidden here, not those hidden some
        // other way.
        marquer_masquee_par_masquer(*f);
      }
      break;
    case A::ToutAfficher:
      for (auto& f : fenetres()) {
        if (masquee_par_masquer(*f)) gtk_widget_show(GTK_WIDGET(fenetre_native(*f)));
      }
      break;
    case A::Quitter:
      demander_sortie(app_, 0);
      break;
    case A::Annuler:
      edition(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case A::Retablir:
      edition(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case A::Couper:
      edition(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case A::Copier:
      edition(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case A::Coller:
      edition(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case A::ToutSelectionner:
      edition(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case A::PleinEcran:
      if (!win) break;
      if (etat & GDK_WINDOW_STATE_FULLSCREEN) {
        gtk_window_unfullscreen(win);
      } else if (plein_ecran_permis(*cible)) {
        gtk_window_fullscreen(win);
      }
      break;
    case A::Minimiser:
      if (win) gtk_window_iconify(win);
      break;
    case A::Maximiser:
      if (!win) break;
      if (etat & GDK_WINDOW_STATE_MAXIMIZED) {
        gtk_window_unmaximize(win);
      } else {
        gtk_window_maximize(win);
      }
      break;
    case A::FermerFenetre:
      if (win) gtk_window_close(win);
      break;
  }
}

}  // namespace

std::shared_ptr<ServiceMenus> creer_service_menus(ApplicationBureau& app) {
  return std::make_shared<ServiceMenusGtk>(app);
}

}  // namespace zolt::coquille
