// The program's entry: log, cache purge, shell services, server address, shared
// state, application context, then the event loop.

#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "constructeur.hpp"
#include "contexte.hpp"
#include "dossiers.hpp"
#include "fenetres/modes.hpp"
#include "http.hpp"
#include "icone_etat.hpp"
#include "mpris.hpp"
#include "programme/commandes.hpp"
#include "programme/demarrage.hpp"
#include "programme/preparation.hpp"
#include "programme/raccourcis.hpp"
#include "runtime.hpp"
#include "socle/etat.hpp"
#include "socle/journal.hpp"
#include "socle/journal_fichier.hpp"

namespace {

using namespace zolt;
namespace j = zolt::journal;

constexpr const char* kCible = "zolt_widget";

void rappel_instance(coquille::Application& app, std::vector<std::string>, std::string) {
  j::info(kCible, "seconde_instance_ramene_la_fenetre");
  boost::asio::co_spawn(app.executeur(), modes::montrer_le_widget(app.shared_from_this()),
                        boost::asio::detached);
}

// There is no reopen event on Linux (no Dock icon): a second launch, through
// the single-instance channel, is the way back. Other run events are the
// shell's own.
void rappel_execution(coquille::Application&, coquille::EvenementExecution&) {}

struct ContexteConstruit {
  std::optional<Resultat<coquille::Contexte>> contexte;
};

// The context is assembled on a thread of its own with an 8 MiB stack, joined
// before the build.
std::optional<Resultat<coquille::Contexte>> construire_contexte(std::string& erreur) {
  ContexteConstruit sortie;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t fil;
  int rc = pthread_create(
      &fil, &attr,
      [](void* p) -> void* {
        auto* s = static_cast<ContexteConstruit*>(p);
        // An exception must not cross the thread: it is a failed context.
        try {
          const auto& donnees = coquille::donnees_generees();
          s->contexte =
              coquille::assembler_contexte(coquille::fichiers_embarques(donnees), donnees);
        } catch (const std::exception& x) {
          s->contexte = Resultat<coquille::Contexte>::erreur(x.what());
        }
        return nullptr;
      },
      &sortie);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    erreur = std::strerror(rc);
    return std::nullopt;
  }
  pthread_join(fil, nullptr);
  return std::move(sortie.contexte);
}

void terminer_journal() {
  j::terminer(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  // The log first, so that every later failure can be written; a log that cannot be opened
  // is a broken installation (101).
  auto data = dossiers::data_dir();
  auto ouverture = j::ouvrir(data);
  if (ouverture.etat == j::Ouverture::Etat::Echec) {
    std::fprintf(stderr, "zolt-widget: impossible d'initialiser le fichier journal %s : %s\n",
                 ouverture.chemin.c_str(), ouverture.erreur.c_str());
    return 101;
  }
  if (ouverture.etat == j::Ouverture::Etat::Ouvert) {
    j::installer(ouverture.fd);
    // The last lines (a click on "Quitter", a failed start) must reach the file.
    std::atexit(terminer_journal);
    j::info(
        kCible, "zolt_client_starting",
        {j::cite("version", demarrage::kVersion), j::texte("journal", ouverture.chemin.string())});
  }

  // A new version must not run on web-view caches written by an older one.
  demarrage::purge_webview_cache_on_version_change(data, dossiers::cache_dir());

  // The run time, shared with the commands, which send their blocking jobs to its pool; then the
  // shell's single instance and browser opener.
  auto rt = std::make_shared<runtime::Runtime>();
  // Stopped on the main thread at the end of main, so that no worker ever drops the last handle
  // of its own run time; the wait for its threads has a bound.
  struct Arret {
    std::shared_ptr<runtime::Runtime> rt;
    ~Arret() { rt->shutdown(runtime::Runtime::kDelaiArret); }
  } arret{rt};
  coquille::Constructeur constructeur(rt->executor());
  constructeur.arguments(std::vector<std::string>(argv, argv + argc))
      .instance_unique(rappel_instance,
                       [](const std::string& erreur) {
                         j::warn(kCible, "instance_unique_indisponible",
                                 {j::texte("error", erreur)});
                       })
      .ouvreur_navigateur()
      .pages_reprises([](const coquille::PageReprise& p) {
        j::warn(
            kCible, "processus_web_arrete",
            {j::texte("fenetre", p.fenetre), j::texte("url", p.url), j::texte("raison", p.raison)});
      });

  // The server address: the stored one as it stands, else the default.
  std::string server_url = demarrage::resoudre_server_url();
  j::info(kCible, "server_url_resolved", {j::texte("server_url", server_url)});

  // The shared state every task reads: one HTTP client and the server address.
  auto client = http::Client::creer();
  if (!client) {
    std::fprintf(stderr, "zolt-widget: impossible de créer le client HTTP : %s\n",
                 client.erreur().c_str());
    return 101;
  }
  auto etat = std::make_shared<AppState>(client.valeur(), server_url);
  constructeur.gerer(etat);
  constructeur.gerer(rt);

  // Handlers of the page's commands, of the menus, and the set-up run when the loop starts.
  constructeur.commandes(commandes::distribuer);
  constructeur.menus(gestionnaire_menu_application);
  preparation::Entrees entrees;
  entrees.arguments.assign(argv, argv + argc);
  auto icone = coquille::icone_barre_etat_png();
  entrees.icone_png.assign(icone.begin(), icone.end());
  entrees.centre_multimedia = [] { return mpris::ouvrir(); };
  constructeur.preparation(
      [entrees](coquille::Application& app) { return preparation::preparer(app, entrees); });

  // The application context is built on a thread with a large stack, joined before the build.
  std::string erreur_fil;
  auto contexte = construire_contexte(erreur_fil);
  if (!contexte) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", erreur_fil.c_str());
    return 101;
  }
  if (!*contexte) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 contexte->erreur().c_str());
    return 101;
  }

  // A second launch hands over to the running instance and ends here with 0.
  auto app = constructeur.construire(std::move(contexte->valeur()));
  if (!app) {
    j::error(kCible,
             "widget_run_failed : impossible de démarrer l'interface. Sous Windows, vérifier que "
             "« Microsoft Edge WebView2 Runtime » est installé.",
             {j::texte("error", app.erreur())});
    return 1;
  }
  if (!app.valeur()) return 0;  // handed over to the running instance

  // Runs the event loop until an exit request.
  int code = app.valeur()->executer(rappel_execution);
  // A job stuck in a system call (a program on a hung file system) must not keep the process
  // alive: after the bounded wait, leave without destroying what it may still use (only the
  // quick-exit handlers run).
  if (!rt->shutdown(runtime::Runtime::kDelaiArret)) {
    terminer_journal();
    std::fflush(nullptr);
    std::quick_exit(code);
  }
  return code;
}
