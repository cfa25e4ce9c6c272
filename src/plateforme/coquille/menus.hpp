#pragma once
// Native menus as the program sees them, without GTK: menu items (shared
// handles whose text, enabled and checked states are read and set from any
// thread), menus, the menu bar of a window and the status-bar icon.
//
//   auto service = service_menus(app);                 // registered by the shell
//   auto j = ElementMenu::creer("piste_suivante", "Piste suivante", true, "CmdOrCtrl+K");
//   auto lecture = ElementMenu::sous_menu("Lecture", {j.valeur()});
//   service->installer_barre_de_menus(Menu::creer({lecture}), "full");
//   service->creer_icone({.id = ..., .png = ..., .menu = ..., ...});
//
// Every click on an item, from the menu bar, an accelerator or the status-bar
// menu, reaches the menu handlers on the main thread with the item's id: the
// application's (the builder's `menus`) first, then those of the icons.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application.hpp"
#include "resultat.hpp"

namespace zolt::coquille {

// A keyboard accelerator: modifiers and one key, by its X key name ("j", "Up",
// "bracketleft", "F11").
struct Accelerateur {
  bool ctrl = false, maj = false, alt = false, super = false;
  std::string touche;
  bool operator==(const Accelerateur&) const = default;
};

// Reads "CmdOrCtrl+Shift+M": modifiers then one key, joined by "+". CmdOrCtrl
// is Ctrl here. Names are read in any letter case; a letter key is one letter.
Resultat<Accelerateur> lire_accelerateur(std::string_view texte);

// Items that do the platform's own action.
enum class ActionPredefinie {
  APropos,           // about dialog: the application's name and version
  Services,          // no counterpart: shown, never enabled
  Masquer,           // hides the application's visible windows
  MasquerLesAutres,  // no counterpart: shown, never enabled
  ToutAfficher,      // shows again the windows that Masquer hid and nothing showed since
  Quitter,           // a quit request (the run callback may prevent it)
  Annuler,
  Retablir,
  Couper,
  Copier,
  Coller,
  ToutSelectionner,  // editing commands on the focused window's web view
  PleinEcran,        // toggles the focused window's full screen, when allowed
  Minimiser,
  Maximiser,
  FermerFenetre,  // a close request to the focused window (its handler may prevent it)
};

// The platform's own accelerator of a predefined item, if it has one.
std::optional<Accelerateur> accelerateur_predefini(ActionPredefinie a);
// Whether this platform has a counterpart of the predefined action.
bool predefini_disponible(ActionPredefinie a);

// The label that shows `texte` as written where a "_" marks the key that follows it (GTK with
// use-underline, the menu bus): every "_" doubled.
std::string libelle_tel_quel(std::string_view texte);

class Menu;

// One menu item. A shared handle: every menu that shows it and every holder
// see the same state. Reads answer at once from any thread; a change is seen by
// readers at once and reaches the widgets on the main thread, in order.
class ElementMenu : public std::enable_shared_from_this<ElementMenu> {
 public:
  enum class Genre { Normal, Case, Separateur, SousMenu, Predefini };

  // An accelerator that does not read is an error.
  static Resultat<std::shared_ptr<ElementMenu>> creer(
      std::string id, std::string texte, bool actif,
      std::optional<std::string> accelerateur = std::nullopt);
  static Resultat<std::shared_ptr<ElementMenu>> creer_case(
      std::string id, std::string texte, bool actif, bool coche,
      std::optional<std::string> accelerateur = std::nullopt);
  static std::shared_ptr<ElementMenu> separateur();
  static std::shared_ptr<ElementMenu> sous_menu(
      std::string texte, std::vector<std::shared_ptr<ElementMenu>> elements = {});
  static std::shared_ptr<ElementMenu> predefini(ActionPredefinie action, std::string texte);

  // Separators, submenus and predefined items get an id of their own.
  const std::string& id() const { return id_; }
  Genre genre() const { return genre_; }
  const std::optional<Accelerateur>& accelerateur() const { return accelerateur_; }
  std::optional<ActionPredefinie> action() const { return action_; }
  // The submenu's items; null for other kinds.
  const std::shared_ptr<Menu>& menu() const { return menu_; }

  std::string texte() const;
  bool actif() const;
  bool coche() const;  // false for anything but a check item

  // Fire-and-forget.
  void regler_texte(std::string t);
  void regler_actif(bool oui);
  void regler_coche(bool oui);  // ignored unless a check item
  // Awaitable: completes once the widgets show the change (nothing happens
  // before it is awaited). Named first, for g++ 12:
  //   auto a = item->regler_texte("…", boost::asio::use_awaitable);
  //   co_await std::move(a);
  template <class Jeton>
  auto regler_texte(std::string t, Jeton&& jeton) {
    return changer_puis<Jeton>(
        [t = std::move(t)](ElementMenu& e) mutable { e.texte_ = std::move(t); },
        std::forward<Jeton>(jeton));
  }
  template <class Jeton>
  auto regler_actif(bool oui, Jeton&& jeton) {
    return changer_puis<Jeton>([oui](ElementMenu& e) { e.actif_ = oui; },
                               std::forward<Jeton>(jeton));
  }
  template <class Jeton>
  auto regler_coche(bool oui, Jeton&& jeton) {
    return changer_puis<Jeton>([oui](ElementMenu& e) { e.coche_ = e.genre_ == Genre::Case && oui; },
                               std::forward<Jeton>(jeton));
  }

  // --- for the platform layer, main thread only ---
  using Poste = std::function<void(std::function<void()>)>;
  // Binds the item to the main thread (first binding wins) and adds a view,
  // called on the main thread after every change.
  void lier(Poste poste, std::function<void(const ElementMenu&)> vue);
  // A click: false when the item is disabled (the click does nothing);
  // a check item is toggled, and its views are told, before the answer.
  bool clic();

  // For make_shared: use the functions above.
  ElementMenu(Genre g, std::string id, std::string texte, bool actif, bool coche);

 private:
  void changer(std::function<void(ElementMenu&)> f, std::function<void()> fin);
  void rafraichir();
  template <class Jeton, class F>
  auto changer_puis(F f, Jeton&& jeton) {
    return boost::asio::async_initiate<Jeton, void()>(
        [self = shared_from_this()](auto suite, F f) {
          auto ex = boost::asio::get_associated_executor(suite, boost::asio::system_executor());
          auto s = std::make_shared<decltype(suite)>(std::move(suite));
          self->changer(std::move(f),
                        [s, ex] { boost::asio::post(ex, [s] { std::move (*s)(); }); });
        },
        jeton, std::move(f));
  }

  const Genre genre_;
  const std::string id_;
  std::optional<Accelerateur> accelerateur_;
  std::optional<ActionPredefinie> action_;
  std::shared_ptr<Menu> menu_;
  mutable std::mutex m_;
  std::string texte_;
  bool actif_, coche_;
  Poste poste_;
  std::vector<std::function<void(const ElementMenu&)>> vues_;  // main thread
};

// A list of items: a status-bar menu, a submenu, or the menu bar (whose items
// are submenus). Its content is read when the menu is installed.
class Menu {
 public:
  static std::shared_ptr<Menu> creer(std::vector<std::shared_ptr<ElementMenu>> elements = {});
  void ajouter(std::shared_ptr<ElementMenu> e);
  // At `position` (0 is the first); past the end it appends.
  void inserer(std::shared_ptr<ElementMenu> e, std::size_t position);
  std::vector<std::shared_ptr<ElementMenu>> elements() const;
  // The item with this id, here or in a submenu; null when none.
  std::shared_ptr<ElementMenu> chercher(std::string_view id) const;

 private:
  mutable std::mutex m_;
  std::vector<std::shared_ptr<ElementMenu>> elements_;
};

// An event of the status-bar icon.
struct EvenementIcone {
  enum class Type { Clic, DoubleClic, Entree, Deplacement, Sortie };
  enum class Bouton { Gauche, Droit, Milieu };
  enum class EtatBouton { Enfonce, Relache };
  Type type = Type::Clic;
  Bouton bouton = Bouton::Gauche;
  EtatBouton etat = EtatBouton::Relache;
};

class IconeEtat {
 public:
  virtual ~IconeEtat() = default;
  virtual const std::string& id() const = 0;
  virtual Application& application() const = 0;
};

using GestionnaireMenu = std::function<void(Application&, const std::string& id)>;
using GestionnaireIcone = std::function<void(IconeEtat&, const EvenementIcone&)>;

struct ConfigIcone {
  std::string id;
  std::vector<unsigned char> png;  // the image; one that does not decode is an error
  // A template image (dark glyph on transparent). Linux panels do not tint
  // icons: such an image must be readable on light and dark panels as it is.
  bool modele = false;
  std::string infobulle;
  std::shared_ptr<Menu> menu;
  // Receives every menu event of the program, after the application's handlers.
  GestionnaireMenu gestionnaire_menu;
  GestionnaireIcone gestionnaire_icone;
};

// The menu service of the application, registered by the shell as managed
// state. Calls on the main thread.
class ServiceMenus {
 public:
  explicit ServiceMenus(Application& app) : app_(app) {}
  virtual ~ServiceMenus() = default;

  // The menu bar, above the web view of the window with this label (now, or
  // when it is created); its accelerators work in every window.
  virtual Resultat<void> installer_barre_de_menus(std::shared_ptr<Menu> barre,
                                                  std::string fenetre) = 0;
  // The icon lives as long as the application. An empty id, an id already
  // used or an image that does not decode is an error.
  virtual Resultat<std::shared_ptr<IconeEtat>> creer_icone(ConfigIcone c) = 0;

  // Carries out a click on an item (main thread): nothing when it is disabled;
  // a check item is toggled first; a predefined item does its action; then
  // every menu handler sees the item's id, the application's first.
  // `origine`: the window where the accelerator was pressed, if any.
  void cliquer(ElementMenu& e, Fenetre* origine = nullptr);

 protected:
  virtual void action_predefinie(ActionPredefinie a, Fenetre* origine) = 0;
  // The application's menu handlers.
  virtual void evenement_application(const std::string& id) = 0;
  void ajouter_gestionnaire(GestionnaireMenu g) { gestionnaires_.push_back(std::move(g)); }

  Application& app_;

 private:
  std::vector<GestionnaireMenu> gestionnaires_;
};

// The application's menu service; null when the shell has none.
std::shared_ptr<ServiceMenus> service_menus(const Application& app);

}  // namespace zolt::coquille
