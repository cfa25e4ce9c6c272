#pragma once
// Tests that need root's powers also run as a user: again, in a process of their own, in a user
// namespace where the user is root (espace_utilisateur.sh, with the user's subordinate ids beside
// it where it has some).

#include <unistd.h>

#include <gtest/gtest.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "lancer_programme.hpp"

namespace zolt::test {

// Whether uid and gid `id` exist in this process's user namespace.
inline bool id_mappe(unsigned id) {
  for (const char* carte : {"/proc/self/uid_map", "/proc/self/gid_map"}) {
    std::ifstream f(carte);
    unsigned dedans = 0, dehors = 0, nombre = 0;
    bool trouve = false;
    while (f >> dedans >> dehors >> nombre) trouve |= id >= dedans && id - dedans < nombre;
    if (!trouve) return false;
  }
  return true;
}

namespace detail {

// The message of the skip gtest printed: the lines between "Skipped" and "[  SKIPPED ]".
inline std::string raison_du_saut(const std::string& sortie) {
  auto debut = sortie.find(": Skipped\n");
  auto fin = sortie.find("[  SKIPPED ]");
  if (debut == std::string::npos || fin == std::string::npos || fin < debut) return "skipped";
  std::string r = sortie.substr(debut + 10, fin - debut - 10);
  while (!r.empty() && (r.back() == '\n' || r.back() == ' ')) r.pop_back();
  return r.empty() ? "skipped" : r;
}

}  // namespace detail

// Run by root (on the machine, or in such a namespace): false, the test goes on. Run by a user:
// runs this very test again in a user namespace, shows its output, takes its outcome (passed,
// failed, or skipped with its reason) and returns true: the test then returns at once.
inline bool relancer_comme_root() {
  if (::geteuid() == 0) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot read /proc/self/exe: " << std::strerror(errno);
    return true;
  }
  exe[n] = '\0';
  // The run inside writes no report of its own over this one's.
  const auto [code, sortie] = lancer_programme(
      {"/bin/bash", ZOLT_ESPACE_UTILISATEUR, "--", exe,
       std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name(),
       "--gtest_color=no", "--gtest_output="},
      Erreurs::avec_la_sortie);
  // Indented, so that what reads this run's output does not take the inner run's summary for its
  // own.
  std::cout << "-- run again in a user namespace:\n";
  for (size_t debut = 0; debut < sortie.size();) {
    size_t fin = sortie.find('\n', debut);
    fin = fin == std::string::npos ? sortie.size() : fin + 1;
    std::cout << "  " << std::string_view(sortie).substr(debut, fin - debut);
    debut = fin;
  }
  std::cout << "-- end of the run in a user namespace\n";
  // GTEST_SKIP returns from a function that returns nothing.
  auto sauter = [](const std::string& pourquoi) { GTEST_SKIP() << pourquoi; };
  if (code == 77) {
    sauter(sortie.substr(0, sortie.find('\n')));
    return true;
  }
  if (code == 0 && sortie.find("[  SKIPPED ] 1 test") != std::string::npos) {
    sauter(detail::raison_du_saut(sortie));
    return true;
  }
  EXPECT_TRUE(code == 0 && sortie.find("[  PASSED  ] 1 test.") != std::string::npos)
      << "the test in a user namespace did not pass (status " << code << ")";
  return true;
}

}  // namespace zolt::test
