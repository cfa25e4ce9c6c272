/*
 * Checks that the directory functions use absolute XDG variables and otherwise fall back to fixed
 * subdirectories of the home directory.
 */
#include "dossiers.hpp"

#include <gtest/gtest.h>

#include "env_temp.hpp"

namespace zolt::dossiers {
namespace {

TEST(Dossiers, FollowXdgVariablesAndFallBackToHome) {
  test::EnvTemp env;
  EXPECT_EQ(data_dir(), env.racine() / "data");
  EXPECT_EQ(cache_dir(), env.racine() / "cache");
  EXPECT_EQ(config_dir(), env.racine() / "config");
  EXPECT_EQ(home_dir(), env.racine());

  // Empty or relative XDG values do not count.
  setenv("XDG_DATA_HOME", "", 1);
  setenv("XDG_CACHE_HOME", "relatif/cache", 1);
  unsetenv("XDG_CONFIG_HOME");
  // An empty, relative or unset variable is ignored, and the fallback sits under home_dir().
  EXPECT_EQ(data_dir(), env.racine() / ".local/share");
  EXPECT_EQ(cache_dir(), env.racine() / ".cache");
  EXPECT_EQ(config_dir(), env.racine() / ".config");
}

}  // namespace
}  // namespace zolt::dossiers
