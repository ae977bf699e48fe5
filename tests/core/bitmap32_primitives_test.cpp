/*
 * Tests the TBitmap32 drawing primitives and measures: clearing, points, squares, filled discs,
 * circle outlines and lines drawn through the canvas state, counted lines that mix colours by
 * coverage, line clipping, rectangle outlines, the smoothness sum, random noise, signed difference
 * maps and loading from Qt images and the clipboard. Most drawing tests fill a picture with KBg,
 * draw with KInk and compare an ASCII rendering from Art with the expected rows, so a failure
 * prints both drawings. A randomized test checks clipping by comparing a small picture with the
 * matching window of a larger one drawn at shifted coordinates. 32-bit extremes and huge doubles
 * check that nothing overflows.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bitmap32.h"
#include "colors.h"
#include "image_map.h"
#include "korvi_error.h"
#include "random.h"

namespace {

constexpr IntColor KBg = 0x00101010u;   // what a picture holds before drawing
constexpr IntColor KInk = 0x00C08040u;  // the drawing colour
// Used as coordinates and sizes to show that clipping never overflows or wraps.
constexpr std::int32_t KMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t KMax = std::numeric_limits<std::int32_t>::max();
const double KNaN = std::numeric_limits<double>::quiet_NaN();

void Filled(TBitmap32 &b, int w, int h, IntColor col = KBg) {
  // Also used to reset a bitmap between cases, since SetSize alone does not set the pixel values.
  b.SetSize(w, h);
  b.FillAll(col);
}

// The picture as text, one string per row: '#' for ink, '.' for the background and '?'
// for anything else, so a test states the drawn pixels as a small drawing.
std::vector<std::string> Art(const TBitmap32 &b, IntColor ink = KInk, IntColor bg = KBg) {
  std::vector<std::string> rows;
  for (int y = 0; y < b.FHeight; ++y) {
    std::string s;
    for (int x = 0; x < b.FWidth; ++x)
      s += b.fRows[y][x] == ink ? '#' : b.fRows[y][x] == bg ? '.' : '?';
    rows.push_back(s);
  }
  return rows;
}

std::vector<std::string> Blank(int w, int h) {
  return std::vector<std::string>(h, std::string(w, '.'));
}

std::string Show(const std::vector<std::string> &art) {
  // The leading newline starts the drawing on its own line in a failure message.
  std::string s = "\n";
  for (const auto &r : art) s += r + "\n";
  return s;
}

::testing::AssertionResult ArtIs(const TBitmap32 &bitmap, const std::vector<std::string> &want) {
  const std::vector<std::string> got = Art(bitmap);
  if (got == want) return ::testing::AssertionSuccess();
  // Returning an AssertionResult lets GoogleTest print both drawings when they differ.
  return ::testing::AssertionFailure() << "got" << Show(got) << "want" << Show(want);
}

// Variadic so that a braced list of rows, whose commas would otherwise split the macro's
// arguments, passes through whole.
#define EXPECT_ART(bitmap, ...) EXPECT_TRUE(ArtIs(bitmap, __VA_ARGS__))

// ---- clearing and points ---------------------------------------------------------

TEST(Bitmap32Primitives, ClearFillsTheDrawingBoundsWithBackColor) {
  TBitmap32 b;
  Filled(b, 5, 4);
  // Only the inclusive drawing bounds FBegx..FLastx and FBegy..FLasty are cleared; here they still
  // cover the whole picture.
  b.Clear();  // white unless changed
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b.fRows[y][x], WhiteIntColor);

  b.FillAll(KBg);
  b.BackColor = KInk;
  b.FBegx = 1;
  b.FLastx = 3;
  b.FBegy = 2;
  b.FLasty = 2;
  b.Clear();
  EXPECT_ART(b, {".....", ".....", ".###.", "....."});

  // Bounds moved beyond the picture reach only its pixels.
  b.FillAll(KBg);
  // Bounds -3..9 by 3..7 are clipped to columns 0..4 of row 3.
  b.FBegx = -3;
  b.FLastx = 9;
  b.FBegy = 3;
  b.FLasty = 7;
  b.Clear();
  EXPECT_ART(b, {".....", ".....", ".....", "#####"});

  TBitmap32 empty;
  empty.Clear();  // nothing to do, nothing to break
}

TEST(Bitmap32Primitives, PutPointWritesOnlyInsideThePicture) {
  struct Case {
    int x, y;
    std::vector<std::string> art;
  };
  // Points outside the picture, including 32-bit extremes, are ignored without error.
  const Case cases[] = {
      {0, 0, {"#...", "....", "...."}},
      {3, 2, {"....", "....", "...#"}},
      {-1, 0, Blank(4, 3)},
      {4, 0, Blank(4, 3)},
      {0, -1, Blank(4, 3)},
      {0, 3, Blank(4, 3)},
      {KMin, KMin, Blank(4, 3)},
      {KMax, 1, Blank(4, 3)},
  };
  for (const Case &c : cases) {
    TBitmap32 b;
    Filled(b, 4, 3);
    b.PutPoint(c.x, c.y, KInk);
    EXPECT_ART(b, c.art) << "at (" << c.x << ", " << c.y << ")";
  }
}

// ---- squares and discs -----------------------------------------------------------

TEST(Bitmap32Primitives, PutSquareCentresAndClips) {
  struct Case {
    int x, y, size;
    std::vector<std::string> art;
  };
  // Size 3 at (3, 2) covers columns 2..4 and rows 1..3. Size 3 at (6, 5) reaches 5..7 and 4..6 but
  // keeps only 5..6 and 4..5. A size of 0 or less draws nothing.
  const Case cases[] = {
      // An even size puts the extra column and row left of and above the centre.
      {0, 0, 4, {"##.....", "##.....", ".......", ".......", ".......", "......."}},
      {3, 2, 3, {".......", "..###..", "..###..", "..###..", ".......", "......."}},
      {3, 2, 2, {".......", "..##...", "..##...", ".......", ".......", "......."}},
      {3, 2, 1, {".......", ".......", "...#...", ".......", ".......", "......."}},
      {3, 2, 0, Blank(7, 6)},
      {3, 2, -5, Blank(7, 6)},
      {6, 5, 3, {".......", ".......", ".......", ".......", ".....##", ".....##"}},
      {8, 7, 3, Blank(7, 6)},
      {-1, -1, 3, {"#......", ".......", ".......", ".......", ".......", "......."}},
      // Sizes and centres near the 32-bit limits neither wrap nor overflow.
      {0, 0, KMax, std::vector<std::string>(6, "#######")},
      {KMax, KMax, KMax, Blank(7, 6)},
      {KMin, KMin, KMax, Blank(7, 6)},
      {KMax, 2, 3, Blank(7, 6)},
      {KMin, 2, 3, Blank(7, 6)},
  };
  for (const Case &c : cases) {
    TBitmap32 b;
    Filled(b, 7, 6);
    b.PutSquare(c.x, c.y, c.size, KInk);
    EXPECT_ART(b, c.art) << "PutSquare(" << c.x << ", " << c.y << ", " << c.size << ")";
  }
}

TEST(Bitmap32Primitives, PutSimpleSphereFillsTheDiscOfRadiusPlusAHalf) {
  struct Case {
    double x, y, r;
    std::vector<std::string> art;
  };
  // A radius below 1 draws nothing. With r = 1 the disc of radius 1.5 covers the 3 x 3 block, and
  // a radius of 1e6 covers the whole picture.
  const Case cases[] = {
      {3, 3, 0.9, Blank(7, 7)},
      {3, 3, 1, {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."}},
      // r = 2: the edges at columns 1 and 5 and rows 1 and 5 are whole numbers; the
      // right column is kept, the left one left out (the bottom row's width is 0).
      {3, 3, 1.5, {".......", ".......", "..###..", "..####.", "..###..", ".......", "......."}},
      {3, 3, 2.2, {".......", "..###..", ".#####.", ".#####.", ".#####.", "..###..", "......."}},
      // Clipped at the picture's edges.
      {0, 0, 1, {"##.....", "##.....", ".......", ".......", ".......", ".......", "......."}},
      {6, 6, 1, {".......", ".......", ".......", ".......", ".......", ".....##", ".....##"}},
      {-2, 3, 2.2, {".......", ".......", "#......", "#......", "#......", ".......", "......."}},
      // Far away, nothing is drawn and nothing overflows.
      {1e12, 3, 2, Blank(7, 7)},
      {3, -1e300, 5, Blank(7, 7)},
      {3, 3, 1e6, std::vector<std::string>(7, "#######")},
  };
  for (const Case &c : cases) {
    TBitmap32 b;
    Filled(b, 7, 7);
    b.PutSimpleSphere(c.x, c.y, c.r, KInk);
    EXPECT_ART(b, c.art) << "PutSimpleSphere(" << c.x << ", " << c.y << ", " << c.r << ")";
  }
}

TEST(Bitmap32Primitives, PutSimpleSphereKeepsToTheDrawingBounds) {
  TBitmap32 b;
  Filled(b, 7, 5);
  b.FBegx = 2;
  b.FLastx = 4;
  b.FBegy = 1;
  b.FLasty = 3;
  // A radius of 5 alone would cover the picture; the bounds 2..4 by 1..3 limit it.
  b.PutSimpleSphere(3, 2, 5, KInk);
  EXPECT_ART(b, {".......", "..###..", "..###..", "..###..", "......."});

  // Bounds beyond the picture reach only its pixels.
  b.FillAll(KBg);
  b.FBegx = -10;
  b.FLastx = 20;
  b.FBegy = -10;
  b.FLasty = 20;
  b.PutSimpleSphere(3, 2, 50, KInk);
  EXPECT_ART(b, std::vector<std::string>(5, "#######"));
}

TEST(Bitmap32Primitives, PutSimpleSphereOfNoNumberIsAnInvalidOperation) {
  TBitmap32 b;
  Filled(b, 5, 5);
  // NaN in any argument or an infinite radius throws EMathError with this message.
  for (const auto &args : std::vector<std::vector<double>>{
           {KNaN, 2, 2}, {2, KNaN, 2}, {2, 2, KNaN}, {2, 2, INFINITY}}) {
    try {
      b.PutSimpleSphere(args[0], args[1], args[2], KInk);
      ADD_FAILURE() << "no error";
    } catch (const EMathError &e) {
      EXPECT_STREQ(e.what(), "Invalid floating point operation");
    }
  }
  // Every throwing call has left the picture untouched.
  EXPECT_ART(b, Blank(5, 5));
  b.PutSimpleSphere(KNaN, KNaN, 0.5, KInk);  // below 1: nothing is looked at
}

TEST(Bitmap32Primitives, PutCylinderDoesNothing) {
  TBitmap32 b;
  Filled(b, 4, 4);
  // Whatever the arguments, PutCylinder leaves every pixel unchanged.
  b.PutCylinder(1, 1, 3, 2, 2, 3, 1, tSurface{});
  EXPECT_ART(b, Blank(4, 4));
}

// ---- canvas outlines ---------------------------------------------------------------

TEST(Bitmap32Primitives, PutSimpleCircleDrawsTheOutlineInItsBox) {
  struct Case {
    int x, y, rad;
    std::vector<std::string> art;
  };
  // A zero or negative radius draws nothing. A radius of 1 gives a one-pixel box, so only the
  // centre is drawn, and a radius of 2 gives a 3 x 3 box whose outline is a diamond.
  const Case cases[] = {
      {4, 4, 0, Blank(9, 8)},
      {4, 4, -3, Blank(9, 8)},
      // The box runs from xcent - rad + 1 to xcent + rad - 1, both included.
      {4,
       4,
       1,
       {".........", ".........", ".........", ".........", "....#....", ".........", ".........",
        "........."}},
      {4,
       4,
       2,
       {".........", ".........", ".........", "....#....", "...#.#...", "....#....", ".........",
        "........."}},
      {4,
       3,
       3,
       {".........", "...###...", "..#...#..", "..#...#..", "..#...#..", "...###...", ".........",
        "........."}},
      {4,
       4,
       4,
       {".........", "...###...", "..#...#..", ".#.....#.", ".#.....#.", ".#.....#.", "..#...#..",
        "...###..."}},
      // Clipped at the picture's edges.
      {0,
       0,
       4,
       {"...#.....", "...#.....", "..#......", "##.......", ".........", ".........", ".........",
        "........."}},
      {9,
       8,
       3,
       {".........", ".........", ".........", ".........", ".........", ".........", "........#",
        ".......#."}},
  };
  for (const Case &c : cases) {
    TBitmap32 b;
    Filled(b, 9, 8);
    b.PutSimpleCircle(c.x, c.y, c.rad, KInk);
    EXPECT_ART(b, c.art) << "PutSimpleCircle(" << c.x << ", " << c.y << ", " << c.rad << ")";
  }
}

TEST(Bitmap32Primitives, OutlinesLeaveThePenAndBrushAsTheySetThem) {
  TBitmap32 b;
  Filled(b, 6, 6);
  // A new bitmap's brush is clear, so outlines are not filled.
  EXPECT_EQ(b.Canvas.BrushStyle, TBrushStyle::bsClear);
  b.Canvas = TCanvasState{0x123456, 3, TPenStyle::psClear, TBrushStyle::bsSolid};
  // Byte 3 of the colour does not reach the pen: the pixels carry 0 there.
  b.PutSimpleCircle(3, 3, 3, 0xAB010203u);
  EXPECT_EQ(b.Canvas.PenColor, 0x030201);
  // Pen width, style and brush are reset by the circle, whatever the canvas held before.
  EXPECT_EQ(b.Canvas.PenWidth, 1);
  EXPECT_EQ(b.Canvas.PenStyle, TPenStyle::psSolid);
  EXPECT_EQ(b.Canvas.BrushStyle, TBrushStyle::bsClear);
  EXPECT_EQ(b.fRows[1][3], 0x00010203u);
  EXPECT_EQ(b.fRows[3][3], KBg) << "the interior stays";

  b.Canvas = TCanvasState{0x123456, 3, TPenStyle::psClear, TBrushStyle::bsSolid};
  // The fifth argument does not set the pen width, which still ends at 1. Byte 3 of the colour is
  // dropped, so the pixel is exactly KInk.
  b.PutSimpleLine(0, 0, 5, 0, 7, 0xFF000000u | KInk);
  EXPECT_EQ(b.Canvas.PenColor, IntToTColor(KInk));
  EXPECT_EQ(b.Canvas.PenWidth, 1);
  EXPECT_EQ(b.Canvas.PenStyle, TPenStyle::psSolid);
  EXPECT_EQ(b.Canvas.BrushStyle, TBrushStyle::bsSolid) << "a line leaves the brush alone";
  EXPECT_EQ(b.fRows[0][0], KInk);
}

TEST(Bitmap32Primitives, PutSimpleLineLeavesOutItsEndPoint) {
  struct Case {
    int x1, y1, x2, y2;
    std::vector<std::string> art;
  };
  // (1, 1) to (5, 1) draws columns 1..4; the reversed line draws 5..2, so each direction leaves
  // out its own end. A zero-length line draws nothing.
  const Case cases[] = {
      {1, 1, 5, 1, {"........", ".####...", "........", "........"}},
      {5, 1, 1, 1, {"........", "..####..", "........", "........"}},
      {2, 0, 2, 3, {"..#.....", "..#.....", "..#.....", "........"}},
      {3, 3, 3, 3, Blank(8, 4)},
      {3, 2, 4, 2, {"........", "........", "...#....", "........"}},
      // Half-way steps go away from the start.
      {1, 0, 7, 3, {".#......", "..##....", "....##..", "......#."}},
      {7, 3, 1, 0, {"..#.....", "...##...", ".....##.", ".......#"}},
      {0, 0, 3, 3, {"#.......", ".#......", "..#.....", "........"}},
      // Clipped by the picture, wherever the ends lie.
      {-10, 2, 100, 2, {"........", "........", "########", "........"}},
      {7, -3, 7, 100, {".......#", ".......#", ".......#", ".......#"}},
      {-2, -2, 10, 10, {"#.......", ".#......", "..#.....", "...#...."}},
      {KMin, 1, KMax, 1, {"........", "########", "........", "........"}},
      {KMax, KMax, KMin, KMin, {"#.......", ".#......", "..#.....", "...#...."}},
      {KMin, KMin, KMax, KMax, {"#.......", ".#......", "..#.....", "...#...."}},
      {KMin, 0, KMax, 3, {"........", "........", "########", "........"}},
      {8, 0, 20, 0, Blank(8, 4)},
      {0, 4, 7, 4, Blank(8, 4)},
  };
  for (const Case &c : cases) {
    TBitmap32 b;
    Filled(b, 8, 4);
    b.PutSimpleLine(c.x1, c.y1, c.x2, c.y2, 5, KInk);
    EXPECT_ART(b, c.art) << "PutSimpleLine(" << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2
                         << ")";
  }
}

// ---- counted lines ----------------------------------------------------------------

TEST(Bitmap32Primitives, PutCountedLineIncludesBothEndPoints) {
  struct Case {
    double x1, y1, x2, y2;
    std::vector<std::string> art;
  };
  // Unlike PutSimpleLine, (2, 3) to (8, 3) draws columns 2..8.
  const Case cases[] = {
      {2, 3, 8, 3, {"..........", "..........", "..........", "..#######.", ".........."}},
      // Too short to walk: only the end points, 3.5 going to the even 4.
      {2, 3, 3, 3.5, {"..........", "..........", "..........", "..#.......", "...#......"}},
      // Mostly vertical lines walk however short they are.
      {1, 0, 1.2, 4, {".#........", ".#........", ".#........", ".#........", ".#........"}},
      // The walk moves to the next row from a fraction just above 0.4375.
      {0, 0, 9, 4, {"#.........", ".###......", "....##....", "......##..", "........##"}},
      {0, 0.4, 9, 0.4, {"##########", "..........", "..........", "..........", ".........."}},
      {0, 0.44, 9, 0.44, {"#........#", ".#########", "..........", "..........", ".........."}},
      // Whatever lies outside the drawing bounds is left out, end points included.
      {-5, 2, 20, 2, {"..........", "..........", "##########", "..........", ".........."}},
      {-1, -1, 12, 12, {"#.........", ".#........", "..#.......", "...#......", "....#....."}},
      {3, -1e6, 3, 1e6, {"...#......", "...#......", "...#......", "...#......", "...#......"}},
  };
  for (const Case &c : cases) {
    TBitmap32 b;
    Filled(b, 10, 5);
    b.PutCountedLine(c.x1, c.y1, c.x2, c.y2, KInk);
    EXPECT_ART(b, c.art) << "PutCountedLine(" << c.x1 << ", " << c.y1 << ", " << c.x2 << ", "
                         << c.y2 << ")";
  }
}

TEST(Bitmap32Primitives, CountedLinesReachRowsAndColumnsBeyond32767) {
  // A 16-bit row or column would wrap here and land on the wrong pixel or outside.
  TBitmap32 tall;
  Filled(tall, 3, 70000);
  // In every row exactly one pixel is ink, and it lies within one column of the ideal line.
  tall.PutCountedLine(0, 0, 2, 69999, KInk);
  for (int y = 0; y < 70000; ++y) {
    int count = 0, at = -1;
    for (int x = 0; x < 3; ++x)
      if (tall.fRows[y][x] == KInk) ++count, at = x;
    ASSERT_EQ(count, 1) << "row " << y;
    // The expected column adds a small fixed offset before taking the floor; ASSERT_NEAR allows
    // one column of rounding difference.
    const int want = int(std::floor(2.0 * y / 69999 + 28673.0 / 65536));
    ASSERT_NEAR(at, want, 1) << "row " << y;
  }
  EXPECT_EQ(tall.fRows[69999][2], KInk);

  TBitmap32 wide;
  Filled(wide, 70000, 3);
  // With end points off, column 0 stays background, while columns 1..69999 of row 1 are drawn,
  // mixed rather than pure ink.
  wide.PutAnyCountedLine(0, 1.25, 69999, 1.25, KInk, false, true, true);
  EXPECT_EQ(wide.fRows[1][0], KBg) << "no end points";
  for (int x = 1; x < 70000; ++x) ASSERT_NE(wide.fRows[1][x], KBg) << "column " << x;
  for (int x = 0; x < 70000; ++x) ASSERT_EQ(wide.fRows[0][x], KBg) << "column " << x;
}

TEST(Bitmap32Primitives, CountedLinesNeverLeaveTheDrawingBounds) {
  // The rounded step drifts by up to half a unit per column: along 100000 columns a line
  // that starts and ends inside rows 0..1 walks on into row 2.
  TBitmap32 b;
  Filled(b, 100000, 3);
  // The drawing bounds end at row 1, so row 2 must stay background even where the walk drifts into
  // it.
  b.FLasty = 1;
  b.PutCountedLine(0.1, 0.1, 99999.9, 0.9, KInk);
  int drawn = 0;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 100000; ++x) drawn += b.fRows[y][x] == KInk;
  EXPECT_GE(drawn, 60000);
  for (int x = 0; x < 100000; ++x) ASSERT_EQ(b.fRows[2][x], KBg) << "column " << x;

  // With alwaysinscene a caller may still pass a segment that leaves the bounds.
  TBitmap32 s;
  Filled(s, 6, 6);
  s.FBegx = 1;
  s.FLastx = 4;
  s.FBegy = 1;
  s.FLasty = 4;
  // Both diagonals cross the bounds 1..4, so the outer ring of the picture must stay background.
  s.PutLine(-50, -50, 100, 100, KInk, false, false, true);
  s.PutLine(-50, 100, 100, -50, KInk, true, false, true);
  EXPECT_EQ(Art(s)[0], "......");
  EXPECT_EQ(Art(s)[5], "......");
  for (int y = 0; y < 6; ++y) {
    EXPECT_EQ(Art(s)[y][0], '.');
    EXPECT_EQ(Art(s)[y][5], '.');
  }
  EXPECT_EQ(s.fRows[2][2], KInk);
}

TEST(Bitmap32Primitives, PutAnyCountedLineMixesByTheCoveredFraction) {
  // acc = Round(1.25 * 65536) + $8FFF = 118783: row 1, fraction 53247 / 65536.
  const double near = 53247.0 / 65536, far = (65535.0 - 53247) / 65536;
  struct Case {
    double x1, y1, x2, y2;
    bool edgeinleft;
    double w;
  };
  // Reversing a horizontal line swaps which weight the flag selects. For a line going up the flag
  // keeps its given meaning.
  const Case cases[] = {
      {0, 1.25, 9, 1.25, true, near},
      {0, 1.25, 9, 1.25, false, far},
      {9, 1.25, 0, 1.25, true, far},
      {9, 1.25, 0, 1.25, false, near},
      // Mostly vertical: the flag holds as given when the line goes up.
      {1.25, 9, 1.25, 0, true, near},
      {1.25, 0, 1.25, 9, true, far},
      {1.25, 0, 1.25, 9, false, near},
  };
  const IntColor bg = 0x00204060u, ink = 0x00F0A000u;
  for (const Case &c : cases) {
    TBitmap32 b;
    Filled(b, 10, 10, bg);
    b.PutAnyCountedLine(c.x1, c.y1, c.x2, c.y2, ink, false, true, c.edgeinleft);
    const bool horizontal = c.y1 == c.y2;
    // The expected pixel mixes ink with the background by the case's weight.
    const IntColor want = MixIntColors(ink, bg, c.w);
    for (int k = 0; k < 10; ++k) {
      const int x = horizontal ? k : 1, y = horizontal ? 1 : k;
      // No end points: the walk covers columns (or rows) 1 to 9 only.
      EXPECT_EQ(b.fRows[y][x], k == 0 ? bg : want) << "k " << k << " case " << c.x1 << "," << c.y1;
    }
  }
  TBitmap32 b;
  Filled(b, 10, 10, bg);
  // The line is one column long, and with no end points there is nothing to walk.
  b.PutAnyCountedLine(2, 2, 3, 2.5, ink, false, true, true);  // too short: nothing
  EXPECT_EQ(Art(b, ink, bg), Blank(10, 10));
}

TEST(Bitmap32Primitives, PutCountedPointRoundsToEvenWithinTheBounds) {
  struct Case {
    double x, y;
    int ix, iy;  // -1: nothing drawn
  };
  // Coordinates round half to even: 1.5 and 2.5 both give 2, 0.5 and -0.5 give 0, 4.5 gives 4, and
  // 5.5 gives 6, which is outside. -0.51 rounds to -1, also outside.
  const Case cases[] = {
      {1.5, 2.5, 2, 2},   {0.5, 0.5, 0, 0}, {2.49, 3.51, 2, 4}, {-0.5, 0, 0, 0},
      {-0.51, 0, -1, -1}, {4.5, 0, 4, 0},   {5.5, 0, -1, -1},   {1e15, 0, -1, -1},
  };
  for (const Case &c : cases) {
    TBitmap32 b;
    Filled(b, 5, 5);
    b.PutCountedPoint(c.x, c.y, KInk);
    std::vector<std::string> want = Blank(5, 5);
    if (c.ix >= 0) want[c.iy][c.ix] = '#';
    EXPECT_ART(b, want) << "PutCountedPoint(" << c.x << ", " << c.y << ")";
  }
  TBitmap32 b;
  Filled(b, 5, 5);
  // NaN throws EMathError for both a point and a line.
  EXPECT_THROW(b.PutCountedPoint(KNaN, 1, KInk), EMathError);
  EXPECT_THROW(b.PutCountedLine(0, 0, KNaN, 1, KInk), EMathError);
}

// ---- clipping and the rectangle ----------------------------------------------------

TEST(Bitmap32Primitives, CutLineToSceneClipsToTheBoundsShrunkByATenth) {
  TBitmap32 b;
  Filled(b, 11, 11);  // L = T = 0.1, R = B = 9.9
  struct Case {
    double x1, y1, x2, y2;
    bool kept;
    double cx1, cy1, cx2, cy2, t0, t1;
  };
  // t0 and t1 are the fractions of the segment from its given start. From -4.9 to 15.1 (20 long),
  // entering at 0.1 gives 5 / 20 = 0.25 and leaving at 9.9 gives 14.8 / 20 = 0.74; reversed, they
  // become 0.26 and 0.75.
  const Case cases[] = {
      {2, 3, 8, 7, true, 2, 3, 8, 7, 0, 1},
      {-4.9, 5, 15.1, 5, true, 0.1, 5, 9.9, 5, 0.25, 0.74},
      {15.1, 5, -4.9, 5, true, 9.9, 5, 0.1, 5, 0.26, 0.75},
      {5, -4.9, 5, 15.1, true, 5, 0.1, 5, 9.9, 0.25, 0.74},
      {-2, 12, 12, -2, true, 0.1, 9.9, 9.9, 0.1, 2.1 / 14, 11.9 / 14},
      // Ends on the edge itself lie outside the shrunk bounds.
      {0, 2, 0, 8, false, 0, 2, 0, 8, 0, 0},
      {2, 10, 8, 10, false, 2, 10, 8, 10, 0, 0},
      {-5, -5, -1, 20, false, -5, -5, -1, 20, 0, 0},
      // The boxes overlap but the segment passes by the corner.
      {-5, 4, 4, -5, false, -5, 4, 4, -5, 0, 0},
  };
  for (const Case &c : cases) {
    // t0 and t1 start at -7 so an output that was never written shows up.
    double x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2, t0 = -7, t1 = -7;
    const bool kept = b.CutLineToScene(x1, y1, x2, y2, t0, t1);
    const std::string what = "cut (" + std::to_string(c.x1) + ", " + std::to_string(c.y1) +
                             ") - (" + std::to_string(c.x2) + ", " + std::to_string(c.y2) + ")";
    ASSERT_EQ(kept, c.kept) << what;
    // When the segment is dropped, the outputs carry no promise and are not checked.
    if (!kept) continue;
    EXPECT_NEAR(x1, c.cx1, 1e-12) << what;
    EXPECT_NEAR(y1, c.cy1, 1e-12) << what;
    EXPECT_NEAR(x2, c.cx2, 1e-12) << what;
    EXPECT_NEAR(y2, c.cy2, 1e-12) << what;
    EXPECT_NEAR(t0, c.t0, 1e-12) << what;
    EXPECT_NEAR(t1, c.t1, 1e-12) << what;
  }
}

TEST(Bitmap32Primitives, PutSimpleRectDrawsNoSideOnThePictureEdge) {
  TBitmap32 b;
  Filled(b, 8, 6);
  // The rectangle spans columns 0..5 and rows 1..4; the third argument does not change what is
  // drawn here.
  b.PutSimpleRect(CreateMyRect(0, 5, 1, 4), KInk, 3);
  // The left side on column 0 is outside the shrunk bounds; the top and bottom sides
  // still reach column 0 through their end points.
  EXPECT_ART(b, {"........", "######..", ".....#..", ".....#..", "######..", "........"});

  Filled(b, 8, 6);
  b.PutSimpleRect(CreateMyRect(1, 6, 1, 4), KInk, 1);
  EXPECT_ART(b, {"........", ".######.", ".#....#.", ".#....#.", ".######.", "........"});

  Filled(b, 8, 6);
  // A rectangle whose sides all lie outside the picture draws nothing.
  b.PutSimpleRect(CreateMyRect(KMin, KMax, KMin, KMax), KInk, 1);
  EXPECT_ART(b, Blank(8, 6));
  // Only the top side at row 2 and the right side at column 3 fall inside; the left side is at -3
  // and the bottom at 100.
  b.PutSimpleRect(CreateMyRect(-3, 3, 2, 100), KInk, 1);
  EXPECT_ART(b, {"........", "........", "####....", "...#....", "...#....", "...#...."});
}

TEST(Bitmap32Primitives, PutLineSwallowsWhatCannotBeDrawn) {
  TBitmap32 b;
  Filled(b, 6, 6);
  // Every combination of the two flags must absorb NaN, infinite and huge coordinates without
  // throwing.
  for (bool onedge : {false, true})
    for (bool always : {false, true}) {
      EXPECT_NO_THROW(b.PutLine(KNaN, 1, 4, 4, KInk, onedge, false, always));
      EXPECT_NO_THROW(b.PutLine(1, 1, 4, INFINITY, KInk, onedge, false, always));
      EXPECT_NO_THROW(b.PutLine(-1e300, 2, 1e300, 2.5, KInk, onedge, false, always));
      EXPECT_NO_THROW(b.PutLine(3e9, -3e9, -3e9, 3e9, KInk, onedge, false, always));
    }
  // Clipped first, a segment with far-away ends is an ordinary line.
  Filled(b, 6, 6);
  b.PutLine(-1e6, 2, 1e6, 2, KInk, false, false, false);
  EXPECT_ART(b, {"......", "......", "######", "......", "......", "......"});
}

// ---- every primitive clips exactly --------------------------------------------------

// A primitive drawn into a small picture must give exactly the pixels that the same
// primitive, moved by the picture's offset, gives in that window of a large one: no
// pixel lost at the edges and none wrapped into a neighbouring row.
TEST(Bitmap32Primitives, DrawingIntoAWindowEqualsTheWindowOfALargerDrawing) {
  // The 16 x 12 window at (20, 24) lies inside the 64 x 64 picture. Coordinates 0..60 place each
  // shape inside the window, across its edges or outside it.
  constexpr int KW = 16, KH = 12, OX = 20, OY = 24;
  std::mt19937 rng(7);
  auto coord = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Multiples of 1/8 stay exact after the whole-pixel shift, so both drawings see identical
  // fractions.
  auto eighth = [&](int lo, int hi) { return coord(lo * 8, hi * 8) / 8.0; };
  for (int trial = 0; trial < 3000; ++trial) {
    TBitmap32 big, small;
    Filled(big, 64, 64);
    Filled(small, KW, KH);
    // Cycling by trial gives each of the five primitives 600 trials.
    const int kind = trial % 5;
    const int x1 = coord(0, 60), y1 = coord(0, 60), x2 = coord(0, 60), y2 = coord(0, 60);
    // Sizes from -2 include zero and negative ones, which must draw nothing in both pictures.
    const int size = coord(-2, 30);
    const double fx1 = eighth(0, 60), fy1 = eighth(0, 60), fx2 = eighth(0, 60), fy2 = eighth(0, 60);
    const double fr = eighth(0, 20);
    switch (kind) {
      case 0:
        big.PutSquare(x1, y1, size, KInk);
        small.PutSquare(x1 - OX, y1 - OY, size, KInk);
        break;
      case 1:
        big.PutSimpleCircle(x1, y1, size, KInk);
        small.PutSimpleCircle(x1 - OX, y1 - OY, size, KInk);
        break;
      case 2:
        big.PutSimpleLine(x1, y1, x2, y2, 1, KInk);
        small.PutSimpleLine(x1 - OX, y1 - OY, x2 - OX, y2 - OY, 1, KInk);
        break;
      case 3:
        big.PutSimpleSphere(fx1, fy1, fr, KInk);
        small.PutSimpleSphere(fx1 - OX, fy1 - OY, fr, KInk);
        break;
      case 4:
        big.PutCountedLine(fx1, fy1, fx2, fy2, KInk);
        small.PutCountedLine(fx1 - OX, fy1 - OY, fx2 - OX, fy2 - OY, KInk);
        break;
    }
    for (int y = 0; y < KH; ++y)
      for (int x = 0; x < KW; ++x)
        ASSERT_EQ(small.fRows[y][x], big.fRows[y + OY][x + OX])
            << "kind " << kind << " trial " << trial << " at (" << x << ", " << y << ")";
  }
}

// ---- measures and maps -----------------------------------------------------------

TEST(Bitmap32Primitives, GetSmoothSumOfKnownPictures) {
  struct Case {
    int w, h;
    std::vector<IntColor> pixels;
    double want;
  };
  // Every pixel adds half the squared differences to its left and upper neighbours in bytes 0..2,
  // and the total is divided by the pixel count: {0, 3} in 2 x 1 gives 9 * 0.5 / 2 = 2.25. A
  // uniform or one-pixel picture gives 0.
  const Case cases[] = {
      {3, 2, std::vector<IntColor>(6, 0x00123456), 0.0},
      {2, 1, {0x00000000, 0x00000003}, 2.25},
      {1, 2, {0x00000000, 0x00000003}, 2.25},
      {1, 1, {0x00ABCDEF}, 0.0},
      // Left and upper neighbours, every byte: 1 + 4 + 4 + 9 in byte 0, the same
      // doubled in byte 1 (x4) and tripled in byte 2 (x9).
      {2, 2, {0x00000000, 0x00030201, 0x00060402, 0x000C0804}, 18.0 * 14 * 0.5 / 4},
      // "No data" is 255 in every byte, byte 3 included in nothing.
      {2, 1, {CTranspIntCol, 0x00FFFFFF}, 0.0},
      {2, 1, {CTranspIntCol, 0x00000000}, 3.0 * 255 * 255 * 0.5 / 2},
      {2, 1, {0xFF000000, 0x00000000}, 0.0},
  };
  for (const Case &c : cases) {
    TBitmap32 b;
    b.SetSize(c.w, c.h);
    for (int i = 0; i < c.w * c.h; ++i) b.fRows[i / c.w][i % c.w] = c.pixels[i];
    EXPECT_EQ(b.GetSmoothSum(), c.want) << c.w << " x " << c.h;
  }
}

TEST(Bitmap32Primitives, GetSmoothSumOfAnEmptyPictureIsAnInvalidOperation) {
  // Any zero side throws EMathError with this message instead of returning a number.
  for (const auto &[w, h] : std::vector<std::pair<int, int>>{{0, 0}, {0, 3}, {3, 0}}) {
    TBitmap32 b;
    b.SetSize(w, h);
    try {
      b.GetSmoothSum();
      ADD_FAILURE() << "no error for " << w << " x " << h;
    } catch (const EMathError &e) {
      EXPECT_STREQ(e.what(), "Invalid floating point operation");
    }
  }
}

TEST(Bitmap32Primitives, AddRandomNoiseDrawsOneNumberPerPixelInRowOrder) {
  constexpr int W = 7, H = 5;
  for (double p : {0.0, 0.3, 1.0, -1.0, 2.0}) {
    TBitmap32 b;
    // Pixels that are not replaced keep the no-data value, so they are told apart from replaced
    // ones.
    Filled(b, W, H, CTranspIntCol);
    // What the shared generator gives from the same seed, pixel by pixel.
    RandomizeSeed(99);
    std::vector<IntColor> want;
    int replaced = 0;
    for (int i = 0; i < W * H; ++i) {
      // Each pixel in row order draws one number and is replaced when p exceeds it. The
      // replacement colour's draws come between two pixels' numbers, which this replay reproduces.
      const double u = Random();
      if (p > u) {
        want.push_back(RandomIntColor());
        ++replaced;
      } else {
        want.push_back(CTranspIntCol);
      }
    }
    // The next number after the whole picture shows how far the generator must have moved.
    const double next = Random();

    RandomizeSeed(99);
    b._AddRandomNoise(p);
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(b.fRows[i / W][i % W], want[i]) << "p " << p;
    // Matching next proves _AddRandomNoise consumed exactly as many numbers as the replay.
    EXPECT_EQ(Random(), next) << "p " << p << ": the generator moved on as far";
    if (p >= 1) {
      EXPECT_EQ(replaced, W * H);
    }
    if (p <= 0) {
      EXPECT_EQ(replaced, 0);
    }
  }
}

TEST(Bitmap32Primitives, GetDifferencePictureIsSignedPerByte) {
  TBitmap32 a, b;
  a.SetSize(3, 2);
  b.SetSize(3, 2);
  const IntColor pa[6] = {0x00102030, 0x00FF00FF, 0xAB000000, CTranspIntCol, 0x00010203, 0};
  const IntColor pb[6] = {0x00302010, 0x0000FF00, 0x00000000, 0x00000000, CTranspIntCol, 0};
  for (int i = 0; i < 6; ++i) {
    a.fRows[i / 3][i % 3] = pa[i];
    b.fRows[i / 3][i % 3] = pb[i];
  }
  const std::unique_ptr<TImageMap> m = a.GetDifferencePicture(b);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->FWidth, 3);
  ASSERT_EQ(m->FHeight, 2);
  struct Cell {
    int r, g, b, tr;
  };
  // Each channel is a minus b: 0x00102030 against 0x00302010 gives r 48 - 16 = 32, g 0 and b 16 -
  // 48 = -32. Byte 3 is ignored, and the no-data value in either picture gives zeros with tr 255.
  const Cell want[6] = {{32, 0, -32, 0}, {255, -255, 255, 0}, {0, 0, 0, 0},
                        {0, 0, 0, 255},  {0, 0, 0, 255},      {0, 0, 0, 0}};
  for (int i = 0; i < 6; ++i) {
    const TImageMapCell &c = m->FRows[i / 3][i % 3];
    EXPECT_EQ(c.r, want[i].r) << i;
    EXPECT_EQ(c.g, want[i].g) << i;
    EXPECT_EQ(c.b, want[i].b) << i;
    EXPECT_EQ(c.tr, want[i].tr) << i;
  }

  TBitmap32 wider, taller, empty1, empty2;
  wider.SetSize(4, 2);
  taller.SetSize(3, 3);
  // A size mismatch in either direction gives a null map; two empty bitmaps give a 0 x 0 map.
  EXPECT_FALSE(a.GetDifferencePicture(wider));
  EXPECT_FALSE(a.GetDifferencePicture(taller));
  EXPECT_FALSE(wider.GetDifferencePicture(a));
  const std::unique_ptr<TImageMap> none = empty1.GetDifferencePicture(empty2);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->FWidth, 0);
  EXPECT_EQ(none->FHeight, 0);
}

// ---- pictures from Qt and the clipboard ------------------------------------------

TEST(Bitmap32Primitives, CreateFromBitmapTakesTheColoursWithZeroInByte3) {
  QImage rgb(3, 2, QImage::Format_RGB32);
  QImage argb(3, 2, QImage::Format_ARGB32);
  QImage rgb888(3, 2, QImage::Format_RGB888);
  // The colours include half and zero alpha; each format must keep only the lower 24 bits with
  // byte 3 set to 0.
  const QRgb colours[6] = {0xFF102030, 0xFFFFFFFF, 0x80A0B0C0, 0x00000000, 0xFF010203, 0xFF000000};
  for (int i = 0; i < 6; ++i) {
    rgb.setPixel(i % 3, i / 3, colours[i]);
    argb.setPixel(i % 3, i / 3, colours[i]);
    rgb888.setPixel(i % 3, i / 3, colours[i]);
  }
  for (const QImage *image : {&rgb, &argb, &rgb888}) {
    const std::unique_ptr<TBitmap32> b = TBitmap32::CreateFromBitmap(*image);
    ASSERT_EQ(b->FWidth, 3);
    ASSERT_EQ(b->FHeight, 2);
    // The drawing bounds are set to cover the whole loaded picture.
    EXPECT_EQ(b->FLastx, 2);
    EXPECT_EQ(b->FLasty, 1);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(b->fRows[i / 3][i % 3], colours[i] & 0x00FFFFFFu)
          << "pixel " << i << " of format " << image->format();
  }
  const std::unique_ptr<TBitmap32> none = TBitmap32::CreateFromBitmap(QImage());
  EXPECT_EQ(none->FWidth, 0);
  EXPECT_EQ(none->FHeight, 0);
}

TEST(Bitmap32Primitives, PasteAnyImageFromClipboardResizesToThePicture) {
  QImage image(4, 3, QImage::Format_RGB32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) image.setPixel(x, y, 0xFF000000u | (y << 16) | (x << 8) | 7u);
  QGuiApplication::clipboard()->setImage(image);
  TBitmap32 b;
  Filled(b, 9, 9);
  b.PasteAnyImageFromClipboard();
  ASSERT_EQ(b.FWidth, 4);
  ASSERT_EQ(b.FHeight, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b.fRows[y][x], IntColor((y << 16) | (x << 8) | 7u));

  // Without a picture on the clipboard the bitmap stays as it was.
  QGuiApplication::clipboard()->setText("no picture");
  Filled(b, 2, 2);
  try {
    b.PasteAnyImageFromClipboard();
    ADD_FAILURE() << "no error";
  } catch (const EKorviError &e) {
    EXPECT_STREQ(e.what(), "Unsupported clipboard format");
  }
  EXPECT_ART(b, Blank(2, 2));

  // Nor does a picture too large for a bitmap change it.
  QImage huge(KMaxBitmapSide + 1, 1, QImage::Format_RGB32);
  huge.fill(0xFF00FF00u);
  QGuiApplication::clipboard()->setImage(huge);
  try {
    b.PasteAnyImageFromClipboard();
    ADD_FAILURE() << "no error";
  } catch (const EKorviError &e) {
    EXPECT_EQ(std::string(e.what()),
              "Bitmap size " + std::to_string(KMaxBitmapSide + 1) + " x 1 is too large");
  }
  EXPECT_ART(b, Blank(2, 2));
  EXPECT_THROW(TBitmap32::CreateFromBitmap(huge), EKorviError);
}

}  // namespace
