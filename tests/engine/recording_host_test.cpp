/*
 * Tests TRecordingHost, a host that logs each call as an event in order while keeping the state a
 * window would show: active page, edit texts, counters and a grid of values. Grid rows land below
 * the last filled row and grow the grid only when asked, and ShowResData records what was shown
 * before an OnCall hook runs.
 */
#include "recording_host.h"

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "windowed_bitmap32.h"

TEST(RecordingHost, KeepsCallsInOrderAndTheShownState) {
  TRecordingHost host;
  TMainFormScope scope(host);
  ASSERT_EQ(MainForm, &host);

  MainForm->SetImagePage(KPreProcPicturePage);
  MainForm->SetEditText(TEngineEdit::AddXEdit, "-3");
  MainForm->ProcessMessages();
  MainForm->Sleep(2000);
  MainForm->STBeep();
  auto b = MakeBitmap(3, 2);
  MainForm->ShowPreProcBitmap(*b);
  // A null bitmap is refused but still logged, which is why the expected list holds two ShowBitmap
  // calls.
  EXPECT_FALSE(MainForm->ShowBitmap(nullptr));
  EXPECT_TRUE(MainForm->ShowBitmap(b.get()));
  MainForm->SetActiveImageMode(KResultPicturePage);

  const std::vector<THostCall> want = {
      THostCall::SetImagePage, THostCall::SetEditText, THostCall::ProcessMessages,
      THostCall::Sleep,        THostCall::STBeep,      THostCall::ShowPreProcBitmap,
      THostCall::ShowBitmap,   THostCall::ShowBitmap,  THostCall::SetActiveImageMode};
  ASSERT_EQ(host.Events.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(host.Events[i].Call, want[i]) << i;
  // Event 5, ShowPreProcBitmap, keeps the size of the bitmap it was given.
  EXPECT_EQ(host.Events[5].Width, 3);
  EXPECT_EQ(host.Events[5].Height, 2);
  // The page follows the last call, SetActiveImageMode, not the earlier SetImagePage.
  EXPECT_EQ(host.ActivePage, KResultPicturePage);
  EXPECT_EQ(host.EditText(TEngineEdit::AddXEdit), "-3");
  EXPECT_EQ(host.ProcessMessagesCount, 1);
  EXPECT_EQ(host.SleepMilliseconds, 2000);
  EXPECT_EQ(host.BeepCount, 1);
}

TEST(RecordingHost, GridRowsAreNumberTextBelowTheLastFilledRow) {
  TRecordingHost host;
  host.AddFourValuesToBottom(1.5, -2, 0, 1e-5, true);
  host.AddThreeValuesToBottom(0.1, 1e20, 3, true);
  // Numbers print in the form 1E-5, and a three-value row ends with an empty fourth cell.
  EXPECT_EQ(host.GridText(), "1.5\t-2\t0\t1E-5\n0.1\t1E20\t3\t\n");
  // Row indices start at 1, below the header row.
  EXPECT_EQ(host.EventsOf(THostCall::AddFourValuesToBottom)[0].Index, 1);
  EXPECT_EQ(host.EventsOf(THostCall::AddThreeValuesToBottom)[0].Index, 2);

  // The window's grid has four rows below its header; a fifth row needs the grid to grow.
  host.AddFourValuesToBottom(3, 3, 3, 3, true);
  host.AddFourValuesToBottom(4, 4, 4, 4, true);
  EXPECT_EQ(host.GridRowCount, 5);
  // With four data rows filled and growth not allowed, the row is dropped and the event's index is
  // -1.
  host.AddFourValuesToBottom(5, 5, 5, 5, false);
  EXPECT_EQ(host.GridRows.size(), 4u);
  EXPECT_EQ(host.Events.back().Index, -1);
  host.AddFourValuesToBottom(5, 5, 5, 5, true);
  EXPECT_EQ(host.GridRows.size(), 5u);
  EXPECT_EQ(host.GridRowCount, 6);

  // Clearing empties the cells but keeps the row count; the next row lands at the top.
  host.ClearCells();
  EXPECT_TRUE(host.GridRows.empty());
  EXPECT_EQ(host.GridRowCount, 6);
  host.AddFourValuesToBottom(7, 8, 9, 10, true);
  EXPECT_EQ(host.Events.back().Index, 1);
  EXPECT_EQ(host.GridRows[0].Values, (std::vector<double>{7, 8, 9, 10}));
}

TEST(RecordingHost, ShowResDataRecordsWhatWasShownAndAHookCanStop) {
  TRecordingHost host;
  host.FStopped = false;
  host.KeepResultCopies = true;
  host.OnCall = [](TRecordingHost &h, const THostEvent &e) {
    // The hook sees the call after its result is recorded, so it stops on the second ShowResData.
    if (e.Call == THostCall::ShowResData && h.ShownResults.size() == 2) h.FStopped = true;
  };
  host.FResSumImagesData = MakeSums(2, 1, {{1, 2, 3, 1}, {}});
  host.FResSumImagesData.FImagesCount = 1;
  host.FResSumImagesData.FSumQF = 4.5;
  host.ShowResData();
  EXPECT_FALSE(host.FStopped);
  host.FResSumImagesData.FImagesCount = 2;
  host.ShowResData();
  EXPECT_TRUE(host.FStopped);
  ASSERT_EQ(host.ShownResults.size(), 2u);
  EXPECT_EQ(host.ShownResults[0].FImagesCount, 1);
  EXPECT_EQ(host.ShownResults[0].FSumQF, 4.5);
  EXPECT_EQ(host.ShownResults[1].FImagesCount, 2);
  ASSERT_EQ(host.ResultCopies.size(), 2u);
  // KeepResultCopies also keeps the pixel sums of each shown result.
  EXPECT_EQ(host.ResultCopies[0].FPixels[0][0], (TRiSumPixel{1, 2, 3, 1}));
  EXPECT_EQ(host.Events.back().Width, 2);
}
