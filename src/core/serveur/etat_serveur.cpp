/*
 * Builds a snapshot of the configured server and can stop a local server. instantane_serveur reads
 * the address from AppState and decides whether it is local. It then asks the server for its
 * version over HTTP and, for a local server that answered, finds the pid listening on the port
 * with lsof and ps on a blocking thread. arreter_le_pid repeats that lookup just before it sends
 * SIGTERM. Small parsers read the text output of those tools, and au_pool_bloquant moves blocking
 * work off the executor, using a thread of its own when no Runtime is registered.
 */
#include "serveur/etat_serveur.hpp"

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>

#include "processus.hpp"
#include "socle/etat.hpp"
#include "url.hpp"
#include "utf8.hpp"

namespace zolt::etat_serveur {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using serveur_local::blanc_en_tete;
using serveur_local::sans_blancs;

namespace {

// The longest version text accepted, in bytes after trimming; a longer text counts as no version.
constexpr std::size_t kVersionMax = 64;

std::uint32_t pid_du_widget() {
  return static_cast<std::uint32_t>(::getpid());
}

// Runs f on the run time's blocking pool, or on a thread of its own when no run time is
// registered; the awaiting task resumes on its executor.
template <class F, class R = std::invoke_result_t<F&>>
runtime::Task<Resultat<R>> au_pool_bloquant(coquille::Application& app, F f) {
  if (auto rt = app.etat<runtime::Runtime>()) {
    auto job = rt->blocking(std::move(f));
    co_return co_await std::move(job);
  }
  // lancer receives the completion handler suite from async_initiate. The work guard keeps the
  // executor counted as busy while the thread runs, so its loop does not return for lack of work.
  auto lancer = [](auto suite, F f) {
    auto travail = asio::make_work_guard(asio::get_associated_executor(suite));
    std::thread([suite = std::move(suite), travail = std::move(travail),
                 f = std::move(f)]() mutable {
      Resultat<R> r;
      // Every exception, typed or not, becomes an error result, so the awaiting task always
      // resumes.
      try {
        r = Resultat<R>::ok(f());
      } catch (const std::exception& e) {
        r = Resultat<R>::erreur(e.what());
      } catch (...) {
        r = Resultat<R>::erreur("exception inconnue");
      }
      // The completion waits until this thread has left post(): once it has run, the run time
      // may end at any moment, and this thread must not touch it any more. The work guard goes
      // with the completion for the same reason.
      auto sorti = std::make_shared<std::mutex>();
      // Locked before post and held until the thread's lambda returns. The posted handler locks
      // the same mutex first, so it cannot run, and let the run time end, while this thread is
      // still inside post().
      std::unique_lock garde(*sorti);
      auto ex = travail.get_executor();
      asio::post(ex, [suite = std::move(suite), r = std::move(r), travail = std::move(travail),
                      sorti]() mutable {
        { std::lock_guard attendre(*sorti); }
        std::move(suite)(std::move(r));
      });
    }).detach();
  };
  auto job = asio::async_initiate<decltype(asio::use_awaitable), void(Resultat<R>)>(
      std::move(lancer), asio::use_awaitable, std::move(f));
  co_return co_await std::move(job);
}

runtime::Task<Version> version_du_serveur(std::shared_ptr<http::Client> client, std::string base) {
  // There are three outcomes: no value when the request got no response, sans_version (a value
  // holding nothing) when the server answered without a usable version, and otherwise the trimmed
  // version.
  const Version sans_version{std::in_place};
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto envoi = client->envoyer(http::Requete::get(base + "/api/v1/system/version").avec_delai(2s));
  auto reponse = co_await std::move(envoi);
  if (!reponse) co_return std::nullopt;
  // A non-success status, a body that is not a JSON object, and a missing or non-string "version"
  // all count as an answer without a version.
  if (!reponse.valeur().succes()) co_return sans_version;
  auto lecture = reponse.valeur().json();
  auto json = co_await std::move(lecture);
  if (!json || !json.valeur().is_object()) co_return sans_version;
  auto membre = json.valeur().find("version");
  if (membre == json.valeur().end() || !membre->is_string()) co_return sans_version;
  auto texte = sans_blancs(membre->get_ref<const std::string&>());
  if (texte.empty() || texte.size() > kVersionMax) co_return sans_version;
  co_return Version(std::in_place, std::string(texte));
}

}  // namespace

// Accepts one optional leading '+' and then ASCII digits only; the check after each digit stops at
// the first excess, so "4294967295" fits while "4294967296", "", "+" and "-1" give none.
std::optional<std::uint32_t> lire_u32(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Only the first non-blank line is read: the text up to its first white space is the uid, and the
// trimmed rest is the name. " 501 zolt-server\r\n" gives (501, "zolt-server"); a line without
// white space, or with a non-numeric uid, gives none.
std::optional<std::pair<std::uint32_t, std::string>> lire_uid_et_nom(std::string_view sortie) {
  while (!sortie.empty()) {
    auto fin = sortie.find('\n');
    auto ligne = sortie.substr(0, fin);
    sortie = fin == std::string_view::npos ? std::string_view() : sortie.substr(fin + 1);
    if (!ligne.empty() && ligne.back() == '\r') ligne.remove_suffix(1);
    ligne = sans_blancs(ligne);
    if (ligne.empty()) continue;

    for (std::size_t i = 0; i < ligne.size(); ++i) {
      if (auto n = blanc_en_tete(ligne.substr(i))) {
        auto uid = lire_u32(ligne.substr(0, i));
        if (!uid) return std::nullopt;
        return std::pair(*uid, std::string(sans_blancs(ligne.substr(i + n))));
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::uint32_t> lire_pids(std::string_view sortie) {
  std::vector<std::uint32_t> pids;
  auto noter = [&](std::string_view morceau) {
    if (morceau.empty()) return;
    auto pid = lire_u32(morceau);
    // Only a pid equal to the one just kept is dropped, so "12 12 40 12" gives [12, 40, 12];
    // tokens that are not numbers are skipped.
    if (pid && (pids.empty() || pids.back() != *pid)) pids.push_back(*pid);
  };
  std::size_t debut = 0;
  // Splits at each white space that blanc_en_tete reports, skipping its full length, and the last
  // token is read after the loop.
  for (std::size_t i = 0; i < sortie.size();) {
    if (auto n = blanc_en_tete(sortie.substr(i))) {
      noter(sortie.substr(debut, i - debut));
      i += n;
      debut = i;
    } else {
      ++i;
    }
  }
  noter(sortie.substr(debut));
  return pids;
}

bool nom_du_serveur(std::string_view commande) {
  auto nom = sans_blancs(commande);
  // Checks the base name after the last slash or backslash. "zolt-server" must match exactly,
  // while "zolt-server.exe" may be in any ASCII case: "/usr/bin/zolt-server" and
  // "C:\\x\\ZOLT-SERVER.EXE" qualify, "Zolt-Server" does not.
  auto barre = nom.find_last_of("/\\");
  auto base = barre == std::string_view::npos ? nom : nom.substr(barre + 1);
  if (base == "zolt-server") return true;
  constexpr std::string_view exe = "zolt-server.exe";
  if (base.size() != exe.size()) return false;
  for (std::size_t i = 0; i < base.size(); ++i) {
    char c = base[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != exe[i]) return false;
  }
  return true;
}

std::optional<std::uint32_t> choisir_pid(const std::vector<Ecouteur>& ecouteurs) {
  // Every listener must share the first pid, belong to the widget's user and carry the server's
  // name. Any mismatch, or no listener at all, gives none, so two different processes on one port
  // stop the lookup.
  if (ecouteurs.empty()) return std::nullopt;
  auto pid = ecouteurs.front().pid;
  for (const auto& e : ecouteurs) {
    if (e.pid != pid || !e.meme_utilisateur || !nom_du_serveur(e.commande)) return std::nullopt;
  }
  return pid;
}

std::optional<std::string> sortie_de(const std::string& programme,
                                     const std::vector<std::string>& arguments) {
  auto r = processus::executer({programme, arguments, {}, true});
  if (!r) return std::nullopt;
  // Output bytes that are not UTF-8 are replaced rather than rejected; a failed launch gives none.
  return utf8::avec_remplacement(r.valeur().sortie);
}

std::optional<std::pair<std::uint32_t, std::string>> uid_et_nom(std::uint32_t pid,
                                                                const Plateforme& p) {
  // With uid= and ucomm= the headers are empty, so ps prints no header line and the first line
  // describes the process itself.
  auto sortie = sortie_de(p.ps, {"-o", "uid=,ucomm=", "-p", std::to_string(pid)});
  if (!sortie) return std::nullopt;
  return lire_uid_et_nom(*sortie);
}

bool applet_presente(const Plateforme& p) {
  std::vector<std::string> arguments;
  // When the widget's own uid cannot be read, the search is not limited to one user.
  if (auto moi = uid_et_nom(pid_du_widget(), p)) {
    arguments = {"-U", std::to_string(moi->first)};
  }
  arguments.push_back("-x");
  arguments.emplace_back(serveur_local::kNomProcessus);
  auto r = processus::executer({p.pgrep, std::move(arguments), {}, false});
  // pgrep exits with success only when a process matched; a failed launch also counts as absent.
  return r && r.valeur().statut.succes();
}

std::optional<std::uint32_t> pid_du_serveur(std::string_view adresse, const Plateforme& p) {
  // The port is the URL's own or its scheme's default. An unparsable address, a missing port or an
  // unreadable own uid gives none.
  auto u = url::parse(sans_blancs(adresse));
  if (!u) return std::nullopt;
  auto port = u.valeur().port_or_default();
  if (!port) return std::nullopt;
  auto moi = uid_et_nom(pid_du_widget(), p);
  if (!moi) return std::nullopt;
  // -b: no stat or readlink that a hung network file system would block on; -w: without the
  // warnings it then gives.
  auto sortie = sortie_de(
      p.lsof, {"-b", "-w", "-nP", "-iTCP:" + std::to_string(*port), "-sTCP:LISTEN", "-t"});
  if (!sortie) return std::nullopt;

  std::vector<Ecouteur> ecouteurs;
  for (auto pid : lire_pids(*sortie)) {
    Ecouteur e;
    e.pid = pid;
    // A pid whose uid and name cannot be read keeps the Ecouteur defaults for commande and
    // meme_utilisateur.
    if (auto lui = uid_et_nom(pid, p)) {
      e.commande = std::move(lui->second);
      e.meme_utilisateur = lui->first == moi->first;
    }
    ecouteurs.push_back(std::move(e));
  }
  return choisir_pid(ecouteurs);
}

Resultat<std::string> arreter_le_pid(std::string_view adresse, std::uint32_t pid,
                                     const Plateforme& p) {
  using R = Resultat<std::string>;
  auto texte_pid = std::to_string(pid);
  // kill reads an id above INT_MAX as a negative one (4294967295 is -1: every process of the
  // user) and 0 as the widget's own process group: such an id is never a server's.
  bool signalable = pid >= 1 && pid <= static_cast<std::uint32_t>(INT_MAX);
  // The port is looked up again just before the signal, so a pid that no longer listens there as
  // the server is refused.
  if (!signalable || pid_du_serveur(adresse, p) != pid) {
    return R::erreur("le PID " + texte_pid + " n'est plus le serveur de ce port");
  }
  auto r = processus::executer({p.kill, {"-TERM", texte_pid}, {}, false});
  if (!r) return R::erreur("kill : " + r.erreur());
  // A non-success exit status of kill becomes an error that carries the status text.
  if (!r.valeur().statut.succes()) {
    return R::erreur("kill -TERM " + texte_pid + " a échoué (" + r.valeur().statut.texte() + ")");
  }
  return R::ok("SIGTERM envoyé au PID " + texte_pid);
}

runtime::Task<bool> server_reachable(std::shared_ptr<http::Client> client, std::string adresse) {
  // An address that cannot form a request URL gives false without sending. Otherwise only ok() of
  // the send result is read, with no status check like the succes() check in version_du_serveur.
  if (!http::url_de_requete(adresse)) co_return false;
  auto envoi = client->envoyer(http::Requete::get(std::move(adresse)).avec_delai(2s));
  auto reponse = co_await std::move(envoi);
  co_return reponse.ok();
}

runtime::Task<Instantane> instantane_serveur(coquille::Application& app) {
  auto enregistree = app.etat<Plateforme>();
  // A registered Plateforme is copied; otherwise the Linux tool paths from serveur_local are used.
  auto tache =
      instantane_serveur(app, enregistree ? *enregistree : serveur_local::plateforme_linux());
  co_return co_await std::move(tache);
}

runtime::Task<Instantane> instantane_serveur(coquille::Application& app, Plateforme plateforme) {
  Instantane inst;
  auto etat = app.etat<AppState>();
  // Without AppState the snapshot is returned as default-built.
  if (!etat) co_return inst;
  {
    // The read guard lives only in this block, so it is released before the slow calls below and
    // never holds up a writer of server_url.
    auto lecture = etat->server_url.read();
    auto adresse = co_await std::move(lecture);
    inst.url = *adresse;
  }
  auto client = etat->client;

  inst.local = serveur_local::adresse_locale(inst.url);

  auto demande = version_du_serveur(client, inst.url);
  inst.version = co_await std::move(demande);

  // The pid is sought only for a local address whose server answered. The lookup runs ps and lsof,
  // so it goes to the blocking pool.
  if (inst.local && inst.version) {
    auto recherche = [plateforme = std::move(plateforme), adresse = inst.url] {
      return pid_du_serveur(adresse, plateforme);
    };
    auto job = au_pool_bloquant(app, std::move(recherche));
    auto pid = co_await std::move(job);
    // If the job fails, pid is left unset.
    if (pid) inst.pid = pid.valeur();
  }
  co_return inst;
}

}  // namespace zolt::etat_serveur
