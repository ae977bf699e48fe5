#pragma once
// Placement of a window on the screen, kept free of any window object so that the
// window code and the tests share the same arithmetic.

#include <cstdint>

struct TFormPosition {
  std::int32_t Left;
  std::int32_t Top;
};

// Centres a form on a screen (integer halves truncated toward zero). The top edge is
// kept no higher than -5 so the title bar stays reachable; the left edge is not limited.
TFormPosition AlignForm(std::int32_t screenwidth, std::int32_t screenheight, std::int32_t formwidth,
                        std::int32_t formheight);
