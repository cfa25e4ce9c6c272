#pragma once
// The shell's application on GTK: the windows by label, the main-thread queue,
// the run, and the dispatch of the page bridge's calls. For the shell's own GTK
// files; the rest of the program sees `Application` and gtk/natif.hpp.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "constructeur.hpp"
#include "gtk/fenetre_gtk.hpp"
#include "gtk/file_principale.hpp"
#include "instance_unique.hpp"

namespace zolt::coquille {

class ApplicationGtk : public ApplicationBureau {
 public:
  ApplicationGtk(boost::asio::any_io_executor ex, Contexte ctx);

  void sur_fil_principal(std::function<void()> f) override;
  bool est_fil_principal() const override { return std::this_thread::get_id() == fil_principal_; }

  std::shared_ptr<Fenetre> fenetre(std::string_view label) const override;
  Tache<Resultat<std::shared_ptr<Fenetre>>> creer_fenetre(DemandeFenetre d) override;
  void emettre(const std::string& nom, const nlohmann::json& charge) override;
  Resultat<void> ouvrir_url(const std::string& url) override;
  void quitter(int code) override;

  const Contexte& contexte() const override { return contexte_; }
  boost::asio::any_io_executor executeur() const override { return ex_; }

  int executer(RappelExecution rappel) override;
  void evenement_menu(const std::string& id) override {
    for (auto& g : menus_) g(*this, id);
  }

  // --- set by the builder ---
  std::shared_ptr<OuvreurNavigateur> ouvreur_;
  Distributeur distributeur_;
  std::vector<GestionnaireMenu> menus_;
  Preparation preparation_;
  GestionnairePageReprise reprises_;
  RappelInstance rappel_instance_;
  std::vector<std::function<void(Fenetre&)>> creations_;  // main thread
  std::unique_ptr<InstanceUnique> instance_;
  // The web contexts: of the windows on an external page (the server's), and of those on
  // an embedded page, whose web processes release their memory at every poll.
  WebKitWebContext* web_ = nullptr;
  WebKitWebContext* web_embarque_ = nullptr;

  // --- main thread ---
  Resultat<std::shared_ptr<Fenetre>> construire_fenetre(DemandeFenetre d);
  void traiter_message(FenetreGtk& f, JSCValue* valeur, WebKitScriptMessageReply* reponse);
  void operation_integree(FenetreGtk& appelante, const std::string& nom, const nlohmann::json& args,
                          const Reponse& r);
  void fenetre_detruite(FenetreGtk& f);
  void demande_sortie(int code);

  std::vector<std::shared_ptr<FenetreGtk>> toutes_les_fenetres() const;

 private:
  static std::string texte_label_pris(const std::string& label) {
    return "une fenêtre nommée « " + label + " » existe déjà";
  }
  bool reserver(const std::string& label);

  boost::asio::any_io_executor ex_;
  Contexte contexte_;
  std::thread::id fil_principal_;
  FilePrincipale file_;
  mutable std::mutex m_fenetres_;
  std::map<std::string, std::shared_ptr<FenetreGtk>, std::less<>> fenetres_;
  std::set<std::string> reservees_;
  // Destroyed windows stay allocated: late signals and queued work still point at them.
  std::vector<std::shared_ptr<FenetreGtk>> detruites_;
  GMainLoop* boucle_ = nullptr;
  int code_ = 0;
  RappelExecution rappel_;
};

// The embedded page's files on our own scheme (registered on the web context).
void servir_schema(WebKitURISchemeRequest* requete, gpointer app);

// Connects a new window's GTK and WebKit signals to its handlers.
void connecter_signaux_fenetre(FenetreGtk& f);
void connecter_signaux_vue(FenetreGtk& f);
// What a new window's web view reports of its loads and its web process, for the loads of its
// page again (`RepriseVue`).
void connecter_reprise(FenetreGtk& f);
// On a new window's content manager, each in a world of its own with its
// message handler: the bridge's relay, and the script that tells where the
// user's last gesture went.
void installer_pont(WebKitUserContentManager* ucm, FenetreGtk& f);
void installer_gestes(WebKitUserContentManager* ucm, FenetreGtk& f);

// The scripts of the shell's own worlds, and the one that has the page leave
// full screen, embedded at build time.
const char* script_relais();
const char* script_gestes();
const char* script_quitter_plein_ecran();

}  // namespace zolt::coquille
