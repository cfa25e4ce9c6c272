// A small program that drives the shell for the end-to-end tests until the real
// program's main stands: it builds the application from the test context, prints
// what happens on standard output (one line per event), and takes orders from a
// second launch of itself (the single-instance channel):
//
//   zolt-coquille-essai [--serveur URL]      first launch: window main, hidden
//   zolt-coquille-essai montrer              show main and give it the focus
//   zolt-coquille-essai full URL             open the window full at URL
//   zolt-coquille-essai emettre NOM JSON     emit an event to the pages
//   zolt-coquille-essai script LABEL JS      run a script in a window's page
//   zolt-coquille-essai forme_mini|forme_complete LABEL   shape a window as the display modes do
//   zolt-coquille-essai position LABEL X Y   move a window
//   zolt-coquille-essai masquer LABEL        hide a window
//   zolt-coquille-essai plein_ecran LABEL oui|non   allow or forbid full screen
//   zolt-coquille-essai sortir_plein_ecran LABEL    leave full screen
//   zolt-coquille-essai etat LABEL           print what the shell reports of a window
//   zolt-coquille-essai quitter CODE         end the first launch with CODE

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "constructeur.hpp"
#include "contexte.hpp"

using namespace zolt::coquille;
using nlohmann::json;

namespace {

std::mutex m_sortie;
void ecrire(const std::string& ligne) {
  std::lock_guard l(m_sortie);
  std::cout << ligne << std::endl;
}

class OuvreurEnregistreur : public OuvreurNavigateur {
 public:
  zolt::Resultat<void> ouvrir(const std::string& url) override {
    ecrire("ouvrir " + url);
    return zolt::Resultat<void>::succes();
  }
};

std::string serveur = "http://127.0.0.1:8888";

Tache<void> ouvrir_full(std::shared_ptr<Application> app, std::string url) {
  ConfigFenetre c;
  c.label = "full";
  c.page = url;
  c.externe = true;
  c.titre = "Zolt Client";
  c.taille = {1000, 700};
  c.taille_min = Taille{900, 600};
  c.zoom_clavier = true;
  DemandeFenetre d{c,
                   [](const Navigation& n) {
                     bool ok = n.url.find("/interdit") == std::string::npos;
                     ecrire(std::string("navigation ") + (ok ? "permise " : "refusee ") + n.url);
                     return ok;
                   },
                   [](const Navigation& n) { ecrire("nouvelle_fenetre " + n.url); }};
  auto creation = app->creer_fenetre(std::move(d));
  auto f = co_await std::move(creation);
  if (!f) {
    ecrire("full_echec " + f.erreur());
    co_return;
  }
  auto fenetre = f.valeur();
  fenetre->sur_evenement([fenetre](EvenementFenetre& e) {
    if (e.type() != EvenementFenetre::Type::DemandeFermeture) return;
    e.empecher();
    fenetre->masquer();
    ecrire("fermeture_empechee full");
  });
  ecrire("full_ouverte " + url);
}

Tache<void> executer_ordre(std::shared_ptr<Application> app, std::vector<std::string> a) {
  if (a.empty()) co_return;
  if (a[0] == "montrer") {
    if (auto f = app->fenetre("main")) {
      f->afficher();
      f->donner_focus();
    }
  } else if (a[0] == "full" && a.size() > 1) {
    auto t = ouvrir_full(app, a[1]);
    co_await std::move(t);
  } else if (a[0] == "emettre" && a.size() > 2) {
    app->emettre(a[1], json::parse(a[2], nullptr, false));
  } else if (a[0] == "quitter") {
    app->quitter(a.size() > 1 ? std::stoi(a[1]) : 0);
  } else if (a[0] == "script" && a.size() > 2) {
    if (auto f = app->fenetre(a[1])) {
      auto t = f->executer_script(a[2]);
      auto r = co_await std::move(t);
      ecrire("script " + a[1] + (r ? " ok" : " erreur " + r.erreur()));
    }
  } else if (a[0] == "forme_mini" && a.size() > 1) {
    // The shaping of a mini view in a single window.
    if (auto f = app->fenetre(a[1])) {
      f->autoriser_plein_ecran(false);
      f->regler_taille_min(Taille{320, 140});
      f->regler_taille_max(Taille{760, 4000});
      f->regler_taille(Taille{360, 140});
      f->regler_toujours_au_dessus(true);
      f->regler_redimensionnable(true);
      f->regler_hors_barre_des_taches(true);
      f->regler_decorations(true);
      f->afficher();
      f->donner_focus();
    }
  } else if (a[0] == "forme_complete" && a.size() > 1) {
    if (auto f = app->fenetre(a[1])) {
      f->regler_taille_max(std::nullopt);
      f->regler_taille_min(Taille{900, 600});
      f->regler_taille(Taille{1000, 700});
      f->regler_toujours_au_dessus(false);
      f->autoriser_plein_ecran(true);
      f->regler_redimensionnable(true);
      f->regler_hors_barre_des_taches(false);
      f->regler_decorations(true);
      f->afficher();
      f->donner_focus();
    }
  } else if (a[0] == "position" && a.size() > 3) {
    if (auto f = app->fenetre(a[1])) f->regler_position(std::stod(a[2]), std::stod(a[3]));
  } else if (a[0] == "masquer" && a.size() > 1) {
    if (auto f = app->fenetre(a[1])) f->masquer();
  } else if (a[0] == "plein_ecran" && a.size() > 2) {
    if (auto f = app->fenetre(a[1])) f->autoriser_plein_ecran(a[2] == "oui");
  } else if (a[0] == "sortir_plein_ecran" && a.size() > 1) {
    if (auto f = app->fenetre(a[1])) f->quitter_plein_ecran();
  } else if (a[0] == "etat" && a.size() > 1) {
    auto f = app->fenetre(a[1]);
    if (!f) {
      ecrire("etat " + a[1] + " absente");
      co_return;
    }
    auto q1 = f->est_visible();
    bool v = co_await std::move(q1);
    auto q2 = f->a_le_focus();
    bool focus = co_await std::move(q2);
    auto q3 = f->moniteur_principal();
    auto m = co_await std::move(q3);
    auto q4 = f->est_plein_ecran();
    bool pe = co_await std::move(q4);
    auto q5 = f->moniteur_courant();
    auto courant = co_await std::move(q5);
    ecrire("etat " + a[1] + " visible=" + (v ? "oui" : "non") +
           " focus=" + (focus ? "oui" : "non") + " plein_ecran=" + (pe ? "oui" : "non") +
           " courant=" + (courant ? "oui" : "non") + " zone=" +
           (m ? std::to_string(m->zone_largeur) + "x" + std::to_string(m->zone_hauteur) + "@" +
                    std::to_string(m->echelle)
              : "aucune"));
  }
  ecrire("ordre " + a[0]);
}

void distribuer(Application& app, Appel appel) {
  if (appel.nom == "exception") throw std::runtime_error("exception du distributeur");
  auto partage = app.shared_from_this();
  boost::asio::co_spawn(
      app.executeur(),
      [partage, appel = std::move(appel)]() -> Tache<void> {
        const auto& n = appel.nom;
        if (n == "premier_script") {
          auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
          ecrire("premier_script " + std::to_string(ns));
          appel.reponse.resoudre(nullptr);
        } else if (n == "echo") {
          appel.reponse.resoudre(appel.arguments);
        } else if (n == "rapport") {
          ecrire("rapport " + appel.fenetre + " " + appel.arguments.dump());
          appel.reponse.resoudre(nullptr);
        } else if (n == "get_server_url") {
          appel.reponse.resoudre(serveur);
        } else if (n == "echec") {
          appel.reponse.rejeter("échec voulu");
        } else {
          appel.reponse.rejeter("commande inconnue : " + n);
        }
        co_return;
      },
      boost::asio::detached);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--serveur") {
    serveur = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  auto& donnees = donnees_generees();
  auto contexte = assembler_contexte(fichiers_embarques(donnees), donnees);
  if (!contexte) {
    std::cerr << "contexte : " << contexte.erreur() << "\n";
    return 101;
  }
  boost::asio::thread_pool pool(2);
  Constructeur b(pool.get_executor());
  b.arguments(args)
      .instance_unique([](Application& app, std::vector<std::string> a, std::string dossier) {
        std::string texte;
        for (auto& x : a) texte += " " + x;
        ecrire("seconde_instance" + texte + " dossier=" + dossier);
        boost::asio::co_spawn(app.executeur(), executer_ordre(app.shared_from_this(), a),
                              boost::asio::detached);
      })
      .ouvreur_navigateur(std::make_shared<OuvreurEnregistreur>())
      .commandes(distribuer)
      .preparation([](Application& app) -> zolt::Resultat<void> {
        ecrire(std::string("preparation main=") + (app.fenetre("main") ? "oui" : "non") +
               " fil_principal=" + (app.est_fil_principal() ? "oui" : "non"));
        return zolt::Resultat<void>::succes();
      });
  auto app = b.construire(std::move(contexte.valeur()));
  if (!app) {
    std::cerr << "construction : " << app.erreur() << "\n";
    return 1;
  }
  if (!app.valeur()) {
    ecrire("transmis");
    return 0;
  }
  int code = app.valeur()->executer([](Application&, EvenementExecution& e) {
    if (e.type() == EvenementExecution::Type::Pret) ecrire("pret");
  });
  ecrire("fin " + std::to_string(code));
  pool.stop();
  pool.join();
  return code;
}
