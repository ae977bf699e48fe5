#pragma once
// The processing driver: it owns the one frame source, the working sums and the
// placements of the current run, holds every processing setting that the window writes
// into it, and runs one processing request (Process1) while reporting to the window
// through MainForm.

#include <cstdint>
#include <memory>
#include <string>

#include "arrays.h"
#include "image_data_for_rms.h"
#include "run_memory.h"
#include "images_source.h"
#include "my_rect.h"
#include "plane_rms_model.h"
#include "safe_object.h"
#include "sum_images_data.h"
#include "windowed_bitmap32.h"

class TImageMap;

// Where the driver finds the window's stop flag (set by the window right after it has
// created the driver). A null pointer reads as "not stopped".
struct TOutShowData {
  bool *FStopVar = nullptr;
};

// What a run computes, numbered as the window's compute-mode list shows the modes.
enum TComputeMode : std::int32_t {
  cmAveraged,
  cmDifference,
  cmDifferenceByAverage,
  cmNthDerivatives,
};

class TMMPProcessor : public TSafeObject {
 public:
  // Create: a source of the given kind, an empty model and empty sums; every setting
  // starts zero or False.
  explicit TMMPProcessor(TImSourceType imsourcetype);
  // Destroy: frees the source, the model and the sums.
  ~TMMPProcessor() override;
  TMMPProcessor(const TMMPProcessor &) = delete;
  TMMPProcessor &operator=(const TMMPProcessor &) = delete;

  std::unique_ptr<TMMPImagesSource> FImagesSource;
  // Set up empty at creation and released at destruction; nothing else uses it.
  TRiPlaneRMSModel FModel;
  // Placement of each frame of the current run, by 0-based index within the range.
  TRiAnyStandardArray<TCoordRecountRec> FImagesCoords;
  TOutShowData FOutShowData;
  bool FUseCompareWindow = false;
  // Inclusive, in source pixels.
  TRect FCompareWindow;
  std::int32_t FKSize = 0;
  double FKSizeAdd = 0.0;
  bool FUseXYOptimization = false;
  bool FUseRotation = false;
  bool FShowDifferencePictures = false;
  TRiSumImagesData FSumImagesData;
  bool FUseFramesInterval = false;
  // 0-based; the frame at position FFramesIntervalLast is not processed.
  std::int32_t FFramesIntervalBeg = 0;
  std::int32_t FFramesIntervalLast = 0;
  bool FComputeRMSDeviations = false;
  bool FDivideRMSDeviationsByAveVals = false;
  bool FComputeFrameByFrameDistortions = false;
  std::int32_t FDerivatNum = 0;
  // Read only by the window.
  bool FShowComparingWindow = false;
  bool FUseContrastCoef = false;
  double FContrastCoef = 0.0;

  // Replaces the source by a new one of another kind; settings, sums and placements
  // stay. A kind outside the list is refused and the old source kept.
  void ChangeImageSource(TImSourceType newimsourcetype);
  // Opens an input: a new source of the kind takes up the named file and is rewound.
  // Settings, sums and placements stay; a failure leaves the new source unopened.
  void OpenImageSource(TImSourceType kind, const std::string &filename);
  void SetKsize(std::int32_t ksize, double ksizeadd);
  // Sets the mode flags for a TComputeMode; any other value clears them all, as the
  // averaged picture has them.
  void SetComputeMode(std::int32_t mode);

  // Show a picture on the pre-processing view; the picture stays the caller's.
  void DrawBitmapOnPreProcImage(const TBitmap32 &bitmap);
  void DrawWindowedBitmapOnPreProcImage(const TWindowedBitmap32 &wbitmap);

  // One processing run: the N-th difference mode, or the passes of the averaging and
  // RMS modes. Always returns False. Errors propagate to the caller.
  bool Process1();
  // Refuses a run whose memory does not fit, judged from the picture size the source
  // declares for its next frame, before any frame is read or decoded (Process1 does it
  // first; a caller that reads a frame before the run, as the settings copy does, may
  // call it before that). Nothing when the source cannot tell the size.
  void CheckDeclaredRunMemory();

  // For measuring the reading alone: reads what a pass reads (after the rewind, the
  // range's first frame without advancing, then every frame of the range), decoding each
  // and keeping none. Gives how many frames the range gave; -1 when the source gives no
  // first frame.
  std::int64_t ReadPassFrames();

  std::unique_ptr<TBitmap32> NextFrame();
  TRect GetAnySettingCompareWindow() const;
  void DrawImageMapOnImage(const TImageMap &immap);
  void DrawImDatOnImage(TImageDataForRms &imdat);

 private:
  class TRunFrames;
  struct TRunSize;

  // How the current run runs, read when it starts (Process1) and handed to every frame.
  TRunMode FMode;

  bool Stopped() const;
  // The run's memory plan for frames of the given size.
  TRunMemoryPlan RunMemoryPlan(std::int32_t framewidth, std::int32_t frameheight) const;
  void Rewind();
  void Publish();
  // Before the source reads frame framenumber (1-based): the size it declares, if it
  // tells one, must give the run's canvas (else the frame-size error, naming the frame
  // and its file) and fit the run's memory; for the run's first frame, the memory alone.
  void CheckNextFrameSize(std::int64_t framenumber, const TRunSize &runsize) const;
  // file: the file the frame came from, for the error; empty when none.
  TImageDataForRms PrepareFrame(std::unique_ptr<TBitmap32> frame, std::int64_t framenumber,
                                const std::string &file, TRunSize &runsize) const;
  void ShowPlacedFrame(TImageDataForRms &rec, const TRect &comparerect);
  void ProcessNthDifferences(TRunSize &runsize);
  // The passes of the averaging and RMS modes, each a run over the range that places
  // every frame and sums it (or, in the contrast mode's later passes, moves it within
  // the sums).
  void ProcessPasses(TRunSize &runsize);
  void RunPass(std::int32_t pass, TRunSize &runsize);
  // The first frame for the first pass, else the average of the previous pass.
  TWindowedBitmap32 PassTemplate(std::int32_t pass, const TRunFrames &frames, TRunSize &runsize);
  // Searches the frame's placement as the pass asks, and gives the template's agreement
  // with the frame placed there (the grid's quality figure).
  double PlaceFrame(TImageDataForRms &rec, const TWindowedBitmap32 &templ, bool bysums);
  void ReportPlacement(const TImageDataForRms &rec, double qf);
  void ShowFrame(TImageDataForRms &rec, const TWindowedBitmap32 &templ);
  // The sums of a finished pass as the result, shown for a moment.
  void ShowPassResult();
  void RMSDeviationSweep(TRunSize &runsize);
  // Sums the squared differences of every frame of the range, placed again, to the
  // average the sums held.
  void SumDeviationSquares(TRunSize &runsize);
};
