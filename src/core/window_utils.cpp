#include "window_utils.h"

TFormPosition AlignForm(std::int32_t screenwidth, std::int32_t screenheight, std::int32_t formwidth,
                        std::int32_t formheight) {
  TFormPosition pos;
  // 64-bit differences: no overflow whatever sizes the platform reports.
  pos.Left = static_cast<std::int32_t>((std::int64_t(screenwidth) - formwidth) / 2);
  pos.Top = static_cast<std::int32_t>((std::int64_t(screenheight) - formheight) / 2);
  if (pos.Top < -5) pos.Top = -5;
  return pos;
}
