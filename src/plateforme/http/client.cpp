// The client's network thread: one curl multi handle, driven by curl_multi_poll, fed through a
// queue of commands. Transfers never block it: sockets are non-blocking and names are resolved by
// curl's own resolver thread.
#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "http.hpp"

namespace zolt::http {

namespace {

std::once_flag g_init_curl;
CURLcode g_init_resultat = CURLE_OK;

bool commence_par_sans_casse(std::string_view texte, std::string_view prefixe) {
  if (texte.size() < prefixe.size()) return false;
  for (std::size_t i = 0; i < prefixe.size(); ++i) {
    char a = texte[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefixe[i]) return false;
  }
  return true;
}

// The value of a Content-Length header; a number too large for 64 bits counts as the largest,
// anything that is not a number as none (curl refuses such an answer itself).
std::uint64_t longueur_de(std::string_view valeur) {
  while (!valeur.empty() && (valeur.front() == ' ' || valeur.front() == '\t')) {
    valeur.remove_prefix(1);
  }
  std::uint64_t n = 0;
  for (char c : valeur) {
    if (c < '0' || c > '9') break;
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Methods that a server may receive twice without harm.
bool repetable(std::string_view methode) {
  return methode == "GET" || methode == "HEAD";
}

}  // namespace

Requete& Requete::json(const nlohmann::json& valeur) {
  // A string holding invalid UTF-8 is sent with U+FFFD in its place rather than throwing.
  corps = valeur.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return entete("Content-Type", "application/json");
}

Requete& Requete::entete(std::string nom, std::string valeur) {
  entetes.emplace_back(std::move(nom), std::move(valeur));
  return *this;
}

struct Reponse::Lecture {
  std::shared_ptr<Transfert> t;
  ~Lecture();
};

class Transfert : public std::enable_shared_from_this<Transfert> {
 public:
  // Set before the transfer reaches the network thread, read-only afterwards.
  Requete requete;
  std::string url;  // checked address
  std::optional<std::string> echec_immediat;
  std::chrono::milliseconds delai{};
  std::weak_ptr<Client::Boucle> boucle;
  std::atomic<bool> annule{false};

  // Network thread only.
  std::unique_ptr<detail::Attente<Reponse>> attente_reponse;
  CURL* easy = nullptr;
  curl_slist* liste = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  bool location_vue = false;
  bool entetes_complets = false;  // the final answer's headers are in; handed out after perform
  bool reponse_livree = false;
  // The reply's body bound: a larger Content-Length stops the transfer before the body
  // (longueur_refusee), more bytes than the bound stop it as they arrive (corps_trop_long).
  std::uint64_t longueur = 0;  // Content-Length of the answer being read; 0 when none
  bool longueur_refusee = false;
  bool corps_trop_long = false;
  std::string corps;  // written by the network thread until `fini`

  std::mutex m;
  bool fini = false;                                            // guarded by m
  std::optional<std::string> erreur_fin;                        // guarded by m
  std::unique_ptr<detail::Attente<std::string>> attente_corps;  // guarded by m

  std::string prefixe() const { return requete.methode + " " + requete.url; }

  void livrer_reponse() {
    reponse_livree = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    auto lecture = std::make_shared<Reponse::Lecture>();
    lecture->t = shared_from_this();
    auto attente = std::move(attente_reponse);
    attente->livrer(Resultat<Reponse>::ok(
        Reponse(static_cast<int>(code), effective ? effective : url, std::move(lecture))));
  }

  static size_t sur_entete(char* buf, size_t taille, size_t n, void* ud) {
    auto* t = static_cast<Transfert*>(ud);
    std::string_view ligne(buf, taille * n);
    if (t->reponse_livree) return taille * n;
    if (commence_par_sans_casse(ligne, "http/")) {
      t->location_vue = false;
      t->longueur = 0;
    } else if (ligne == "\r\n" || ligne == "\n") {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      // curl follows any 3xx that names a Location: that answer is not the last one.
      bool suivie = code >= 300 && code <= 399 && t->location_vue;
      if (code >= 200 && !suivie) {
        if (t->longueur > t->requete.corps_max && t->requete.methode != "HEAD") {
          // Anything but the count given stops the transfer.
          t->longueur_refusee = true;
          return 0;
        }
        t->entetes_complets = true;
      }
    } else if (commence_par_sans_casse(ligne, "location:")) {
      t->location_vue = true;
    } else if (commence_par_sans_casse(ligne, "content-length:")) {
      t->longueur = longueur_de(ligne.substr(15));
    }
    return taille * n;
  }

  static size_t sur_donnees(char* buf, size_t taille, size_t n, void* ud) {
    auto* t = static_cast<Transfert*>(ud);
    t->entetes_complets = true;
    if (taille * n > t->requete.corps_max - t->corps.size()) {
      // Anything but the count given stops the transfer.
      t->corps_trop_long = true;
      return 0;
    }
    t->corps.append(buf, taille * n);
    return taille * n;
  }
};

namespace {

std::string cause(CURLcode rc, const Transfert& t) {
  std::string c;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      c = "timed out after " + std::to_string(t.delai.count()) + " ms";
      break;
    case CURLE_COULDNT_CONNECT: {
      long e = 0;
      curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &e);
      c = e == ECONNREFUSED ? "connection refused" : "could not connect";
      break;
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      c = "name not resolved";
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      c = "proxy name not resolved";
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      c = "TLS failure";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      c = "too many redirects (more than " + std::to_string(kRedirectionsMax) + ")";
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      c = "redirected to an address that is not http or https";
      break;
    case CURLE_GOT_NOTHING:
      c = "connection closed without a response";
      break;
    case CURLE_PARTIAL_FILE:
      c = "connection closed before the end of the body";
      break;
    case CURLE_SEND_ERROR:
      c = "connection error while sending";
      break;
    case CURLE_RECV_ERROR:
      c = "connection error while receiving";
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      c = "not an HTTP response";
      break;
    case CURLE_WRITE_ERROR:
      if (t.longueur_refusee) {
        return "body of " + std::to_string(t.longueur) + " bytes, above the limit of " +
               std::to_string(t.requete.corps_max) + " bytes";
      }
      if (t.corps_trop_long) {
        return "body above the limit of " + std::to_string(t.requete.corps_max) + " bytes";
      }
      c = curl_easy_strerror(rc);
      break;
    default:
      c = curl_easy_strerror(rc);
      break;
  }
  if (t.errbuf[0] != '\0') {
    c += " (";
    c += t.errbuf;
    c += ")";
  }
  return c;
}

}  // namespace

struct Client::Boucle {
  enum class Genre { Ajouter, Annuler, Abandonner };
  struct Commande {
    Genre genre;
    std::shared_ptr<Transfert> t;
  };

  Options options;
  CURLM* multi = nullptr;
  CURLSH* partage = nullptr;
  std::thread fil;

  std::mutex m;
  std::vector<Commande> commandes;  // guarded by m
  bool arret = false;               // guarded by m

  std::unordered_map<CURL*, std::shared_ptr<Transfert>> actifs;  // network thread only

  ~Boucle() {
    arreter();
    if (multi) curl_multi_cleanup(multi);
    if (partage) curl_share_cleanup(partage);
  }

  void poster(Commande c) {
    std::unique_lock lock(m);
    if (arret) {
      lock.unlock();
      if (c.genre == Genre::Ajouter) {
        c.t->attente_reponse->livrer(
            Resultat<Reponse>::erreur(c.t->prefixe() + ": the HTTP client is stopped"));
      }
      return;
    }
    commandes.push_back(std::move(c));
    curl_multi_wakeup(multi);
  }

  void arreter() {
    {
      std::lock_guard lock(m);
      if (arret) return;
      arret = true;
      if (multi) curl_multi_wakeup(multi);
    }
    if (fil.joinable()) fil.join();
  }

  void ajouter(const std::shared_ptr<Transfert>& t) {
    if (t->annule) {
      t->attente_reponse->livrer(Resultat<Reponse>::erreur(t->prefixe() + ": cancelled"));
      return;
    }
    CURL* e = curl_easy_init();
    if (!e) {
      t->attente_reponse->livrer(
          Resultat<Reponse>::erreur(t->prefixe() + ": cannot create a transfer"));
      return;
    }
    t->easy = e;
    const Requete& r = t->requete;
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t->delai.count()));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kRedirectionsMax);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfert::sur_entete);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfert::sur_donnees);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_SHARE, partage);
    if (!options.fichier_ca.empty())
      curl_easy_setopt(e, CURLOPT_CAINFO, options.fichier_ca.c_str());
    if (!options.reutiliser_connexions) {
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    } else if (!repetable(r.methode)) {
      // On a reused connection that the server closed before answering, curl sends the request
      // again on a new one: the server may have acted on the first. A new connection is never
      // retried. It stays open afterwards for the requests that may be repeated.
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    }

    bool type_donne = false;
    for (const auto& [nom, valeur] : r.entetes) {
      if (commence_par_sans_casse(nom, "content-type") && nom.size() == 12) type_donne = true;
      std::string ligne = valeur.empty() ? nom + ";" : nom + ": " + valeur;
      t->liste = curl_slist_append(t->liste, ligne.c_str());
    }
    // curl's own additions: the form content type of a body, and Expect for a large one.
    t->liste = curl_slist_append(t->liste, "Expect:");
    if (r.methode == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.methode == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (r.methode == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
      } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.methode.c_str());
      }
      if (r.methode == "POST" || r.corps) {
        curl_off_t taille = r.corps ? static_cast<curl_off_t>(r.corps->size()) : 0;
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, taille);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.corps ? r.corps->data() : "");
        if (!type_donne) t->liste = curl_slist_append(t->liste, "Content-Type:");
      }
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->liste);

    actifs.emplace(e, t);
    CURLMcode mc = curl_multi_add_handle(multi, e);
    if (mc != CURLM_OK) {
      finir(t, std::string("cannot start the transfer (") + curl_multi_strerror(mc) + ")", false);
    }
  }

  // Ends a transfer: the response (when not given yet) or the body reader gets the outcome. The
  // body is marked complete first, so that a caller given the response now finds it there.
  void finir(std::shared_ptr<Transfert> t, std::optional<std::string> erreur, bool ajoute = true) {
    std::optional<std::string> erreur_corps;
    if (erreur) erreur_corps = t->prefixe() + ": reading the body: " + *erreur;
    std::unique_ptr<detail::Attente<std::string>> lecteur;
    {
      std::lock_guard lock(t->m);
      t->fini = true;
      t->erreur_fin = erreur_corps;
      lecteur = std::move(t->attente_corps);
    }
    if (!t->reponse_livree) {
      if (erreur) {
        t->reponse_livree = true;
        auto attente = std::move(t->attente_reponse);
        attente->livrer(Resultat<Reponse>::erreur(t->prefixe() + ": " + *erreur));
      } else {
        t->livrer_reponse();
      }
    }
    if (t->easy) {
      if (ajoute) curl_multi_remove_handle(multi, t->easy);
      actifs.erase(t->easy);
      curl_easy_cleanup(t->easy);
      t->easy = nullptr;
    }
    curl_slist_free_all(t->liste);
    t->liste = nullptr;
    if (lecteur) {
      lecteur->livrer(erreur_corps ? Resultat<std::string>::erreur(*erreur_corps)
                                   : Resultat<std::string>::ok(t->corps));
    }
  }

  void arreter_transfert(const std::shared_ptr<Transfert>& t, const char* pourquoi) {
    if (!t->easy || !actifs.count(t->easy)) return;
    finir(t, std::string(pourquoi));
  }

  void tourner() {
    // A write on a connection the peer closed must not kill the process.
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);

    for (;;) {
      std::vector<Commande> lot;
      bool stop;
      {
        std::lock_guard lock(m);
        lot.swap(commandes);
        stop = arret;
      }
      for (auto& c : lot) {
        switch (c.genre) {
          case Genre::Ajouter:
            ajouter(c.t);
            break;
          case Genre::Annuler:
            arreter_transfert(c.t, "cancelled");
            break;
          case Genre::Abandonner:
            arreter_transfert(c.t, "response dropped before its body was read");
            break;
        }
      }
      if (stop) {
        std::vector<std::shared_ptr<Transfert>> restants;
        for (auto& [e, t] : actifs) restants.push_back(t);
        for (auto& t : restants) finir(t, std::string("the HTTP client is stopped"));
        return;
      }
      int en_cours = 0;
      curl_multi_perform(multi, &en_cours);
      int reste = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &reste)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = actifs.find(msg->easy_handle);
        if (it == actifs.end()) continue;
        auto t = it->second;
        CURLcode rc = msg->data.result;
        if (rc == CURLE_OK) {
          finir(t, std::nullopt);
        } else {
          finir(t, cause(rc, *t));
        }
      }
      // Answers whose transfer goes on (a body still coming): their status is known now.
      for (auto& [e, t] : actifs) {
        if (t->entetes_complets && !t->reponse_livree) t->livrer_reponse();
      }
      // curl shortens the wait to its own next deadline; the long wait only applies when idle.
      curl_multi_poll(multi, nullptr, 0, actifs.empty() ? 3'600'000 : 1000, nullptr);
    }
  }
};

Reponse::Lecture::~Lecture() {
  {
    std::lock_guard lock(t->m);
    if (t->fini) return;
  }
  if (auto b = t->boucle.lock()) b->poster({Client::Boucle::Genre::Abandonner, t});
}

void Reponse::attendre_corps(const std::shared_ptr<Lecture>& lecture,
                             std::unique_ptr<detail::Attente<std::string>> attente) {
  if (!lecture) {
    attente->livrer(Resultat<std::string>::erreur("no response"));
    return;
  }
  Transfert& t = *lecture->t;
  std::unique_lock lock(t.m);
  if (t.fini) {
    auto r = t.erreur_fin ? Resultat<std::string>::erreur(*t.erreur_fin)
                          : Resultat<std::string>::ok(t.corps);
    lock.unlock();
    attente->livrer(std::move(r));
    return;
  }
  if (t.attente_corps) {
    lock.unlock();
    attente->livrer(
        Resultat<std::string>::erreur(t.prefixe() + ": the body is already being read"));
    return;
  }
  t.attente_corps = std::move(attente);
}

Resultat<std::shared_ptr<Client>> Client::creer(Options options) {
  std::call_once(g_init_curl, [] { g_init_resultat = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (g_init_resultat != CURLE_OK) {
    return Resultat<std::shared_ptr<Client>>::erreur(std::string("libcurl: ") +
                                                     curl_easy_strerror(g_init_resultat));
  }
  auto b = std::make_shared<Boucle>();
  b->options = std::move(options);
  b->multi = curl_multi_init();
  b->partage = curl_share_init();
  if (!b->multi || !b->partage) {
    return Resultat<std::shared_ptr<Client>>::erreur("libcurl: cannot create the multi handle");
  }
  // Everything runs on the one network thread, so the share needs no lock.
  curl_share_setopt(b->partage, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(b->partage, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  try {
    b->fil = std::thread([p = b.get()] { p->tourner(); });
  } catch (const std::system_error& e) {
    return Resultat<std::shared_ptr<Client>>::erreur(
        std::string("cannot start the HTTP client thread: ") + e.what());
  }
  return Resultat<std::shared_ptr<Client>>::ok(std::shared_ptr<Client>(new Client(std::move(b))));
}

Client::Client(std::shared_ptr<Boucle> boucle) : boucle_(std::move(boucle)) {}

Client::~Client() {
  boucle_->arreter();
}

std::shared_ptr<Transfert> Client::preparer(Requete requete,
                                            std::unique_ptr<detail::Attente<Reponse>> attente) {
  auto t = std::make_shared<Transfert>();
  t->delai = requete.delai.value_or(boucle_->options.delai_total);
  t->requete = std::move(requete);
  t->boucle = boucle_;
  t->attente_reponse = std::move(attente);
  auto u = url_de_requete(t->requete.url);
  if (u) {
    t->url = std::move(u.valeur());
  } else {
    t->echec_immediat = t->prefixe() + ": " + u.erreur();
  }
  return t;
}

void Client::lancer(std::shared_ptr<Transfert> t) {
  if (t->echec_immediat) {
    t->attente_reponse->livrer(Resultat<Reponse>::erreur(*t->echec_immediat));
    return;
  }
  boucle_->poster({Boucle::Genre::Ajouter, std::move(t)});
}

void Client::annuler(const std::weak_ptr<Transfert>& w) {
  auto t = w.lock();
  if (!t) return;
  t->annule = true;
  if (auto b = t->boucle.lock()) b->poster({Boucle::Genre::Annuler, std::move(t)});
}

}  // namespace zolt::http
