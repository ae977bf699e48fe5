/*
 * Tests how a frame is prepared for RMS comparison. CreateFromBitmap copies or takes the frame,
 * cuts and widens the window when one is used, and works out the canvas size, centring offsets and
 * rotation parameters. The placed picture on that canvas is drawn only when first asked for,
 * redrawn in place after ParamsHaveChanged, and can be stolen or lent out and given back. Settings
 * that cannot give a usable canvas are refused with EKorviError. TWindowedBitmap32 scores
 * agreement over its comparing rectangle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine_test_support.h"
#include "image_data_for_rms.h"
#include "korvi_error.h"

namespace {

// A frame whose every pixel names its own position: byte 0 the column, byte 1 the row
// (modulo 256), byte 2 = 1, so no pixel is 0 or the no-data value.
std::unique_ptr<TBitmap32> PositionFrame(std::int32_t width, std::int32_t height) {
  auto b = MakeBitmap(width, height);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) b->fRows[y][x] = Pix(x & 0xFF, y & 0xFF, 1);
  return b;
}

// Gives the value PositionFrame puts at (x, y), so expectations can name the source position a
// placed pixel must come from without keeping the frame.
IntColor FramePix(std::int32_t x, std::int32_t y) { return Pix(x & 0xFF, y & 0xFF, 1); }

}  // namespace

TEST(ImageDataForRms, CanvasWithoutAWindowCentresTheScaledFrame) {
  struct TCase {
    std::int32_t w, h, ksize;
    double addksize;
    std::int32_t canvasw, canvash;
    double addx, addy, rotangmult;
  };
  // Canvas side = Round(side x ksize x addksize) and offset = (canvas - side x ksize) / 2. For the
  // first row, 100 x 2 x 1.2 = 240 and (240 - 200) / 2 = 20. RotAngMult is 0.2 over half of the
  // longer canvas side minus one: (240 - 1) / 2 = 119.5.
  const TCase cases[] = {
      {100, 50, 2, 1.2, 240, 120, 20, 10, 0.2 / 119.5},
      {640, 480, 2, 1.2, 1536, 1152, 128, 96, 0.2 / 767.5},
      {1, 1, 1, 42, 42, 42, 20.5, 20.5, 0.2 / 20.5},  // a half pixel is kept
      {5, 3, 1, 1.1, 6, 3, 0.5, 0, 0.2 / 2.5},        // Round(5.5) = 6, Round(3.3) = 3
      {5, 5, 1, 1.3, 6, 6, 0.5, 0.5, 0.2 / 2.5},      // Round(6.5) = 6: ties to even
      {10, 4, 3, 0.5, 15, 6, -7.5, -3, 0.2 / 7.0},    // smaller than the scaled frame
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " k" + std::to_string(c.ksize));
    auto frame = PositionFrame(c.w, c.h);
    for (bool rotation : {false, true}) {
      // Without a window the rectangle passed is ignored, so any rectangle will do here.
      TImageDataForRms d = TImageDataForRms::CreateFromBitmap(
          *frame, false, Rect(7, 7, 8, 8), c.ksize, c.addksize, rotation, TRunMode::Current());
      EXPECT_EQ(d.GetRecountedBitmapWidth(), c.canvasw);
      EXPECT_EQ(d.GetRecountedBitmapHeight(), c.canvash);
      EXPECT_EQ(d.KSizeAdd, c.addksize);
      const TCoordRecountRec &r = d.CoordRecountData;
      EXPECT_EQ(r.AddX, c.addx);
      EXPECT_EQ(r.AddY, c.addy);
      EXPECT_EQ(r.AddXInt, 0);
      EXPECT_EQ(r.AddYInt, 0);
      EXPECT_EQ(r.XYK, c.ksize);
      EXPECT_EQ(r.UseRotation, rotation);
      EXPECT_EQ(r.RotAngInt, 0);
      // The rotation fields stay zero when rotation is off, whatever the sizes.
      EXPECT_EQ(r.RotAngMult, rotation ? c.rotangmult : 0.0);
      // The turning centre is the middle of the source picture, not of the canvas.
      EXPECT_EQ(r.RotX, rotation ? (c.w - 1) / 2.0 : 0.0);
      EXPECT_EQ(r.RotY, rotation ? (c.h - 1) / 2.0 : 0.0);
      // Without a window the whole canvas is compared.
      EXPECT_EQ(d.ComparingWindow, Rect(0, 0, c.canvasw - 1, c.canvash - 1));
      // Creation draws nothing; the placed picture appears only on the first RecountedBitmap call.
      EXPECT_FALSE(d.HasRecountedBitmap());
      EXPECT_FALSE(d.FParamsChanged);
      // The source is a copy, independent of the frame.
      ASSERT_NE(d.SourceBitmap, nullptr);
      EXPECT_NE(d.SourceBitmap.get(), frame.get());
      EXPECT_EQ(d.SourceBitmap->FWidth, c.w);
      EXPECT_EQ(d.SourceBitmap->fRows[c.h - 1][c.w - 1], FramePix(c.w - 1, c.h - 1));
    }
  }
  // 0.2 / 767.5 radians is about 0.01493 degrees.
  auto frame = PositionFrame(640, 480);
  const double mult =
      TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 2, 1.2, true, TRunMode::Current())
          .CoordRecountData.RotAngMult;
  EXPECT_NEAR(mult * 180 / M_PI, 0.01493, 0.000005);
}

TEST(ImageDataForRms, WindowIsCutWidenedAndScaled) {
  auto frame = PositionFrame(800, 600);
  const TRect win = Rect(600, 200, 700, 500);
  struct TCase {
    std::int32_t ksize;
    std::int32_t canvasw, canvash;
    TRect comparing;
  };
  // The 101 x 301 window grows by (1.2 - 1) / 2 of its side at each edge: 10 columns and 30 rows,
  // giving 121 x 361. The comparing window is these margins times ksize, inset from the canvas
  // edges: 242 - 1 - 20 = 221.
  const TCase cases[] = {{1, 121, 361, Rect(10, 30, 110, 330)},
                         {2, 242, 722, Rect(20, 60, 221, 661)}};
  for (const TCase &c : cases) {
    for (bool rotation : {false, true}) {
      TImageDataForRms d = TImageDataForRms::CreateFromBitmap(*frame, true, win, c.ksize, 1.2,
                                                              rotation, TRunMode::Current());
      // The cut window with its margins becomes the source, whatever the size factor.
      ASSERT_EQ(d.SourceBitmap->FWidth, 121);
      ASSERT_EQ(d.SourceBitmap->FHeight, 361);
      // The widened window starts at (600 - 10, 200 - 30).
      for (std::int32_t j : {0, 30, 360})
        for (std::int32_t i : {0, 10, 120})
          EXPECT_EQ(d.SourceBitmap->fRows[j][i], FramePix(590 + i, 170 + j)) << i << "," << j;
      // With a window the enlargement has already gone into the margins, so KSizeAdd is 1 and
      // there is no centring offset.
      EXPECT_EQ(d.KSizeAdd, 1.0);
      EXPECT_EQ(d.CoordRecountData.AddX, 0.0);
      EXPECT_EQ(d.CoordRecountData.AddY, 0.0);
      // The canvas is just the widened source times ksize.
      EXPECT_EQ(d.GetRecountedBitmapWidth(), c.canvasw);
      EXPECT_EQ(d.GetRecountedBitmapHeight(), c.canvash);
      EXPECT_EQ(d.ComparingWindow, c.comparing);
      if (rotation) {
        EXPECT_EQ(d.CoordRecountData.RotX, 60.0);
        EXPECT_EQ(d.CoordRecountData.RotY, 180.0);
        EXPECT_EQ(d.CoordRecountData.RotAngMult, 0.2 / ((c.canvash - 1) / 2.0));
      }
      // The placed picture shows the window itself in the comparing window.
      TBitmap32 &placed = d.RecountedBitmap();
      EXPECT_EQ(placed.FWidth, c.canvasw);
      // At ksize 2 the window's last pixel fills columns 220 and 221, so the comparing window's
      // corners hold the window's own corner pixels.
      EXPECT_EQ(placed.fRows[c.comparing.Top][c.comparing.Left], FramePix(600, 200));
      EXPECT_EQ(placed.fRows[c.comparing.Bottom][c.comparing.Right], FramePix(700, 500));
    }
  }
}

TEST(ImageDataForRms, WidenedWindowOutsideTheFrameIsBlackData) {
  auto frame = PositionFrame(50, 40);
  // Margins 10 and 5 reach past the left and top edges.
  TImageDataForRms d = TImageDataForRms::CreateFromBitmap(*frame, true, Rect(3, 2, 102, 51), 1, 1.2,
                                                          false, TRunMode::Current());
  // Margins that fall outside the frame are filled with 0, not with the no-data colour the canvas
  // uses outside the source.
  const TBitmap32 &s = *d.SourceBitmap;
  ASSERT_EQ(s.FWidth, 120);
  ASSERT_EQ(s.FHeight, 60);
  EXPECT_EQ(s.fRows[5][10], FramePix(3, 2));  // the window still starts at (aw, ah)
  EXPECT_EQ(s.fRows[5][6], 0u);               // column -1 of the frame
  EXPECT_EQ(s.fRows[2][10], 0u);              // row -1 of the frame
  EXPECT_EQ(s.fRows[5][7], FramePix(0, 2));
  EXPECT_EQ(s.fRows[3][7], FramePix(0, 0));
  EXPECT_EQ(s.fRows[5][56], FramePix(49, 2));
  EXPECT_EQ(s.fRows[5][57], 0u);  // beyond the right edge

  // 101 columns at 1.5: Round(151.5) = 152 columns, of which 101 + 2 x 25 are drawn.
  auto wide = PositionFrame(400, 10);
  // The window is 101 columns and one row. Its margins are 101 x 0.5 / 2 = 25.25 columns and 0.25
  // rows, which draw as 25 and 0.
  TImageDataForRms e = TImageDataForRms::CreateFromBitmap(*wide, true, Rect(100, 4, 200, 4), 1, 1.5,
                                                          false, TRunMode::Current());
  ASSERT_EQ(e.SourceBitmap->FWidth, 152);
  ASSERT_EQ(e.SourceBitmap->FHeight, 2);  // Round(1.5) = 2
  EXPECT_EQ(e.SourceBitmap->fRows[0][0], FramePix(75, 4));
  EXPECT_EQ(e.SourceBitmap->fRows[0][150], FramePix(225, 4));
  EXPECT_EQ(e.SourceBitmap->fRows[0][151], 0u);
  EXPECT_EQ(e.SourceBitmap->fRows[1][0], 0u);  // the margin rows add up to less than one
  // The right and bottom edges come from the canvas size, not from the window: 152 - 1 - 25 = 126
  // and 2 - 1 - 0 = 1.
  EXPECT_EQ(e.ComparingWindow, Rect(25, 0, 126, 1));
}

TEST(ImageDataForRms, PlacementOriginRoundsTiesToEven) {
  auto frame = MakeBitmap(1, 1, {Pix(9, 9, 9)});
  TImageDataForRms d =
      TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 42, false, TRunMode::Current());
  // The 1 x 1 frame on a 42 x 42 canvas gives the offset 20.5, so each whole shift lands on a half
  // pixel.
  ASSERT_EQ(d.CoordRecountData.AddX, 20.5);
  struct TCase {
    std::int32_t addxint, addyint, column, row;
  };
  // The pixel goes at Round(AddX + AddXInt) with ties to even. For example, 20.5 goes to 20, 21.5
  // to 22, 19.5 to 20 and 22.5 to 22. Rows give 20.5 to 20, 21.5 to 22 and 17.5 to 18.
  const TCase cases[] = {{0, 0, 20, 20}, {1, 0, 22, 20}, {-1, 1, 20, 22}, {2, -3, 22, 18}};
  for (const TCase &c : cases) {
    d.CoordRecountData.AddXInt = c.addxint;
    d.CoordRecountData.AddYInt = c.addyint;
    d.ParamsHaveChanged();
    const TBitmap32 &placed = d.RecountedBitmap();
    std::int32_t found = 0;
    for (std::int32_t y = 0; y < placed.FHeight; ++y)
      for (std::int32_t x = 0; x < placed.FWidth; ++x)
        if (placed.fRows[y][x] != CTranspIntCol) {
          ++found;
          EXPECT_EQ(x, c.column);
          EXPECT_EQ(y, c.row);
        }
    EXPECT_EQ(found, 1);
  }
}

TEST(ImageDataForRms, RotationAlwaysUsesTheRotatedDrawing) {
  // At angle 0 and k = 2 the nearest-pixel rule makes unequal blocks: 0 0 1 2 2 2 3 -.
  auto frame = MakeBitmap(4, 1, {Pix(0, 0, 1), Pix(1, 0, 1), Pix(2, 0, 1), Pix(3, 0, 1)});
  TImageDataForRms rot =
      TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 2, 1, true, TRunMode::Current());
  TImageDataForRms plain =
      TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 2, 1, false, TRunMode::Current());
  // With rotation on, each canvas pixel is mapped back to its nearest source pixel. Even at angle
  // 0 this gives uneven blocks and leaves the last column with no data.
  const std::int32_t rotcols[] = {0, 0, 1, 2, 2, 2, 3, -1};
  // Without rotation each source column is simply repeated ksize times.
  const std::int32_t plaincols[] = {0, 0, 1, 1, 2, 2, 3, 3};
  for (std::int32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(rot.RecountedBitmap().fRows[0][x],
              rotcols[x] < 0 ? CTranspIntCol : Pix(rotcols[x], 0, 1))
        << x;
    EXPECT_EQ(plain.RecountedBitmap().fRows[0][x], Pix(plaincols[x], 0, 1)) << x;
  }
}

TEST(ImageDataForRms, PlacedPictureIsDrawnLazilyIntoTheSameCanvas) {
  auto frame = PositionFrame(4, 3);
  TImageDataForRms d =
      TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 2, false, TRunMode::Current());
  // The 4 x 3 frame on an 8 x 6 canvas has AddX (8 - 4) / 2 = 2 and AddY (6 - 3) / 2 = 1.5.
  TBitmap32 &first = d.RecountedBitmap();
  EXPECT_EQ(first.fRows[0][0], CTranspIntCol);   // outside the frame: no data
  EXPECT_EQ(first.fRows[2][3], FramePix(1, 0));  // AddX 2, AddY 1.5 rounds to 2
  first.fRows[0][0] = 12345;  // a second request without a change must not redraw
  EXPECT_EQ(&d.RecountedBitmap(), &first);
  EXPECT_EQ(d.RecountedBitmap().fRows[0][0], 12345u);
  // UpdateRecountedBitmap also leaves an unchanged picture alone, as the marker pixel shows.
  d.UpdateRecountedBitmap();
  EXPECT_EQ(first.fRows[0][0], 12345u);

  d.CoordRecountData.AddXInt = -2;
  // A changed placement takes effect only once it is marked. With AddXInt -2 the origin moves to
  // column Round(2 - 2) = 0.
  d.ParamsHaveChanged();
  TBitmap32 &second = d.RecountedBitmap();
  EXPECT_EQ(&second, &first);  // refilled in place, not reallocated
  EXPECT_FALSE(d.FParamsChanged);
  // A redraw refills the whole canvas, so the marker is replaced by no-data again.
  EXPECT_EQ(second.fRows[0][0], CTranspIntCol);
  EXPECT_EQ(second.fRows[2][0], frame->fRows[0][0]);

  d.RedrawBitmap();  // an explicit redraw draws whatever the state
  EXPECT_EQ(&d.RecountedBitmap(), &first);
}

TEST(ImageDataForRms, StealHandsThePlacedPictureOver) {
  auto frame = PositionFrame(3, 2);
  TImageDataForRms d = TImageDataForRms::CreateFromBitmap(*frame, true, Rect(0, 0, 2, 1), 2, 1,
                                                          false, TRunMode::Current());
  TBitmap32 *lent = &d.RecountedBitmap();
  // The stolen picture keeps the comparing window. The record is left without a canvas, so the
  // next request must allocate a new one.
  TWindowedBitmap32 stolen = d.StealRecountedBitmap();
  EXPECT_EQ(stolen.bitmap.get(), lent);
  EXPECT_EQ(stolen.comparerect, d.ComparingWindow);
  EXPECT_FALSE(d.HasRecountedBitmap());
  const IntColor before = stolen.bitmap->fRows[1][1];

  d.CoordRecountData.AddXInt = 1;
  d.ParamsHaveChanged();
  // Drawing after a steal allocates a fresh canvas, so the stolen picture is never overwritten.
  TBitmap32 &fresh = d.RecountedBitmap();
  EXPECT_NE(&fresh, stolen.bitmap.get());
  EXPECT_EQ(stolen.bitmap->fRows[1][1], before);

  // Stealing before any drawing draws first.
  TImageDataForRms e =
      TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 1, false, TRunMode::Current());
  TWindowedBitmap32 w = e.StealRecountedBitmap();
  ASSERT_NE(w.bitmap, nullptr);
  EXPECT_EQ(w.bitmap->fRows[1][2], frame->fRows[1][2]);
  w.Finalize();
  EXPECT_EQ(w.bitmap, nullptr);

  e.DeleteRecountedBitmap();
  EXPECT_FALSE(e.HasRecountedBitmap());
  e.Finalize();
  EXPECT_EQ(e.SourceBitmap, nullptr);
  // A default record has no source. SafeFree on it does nothing, and asking it for a picture
  // throws rather than drawing.
  TImageDataForRms empty;
  empty.SafeFree();
  EXPECT_EQ(empty.SourceBitmap, nullptr);
  EXPECT_THROW(empty.RecountedBitmap(), EKorviError);
}

TEST(ImageDataForRms, LentPictureComesBackAndIsRedrawnWhenThePlacementMoved) {
  auto frame = PositionFrame(4, 3);
  TImageDataForRms d =
      TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 2, false, TRunMode::Current());
  // The record is marked changed before lending. The loan must still hand over a picture drawn for
  // the current placement and clear the mark.
  d.ParamsHaveChanged();
  const TRect rect = Rect(1, 1, 2, 2);
  TBitmap32 *canvas = nullptr;
  {
    // Lent drawn for the current placement, with the rectangle asked for.
    const TImageDataForRms::TLentBitmap lent(d, rect);
    canvas = lent.Windowed().bitmap.get();
    EXPECT_EQ(lent.Windowed().comparerect, rect);
    EXPECT_EQ(lent.Bitmap().fRows[2][3], FramePix(1, 0));
    // While lent, the record holds no canvas, so it cannot draw into the borrowed one.
    EXPECT_FALSE(d.HasRecountedBitmap());
  }
  // Back unchanged: the same canvas, not drawn again.
  EXPECT_TRUE(d.HasRecountedBitmap());
  EXPECT_FALSE(d.FParamsChanged);
  EXPECT_EQ(&d.RecountedBitmap(), canvas);

  {
    const TImageDataForRms::TLentBitmap lent(d, d.ComparingWindow);
    d.CoordRecountData.AddXInt = -2;  // moved while lent, without being marked
  }
  // The returned picture shows the old placement, so the record draws it again.
  EXPECT_TRUE(d.FParamsChanged);
  TBitmap32 &redrawn = d.RecountedBitmap();
  EXPECT_EQ(&redrawn, canvas);
  EXPECT_EQ(redrawn.fRows[2][0], frame->fRows[0][0]);
  EXPECT_EQ(redrawn.fRows[0][0], CTranspIntCol);
}

// What the callers never check is refused before anything is allocated.
TEST(ImageDataForRms, AFrameGivenAwayPreparesLikeACopiedOne) {
  for (bool window : {false, true}) {
    for (bool rotation : {false, true}) {
      SCOPED_TRACE(std::string(window ? "window" : "whole") + (rotation ? " turned" : ""));
      const TRect w = Rect(3, 2, 20, 15);
      auto frame = PositionFrame(30, 20);
      TImageDataForRms copied = TImageDataForRms::CreateFromBitmap(*frame, window, w, 2, 1.3,
                                                                   rotation, TRunMode::Current());
      // Kept before the move, so that after the move it can tell whether the record adopted the
      // very frame it was given.
      TBitmap32 *given = frame.get();
      TImageDataForRms owned = TImageDataForRms::CreateFromBitmap(
          std::move(frame), window, w, 2, 1.3, rotation, TRunMode::Current());
      EXPECT_EQ(owned.CoordRecountData, copied.CoordRecountData);
      EXPECT_EQ(owned.ComparingWindow, copied.ComparingWindow);
      EXPECT_EQ(owned.KSizeAdd, copied.KSizeAdd);
      // Without a window the frame itself is the source picture; with one it is cut.
      EXPECT_EQ(owned.SourceBitmap.get() == given, !window);
      const TBitmap32 &a = owned.RecountedBitmap(), &b = copied.RecountedBitmap();
      ASSERT_EQ(a.FWidth, b.FWidth);
      ASSERT_EQ(a.FHeight, b.FHeight);
      for (std::int32_t y = 0; y < a.FHeight; ++y)
        for (std::int32_t x = 0; x < a.FWidth; ++x) ASSERT_EQ(a.fRows[y][x], b.fRows[y][x]);
    }
  }
  // An empty pointer is refused with the library's own error, not dereferenced.
  EXPECT_THROW(TImageDataForRms::CreateFromBitmap(std::unique_ptr<TBitmap32>(), false, TRect{}, 1,
                                                  1.2, false, TRunMode::Current()),
               EKorviError);
}

TEST(ImageDataForRms, UnusableSettingsAreRefused) {
  auto frame = PositionFrame(20, 10);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    const char *name;
    bool usewindow;
    TRect window;
    std::int32_t ksize;
    double addksize;
  };
  // Each row must make CreateFromBitmap throw. An enlargement below 1 is refused only with a
  // window; without one the earlier 0.5 case is accepted. The huge window's width does not fit in
  // 32 bits.
  const TCase cases[] = {
      {"empty window", true, Rect(5, 5, 4, 8), 1, 1.2},
      {"reversed window", true, Rect(5, 9, 8, 2), 1, 1.2},
      {"size factor 0", false, TRect{}, 0, 1.2},
      {"negative size factor", true, Rect(0, 0, 3, 3), -2, 1.2},
      {"enlargement below 1 with a window", true, Rect(0, 0, 3, 3), 1, 0.99},
      {"NaN enlargement with a window", true, Rect(0, 0, 3, 3), 1, nan},
      {"NaN enlargement", false, TRect{}, 1, nan},
      {"infinite enlargement", false, TRect{}, 1, INFINITY},
      {"negative canvas", false, TRect{}, 1, -1},
      {"side too large", false, TRect{}, 100000, 1},
      {"area too large", false, TRect{}, 2000, 1},
      {"huge window", true,
       Rect(std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::max(),
            0),
       1, 1},
      {"huge enlargement of a window", true, Rect(0, 0, 3, 3), 1, 1e300},
  };
  for (const TCase &c : cases) {
    try {
      TImageDataForRms::CreateFromBitmap(*frame, c.usewindow, c.window, c.ksize, c.addksize, false,
                                         TRunMode::Current());
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const EMathError &e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    } catch (const EKorviError &e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
}

TEST(ImageDataForRms, RotationOnAOnePixelCanvasDividesByZero) {
  auto column = PositionFrame(1, 5);
  auto frame = PositionFrame(20, 10);
  struct TCase {
    const TBitmap32 *frame;
    bool usewindow;
    TRect window;
  };
  // A canvas one pixel wide (the column) or one pixel high (the one-row window) with rotation on.
  const TCase cases[] = {{column.get(), false, TRect{}}, {frame.get(), true, Rect(4, 2, 9, 2)}};
  for (const TCase &c : cases) {
    try {
      TImageDataForRms::CreateFromBitmap(*c.frame, c.usewindow, c.window, 1, 1, true,
                                         TRunMode::Current());
      ADD_FAILURE() << "accepted";
    } catch (const EMathError &e) {
      EXPECT_STREQ(e.what(), "Floating point division by zero");
    }
    // The same settings without rotation are accepted, so only the rotation step divides by zero.
    EXPECT_NO_THROW(TImageDataForRms::CreateFromBitmap(*c.frame, c.usewindow, c.window, 1, 1, false,
                                                       TRunMode::Current()));
  }
}

TEST(WindowedBitmap32, AttachComparesOverTheWholePicture) {
  TWindowedBitmap32 w;
  w.AttachToBitmap(MakeBitmap(5, 3));
  // Attaching sets the comparing rectangle to the whole picture, 0 to width - 1 and 0 to height -
  // 1.
  EXPECT_EQ(w.comparerect, Rect(0, 0, 4, 2));
  auto other = MakeBitmap(5, 3);
  other->fRows[1][1] = Pix(3, 4, 0);
  other->fRows[2][4] = CTranspIntCol;
  // Of the 15 pixels, the no-data one is skipped, leaving 14. The one differing pixel adds 3
  // squared + 4 squared = 25, and the result is 25 / 14, with no root taken.
  EXPECT_DOUBLE_EQ(w.GetRMSAgreementWithOtherBitmap(*other, TRunMode::Current()), 25.0 / 14);
  w.comparerect = Rect(1, 1, 1, 1);
  EXPECT_EQ(w.GetRMSAgreementWithOtherBitmap(*other, TRunMode::Current()), 25.0);
  w.comparerect = Rect(4, 2, 4, 2);
  // The only pixel in this rectangle is no-data, so nothing is compared and the worst score 1e50
  // comes back.
  EXPECT_EQ(w.GetRMSAgreementWithOtherBitmap(*other, TRunMode::Current()), 1e50);
  w.Finalize();
  EXPECT_EQ(w.bitmap, nullptr);
  // With no picture attached the call asserts once, as the capture records, and still returns 1e50
  // instead of failing.
  TAssertCapture capture;
  EXPECT_EQ(w.GetRMSAgreementWithOtherBitmap(*other, TRunMode::Current()), 1e50);
  EXPECT_EQ(capture.Texts.size(), 1u);
}
