#pragma once
// What the engine may do to the main window, and nothing more. The driver, the searches
// and the deblurring reach the window only through the global MainForm; the Qt window
// implements this with its controls, tests and benchmarks with a recording host.

#include <cstdint>
#include <string>

#include "sum_images_data.h"

class TBitmap32;
struct TWindowedBitmap32;

// The six progress edits of the pre-processing tab, in their order on the panel.
enum class TEngineEdit : std::int32_t {
  StepNumEdit,      // "Current step:"
  AddXEdit,         // "X shift:"
  AddYEdit,         // "Y shift:"
  RotAngEdit,       // "Rotation:"
  CurStepMultEdit,  // "Step mult.:"
  CurStepQEdit,     // "Step Q factor:"
};
inline constexpr std::int32_t KEngineEditCount = 6;

// Picture tabs of the window, by index.
inline constexpr std::int32_t KSourcePicturePage = 0;
inline constexpr std::int32_t KPreProcPicturePage = 1;
inline constexpr std::int32_t KResultPicturePage = 2;

class TEngineHost {
 public:
  TEngineHost() = default;
  virtual ~TEngineHost() = default;
  TEngineHost(const TEngineHost &) = delete;
  TEngineHost &operator=(const TEngineHost &) = delete;

  // The stop flag: True while the window is idle or after a stop request, False while a
  // run goes on. The driver polls it through its own pointer (&FStopped); whoever starts
  // a run clears it first and sets it again when the run returns.
  bool FStopped = true;
  // The shown result. The engine assigns its sums into it (a deep copy), may rework it
  // in place, and then calls ShowResData.
  TRiSumImagesData FResSumImagesData;

  // Lets the window handle its pending events (repaints, Stop, other commands).
  virtual void ProcessMessages() = 0;
  // Blocks for the given time without handling events.
  virtual void Sleep(std::int32_t milliseconds) = 0;
  // The short tone of a search that hit its iteration limit.
  virtual void STBeep() = 0;

  // Makes a picture tab the active one (ImagePageControl's active page); nothing is
  // redrawn for it.
  virtual void SetImagePage(std::int32_t pageindex) = 0;
  // Replaces the text of one progress edit.
  virtual void SetEditText(TEngineEdit edit, const std::string &text) = 0;

  // The report grid: empties every non-fixed cell, or appends one row of values written
  // as number text below the last filled row (a new row is added when the grid is full
  // and autoincreaserowcount is True).
  virtual void ClearCells() = 0;
  virtual void AddFourValuesToBottom(double value1, double value2, double value3, double value4,
                                     bool autoincreaserowcount) = 0;
  virtual void AddThreeValuesToBottom(double value1, double value2, double value3,
                                      bool autoincreaserowcount) = 0;

  // The views. None of them takes the picture over or switches the tab, except
  // SetActiveImageMode, which only switches the tab.
  virtual void SetActiveImageMode(std::int32_t imageindex) = 0;
  // Source view, the whole picture as window; a null picture draws nothing and gives False.
  virtual bool ShowBitmap(const TBitmap32 *bitmap) = 0;
  // Pre-processing view through its brightness mapping.
  virtual void ShowPreProcBitmap(const TBitmap32 &bitmap) = 0;
  // The same, then the picture's comparison window outlined.
  virtual void ShowPreProcWindBitmap(const TWindowedBitmap32 &bitmap) = 0;
  // Result view and the two result edits, from FResSumImagesData.
  virtual void ShowResData() = 0;

  // A line the user must read once a run is over (frames its input left out).
  virtual void ShowNotice(const std::string &text) = 0;
};

// The one window the engine reports to; null until a window (or a recording host) is
// installed. The engine never owns it.
extern TEngineHost *MainForm;
