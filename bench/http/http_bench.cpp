// HTTP over loopback: requests per second with connections reused and with a new connection for
// each request, and the latency of one request. Prints figures only.
//
// The server is the benchmarks' minimal one (one thread, epoll, a fixed small JSON answer), so
// that the figures are the client's and the kernel's, not a test server's. A last figure compares
// the same over https, against the fake server (node) with a self-signed certificate.
//
//   build/bench/http/http_bench [requests]

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fake_serveur.hpp"
#include "http.hpp"
#include "serveur_minimal.hpp"

namespace asio = boost::asio;
using Horloge = std::chrono::steady_clock;
using zolt::http::Client;
using zolt::http::Requete;

namespace {

// n requests one after the other; gives each one's duration (status and whole body).
std::vector<double> sequence(Client& c, const std::string& url, int n, int* echecs) {
  std::vector<double> durees;
  durees.reserve(static_cast<size_t>(n));
  asio::io_context ctx;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < n; ++i) {
          auto t0 = Horloge::now();
          auto r = co_await c.envoyer(Requete::get(url));
          bool ok = r.ok();
          if (ok) ok = (co_await r.valeur().corps()).ok();
          durees.push_back(std::chrono::duration<double, std::micro>(Horloge::now() - t0).count());
          if (!ok) ++*echecs;
        }
      },
      asio::detached);
  ctx.run();
  return durees;
}

// `paralleles` coroutines of n requests each on one io_context; gives the elapsed seconds.
double en_parallele(Client& c, const std::string& url, int paralleles, int n, int* echecs) {
  asio::io_context ctx;
  for (int p = 0; p < paralleles; ++p) {
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < n; ++i) {
            auto r = co_await c.envoyer(Requete::get(url));
            if (!r || !(co_await r.valeur().corps()).ok()) ++*echecs;
          }
        },
        asio::detached);
  }
  auto t0 = Horloge::now();
  ctx.run();
  return std::chrono::duration<double>(Horloge::now() - t0).count();
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

double par_seconde(const std::vector<double>& durees_us) {
  double total = 0;
  for (double d : durees_us) total += d;
  return static_cast<double>(durees_us.size()) / (total / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  // The same small JSON answer to every request.
  zolt::bench::ServeurMinimal serveur(
      [r = zolt::bench::ServeurMinimal::reponse_json(R"({"version":"2.1.0"})")](
          const std::string&) { return r; });
  std::string url = "http://127.0.0.1:" + std::to_string(serveur.port()) + "/api/v1/system/version";
  auto reutilise = Client::creer().valeur();
  zolt::http::Options o;
  o.reutiliser_connexions = false;
  auto neuf = Client::creer(o).valeur();
  int echecs = 0;

  sequence(*reutilise, url, 100, &echecs);  // warm-up
  sequence(*neuf, url, 100, &echecs);

  auto avec = sequence(*reutilise, url, n, &echecs);
  auto sans = sequence(*neuf, url, n, &echecs);
  double rps_avec = par_seconde(avec);
  double rps_sans = par_seconde(sans);
  double secondes = en_parallele(*reutilise, url, 8, n / 8, &echecs);

  std::printf("http_bench: %d sequential GET over loopback (minimal server in process)\n", n);
  std::printf("  connections reused      %8.0f requests/s\n", rps_avec);
  std::printf("  new connection each     %8.0f requests/s\n", rps_sans);
  std::printf("  reuse speed-up          %8.2fx (target >= 3x)\n", rps_avec / rps_sans);
  std::printf("  latency, reused         median %7.1f us   p99 %7.1f us\n", quantile(avec, 0.5),
              quantile(avec, 0.99));
  std::printf("  latency, new connection median %7.1f us   p99 %7.1f us\n", quantile(sans, 0.5),
              quantile(sans, 0.99));
  std::printf("  8 concurrent callers    %8.0f requests/s\n", 8.0 * (n / 8) / secondes);

  // https: the handshake is what reuse saves. Fewer requests, the fake server is slower.
  try {
    zolt::test::CertificatTemporaire cert;
    zolt::test::OptionsFake of;
    of.cert_pem = cert.cert;
    of.cle_pem = cert.cle;
    zolt::test::FakeServeur tls(of);
    std::string url_tls = tls.url() + "/api/v1/system/version";
    zolt::http::Options ot;
    ot.fichier_ca = cert.cert;
    auto reutilise_tls = Client::creer(ot).valeur();
    ot.reutiliser_connexions = false;
    auto neuf_tls = Client::creer(ot).valeur();
    int m = std::max(10, n / 10);
    sequence(*reutilise_tls, url_tls, 20, &echecs);
    sequence(*neuf_tls, url_tls, 20, &echecs);
    double a = par_seconde(sequence(*reutilise_tls, url_tls, m, &echecs));
    double b = par_seconde(sequence(*neuf_tls, url_tls, m, &echecs));
    std::printf("  https (fake server, %d)  reused %6.0f/s, new connection %6.0f/s: %.1fx\n", m, a,
                b, a / b);
  } catch (const std::exception& e) {
    std::printf("  https: not measured (%s)\n", e.what());
  }
  if (echecs) std::printf("  failed requests: %d\n", echecs);
  return echecs ? 1 : 0;
}
