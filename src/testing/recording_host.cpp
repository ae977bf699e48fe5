/*
 * Records each call the engine makes on its host as a THostEvent and keeps the state a window
 * would show. The overrides first update whatever counters or state they keep, then pass an event
 * built by Event to Record, which appends it and runs the OnCall hook. AddRow formats the grid
 * values, applies the grid's row limit and records the row the values landed in. The query helpers
 * only read Events. ClearRecord resets what was recorded, but leaves FResSumImagesData,
 * KeepResultCopies and OnCall as they are.
 */
#include "recording_host.h"

#include <utility>

#include "bitmap32.h"
#include "number_text.h"
#include "report_grid_text.h"
#include "windowed_bitmap32.h"

namespace {

// Fields that a call kind does not use stay zero or empty.
THostEvent Event(THostCall call, std::int32_t index = 0, std::string text = {},
                 std::int32_t width = 0, std::int32_t height = 0) {
  THostEvent e;
  e.Call = call;
  e.Index = index;
  e.Text = std::move(text);
  e.Width = width;
  e.Height = height;
  return e;
}

}  // namespace

std::vector<THostEvent> TRecordingHost::EventsOf(THostCall call) const {
  std::vector<THostEvent> res;
  for (const THostEvent &e : Events)
    if (e.Call == call) res.push_back(e);
  return res;
}

std::int64_t TRecordingHost::CountOf(THostCall call) const {
  std::int64_t n = 0;
  for (const THostEvent &e : Events)
    if (e.Call == call) ++n;
  return n;
}

// Only SetEditText events count here, so another call kind whose Index happens to equal the edit's
// enum value is not taken for a write.
std::vector<std::string> TRecordingHost::EditWrites(TEngineEdit edit) const {
  std::vector<std::string> res;
  for (const THostEvent &e : Events)
    if (e.Call == THostCall::SetEditText && e.Index == static_cast<std::int32_t>(edit))
      res.push_back(e.Text);
  return res;
}

// Only the cell texts are used, so the numeric Values play no part in the text.
std::string TRecordingHost::GridText() const {
  std::vector<std::vector<std::string>> rows;
  for (const TRecordedGridRow &row : GridRows) rows.push_back(row.Cells);
  return ReportGridText(rows);
}

// GridRowCount goes back to the window's starting count of 5, so rows dropped before the reset can
// land again afterwards.
void TRecordingHost::ClearRecord() {
  Events.clear();
  ActivePage = 0;
  for (std::string &t : EditTexts) t.clear();
  GridRows.clear();
  GridRowCount = 5;
  ShownResults.clear();
  ResultCopies.clear();
  ProcessMessagesCount = 0;
  SleepMilliseconds = 0;
  BeepCount = 0;
}

// The event is appended before the hook runs, so a hook that reads Events finds this call last.
void TRecordingHost::Record(THostEvent event) {
  Events.push_back(std::move(event));
  if (OnCall) {
    // A copy: the hook may record further calls, which can move the vector.
    THostEvent last = Events.back();
    OnCall(*this, last);
  }
}

void TRecordingHost::ProcessMessages() {
  ++ProcessMessagesCount;
  Record(Event(THostCall::ProcessMessages));
}

// Nothing actually waits: each pause is kept in the event's Index, and SleepMilliseconds holds the
// total.
void TRecordingHost::Sleep(std::int32_t milliseconds) {
  SleepMilliseconds += milliseconds;
  Record(Event(THostCall::Sleep, milliseconds));
}

void TRecordingHost::STBeep() {
  ++BeepCount;
  Record(Event(THostCall::STBeep));
}

void TRecordingHost::SetImagePage(std::int32_t pageindex) {
  ActivePage = pageindex;
  Record(Event(THostCall::SetImagePage, pageindex));
}

// An index outside 0 to KEngineEditCount - 1 leaves EditTexts unchanged but is still recorded.
void TRecordingHost::SetEditText(TEngineEdit edit, const std::string &text) {
  const auto index = static_cast<std::int32_t>(edit);
  if (index >= 0 && index < KEngineEditCount) EditTexts[static_cast<std::size_t>(index)] = text;
  Record(Event(THostCall::SetEditText, index, text));
}

void TRecordingHost::ClearCells() {
  GridRows.clear();
  Record(Event(THostCall::ClearCells));
}

void TRecordingHost::AddRow(THostCall call, std::vector<double> values, bool autoincreaserowcount) {
  TRecordedGridRow row;
  std::string text;
  for (double v : values) {
    row.Cells.push_back(FormatReal(v));
    if (!text.empty()) text += '\t';
    text += row.Cells.back();
  }
  row.Values = std::move(values);
  // The row goes below the last filled one; when that is the grid's last row, the grid
  // grows by one row only if asked to, else the row is dropped.
  const auto last = static_cast<std::int64_t>(GridRows.size());  // header row is row 0
  std::int32_t landed = -1;
  // Example with GridRowCount 5: the first four calls land in rows 1 to 4. The fifth call finds
  // last = 4. Without autoincrease it is dropped and landed stays -1. With autoincrease,
  // GridRowCount becomes 6 and the row lands in row 5.
  if (last >= GridRowCount - 1 && autoincreaserowcount) ++GridRowCount;
  if (last < GridRowCount - 1) {
    GridRows.push_back(std::move(row));
    landed = static_cast<std::int32_t>(last + 1);
  }
  // A dropped row still produces an event with its text, and Index is -1.
  Record(Event(call, landed, std::move(text)));
}

void TRecordingHost::AddFourValuesToBottom(double value1, double value2, double value3,
                                           double value4, bool autoincreaserowcount) {
  AddRow(THostCall::AddFourValuesToBottom, {value1, value2, value3, value4}, autoincreaserowcount);
}

void TRecordingHost::AddThreeValuesToBottom(double value1, double value2, double value3,
                                            bool autoincreaserowcount) {
  AddRow(THostCall::AddThreeValuesToBottom, {value1, value2, value3}, autoincreaserowcount);
}

void TRecordingHost::SetActiveImageMode(std::int32_t imageindex) {
  ActivePage = imageindex;
  Record(Event(THostCall::SetActiveImageMode, imageindex));
}

bool TRecordingHost::ShowBitmap(const TBitmap32 *bitmap) {
  if (bitmap == nullptr) {
    Record(Event(THostCall::ShowBitmap, -1));
    return false;
  }
  Record(Event(THostCall::ShowBitmap, 0, {}, bitmap->Width(), bitmap->Height()));
  return true;
}

void TRecordingHost::ShowPreProcBitmap(const TBitmap32 &bitmap) {
  Record(Event(THostCall::ShowPreProcBitmap, 0, {}, bitmap.Width(), bitmap.Height()));
}

void TRecordingHost::ShowPreProcWindBitmap(const TWindowedBitmap32 &bitmap) {
  const std::int32_t w = bitmap.bitmap ? bitmap.bitmap->Width() : 0;
  const std::int32_t h = bitmap.bitmap ? bitmap.bitmap->Height() : 0;
  Record(Event(THostCall::ShowPreProcWindBitmap, 0, {}, w, h));
}

// The snapshot fixes the values at this moment, so later changes to FResSumImagesData do not alter
// what was recorded.
void TRecordingHost::ShowResData() {
  ShownResults.push_back({FResSumImagesData.FWidth, FResSumImagesData.FHeight,
                          FResSumImagesData.FImagesCount, FResSumImagesData.FSumQF,
                          FResSumImagesData.FSumSmoothCoef});
  if (KeepResultCopies) {
    TRiSumImagesData copy;
    copy.Assign(FResSumImagesData);
    ResultCopies.push_back(std::move(copy));
  }
  // Index is the position of the snapshot just added, so ShownResults[Index] belongs to this
  // event.
  Record(Event(THostCall::ShowResData, static_cast<std::int32_t>(ShownResults.size() - 1), {},
               FResSumImagesData.FWidth, FResSumImagesData.FHeight));
}

void TRecordingHost::ShowNotice(const std::string &text) {
  Record(Event(THostCall::ShowNotice, 0, text));
}
