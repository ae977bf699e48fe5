#pragma once
// A headless window for tests and benchmarks: it keeps every call the engine makes, in
// order, and the state a user would see (tabs, edit texts, grid rows, the result).
// Pumping, pausing and beeping do nothing but are counted.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine_host.h"

enum class THostCall : std::int32_t {
  ProcessMessages,
  Sleep,
  STBeep,
  SetImagePage,
  SetEditText,
  ClearCells,
  AddFourValuesToBottom,
  AddThreeValuesToBottom,
  SetActiveImageMode,
  ShowBitmap,
  ShowPreProcBitmap,
  ShowPreProcWindBitmap,
  ShowResData,
  ShowNotice,
};

// One call. Index is the tab, the edit (as its enum value), the pause in milliseconds,
// the grid row the values landed in (-1 when dropped), or for ShowResData the index into
// ShownResults; Text is the edit's new text, the notice, or
// the row's cells joined by TAB; Width and Height are those of a shown picture.
struct THostEvent {
  THostCall Call = THostCall::ProcessMessages;
  std::int32_t Index = 0;
  std::string Text;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
};

// One grid row as the grid shows it: the values and their cell texts.
struct TRecordedGridRow {
  std::vector<double> Values;
  std::vector<std::string> Cells;
};

// What ShowResData showed: the result's size and bookkeeping at that moment.
struct TShownResult {
  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;
  std::int32_t FImagesCount = 0;
  double FSumQF = 0.0;
  double FSumSmoothCoef = 0.0;
};

class TRecordingHost : public TEngineHost {
 public:
  // Every call, in order.
  std::vector<THostEvent> Events;
  // Called after each call has been recorded; a test may set FStopped here to act like
  // a user pressing Stop at that point.
  std::function<void(TRecordingHost &host, const THostEvent &event)> OnCall;

  // The state the window would show.
  std::int32_t ActivePage = 0;
  std::array<std::string, KEngineEditCount> EditTexts;
  // Filled grid rows from the top, below the header row that nothing writes.
  std::vector<TRecordedGridRow> GridRows;
  // The grid's row count, header row included; it starts as the window's does.
  std::int32_t GridRowCount = 5;
  std::vector<TShownResult> ShownResults;
  // With this set, every ShowResData also keeps a deep copy of the result.
  bool KeepResultCopies = false;
  std::vector<TRiSumImagesData> ResultCopies;

  std::int64_t ProcessMessagesCount = 0;
  std::int64_t SleepMilliseconds = 0;
  std::int32_t BeepCount = 0;

  const std::string &EditText(TEngineEdit edit) const {
    return EditTexts[static_cast<std::size_t>(edit)];
  }
  // Every event of one kind, in order.
  std::vector<THostEvent> EventsOf(THostCall call) const;
  std::int64_t CountOf(THostCall call) const;
  // The texts written into one edit, in order.
  std::vector<std::string> EditWrites(TEngineEdit edit) const;
  // The grid's filled rows as text (ReportGridText).
  std::string GridText() const;
  // Forgets every recorded call and shown state; the result data and FStopped stay.
  void ClearRecord();

  void ProcessMessages() override;
  void Sleep(std::int32_t milliseconds) override;
  void STBeep() override;
  void SetImagePage(std::int32_t pageindex) override;
  void SetEditText(TEngineEdit edit, const std::string &text) override;
  void ClearCells() override;
  void AddFourValuesToBottom(double value1, double value2, double value3, double value4,
                             bool autoincreaserowcount) override;
  void AddThreeValuesToBottom(double value1, double value2, double value3,
                              bool autoincreaserowcount) override;
  void SetActiveImageMode(std::int32_t imageindex) override;
  bool ShowBitmap(const TBitmap32 *bitmap) override;
  void ShowPreProcBitmap(const TBitmap32 &bitmap) override;
  void ShowPreProcWindBitmap(const TWindowedBitmap32 &bitmap) override;
  void ShowResData() override;
  void ShowNotice(const std::string &text) override;

 private:
  void Record(THostEvent event);
  void AddRow(THostCall call, std::vector<double> values, bool autoincreaserowcount);
};

// Installs a host as MainForm for as long as it lives, then puts the previous one back.
class TMainFormScope {
 public:
  explicit TMainFormScope(TEngineHost &host) : FPrev(MainForm) { MainForm = &host; }
  ~TMainFormScope() { MainForm = FPrev; }
  TMainFormScope(const TMainFormScope &) = delete;
  TMainFormScope &operator=(const TMainFormScope &) = delete;

 private:
  TEngineHost *FPrev;
};
