// Prints how many URLs per second the URL parser reads, over lists of the addresses the
// widget handles: server addresses typed or discovered, page and API URLs relative to a server
// base, and a few international domain names (the slow path through libidn2).
//
//   url_bench [seconds per list, default 1]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "url.hpp"

namespace {

// Parsed with no base, so each entry must stand as an absolute URL; any entry that fails to parse
// makes run print it with the parser's error and exit with status 1.
const std::vector<std::string_view> kServerAddresses = {
    "http://192.168.1.20:8888",
    "http://127.0.0.1:8888/",
    "http://127.1:8888",
    "http://localhost:8888",
    "  http://Salon-de-Marc.local:8888/  ",
    "https://zolt.example.org",
    "http://[::1]:8888/",
    "http://[fe80::1ff:fe23:4567:890a]:8888",
    "http://10.0.0.7:8888/zolt/",
    "ws://192.168.1.20:8888/ws",
};

// Parsed against the base made in main, so relative forms such as "api/status" or "../artwork/..."
// resolve against its path.
const std::vector<std::string_view> kPageUrls = {
    "api/status",
    "/api/zones",
    "/api/zones/salon/play_pause",
    "/api/search?q=daft%20punk&limit=50",
    "../artwork/album/1234.jpg?size=300",
    "index.html#/now-playing",
    "http://192.168.1.20:8888/api/queue?zone=salon&offset=0&limit=100",
    "https://zolt.example.org/library/artists/M%C3%BCller?sort=name#top",
};

const std::vector<std::string_view> kIdnAddresses = {
    "http://b\xc3\xbc"
    "cher.example:8888/",
    "http://salon-fran\xc3\xa7ois.local:8888",
    "https://\xe2\x98\x83.example/",
};

// Parses the whole list 64 times between clock checks, so reading the clock costs little next to
// parsing; the last batch may end past `stop`, and the elapsed time measured after it covers that.
double run(const char* name, const std::vector<std::string_view>& list, const zolt::url::Url* base,
           double seconds) {
  using clock = std::chrono::steady_clock;
  std::size_t parsed = 0, sink = 0;
  const auto start = clock::now();
  const auto stop = start + std::chrono::duration<double>(seconds);
  while (clock::now() < stop) {
    for (int round = 0; round < 64; ++round) {
      for (auto input : list) {
        const auto r = zolt::url::parse(input, base);
        if (!r) {
          std::fprintf(stderr, "does not parse: %.*s (%s)\n", static_cast<int>(input.size()),
                       input.data(), r.erreur().c_str());
          std::exit(1);
        }
        // Adding each href's length keeps the results used; it is printed as a checksum modulo
        // 1000.
        sink += r.valeur().href().size();
        ++parsed;
      }
    }
  }
  const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
  const double rate = static_cast<double>(parsed) / elapsed;
  // Nanoseconds per URL is 1e9 divided by the rate: 2,000,000 URLs/s gives 500 ns.
  std::printf("%-22s %12.0f URLs/s  (%.0f ns per URL, %zu URLs, checksum %zu)\n", name, rate,
              1e9 / rate, list.size(), sink % 1000);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  // The base for the page URL list; if it fails to parse, main returns 1 before any list is timed.
  const auto base = zolt::url::parse("http://192.168.1.20:8888/app/index.html");
  if (!base) return 1;
  run("server addresses", kServerAddresses, nullptr, seconds);
  run("page URLs (base)", kPageUrls, &base.valeur(), seconds);
  run("IDN addresses", kIdnAddresses, nullptr, seconds);
  return 0;
}
