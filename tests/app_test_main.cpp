#include <gtest/gtest.h>

#include <cstdlib>

#include "korvi_application.h"
#include "start_up.h"

int main(int argc, char **argv) {
  // CI has no display: the window tests always run on Qt's offscreen platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  InitKorviModules();
  TKorviApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
