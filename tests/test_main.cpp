#include <gtest/gtest.h>

#include "run/run.h"

// Tests run in the floating-point mode of a real run (flush-to-zero, denormals-are-zero), so that
// what they check is what the program computes.
int main(int argc, char** argv) {
  vorlanth::setRunFloatingPointMode();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
