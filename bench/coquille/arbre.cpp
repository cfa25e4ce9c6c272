// One line per process of the tree rooted at the given process id:
//   pid pss_kib rss_kib cpu_ns children_ns name
// cpu_ns is the process's own CPU time (every thread, the ended ones included,
// read from its CPU clock in nanoseconds) plus children_ns, that of its
// children that have ended and been waited for (10 ms resolution, as the
// kernel keeps it). Two
// readings a few seconds apart give the CPU the tree used in between, the
// short-lived programs it ran included.
// A last line "# distinct_kib N" gives the physical memory the tree maps,
// each page counted once however many of its processes map it, and wholly
// whoever else maps it: unlike PSS, it does not move when other programs load
// the same libraries. N is -1 when page frames cannot be read (not root).
//   bench_arbre PID

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

struct Stat {
  pid_t ppid = 0;
  std::string nom;
  std::uint64_t enfants_ticks = 0;  // cutime + cstime
};

bool lire_stat(pid_t pid, Stat& s) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string ligne;
  if (!std::getline(f, ligne)) return false;
  auto ouvre = ligne.find('(');
  auto ferme = ligne.rfind(')');
  if (ouvre == std::string::npos || ferme == std::string::npos || ferme < ouvre) return false;
  s.nom = ligne.substr(ouvre + 1, ferme - ouvre - 1);
  std::istringstream reste(ligne.substr(ferme + 1));
  std::vector<std::string> champs;
  std::string c;
  while (reste >> c) champs.push_back(c);
  // champs[0] is field 3 (state): field n is champs[n - 3].
  if (champs.size() < 15) return false;
  s.ppid = static_cast<pid_t>(std::strtol(champs[1].c_str(), nullptr, 10));
  s.enfants_ticks = std::strtoull(champs[13].c_str(), nullptr, 10) +
                    std::strtoull(champs[14].c_str(), nullptr, 10);
  return true;
}

// Pss and Rss in KiB, from smaps_rollup.
std::pair<long, long> memoire(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string cle;
  long pss = 0, rss = 0, v = 0;
  std::string ligne;
  while (std::getline(f, ligne)) {
    std::istringstream l(ligne);
    if (!(l >> cle >> v)) continue;
    if (cle == "Pss:") pss = v;
    if (cle == "Rss:") rss = v;
  }
  return {pss, rss};
}

std::int64_t cpu_ns(pid_t pid) {
  clockid_t horloge;
  if (clock_getcpuclockid(pid, &horloge) != 0) return -1;
  timespec t{};
  if (clock_gettime(horloge, &t) != 0) return -1;
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Adds the page frames of every present page of the process; false when
// frames cannot be read.
bool ajouter_pages(pid_t pid, std::unordered_set<std::uint64_t>& pages) {
  const std::string dossier = "/proc/" + std::to_string(pid);
  std::ifstream maps(dossier + "/maps");
  std::FILE* carte = std::fopen((dossier + "/pagemap").c_str(), "rb");
  if (!carte) return false;
  const std::uint64_t taille = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  bool lisible = false, present = false;
  std::string ligne;
  std::vector<std::uint64_t> entrees;
  while (std::getline(maps, ligne)) {
    std::uint64_t debut = 0, fin = 0;
    if (std::sscanf(ligne.c_str(), "%lx-%lx", &debut, &fin) != 2 || fin <= debut) continue;
    if (ligne.find("[vsyscall]") != std::string::npos) continue;
    const std::uint64_t n = (fin - debut) / taille;
    entrees.resize(n);
    if (std::fseek(carte, static_cast<long>(debut / taille * 8), SEEK_SET) != 0) continue;
    const std::size_t lus = std::fread(entrees.data(), 8, n, carte);
    for (std::size_t i = 0; i < lus; ++i) {
      if (!(entrees[i] >> 63)) continue;  // not present
      present = true;
      const std::uint64_t cadre = entrees[i] & ((std::uint64_t(1) << 55) - 1);
      if (cadre) {
        lisible = true;
        pages.insert(cadre);
      }
    }
  }
  std::fclose(carte);
  return lisible || !present;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_arbre PID\n");
    return 2;
  }
  const pid_t racine = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
  std::map<pid_t, Stat> tous;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const auto nom = e.path().filename().string();
    if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
    Stat s;
    pid_t pid = static_cast<pid_t>(std::strtol(nom.c_str(), nullptr, 10));
    if (lire_stat(pid, s)) tous[pid] = s;
  }
  if (!tous.count(racine)) return 1;
  const long tick_ns = 1000000000L / sysconf(_SC_CLK_TCK);
  std::vector<pid_t> file{racine};
  for (std::size_t i = 0; i < file.size(); ++i) {
    for (const auto& [pid, s] : tous) {
      if (s.ppid == file[i]) file.push_back(pid);
    }
  }
  std::unordered_set<std::uint64_t> pages;
  bool cadres = true;
  for (pid_t pid : file) {
    const auto& s = tous[pid];
    auto [pss, rss] = memoire(pid);
    auto propre = cpu_ns(pid);
    if (propre < 0) continue;  // ended meanwhile
    const std::int64_t enfants = std::int64_t(s.enfants_ticks) * tick_ns;
    std::printf("%d %ld %ld %lld %lld %s\n", static_cast<int>(pid), pss, rss,
                static_cast<long long>(propre + enfants), static_cast<long long>(enfants),
                s.nom.c_str());
    cadres = ajouter_pages(pid, pages) && cadres;
  }
  const long kib = static_cast<long>(sysconf(_SC_PAGESIZE) / 1024);
  std::printf("# distinct_kib %ld\n", cadres ? static_cast<long>(pages.size()) * kib : -1L);
  return 0;
}
