// Media key to server: the time from an MPRIS Next call on the session bus to the request having
// reached the server, through the program's own path (the MPRIS adaptor on the GLib main loop,
// the command executor on the run time, the HTTP client). Prints figures; asserts nothing.
//
//   bench/touches/run.sh [presses]    (dbus-run-session around build/bench/touches/touches_bench)
//
// The server is a minimal one in this process (one thread, epoll), so that the figures are the
// program's and the kernel's. A last pair of figures gives the HTTP client alone: a POST, which
// goes out on a fresh connection, and a GET on a reused one.
#include <gio/gio.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application_glib.hpp"
#include "http.hpp"
#include "lecture/centre_multimedia.hpp"
#include "mpris.hpp"
#include "serveur_minimal.hpp"
#include "socle/etat.hpp"

namespace asio = boost::asio;
using Horloge = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kWidget =
    R"({"zones":[{"zone_id":1,"state":"playing","position_ms":1000,)"
    R"("now_playing":{"track_id":1,"title":"So What","duration_ms":562000}}]})";

// Answers GET /api/v1/widget/data with one playing zone and anything else with an empty object;
// notes the instant each POST .../next has wholly arrived.
class Serveur {
 public:
  int port() const { return serveur_.port(); }

  std::size_t suivantes() {
    std::lock_guard l(m_);
    return arrivees_.size();
  }
  // The instant the n-th next request (from 1) arrived, waiting for it up to `delai`.
  std::optional<Horloge::time_point> attendre(std::size_t n, std::chrono::milliseconds delai) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, delai, [&] { return arrivees_.size() >= n; })) return std::nullopt;
    return arrivees_[n - 1];
  }

 private:
  std::string repondre(const std::string& ligne) {
    if (ligne.rfind("POST ", 0) == 0 && ligne.find("/next ") != std::string::npos) {
      {
        std::lock_guard l(m_);
        arrivees_.push_back(Horloge::now());
      }
      cv_.notify_all();
    }
    return ligne.rfind("GET /api/v1/widget/data", 0) == 0 ? widget_ : vide_;
  }

  const std::string widget_ = zolt::bench::ServeurMinimal::reponse_json(kWidget);
  const std::string vide_ = zolt::bench::ServeurMinimal::reponse_json("{}");
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Horloge::time_point> arrivees_;  // guarded by m_
  // Last, so that its thread stops before what it uses goes.
  zolt::bench::ServeurMinimal serveur_{[this](const std::string& l) { return repondre(l); }};
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void afficher(const char* quoi, const std::vector<double>& us) {
  std::printf("  %-44s median %7.0f us   p90 %7.0f us   max %7.0f us   (%zu)\n", quoi,
              quantile(us, 0.5), quantile(us, 0.9), quantile(us, 1.0), us.size());
}

double en_us(Horloge::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// n whole exchanges of the client alone, one after the other; each one's duration.
std::vector<double> echanges(zolt::http::Client& c, zolt::http::Requete r, int n, int* echecs) {
  std::vector<double> durees;
  asio::io_context ctx;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < n; ++i) {
          auto t0 = Horloge::now();
          auto rep = co_await c.envoyer(r);
          bool ok = rep.ok() && (co_await rep.valeur().corps()).ok();
          durees.push_back(en_us(Horloge::now() - t0));
          if (!ok) ++*echecs;
        }
      },
      asio::detached);
  ctx.run();
  return durees;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  const char* adresse_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!adresse_bus || !*adresse_bus) {
    std::fprintf(stderr, "needs a session bus: run bench/touches/run.sh\n");
    return 2;
  }
  Serveur serveur;
  const std::string base = "http://127.0.0.1:" + std::to_string(serveur.port());
  auto client = zolt::http::Client::creer().valeur();
  zolt::runtime::Runtime rt;
  auto app = std::make_shared<zolt::test::ApplicationGlib>(rt.executor());
  auto etat = std::make_shared<zolt::AppState>(client, base);
  app->gerer(etat);
  auto pochettes =
      std::filesystem::temp_directory_path() / ("zolt-touches-" + std::to_string(getpid()));
  const char* nom = "zolt_widget_touches";
  auto centre = zolt::mpris::ouvrir({nom, "Zolt Client", pochettes});
  if (!centre) {
    std::fprintf(stderr, "MPRIS: %s\n", centre.erreur().c_str());
    return 2;
  }
  zolt::centre_multimedia::installer(*app, centre);

  GMainLoop* boucle = g_main_loop_new(nullptr, false);
  std::vector<double> sans_zone, avec_zone, post_seul, get_seul;
  int echecs = 0;
  std::thread pilote([&] {
    GError* e = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        adresse_bus,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (!bus) {
      std::fprintf(stderr, "bus: %s\n", e->message);
      std::exit(2);
    }
    auto appuyer = [&] {
      GError* err = nullptr;
      GVariant* r = g_dbus_connection_call_sync(
          bus, (std::string("org.mpris.MediaPlayer2.") + nom).c_str(), "/org/mpris/MediaPlayer2",
          "org.mpris.MediaPlayer2.Player", "Next", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
          nullptr, &err);
      if (r) g_variant_unref(r);
      g_clear_error(&err);
      return r != nullptr;
    };
    // Until the adaptor has its name on the bus.
    for (auto fin = Horloge::now() + 10s; !appuyer() && Horloge::now() < fin;) {
      std::this_thread::sleep_for(20ms);
    }
    serveur.attendre(1, 2000ms);
    auto serie = [&](int fois, std::vector<double>* durees) {
      for (int i = 0; i < fois; ++i) {
        std::size_t avant = serveur.suivantes();
        auto t0 = Horloge::now();
        if (!appuyer()) {
          ++echecs;
          continue;
        }
        auto t = serveur.attendre(avant + 1, 2000ms);
        if (!t) {
          ++echecs;
          continue;
        }
        if (durees) durees->push_back(en_us(*t - t0));
        // The key is done once its reply is in; let it finish before the next.
        std::this_thread::sleep_for(5ms);
      }
    };
    serie(20, nullptr);  // warm-up
    serie(n, &sans_zone);
    for (;;) {
      auto garde = etat->zone.try_write();
      if (garde) {
        **garde = 1;
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    serie(n, &avec_zone);

    post_seul =
        echanges(*client, zolt::http::Requete::post(base + "/api/v1/zones/1/next"), n, &echecs);
    get_seul =
        echanges(*client, zolt::http::Requete::get(base + "/api/v1/widget/data"), n, &echecs);
    g_object_unref(bus);
    g_main_loop_quit(boucle);
  });
  g_main_loop_run(boucle);
  pilote.join();

  std::printf("MPRIS Next to the request at the server, loopback (goal: median under 5000 us)\n");
  afficher("zone chosen in the page (one POST)", avec_zone);
  afficher("no zone chosen (GET widget data, then POST)", sans_zone);
  std::printf("HTTP client alone, whole exchange\n");
  afficher("POST (a fresh connection each)", post_seul);
  afficher("GET (connection reused)", get_seul);
  std::printf("failures: %d\n", echecs);

  rt.shutdown();
  while (g_main_context_iteration(nullptr, false)) {
  }
  g_main_loop_unref(boucle);
  std::error_code ec;
  std::filesystem::remove_all(pochettes, ec);
  return 0;
}
