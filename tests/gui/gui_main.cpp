// The desktop client's window tests: one Xvfb display for the whole run, started here and
// stopped at the end.

#include <gtest/gtest.h>

#include "window_setup.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing_support::XDisplay display;
  testing_support::test_display = &display;
  return RUN_ALL_TESTS();
}
