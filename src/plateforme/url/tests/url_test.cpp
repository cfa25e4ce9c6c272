#include "url.hpp"
#include <gtest/gtest.h>
TEST(Url, Placeholder) {
  EXPECT_TRUE(zolt::url::parse("http://a/"));
}
