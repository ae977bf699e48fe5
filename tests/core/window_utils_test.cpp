#include "window_utils.h"

#include <gtest/gtest.h>

TEST(WindowUtils, AlignFormCentresAndKeepsTheTitleBarReachable) {
  struct Case {
    std::int32_t sw, sh, fw, fh, left, top;
  };
  const Case cases[] = {
      {1920, 1080, 1000, 700, 460, 190}, {1920, 1080, 1000, 1200, 460, -5},  // would be -60
      {1920, 1080, 2001, 700, -40, 190},  // -81 / 2 truncates toward zero; Left is not limited
      {1921, 1081, 1000, 700, 460, 190},  // odd differences round down
      {1920, 1080, 1000, 1091, 460, -5},  // -11 / 2 = -5 exactly
      {1920, 1080, 1000, 1093, 460, -5},  // -6 is lifted to -5
      {800, 600, 800, 600, 0, 0},
  };
  for (const Case &c : cases) {
    const TFormPosition p = AlignForm(c.sw, c.sh, c.fw, c.fh);
    EXPECT_EQ(p.Left, c.left) << c.fw << "x" << c.fh;
    EXPECT_EQ(p.Top, c.top) << c.fw << "x" << c.fh;
  }
}
