/*
 * Checks colour conversion between the canvas (TColor), pixel (IntColor) and floating (fColor)
 * layouts, along with rectangle extents, colour mixing, random colours, colour maps and
 * colour-module start-up. Several tests reseed the shared random generator and replay its draws to
 * show exactly which draws a routine consumes. The system-colour provider is process-wide state,
 * so the test that swaps it puts the previous one back before it ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "colors.h"
#include "korvi_error.h"
#include "my_rect.h"
#include "random.h"

namespace {

// EXPECT_DOUBLE_EQ allows a few ULPs, so channels computed as byte / 255.0 compare equal to the
// same division written out.
void ExpectColor(const fColor &c, double r, double g, double b) {
  EXPECT_DOUBLE_EQ(c.red, r);
  EXPECT_DOUBLE_EQ(c.green, g);
  EXPECT_DOUBLE_EQ(c.blue, b);
}

}  // namespace

TEST(MyRect, WidthAndHeightAreInclusiveAndNeverNormalised) {
  // Extents are inclusive, last - first + 1, so columns 0..9 give 10.
  const TMyRect r = CreateMyRect(0, 9, 0, 4);
  EXPECT_EQ(r.GetWidth(), 10);
  EXPECT_EQ(r.GetHeight(), 5);
  TMyRect empty;
  // The arguments run first column, last column, first row, last row, so the width is 4 - 5 + 1 =
  // 0 and the height 3 - 7 + 1 = -3; the inverted bounds are stored unchanged.
  empty.SetVals(5, 4, 7, 3);
  EXPECT_EQ(empty.Begx, 5);
  EXPECT_EQ(empty.Lasty, 3);
  EXPECT_EQ(empty.GetWidth(), 0);
  EXPECT_EQ(empty.GetHeight(), -3);
}

TEST(MyRect, ExtentsBeyondThirtyTwoBitsSaturateInsteadOfWrapping) {
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  // The extent is clamped to the int32 range rather than wrapped: 1..hi gives exactly hi, 0..hi
  // gives hi + 1, which saturates to hi, and hi..-2 gives -2 - hi + 1 = lo.
  const struct {
    std::int32_t first, last, extent;
  } cases[] = {
      {lo, hi, hi},      // 2^32 columns
      {0, hi, hi},       // 2^31: one past the largest
      {1, hi, hi},       // exactly the largest
      {lo, -2, hi},      // exactly the largest, from below
      {lo, -1, hi},      // one past it
      {hi, lo, lo},      // fully inverted: -2^32 + 2
      {hi, -2, lo},      // exactly the smallest
      {hi, -3, lo},      // one below it
      {hi, 0, -hi + 1},  // inverted but representable: kept
      {lo, lo, 1},       // single columns at both ends
      {hi, hi, 1},       //
      {hi, hi - 1, 0},   // empty at both ends
      {lo + 1, lo, 0},   //
      {-5, 5, 11},       // ordinary
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    EXPECT_EQ(CreateMyRect(c.first, c.last, 0, 0).GetWidth(), c.extent);
    // The same bounds are used as rows to check that the height follows the same rule.
    EXPECT_EQ(CreateMyRect(0, 0, c.first, c.last).GetHeight(), c.extent);
  }
}

TEST(ColorConversion, CanvasAndPixelLayoutsSwapRedAndBlue) {
  struct Case {
    TColor canvas;
    IntColor pixel;
  };
  // TColorToInt: the top byte of the argument is dropped.
  const Case toInt[] = {{0x000000FF, 0x00FF0000u},
                        {0x12345678, 0x00785634u},
                        {0x00FF0000, 0x000000FFu},
                        {0x0000FF00, 0x0000FF00u},
                        {0, 0}};
  // Bytes 0 and 2 swap and the top byte is dropped: 0x12345678 loses 0x12, and 0x345678 becomes
  // 0x785634.
  for (const Case &c : toInt) EXPECT_EQ(TColorToInt(c.canvas), c.pixel) << std::hex << c.canvas;
  // IntToTColor: no system-colour case, byte 3 always cleared.
  const Case toT[] = {{0x000000FF, 0x00FF0000u},
                      {0x00FFFFFF, 0xFFFFFFFFu},
                      {0x00563412, 0xAB123456u},
                      {0x00FF0000, 0x000000FFu}};
  // Byte 3 of the pixel is discarded before the swap, so 0xAB123456 gives 0x563412.
  for (const Case &c : toT) EXPECT_EQ(IntToTColor(c.pixel), c.canvas) << std::hex << c.pixel;
  // A round trip returns the input only for pixels whose byte 3 is already zero.
  for (IntColor p : {0x00000000u, 0x00123456u, 0x00FFFFFFu, 0x00A0B0C0u})
    EXPECT_EQ(TColorToInt(IntToTColor(p)), p);
}

TEST(ColorConversion, SystemColoursComeFromTheInstalledProvider) {
  // The high bit marks a system colour, and the low bits hold its index, here 5, which is the
  // value the provider receives.
  const TColor sys5 = static_cast<TColor>(0x80000005u);
  EXPECT_EQ(TColorToInt(sys5), 0u);  // no system colours here: black

  std::vector<std::int32_t> asked;
  // The previous provider is returned so that it can be restored at the end; otherwise later tests
  // would keep calling this lambda.
  auto previous = SetSysColorProvider([&](std::int32_t index) {
    asked.push_back(index);
    return TColor{0x000000FF};
  });
  EXPECT_EQ(TColorToInt(sys5), 0x00FF0000u);
  EXPECT_EQ(TColorToInt(0x000000FF), 0x00FF0000u);  // ordinary colours do not ask
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], 5);
  SetSysColorProvider(previous);

  // With no provider installed, every system colour converts to black.
  SetSysColorProvider(nullptr);
  EXPECT_EQ(TColorToInt(sys5), 0u);
}

TEST(ColorConversion, FloatToCanvasClampsAndRoundsTiesToEven) {
  struct Case {
    fColor col;
    TColor expected;
  };
  // Each channel is scaled by 255, clamped to 0..255 and rounded half to even: 0.5 * 255 = 127.5
  // becomes 128, the even neighbour.
  const Case cases[] = {
      {{0.5, 1.2, -0.1}, 0x0000FF80},  // 127.5 -> 128, green clamps to 255, blue to 0
      {{1.0, 1.0, 1.0}, 0x00FFFFFF},     {{0.0, 0.0, 0.0}, 0x00000000},
      {{0.0, 0.0, 1.0}, 0x00FF0000},      // blue lands in byte 2
      {{-5.0, 1e300, 0.25}, 0x0040FF00},  // 63.75 -> 64
  };
  for (const Case &c : cases)
    EXPECT_EQ(FColorToT(c.col), c.expected) << c.col.red << " " << c.col.green << " " << c.col.blue;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN cannot be clamped, so the conversion throws EMathError instead of returning a colour.
  EXPECT_THROW(FColorToT(fColor{nan, 0, 0}), EMathError);
}

TEST(ColorConversion, PixelToFloatReadsBytesTwoOneZero) {
  // Byte 2 (0xFF) is read as red, 1.0; byte 1 (0x80 = 128) as green; byte 0 as blue.
  ExpectColor(IntColorToF(0x00FF8000u), 1.0, 128 / 255.0, 0.0);
  ExpectColor(IntColorToF(0xAB000033u), 0.0, 0.0, 0x33 / 255.0);
  ExpectColor(IntColorToF(WhiteIntColor), 1.0, 1.0, 1.0);
}

TEST(ColorMix, EachByteRoundsTiesToEven) {
  struct Case {
    IntColor col1, col2;
    double k;
    IntColor expected;
  };
  // Each byte is k * col1 + (1 - k) * col2, rounded half to even, so k = 1 yields col1 and k = 0
  // yields col2. For example, 3 mixed with 0 at 0.5 is 1.5, which rounds to 2.
  const Case cases[] = {
      {0x00000001u, 0x00000000u, 0.5, 0x00000000u},  // 0.5 -> 0
      {0x00000003u, 0x00000000u, 0.5, 0x00000002u},  // 1.5 -> 2
      {0x00010301u, 0x00000000u, 0.5, 0x00000200u},  // bytes are independent
      {0x00010203u, 0x00050607u, 0.5, 0x00030405u},
      {0x00FF00FFu, 0x0000FF00u, 1.0, 0x00FF00FFu},
      {0x00FF00FFu, 0x0000FF00u, 0.0, 0x0000FF00u},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0.5, 0x00FFFFFFu},  // byte 3 carries no colour
  };
  for (const Case &c : cases)
    EXPECT_EQ(MixIntColors(c.col1, c.col2, c.k), c.expected)
        << std::hex << c.col1 << " " << c.col2 << " " << c.k;
}

TEST(ColorRandom, DrawsBlueGreenRedFromTheSharedGenerator) {
  // Reseeding with 7 replays the same three draws; RandomIntColor puts floor(draw * 256) into
  // bytes 0, 1 and 2 in draw order.
  RandomizeSeed(7);
  const double r1 = Random(), r2 = Random(), r3 = Random();
  RandomizeSeed(7);
  const IntColor c = RandomIntColor();
  EXPECT_EQ(PixelByte(c, 0), static_cast<int>(std::floor(r1 * 256)));
  EXPECT_EQ(PixelByte(c, 1), static_cast<int>(std::floor(r2 * 256)));
  EXPECT_EQ(PixelByte(c, 2), static_cast<int>(std::floor(r3 * 256)));
  EXPECT_EQ(PixelByte(c, 3), 0);
  // Over many draws, a random colour never equals the no-data value and never sets byte 3.
  for (int i = 0; i < 20000; ++i) {
    const IntColor d = RandomIntColor();
    ASSERT_NE(d, CTranspIntCol);
    ASSERT_EQ(d >> 24, 0u);
  }
}

TEST(ColorHigh, BrightestChannelBecomesOne) {
  struct Case {
    fColor in;
    fColor out;
  };
  // Channels are divided by the largest channel, so 0.2, 0.4, 0.1 divided by 0.4 gives 0.5, 1,
  // 0.25; a maximum within 1e-10 of zero gives white instead.
  const Case cases[] = {
      {{0.2, 0.4, 0.1}, {0.5, 1.0, 0.25}},
      {{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}},
      {{5e-11, 0.0, 0.0}, {1.0, 1.0, 1.0}},  // within 1e-10 of black
      {{0.3, 0.3, 0.6}, {0.5, 0.5, 1.0}},
      {{2.0, 1.0, 0.5}, {1.0, 0.5, 0.25}},  // values above 1 scale down
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.red << " " << c.in.green << " " << c.in.blue);
    ExpectColor(c.in.GetHighColor(), c.out.red, c.out.green, c.out.blue);
  }
  ExpectColor(BlackColor(), 0, 0, 0);
  ExpectColor(WhiteColor(), 1, 1, 1);
}

TEST(ColorMap, DefiningTheSameColoursTwiceReportsNoChange) {
  const std::array<TColor, CommonColorIntervalsCount> cols = {0x0000FF, 0xFF00FF, 0x00FFFF,
                                                              0xFFFF00, 0x00FF00};
  TColorMapRec map;
  // The call returns true only when a stored entry changes, so repeating it returns false and
  // leaves both arrays as they were.
  EXPECT_TRUE(map.DefineColorsRangeByTColors(cols));
  const TColorMapRec after = map;
  EXPECT_FALSE(map.DefineColorsRangeByTColors(cols));
  EXPECT_EQ(map.rangeintcolors, after.rangeintcolors);
  EXPECT_EQ(map.rangecolors, after.rangecolors);
  // One entry differing is a change.
  auto other = cols;
  other[4] = 0x000000;
  EXPECT_TRUE(map.DefineColorsRangeByTColors(other));
  EXPECT_EQ(map.rangeintcolors[4], 0u);
  ExpectColor(map.rangecolors[4], 0, 0, 0);
}

TEST(ColorMap, StandardMapIsRedMagentaYellowCyanGreen) {
  TColorMapRec map;
  // Canvas blue 0x0000FF is stored as pixel 0xFF0000, so the standard map begins with red in pixel
  // form.
  map.SetStandMap();
  const std::array<IntColor, 5> pixels = {0xFF0000u, 0xFF00FFu, 0xFFFF00u, 0x00FFFFu, 0x00FF00u};
  EXPECT_EQ(map.rangeintcolors, pixels);
  const fColor floats[5] = {{1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(map.rangecolors[i], floats[i]) << i;
}

TEST(ColorModule, StartUpFillsTablesAndAdvancesTheGeneratorBy6000) {
  RandomizeSeed(12345);
  std::vector<double> draws(6001);
  // Draw 6000 is the first one start-up leaves unused, which shows InitColorModule consumes
  // exactly 6000 draws.
  for (double &d : draws) d = Random();

  RandomizeSeed(12345);
  InitColorModule();
  EXPECT_EQ(Random(), draws[6000]);

  auto colourAt = [&](int i) {
    // Entry i is rebuilt from draws 3i, 3i + 1 and 3i + 2, placed into bytes 0, 1 and 2 as
    // RandomIntColor places them.
    auto b = [](double r) { return static_cast<IntColor>(std::floor(r * 256)); };
    return b(draws[3 * i]) | (b(draws[3 * i + 1]) << 8) | (b(draws[3 * i + 2]) << 16);
  };
  EXPECT_EQ(RColors[0], colourAt(0));
  EXPECT_EQ(RColors[1000], colourAt(1000));
  EXPECT_EQ(RColors[RColorsCount - 1], colourAt(RColorsCount - 1));

  // Start-up also fixes the surface presets and the standard colour map; only the fields checked
  // here are pinned.
  EXPECT_EQ(SelectSurface.GetAveCol(), (fColor{0.8, 0.8, 0.8}));
  EXPECT_EQ(SelectSurface.diffuse, (fColor{0.8, 0.8, 0.8}));
  EXPECT_EQ(SelectSurface.specular, BlackColor());
  EXPECT_EQ(SelectSurface.shininess, 5.0);
  EXPECT_FALSE(SelectSurface.transparent);
  EXPECT_EQ(IsoSurfSurface.ambient, (fColor{0.5, 0.1, 0.1}));
  EXPECT_EQ(IsoSurfSurface.specular, WhiteColor());
  EXPECT_EQ(IsoSurfSurface.transp, BlackColor());
  EXPECT_EQ(IsoSurfSurface.shininess, 5.0);
  EXPECT_EQ(StandColorMapRec.rangeintcolors[0], 0xFF0000u);
  EXPECT_EQ(StandColorMapRec.rangeintcolors[3], 0x00FFFFu);
}
