// Prints the cost of one logged event on the emitting thread and the writer's
// throughput, against a file in a temporary folder.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "journal.hpp"

namespace j = zolt::journal;
using namespace std::chrono;

int main() {
  std::string modele = (std::filesystem::temp_directory_path() / "zolt-bench-XXXXXX").string();
  std::filesystem::path dossier = mkdtemp(modele.data());
  auto fichier = dossier / "bench.log";
  int fd = ::open(fichier.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 1;

  // Batches small enough to stay under the queue bound, so nothing is dropped.
  constexpr int lot = 100'000, lots = 10;
  j::installer(fd);
  double meilleur_ns = 1e18;
  auto debut_total = steady_clock::now();
  for (int l = 0; l < lots; ++l) {
    auto debut = steady_clock::now();
    for (int i = 0; i < lot; ++i) {
      j::info("zolt_widget::centre_multimedia", "commande_media_envoyee",
              {j::texte("commande", "Suivante"), j::entier("zone_id", i),
               j::texte("url", "http://192.168.1.20:8888")});
    }
    double ns = duration<double, std::nano>(steady_clock::now() - debut).count() / lot;
    if (ns < meilleur_ns) meilleur_ns = ns;
    std::this_thread::sleep_for(milliseconds(50));  // let the writer drain
  }
  j::terminer(seconds(30));
  double secondes = duration<double>(steady_clock::now() - debut_total).count();
  auto octets = std::filesystem::file_size(fichier);
  std::printf("log event with three fields, emitting thread: %.0f ns (best batch of %d)\n",
              meilleur_ns, lot);
  std::printf("writer: %d lines, %.1f MB, %.0f lines/s including pauses, %llu dropped\n",
              lot * lots, static_cast<double>(octets) / 1e6, lot * lots / secondes,
              static_cast<unsigned long long>(j::perdues()));

  // Raw writer throughput: one burst at the queue bound, then time the drain.
  fd = ::open(fichier.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  j::installer(fd);
  auto debut = steady_clock::now();
  for (std::size_t i = 0; i < j::kFileMax; ++i) {
    j::info("zolt_widget", "rafale", {j::entier("i", static_cast<std::int64_t>(i))});
  }
  j::terminer(seconds(30));
  double duree = duration<double>(steady_clock::now() - debut).count();
  std::printf("writer burst: %zu lines in %.3f s = %.0f lines/s\n", j::kFileMax, duree,
              j::kFileMax / duree);
  std::filesystem::remove_all(dossier);
  return 0;
}
