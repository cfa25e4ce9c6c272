#include <gtest/gtest.h>

#include <cstdlib>

TEST(Essai, Passe) {
  SUCCEED();
}
TEST(Essai, Saute) {
  GTEST_SKIP() << "no reason but the test's";
}
// Fails only when asked to, so that ctest's run of the program passes.
TEST(Essai, Echoue) {
  if (std::getenv("ZOLT_ESSAI_ECHEC") != nullptr) FAIL() << "asked to fail";
}
