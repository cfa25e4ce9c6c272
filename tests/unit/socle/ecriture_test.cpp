#include "socle/ecriture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "env_temp.hpp"

namespace zolt {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> noms(const fs::path& dossier) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(dossier)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

// Two writers of one file (two starts writing the version file, two instances writing the
// settings) while a third party reads it: every read finds one whole content, and every write
// that the other did not undo reports success.
TEST(Ecriture, DeuxEcrivainsDUnMemeFichier) {
  test::EnvTemp env;
  fs::create_directories(env.dossier());
  const auto chemin = env.dossier() / "webview-cache-version";
  const std::string contenus[] = {std::string(300, 'a'), std::string(700, 'b')};
  ASSERT_FALSE(remplacer_fichier(chemin, contenus[0]));

  constexpr int kFois = 1000;
  std::atomic<int> en_cours{2};
  std::atomic<int> echecs{0};
  std::vector<std::thread> ecrivains;
  for (const auto& contenu : contenus) {
    ecrivains.emplace_back([&] {
      for (int i = 0; i < kFois; ++i) {
        if (remplacer_fichier(chemin, contenu)) ++echecs;
      }
      --en_cours;
    });
  }
  int lectures = 0, vides = 0, partielles = 0;
  while (en_cours > 0) {
    auto lu = test::lire_fichier(chemin);
    ++lectures;
    if (lu.empty())
      ++vides;
    else if (lu != contenus[0] && lu != contenus[1])
      ++partielles;
  }
  for (auto& e : ecrivains) e.join();

  EXPECT_EQ(vides, 0) << "of " << lectures << " reads";
  EXPECT_EQ(partielles, 0) << "of " << lectures << " reads";
  EXPECT_EQ(echecs, 0) << "of " << 2 * kFois << " writes";
  auto fin = test::lire_fichier(chemin);
  EXPECT_TRUE(fin == contenus[0] || fin == contenus[1]);
  EXPECT_EQ(noms(env.dossier()), std::vector<std::string>{"webview-cache-version"})
      << "no temporary file stays behind";
}

// A write killed half way (here by the file size limit) leaves its temporary file; so may a
// crash of an older version, at `<path>.tmp`. Neither is ever read, and neither blocks the next
// write.
TEST(Ecriture, UnTemporaireLaisseParUneEcritureTueeNeGeneRien) {
  test::EnvTemp env;
  fs::create_directories(env.dossier());
  const auto chemin = env.dossier() / "config.json";
  ASSERT_FALSE(remplacer_fichier(chemin, "{\"ancien\":true}"));

  pid_t fils = ::fork();
  ASSERT_GE(fils, 0);
  if (fils == 0) {
    struct rlimit zero {
    }, quatre{4, 4};
    ::setrlimit(RLIMIT_CORE, &zero);
    ::setrlimit(RLIMIT_FSIZE, &quatre);
    (void)remplacer_fichier(chemin, "{\"tue\":true}");
    ::_exit(0);
  }
  int statut = 0;
  ASSERT_EQ(::waitpid(fils, &statut, 0), fils);
  ASSERT_TRUE(WIFSIGNALED(statut) && WTERMSIG(statut) == SIGXFSZ) << statut;
  auto restes = noms(env.dossier());
  ASSERT_EQ(restes.size(), 2u) << "the killed write left its temporary file";
  EXPECT_EQ(test::lire_fichier(chemin), "{\"ancien\":true}");

  fs::path ancien_temporaire = chemin;
  ancien_temporaire += ".tmp";
  std::ofstream(ancien_temporaire) << "{\"a";

  EXPECT_FALSE(remplacer_fichier(chemin, "{\"nouveau\":true}"));
  EXPECT_EQ(test::lire_fichier(chemin), "{\"nouveau\":true}");
  EXPECT_FALSE(remplacer_fichier(chemin, "{\"encore\":true}"));
  EXPECT_EQ(test::lire_fichier(chemin), "{\"encore\":true}");
}

// The file's mode: a new file's is the one asked for within the file-mode mask, and a file
// already there keeps the one the user gave it.
TEST(Ecriture, LeModeDuFichier) {
  test::EnvTemp env;
  fs::create_directories(env.dossier());
  const auto chemin = env.dossier() / "config.json";
  auto ancien = ::umask(027);
  auto e = remplacer_fichier(chemin, "1");
  ::umask(ancien);
  ASSERT_FALSE(e);
  struct stat st {};
  ASSERT_EQ(::stat(chemin.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ASSERT_EQ(::chmod(chemin.c_str(), 0600), 0);
  ASSERT_FALSE(remplacer_fichier(chemin, "2"));
  ASSERT_EQ(::stat(chemin.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(test::lire_fichier(chemin), "2");
}

// A step that fails reports it and leaves neither the old file changed nor a temporary file.
TEST(Ecriture, UnEchecLaisseLeFichierEtRienDAutre) {
  test::EnvTemp env;
  fs::create_directories(env.dossier() / "config.json");  // a folder where the file should be
  EXPECT_TRUE(remplacer_fichier(env.dossier() / "config.json", "{}"));
  EXPECT_TRUE(fs::is_directory(env.dossier() / "config.json"));
  EXPECT_EQ(noms(env.dossier()), std::vector<std::string>{"config.json"});

  EXPECT_TRUE(remplacer_fichier(env.dossier() / "absent" / "config.json", "{}"));
}

}  // namespace
}  // namespace zolt
