// Prints the cost of one logged event on the emitting thread and the writer's
// throughput, against a file in a temporary folder.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "socle/journal.hpp"

namespace j = zolt::journal;
using namespace std::chrono;

int main() {
  std::string modele = (std::filesystem::temp_directory_path() / "zolt-bench-XXXXXX").string();
  std::filesystem::path dossier = mkdtemp(modele.data());
  auto fichier = dossier / "bench.log";
  int fd = ::open(fichier.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 1;

  // Short bursts with pauses, as a running program emits: the figure is the
  // median burst's cost per event.
  constexpr int lot = 1'000, lots = 500;
  std::vector<double> couts;
  j::installer(fd);
  auto debut_total = steady_clock::now();
  for (int l = 0; l < lots; ++l) {
    auto debut = steady_clock::now();
    for (int i = 0; i < lot; ++i) {
      j::info("zolt_widget::centre_multimedia", "commande_media_envoyee",
              {j::texte("commande", "Suivante"), j::entier("zone_id", i),
               j::texte("url", "http://192.168.1.20:8888")});
    }
    couts.push_back(duration<double, std::nano>(steady_clock::now() - debut).count() / lot);
    std::this_thread::sleep_for(milliseconds(2));  // let the writer drain
  }
  j::terminer(seconds(30));
  double secondes = duration<double>(steady_clock::now() - debut_total).count();
  auto octets = std::filesystem::file_size(fichier);
  std::sort(couts.begin(), couts.end());
  std::printf(
      "log event with three fields, emitting thread: %.0f ns median, %.0f ns p90 "
      "(bursts of %d)\n",
      couts[couts.size() / 2], couts[couts.size() * 9 / 10], lot);
  std::printf(
      "writer: %d lines, file at the end %.1f MB (started anew past 1 MB), %.0f lines/s "
      "including pauses, %llu dropped\n",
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
