/*
 * Parses accelerator strings into key names, gives predefined items their platform defaults, and
 * implements the menu items, menus and click dispatch declared in the header. Each item guards its
 * text, enabled and checked state with its own mutex. A setter changes that state under the mutex,
 * then hands a refresh of the item's views to the poster bound by lier, so readers see the new
 * state at once and widgets see it later. An item that lier never bound refreshes nothing.
 * ServiceMenus::cliquer drives a click: ElementMenu::clic toggles and refreshes, then the
 * predefined action and the handlers run.
 */
#include "menus.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace zolt::coquille {

namespace {

// Lower-cases byte by byte through std::tolower; the cast to unsigned char keeps bytes above 127
// out of the negative range where tolower is undefined.
std::string minuscules(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Named keys, by their lower-case name, and the punctuation keys.
std::optional<std::string> nom_de_touche(std::string_view brut) {
  struct Nom {
    std::string_view nom, touche;
  };
  static constexpr Nom noms[] = {
      {"up", "Up"},          {"arrowup", "Up"},       {"down", "Down"},
      {"arrowdown", "Down"}, {"left", "Left"},        {"arrowleft", "Left"},
      {"right", "Right"},    {"arrowright", "Right"}, {"space", "space"},
      {"enter", "Return"},   {"return", "Return"},    {"escape", "Escape"},
      {"esc", "Escape"},     {"tab", "Tab"},          {"backspace", "BackSpace"},
      {"delete", "Delete"},  {"insert", "Insert"},    {"home", "Home"},
      {"end", "End"},        {"pageup", "Page_Up"},   {"pagedown", "Page_Down"},
      {"plus", "plus"},      {"[", "bracketleft"},    {"]", "bracketright"},
      {",", "comma"},        {".", "period"},         {"/", "slash"},
      {"\\", "backslash"},   {";", "semicolon"},      {"'", "apostrophe"},
      {"`", "grave"},        {"-", "minus"},          {"=", "equal"},
  };
  // Matching is on the lower-cased text, so "PageUp" and "PAGEUP" both give "Page_Up"; the table
  // therefore holds lower-case names only.
  auto bas = minuscules(brut);
  for (const auto& n : noms) {
    if (n.nom == bas) return std::string(n.touche);
  }
  // A single letter or digit is its own key name, returned lower-cased: "K" gives "k".
  if (bas.size() == 1 && std::isalnum(static_cast<unsigned char>(bas[0]))) return bas;
  // F1 to F24.
  if (bas.size() >= 2 && bas.size() <= 3 && bas[0] == 'f' &&
      std::all_of(bas.begin() + 1, bas.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      bas[1] != '0') {
    // Only one or two digits, not led by zero, reach this point, so stoi cannot throw. "F12" gives
    // 12 and is kept; "F25" falls through to nullopt, as "F0" and "F01" do through the check
    // above.
    int n = std::stoi(bas.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

// Atomic, so items made on different threads still get distinct ids. One counter serves every
// kind: the first two calls, for a separator and then a submenu, give "zolt-separateur-1" and
// "zolt-sous-menu-2".
std::atomic<unsigned> compteur_ids{0};
std::string id_genere(std::string_view genre) {
  return "zolt-" + std::string(genre) + "-" + std::to_string(++compteur_ids);
}

}  // namespace

Resultat<Accelerateur> lire_accelerateur(std::string_view texte) {
  using R = Resultat<Accelerateur>;
  // The "+" key itself comes last, after a "+": "Ctrl++".
  bool plus = texte == "+" || texte.ends_with("++");
  // For a trailing "+" key, the "++" (or the lone "+") is cut off and the key is added back after
  // splitting. "Ctrl++" leaves reste "Ctrl" and parts ["Ctrl", "+"]; "+" leaves an empty reste and
  // parts ["+"].
  auto reste = plus ? texte.substr(0, texte.size() - (texte.size() > 1 ? 2 : 1)) : texte;
  std::vector<std::string_view> parties;
  // In the plus case an empty reste adds no part, so "+" has no modifiers. Otherwise at least one
  // part is pushed, and "" or "Ctrl+" end with an empty key that nom_de_touche rejects.
  while (!plus || !reste.empty()) {
    auto p = reste.find('+');
    parties.push_back(reste.substr(0, p));
    if (p == std::string_view::npos) break;
    reste = reste.substr(p + 1);
  }
  if (plus) parties.push_back("+");
  Accelerateur a;
  // Every part but the last is a modifier; a repeated one, as in "Ctrl+Ctrl+A", just sets the flag
  // again.
  for (std::size_t i = 0; i + 1 < parties.size(); ++i) {
    auto m = minuscules(parties[i]);
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control") {
      a.ctrl = true;
    } else if (m == "shift") {
      a.maj = true;
    } else if (m == "alt" || m == "option") {
      a.alt = true;
    } else if (m == "super" || m == "cmd" || m == "command" || m == "meta") {
      a.super = true;
    } else {
      return R::erreur("accélérateur « " + std::string(texte) + " » : modificateur inconnu « " +
                       std::string(parties[i]) + " »");
    }
  }
  // The "+" key skips nom_de_touche, whose table knows it only by the name "plus".
  auto touche = plus ? std::optional<std::string>("plus") : nom_de_touche(parties.back());
  if (!touche) {
    return R::erreur("accélérateur « " + std::string(texte) + " » : touche inconnue « " +
                     std::string(parties.back()) + " »");
  }
  a.touche = *touche;
  return R::ok(a);
}

std::optional<Accelerateur> accelerateur_predefini(ActionPredefinie a) {
  auto ctrl = [](std::string t, bool maj = false) {
    return Accelerateur{true, maj, false, false, std::move(t)};
  };
  switch (a) {
    case ActionPredefinie::Masquer:
      return ctrl("h");
    case ActionPredefinie::Quitter:
      return ctrl("q");
    case ActionPredefinie::Annuler:
      return ctrl("z");
    case ActionPredefinie::Retablir:
      return ctrl("z", true);
    case ActionPredefinie::Couper:
      return ctrl("x");
    case ActionPredefinie::Copier:
      return ctrl("c");
    case ActionPredefinie::Coller:
      return ctrl("v");
    case ActionPredefinie::ToutSelectionner:
      return ctrl("a");
    case ActionPredefinie::PleinEcran:
      return Accelerateur{false, false, false, false, "F11"};
    case ActionPredefinie::Minimiser:
      return ctrl("m");
    case ActionPredefinie::FermerFenetre:
      return ctrl("w");
    // APropos, Services, MasquerLesAutres, ToutAfficher and Maximiser have no accelerator.
    default:
      return std::nullopt;
  }
}

// "mon_fichier" becomes "mon__fichier"; other characters are copied unchanged.
std::string libelle_tel_quel(std::string_view texte) {
  std::string r;
  r.reserve(texte.size());
  for (char c : texte) {
    if (c == '_') r += '_';
    r += c;
  }
  return r;
}

bool predefini_disponible(ActionPredefinie a) {
  return a != ActionPredefinie::Services && a != ActionPredefinie::MasquerLesAutres;
}

// --- ElementMenu ---

ElementMenu::ElementMenu(Genre g, std::string id, std::string texte, bool actif, bool coche)
    : genre_(g), id_(std::move(id)), texte_(std::move(texte)), actif_(actif), coche_(coche) {}

Resultat<std::shared_ptr<ElementMenu>> ElementMenu::creer(std::string id, std::string texte,
                                                          bool actif,
                                                          std::optional<std::string> accelerateur) {
  using R = Resultat<std::shared_ptr<ElementMenu>>;
  std::optional<Accelerateur> a;
  if (accelerateur) {
    auto lu = lire_accelerateur(*accelerateur);
    if (!lu) return R::erreur(lu.erreur());
    a = lu.valeur();
  }
  auto e =
      std::make_shared<ElementMenu>(Genre::Normal, std::move(id), std::move(texte), actif, false);
  e->accelerateur_ = std::move(a);
  return R::ok(e);
}

Resultat<std::shared_ptr<ElementMenu>> ElementMenu::creer_case(
    std::string id, std::string texte, bool actif, bool coche,
    std::optional<std::string> accelerateur) {
  using R = Resultat<std::shared_ptr<ElementMenu>>;
  auto e = creer(std::move(id), std::move(texte), actif, std::move(accelerateur));
  if (!e) return e;
  // genre_ is const, so the Normal item built by creer cannot become a check item. Its id, text
  // and parsed accelerator are copied into a new Case item, and the first item is dropped.
  auto c =
      std::make_shared<ElementMenu>(Genre::Case, e.valeur()->id_, e.valeur()->texte_, actif, coche);
  c->accelerateur_ = e.valeur()->accelerateur_;
  return R::ok(c);
}

std::shared_ptr<ElementMenu> ElementMenu::separateur() {
  return std::make_shared<ElementMenu>(Genre::Separateur, id_genere("separateur"), "", true, false);
}

std::shared_ptr<ElementMenu> ElementMenu::sous_menu(
    std::string texte, std::vector<std::shared_ptr<ElementMenu>> elements) {
  auto e = std::make_shared<ElementMenu>(Genre::SousMenu, id_genere("sous-menu"), std::move(texte),
                                         true, false);
  e->menu_ = Menu::creer(std::move(elements));
  return e;
}

std::shared_ptr<ElementMenu> ElementMenu::predefini(ActionPredefinie action, std::string texte) {
  // The enabled state follows predefini_disponible, so Services and MasquerLesAutres start
  // disabled.
  auto e = std::make_shared<ElementMenu>(Genre::Predefini, id_genere("predefini"), std::move(texte),
                                         predefini_disponible(action), false);
  e->action_ = action;
  e->accelerateur_ = accelerateur_predefini(action);
  return e;
}

std::string ElementMenu::texte() const {
  std::lock_guard l(m_);
  return texte_;
}
bool ElementMenu::actif() const {
  std::lock_guard l(m_);
  return actif_;
}
bool ElementMenu::coche() const {
  std::lock_guard l(m_);
  return coche_;
}

void ElementMenu::regler_texte(std::string t) {
  changer([t = std::move(t)](ElementMenu& e) mutable { e.texte_ = std::move(t); }, {});
}
void ElementMenu::regler_actif(bool oui) {
  changer([oui](ElementMenu& e) { e.actif_ = oui; }, {});
}
void ElementMenu::regler_coche(bool oui) {
  // coche_ can become true only on a Case item; on any other kind it is forced to false.
  changer([oui](ElementMenu& e) { e.coche_ = e.genre_ == Genre::Case && oui; }, {});
}

void ElementMenu::changer(std::function<void(ElementMenu&)> f, std::function<void()> fin) {
  Poste poste;
  {
    // f runs under the mutex, so readers never see half a change; the poster is copied out and is
    // called only after the lock is released.
    std::lock_guard l(m_);
    f(*this);
    poste = poste_;
  }
  // Not bound yet, so there is nothing to refresh; the completion runs at once on the calling
  // thread.
  if (!poste) {
    if (fin) fin();
    return;
  }
  // The task holds a shared_ptr to the item, which keeps it alive until the task runs; every
  // factory here creates items with make_shared. Views read the state that is current when the
  // task runs.
  poste([self = shared_from_this(), fin = std::move(fin)] {
    self->rafraichir();
    if (fin) fin();
  });
}

void ElementMenu::rafraichir() {
  // vues_ is read without the mutex; it is only touched from lier, clic and posted tasks, all on
  // the main thread.
  for (auto& v : vues_) v(*this);
}

void ElementMenu::lier(Poste poste, std::function<void(const ElementMenu&)> vue) {
  {
    std::lock_guard l(m_);
    // The first non-empty poster is kept; a later lier still adds its view.
    if (!poste_) poste_ = std::move(poste);
  }
  if (vue) vues_.push_back(std::move(vue));
}

bool ElementMenu::clic() {
  bool actif;
  {
    std::lock_guard l(m_);
    actif = actif_;
    if (actif && genre_ == Genre::Case) coche_ = !coche_;
  }
  // Also when nothing changed: a check widget that toggled on its own is set back.
  rafraichir();
  return actif;
}

// --- Menu ---

std::shared_ptr<Menu> Menu::creer(std::vector<std::shared_ptr<ElementMenu>> elements) {
  auto m = std::make_shared<Menu>();
  m->elements_ = std::move(elements);
  return m;
}

void Menu::ajouter(std::shared_ptr<ElementMenu> e) {
  std::lock_guard l(m_);
  elements_.push_back(std::move(e));
}

void Menu::inserer(std::shared_ptr<ElementMenu> e, std::size_t position) {
  std::lock_guard l(m_);
  // Clamped to the size: inserting at 10 in a three-item menu appends at index 3.
  position = std::min(position, elements_.size());
  elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(position), std::move(e));
}

std::vector<std::shared_ptr<ElementMenu>> Menu::elements() const {
  std::lock_guard l(m_);
  // A copy, so callers iterate without holding the lock.
  return elements_;
}

std::shared_ptr<ElementMenu> Menu::chercher(std::string_view id) const {
  // Depth-first in menu order: an item is checked before its submenu, and a submenu before the
  // next sibling. With duplicate ids, the first one met wins.
  for (auto& e : elements()) {
    if (e->id() == id) return e;
    if (e->menu()) {
      if (auto trouve = e->menu()->chercher(id)) return trouve;
    }
  }
  return nullptr;
}

// --- ServiceMenus ---

void ServiceMenus::cliquer(ElementMenu& e, Fenetre* origine) {
  if (e.genre() == ElementMenu::Genre::Separateur || e.genre() == ElementMenu::Genre::SousMenu) {
    return;
  }
  // A disabled item stops here, with no action and no handler.
  if (!e.clic()) return;
  if (auto a = e.action()) action_predefinie(*a, origine);
  auto id = e.id();
  evenement_application(id);
  // Handlers added by ajouter_gestionnaire run after the application's, in the order they were
  // added.
  for (auto& g : gestionnaires_) g(app_, id);
}

std::shared_ptr<ServiceMenus> service_menus(const Application& app) {
  return app.etat<ServiceMenus>();
}

}  // namespace zolt::coquille
