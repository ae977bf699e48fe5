/*
 * Checks TRiPlaneRMSModel, which keeps per-pixel colour samples taken from bitmaps, and the
 * recount search that aligns a frame against it. AssignBitmap gives each opaque cell one sample,
 * ExportToBitmap turns cells back into pixels, and GetAgreementWithBitmap averages, over the
 * pixels it compares, the summed squared differences of bytes 0 to 2. OptimizeRecountRec then
 * shifts a TImageDataForRms until its recounted picture agrees best with the model.
 */
#include "plane_rms_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine_test_support.h"
#include "korvi_error.h"
#include "recording_host.h"

namespace {

class PlaneModel : public ::testing::Test {
 protected:
  // Runs before each test, ahead of any model or search call.
  void SetUp() override { PrepareOptShifts(); }
  TRecordingHost Host;
  // Installs Host as MainForm for the test's lifetime, so host calls made by the engine, such as
  // ProcessMessages, are counted in Host.
  TMainFormScope Scope{Host};
};

// Ramps in bytes 0 and 1 and a blob in byte 2, all centred on (cx, cy): every shift
// away from the match costs more, even over a small overlap, so the coarse steps of
// the big search cannot wander off to a corner.
std::unique_ptr<TBitmap32> RampFrame(std::int32_t w, std::int32_t h, std::int32_t cx,
                                     std::int32_t cy) {
  auto b = MakeBitmap(w, h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      // Squared distance from the centre; dividing by 300 gives the blob 220 at the centre,
      // falling towards 20 far away.
      const double d2 = double(x - cx) * (x - cx) + double(y - cy) * (y - cy);
      const auto v = static_cast<std::uint32_t>(20 + 200 * std::exp(-d2 / 300.0));
      // With w = 100 and cx = 50, byte 0 runs from 28 to 226, which stays inside a byte.
      b->fRows[y][x] = Pix(2 * (x - cx) + 128, 2 * (y - cy) + 128, v);
    }
  return b;
}

}  // namespace

TEST_F(PlaneModel, AssignExportAndAgreement) {
  TRiPlaneRMSModel m;
  auto b = MakeBitmap(2, 1, {0x00123456, CTranspIntCol});
  m.AssignBitmap(*b);
  EXPECT_EQ(m.FWidth, 2);
  EXPECT_EQ(m.FHeight, 1);
  EXPECT_EQ(m.FColorDataLen, 1);
  const TColorDataRec &c0 = m.FRGBArr[0][0];
  EXPECT_EQ(c0.ImagesCount, 1);
  // Byte 0 is read into r: 0x56 is 86, 0x34 is 52 and 0x12 is 18.
  EXPECT_EQ(c0.r, std::vector<std::uint8_t>{86});
  EXPECT_EQ(c0.g, std::vector<std::uint8_t>{52});
  EXPECT_EQ(c0.b, std::vector<std::uint8_t>{18});
  // The transparent pixel gives its cell no sample at all.
  EXPECT_EQ(m.FRGBArr[0][1].ImagesCount, 0);
  auto back = m.ExportToBitmap();
  ASSERT_EQ(back->Width(), 2);
  EXPECT_EQ(back->fRows[0][0], 0x00123456u);
  // A cell without samples comes back as the transparent colour.
  EXPECT_EQ(back->fRows[0][1], CTranspIntCol);

  struct TCase {
    IntColor first, second;
    double want;
  };
  for (const TCase &c : {TCase{0x00123457, 0, 1.0}, TCase{CTranspIntCol, 0, 1e50},
                         TCase{0x00103456, 0x00FFFFFF, 4.0},  // one byte 2 apart
                         TCase{0x01123456, 0, 0.0}}) {        // byte 3 is not compared
    auto other = MakeBitmap(2, 1, {c.first, c.second});
    const std::int64_t pumps = Host.ProcessMessagesCount;
    // Only the model's opaque cell is compared, so the result is that pixel's squared difference;
    // a transparent pixel in the other bitmap leaves nothing to compare and gives 1e50.
    EXPECT_EQ(m.GetAgreementWithBitmap(*other), c.want);
    // Each comparison pumps host messages exactly once.
    EXPECT_EQ(Host.ProcessMessagesCount, pumps + 1);
  }
  // A larger picture is compared over the model's area only.
  auto larger = MakeBitmap(3, 2, {0x00123457, 0, 0, 0, 0, 0});
  // Byte 0 is 1 apart at (0, 0), giving 1; pixels outside the model's 2 x 1 area are ignored.
  EXPECT_EQ(m.GetAgreementWithBitmap(*larger), 1.0);
}

TEST_F(PlaneModel, MeanOverManyPixels) {
  TRiPlaneRMSModel m;
  auto b = MakeBitmap(3, 1, {Pix(10, 10, 10), Pix(0, 0, 0), Pix(200, 100, 50)});
  m.AssignBitmap(*b);
  auto other = MakeBitmap(3, 1, {Pix(13, 14, 10), CTranspIntCol, Pix(190, 100, 50)});
  // Pixel 0 costs 9 + 16, pixel 1 is skipped as transparent and pixel 2 costs 100; the sum is
  // divided by the 2 compared pixels, not by the channel count.
  EXPECT_EQ(m.GetAgreementWithBitmap(*other), (9.0 + 16.0 + 100.0) / 2.0);
}

TEST_F(PlaneModel, SizesAndLengths) {
  TColorDataRec c;
  c.SetLen(2);
  c.r[1] = 7;
  c.ImagesCount = 3;
  // Growing keeps the old samples, pads with zeros and leaves ImagesCount alone.
  c.SetLen(4);
  EXPECT_EQ(c.r, (std::vector<std::uint8_t>{0, 7, 0, 0}));
  EXPECT_EQ(c.g.size(), 4u);
  EXPECT_EQ(c.ImagesCount, 3);
  EXPECT_THROW(c.SetLen(-1), EKorviError);

  TRiPlaneRMSModel m;
  EXPECT_EQ(m.FWidth, 0);
  m.SetSizeAndDataLen(3, 2, 2);
  ASSERT_EQ(m.FRGBArr.size(), 2u);
  ASSERT_EQ(m.FRGBArr[1].size(), 3u);
  EXPECT_EQ(m.FRGBArr[1][2].b.size(), 2u);
  m.FRGBArr[0][0].r[0] = 9;
  m.FRGBArr[0][0].ImagesCount = 1;
  // Growing the grid and the sample length keeps existing cells and adds empty ones.
  m.SetSizeAndDataLen(4, 3, 3);
  EXPECT_EQ(m.FRGBArr[0][0].r, (std::vector<std::uint8_t>{9, 0, 0}));
  EXPECT_EQ(m.FRGBArr[0][0].ImagesCount, 1);
  EXPECT_EQ(m.FRGBArr[2][3].g.size(), 3u);
  EXPECT_EQ(m.FColorDataLen, 3);

  // Refused sizes change nothing.
  EXPECT_THROW(m.SetSizeAndDataLen(-1, 2, 1), EKorviError);
  EXPECT_THROW(m.SetSizeAndDataLen(1, 1, -1), EKorviError);
  // A 2^20 x 2^20 grid is refused.
  EXPECT_THROW(m.SetSizeAndDataLen(1 << 20, 1 << 20, 1), EKorviError);
  EXPECT_EQ(m.FWidth, 4);
  EXPECT_EQ(m.FHeight, 3);

  m.Free();
  EXPECT_EQ(m.FWidth, 0);
  EXPECT_EQ(m.FHeight, 0);
  EXPECT_EQ(m.FColorDataLen, 0);
  EXPECT_TRUE(m.FRGBArr.empty());
}

TEST_F(PlaneModel, CountsWithoutSamplesAreNotRead) {
  // Cutting the sample length to 0 keeps the counts; such cells have nothing to compare.
  TRiPlaneRMSModel m;
  auto b = MakeBitmap(2, 1, {Pix(1, 2, 3), Pix(4, 5, 6)});
  m.AssignBitmap(*b);
  m.SetSizeAndDataLen(2, 1, 0);
  EXPECT_EQ(m.FRGBArr[0][0].ImagesCount, 1);
  EXPECT_EQ(m.GetAgreementWithBitmap(*b), 1e50);
  auto back = m.ExportToBitmap();
  EXPECT_EQ(back->fRows[0][0], CTranspIntCol);
}

TEST_F(PlaneModel, ASmallerPictureIsReportedAndComparedWhereItExists) {
  TRiPlaneRMSModel m;
  auto b = MakeBitmap(3, 2, {Pix(1, 1, 1), Pix(2, 2, 2), Pix(3, 3, 3), 0, 0, 0});
  m.AssignBitmap(*b);
  auto small = MakeBitmap(1, 1, {Pix(2, 1, 1)});
  TAssertCapture capture;
  // Only (0, 0) exists in both, with byte 0 one apart; the smaller size is reported once through
  // the assertion capture.
  EXPECT_EQ(m.GetAgreementWithBitmap(*small), 1.0);
  EXPECT_EQ(capture.Texts.size(), 1u);
}

TEST_F(PlaneModel, SearchRecoversAShiftUsingShiftsOnly) {
  auto tframe = RampFrame(100, 80, 50, 40);
  TImageDataForRms t = TImageDataForRms::CreateFromBitmap(*tframe, false, TRect{}, 1, 1.2, false,
                                                          TRunMode::Current());
  TRiPlaneRMSModel model;
  model.AssignBitmap(t.RecountedBitmap());

  for (bool bigopt : {false, true})
    for (bool rotation : {false, true}) {
      SCOPED_TRACE(std::to_string(bigopt) + std::to_string(rotation));
      auto frame = RampFrame(100, 80, 56, 36);
      TImageDataForRms d = TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 1.2,
                                                              rotation, TRunMode::Current());
      OptimizeRecountRec(d, model, bigopt);
      // The frame's centre sits at (56, 36) against the template's (50, 40), so the shift found is
      // (-6, +4), with rotation left at 0 and an exact match.
      EXPECT_EQ(d.CoordRecountData.AddXInt, -6);
      EXPECT_EQ(d.CoordRecountData.AddYInt, 4);
      EXPECT_EQ(d.CoordRecountData.RotAngInt, 0);
      EXPECT_EQ(d.CoordRecountQF, 0.0);
      EXPECT_TRUE(d.FParamsChanged);
    }
}

TEST_F(PlaneModel, SearchStepsWithAndWithoutBigopt) {
  auto frame = RampFrame(40, 30, 20, 15);
  TImageDataForRms t =
      TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 1.2, true, TRunMode::Current());
  TRiPlaneRMSModel model;
  model.AssignBitmap(t.RecountedBitmap());

  TImageDataForRms d =
      TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 1, 1.2, true, TRunMode::Current());
  TOptimizeStats s = OptimizeRecountRec(d, model, false);
  // Without bigopt, one cost is taken for the start and eight for each of the five iterations.
  EXPECT_EQ(s.iterations, 5);
  EXPECT_EQ(s.costcount, 1 + 5 * 8);  // the shift table, though the placement rotates
  EXPECT_EQ(Host.EditWrites(TEngineEdit::CurStepMultEdit),
            (std::vector<std::string>{"8", "4", "2", "1"}));

  Host.ClearRecord();
  s = OptimizeRecountRec(d, model, true);
  // Coarse: row 3 (48 moves) at 16, 8, 4; fine: row 1 at 32, 16, 8, 4, 2, 1.
  EXPECT_EQ(s.iterations, 3 + 6);
  EXPECT_EQ(s.costcount, (1 + 3 * 48) + (1 + 6 * 8));
  EXPECT_EQ(Host.EditWrites(TEngineEdit::CurStepMultEdit),
            (std::vector<std::string>{"8", "4", "16", "8", "4", "2", "1"}));
  // An unshifted frame stays at (0, 0) after both searches.
  EXPECT_EQ(d.CoordRecountData.AddXInt, 0);
  EXPECT_EQ(d.CoordRecountData.AddYInt, 0);
}
