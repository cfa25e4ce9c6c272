// The display modes on the real shell, for the end-to-end test t_modes.sh: the
// test page in `main`, the shared state with a real HTTP client, the log in the
// data folder, links for the browser printed instead of opened. A second launch
// gives the orders:
//
//   zolt-modes-essai --serveur URL           first launch: window main, hidden
//   zolt-modes-essai mode complet|mini       set_full_mode
//   zolt-modes-essai montrer                 montrer_le_widget
//   zolt-modes-essai script LABEL JS         run a script in a window's page
//   zolt-modes-essai quitter                 end the first launch
//
// Standard output: "pret", then "fait <order>" once an order has run, and
// "ouvrir <url>" for each link handed to the browser.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "constructeur.hpp"
#include "contexte.hpp"
#include "dossiers.hpp"
#include "fenetres/modes.hpp"
#include "http.hpp"
#include "runtime.hpp"
#include "socle/etat.hpp"
#include "socle/journal.hpp"
#include "socle/journal_fichier.hpp"

using namespace zolt;
using coquille::Application;

namespace {

std::mutex m_sortie;
void ecrire(const std::string& ligne) {
  std::lock_guard l(m_sortie);
  std::cout << ligne << std::endl;
}

class OuvreurEnregistreur : public coquille::OuvreurNavigateur {
 public:
  Resultat<void> ouvrir(const std::string& url) override {
    ecrire("ouvrir " + url);
    return Resultat<void>::succes();
  }
};

runtime::Task<void> executer_ordre(std::shared_ptr<Application> app, std::vector<std::string> a) {
  if (a.empty()) co_return;
  if (a[0] == "mode" && a.size() > 1) {
    auto t = modes::set_full_mode(app, a[1] == "complet");
    co_await std::move(t);
  } else if (a[0] == "montrer") {
    auto t = modes::montrer_le_widget(app);
    co_await std::move(t);
  } else if (a[0] == "script" && a.size() > 2) {
    if (auto f = app->fenetre(a[1])) {
      auto t = f->executer_script(a[2]);
      (void)co_await std::move(t);
    }
  } else if (a[0] == "quitter") {
    app->quitter(0);
  }
  ecrire("fait " + a[0]);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string serveur = "http://127.0.0.1:8888";
  if (args.size() >= 2 && args[0] == "--serveur") {
    serveur = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  auto ouverture = journal::ouvrir(dossiers::data_dir());
  if (ouverture.etat == journal::Ouverture::Etat::Ouvert) journal::installer(ouverture.fd);

  auto& donnees = coquille::donnees_generees();
  auto contexte = coquille::assembler_contexte(coquille::fichiers_embarques(donnees), donnees);
  if (!contexte) {
    std::cerr << "contexte : " << contexte.erreur() << "\n";
    return 101;
  }
  auto client = http::Client::creer();
  if (!client) {
    std::cerr << "client : " << client.erreur() << "\n";
    return 101;
  }
  runtime::Runtime rt(2, 1);
  coquille::Constructeur b(rt.executor());
  b.arguments(args)
      .instance_unique([](Application& app, std::vector<std::string> a, std::string) {
        boost::asio::co_spawn(app.executeur(), executer_ordre(app.shared_from_this(), a),
                              boost::asio::detached);
      })
      .ouvreur_navigateur(std::make_shared<OuvreurEnregistreur>())
      .gerer(std::make_shared<AppState>(client.valeur(), serveur));
  auto app = b.construire(std::move(contexte.valeur()));
  if (!app) {
    std::cerr << "construction : " << app.erreur() << "\n";
    return 1;
  }
  if (!app.valeur()) return 0;
  int code = app.valeur()->executer([](Application&, coquille::EvenementExecution& e) {
    if (e.type() == coquille::EvenementExecution::Type::Pret) ecrire("pret");
  });
  journal::terminer();
  rt.shutdown();
  return code;
}
