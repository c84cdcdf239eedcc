// Every end-to-end test program runs inside one private display and home.
#include <gtest/gtest.h>

#include "harness.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new mirva::e2e::Environment);
  return RUN_ALL_TESTS();
}
