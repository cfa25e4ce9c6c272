// The builder: the single-instance hand-over, GTK, the application and its
// services, and the web contexts of the windows.

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <iostream>

#include "constructeur.hpp"
#include "dossiers.hpp"
#include "gtk/application_gtk.hpp"
#include "gtk/contexte_embarque.hpp"
#include "gtk/menus_gtk.hpp"
#include "instance_unique.hpp"
#include "operations.hpp"

namespace zolt::coquille {

struct Constructeur::Impl {
  boost::asio::any_io_executor ex;
  RappelInstance rappel_instance;
  std::function<void(const std::string&)> instance_seule;
  bool instance_voulue = false;
  std::shared_ptr<OuvreurNavigateur> ouvreur;
  Distributeur distributeur;
  std::vector<GestionnaireMenu> menus;
  Preparation preparation;
  GestionnairePageReprise reprises;
  std::vector<std::string> arguments;
};

Constructeur::Constructeur(boost::asio::any_io_executor runtime) : impl_(std::make_unique<Impl>()) {
  impl_->ex = std::move(runtime);
}
Constructeur::~Constructeur() = default;
Constructeur::Constructeur(Constructeur&&) noexcept = default;

Constructeur& Constructeur::instance_unique(RappelInstance rappel,
                                            std::function<void(const std::string&)> seul) {
  impl_->instance_voulue = true;
  impl_->rappel_instance = std::move(rappel);
  impl_->instance_seule = std::move(seul);
  return *this;
}
Constructeur& Constructeur::ouvreur_navigateur(std::shared_ptr<OuvreurNavigateur> o) {
  impl_->ouvreur = o ? std::move(o) : ouvreur_systeme();
  return *this;
}
Constructeur& Constructeur::commandes(Distributeur d) {
  impl_->distributeur = std::move(d);
  return *this;
}
Constructeur& Constructeur::menus(GestionnaireMenu g) {
  impl_->menus.push_back(std::move(g));
  return *this;
}
Constructeur& Constructeur::pages_reprises(GestionnairePageReprise g) {
  impl_->reprises = std::move(g);
  return *this;
}
Constructeur& Constructeur::preparation(Preparation p) {
  impl_->preparation = std::move(p);
  return *this;
}
Constructeur& Constructeur::arguments(std::vector<std::string> a) {
  impl_->arguments = std::move(a);
  return *this;
}

Resultat<std::shared_ptr<ApplicationBureau>> Constructeur::construire(Contexte contexte) {
  using R = Resultat<std::shared_ptr<ApplicationBureau>>;
  std::unique_ptr<InstanceUnique> instance;
  if (impl_->instance_voulue) {
    std::error_code ec;
    auto dossier = std::filesystem::current_path(ec).string();
    auto pris = prendre_ou_transmettre(chemin_socket(contexte.identite.identifiant),
                                       Transmission{impl_->arguments, dossier});
    if (!pris) {
      std::cerr << "instance unique indisponible : " << pris.erreur() << "\n";
      if (impl_->instance_seule) impl_->instance_seule(pris.erreur());
    } else if (!pris.valeur()) {
      return R::ok(nullptr);  // handed over to the running instance
    } else {
      instance = std::move(pris.valeur());
    }
  }
  // Keep-above and skip-task-bar need X11; Wayland ignores them.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) {
    return R::erreur("impossible d'initialiser GTK : aucun affichage disponible");
  }
  // The windows' class is the identifier, which also names the desktop entry and the icon.
  gdk_set_program_class(contexte.identite.identifiant.c_str());
  auto app = std::make_shared<ApplicationGtk>(impl_->ex, std::move(contexte));
  app->ouvreur_ = impl_->ouvreur;
  app->distributeur_ = std::move(impl_->distributeur);
  app->menus_ = std::move(impl_->menus);
  app->preparation_ = std::move(impl_->preparation);
  app->reprises_ = std::move(impl_->reprises);
  app->rappel_instance_ = std::move(impl_->rappel_instance);
  app->instance_ = std::move(instance);
  for (auto& e : enregistrements_) e(*app);
  app->gerer<ServiceMenus>(creer_service_menus(*app));

  // Two web contexts on one data manager (its cache under the application's identifier,
  // its storage, its network process): the server's pages with WebKit's defaults, the
  // embedded pages with their memory held down.
  const auto& id = app->contexte().identite.identifiant;
  // The folder the start-up purge removes: the same lookup, not GLib's own.
  auto dossier_cache = dossiers::cache_dir();
  auto cache =
      (dossier_cache ? dossier_cache->string() : std::string(g_get_user_cache_dir())) + "/" + id;
  auto donnees = std::string(g_get_user_data_dir()) + "/" + id;
  auto* gestion = webkit_website_data_manager_new("base-cache-directory", cache.c_str(),
                                                  "base-data-directory", donnees.c_str(), nullptr);
  app->web_ = webkit_web_context_new_with_website_data_manager(gestion);
  app->web_embarque_ = contexte_des_pages_embarquees(gestion);
  g_object_unref(gestion);
  for (auto* web : {app->web_, app->web_embarque_}) {
    webkit_web_context_register_uri_scheme(web, std::string(schema_embarque).c_str(), servir_schema,
                                           app.get(), nullptr);
  }
  return R::ok(app);
}

}  // namespace zolt::coquille
