#include "mmp_processor.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "alignment_search.h"
#include "engine_host.h"
#include "image_map.h"
#include "korvi_error.h"
#include "number_text.h"
#include "run_memory.h"

namespace {

constexpr std::int32_t KPassPauseMilliseconds = 2000;
// The deviations divided by the average come out in 1/256 of the average.
constexpr std::int32_t KDeviationRatioScale = 256;
constexpr double KPi = 3.141592653589793;

TEngineHost &Host() {
  if (!MainForm) throw EKorviError("The processing has no window to report to");
  return *MainForm;
}

std::string SizeText(std::int64_t w, std::int64_t h) {
  return std::to_string(w) + " x " + std::to_string(h);
}

// A frame that does not take the first frame's canvas, named by its number and, where it
// comes from a file, that file.
[[noreturn]] void RaiseFrameOfAnotherSize(std::int64_t framenumber, std::int64_t w, std::int64_t h,
                                          std::int64_t firstw, std::int64_t firsth,
                                          const std::string &file) {
  throw EKorviError("Frame " + std::to_string(framenumber) + " measures " + SizeText(w, h) +
                    " pixels, but the first frame of this run measures " +
                    SizeText(firstw, firsth) + "; all frames of one run must have the same size" +
                    (file.empty() ? std::string() : " (file \"" + file + "\")"));
}

}  // namespace

// The size of the first frame of a run and of its prepared canvas: the template, the
// comparisons and the sums all take that size, so every later frame must match it.
struct TMMPProcessor::TRunSize {
  bool Known = false;
  std::int32_t FrameWidth = 0;
  std::int32_t FrameHeight = 0;
  std::int32_t CanvasWidth = 0;
  std::int32_t CanvasHeight = 0;
};

// The frames of the chosen range, one after another from the last rewind. The range
// ends the loop at the source's position "Last"; a source that never moves its position
// (a single picture) is held to the same number of frames by counting the reads. Given
// the run's size, each frame's declared size is checked against it before the frame is
// read.
class TMMPProcessor::TRunFrames {
 public:
  TRunFrames(TMMPProcessor &proc, const TRunSize *runsize) : FProc(proc), FRunSize(runsize) {}

  std::unique_ptr<TBitmap32> Next() {
    TMMPImagesSource &src = *FProc.FImagesSource;
    if (FProc.FUseFramesInterval) {
      if (src.FCurFramePos >= FProc.FFramesIntervalLast) return nullptr;
      if (FirstNumber() - 1 + FRead >= FProc.FFramesIntervalLast) return nullptr;
    }
    if (FRunSize) {
      FProc.CheckNextFrameSize(Number() + 1, *FRunSize);
      FFile = src.NextFrameFileName();
    }
    std::unique_ptr<TBitmap32> frame = src.GetNextBitmap();
    if (frame) ++FRead;
    return frame;
  }

  // The 1-based number (as the window counts) of the frame read last.
  std::int64_t Number() const { return FirstNumber() - 1 + FRead; }
  // The file the frame read last came from (when the run's size is checked).
  const std::string &File() const { return FFile; }
  // The 1-based number of the range's first frame.
  std::int64_t FirstNumber() const {
    return FProc.FUseFramesInterval ? std::int64_t{std::max(FProc.FFramesIntervalBeg, 0)} + 1 : 1;
  }

 private:
  TMMPProcessor &FProc;
  const TRunSize *FRunSize;
  std::int64_t FRead = 0;
  std::string FFile;
};

TMMPProcessor::TMMPProcessor(TImSourceType imsourcetype) {
  FImagesSource = CreateImageSource(imsourcetype);
  if (!FImagesSource) throw EKorviError("Unknown kind of frame source");
}

TMMPProcessor::~TMMPProcessor() = default;

void TMMPProcessor::ChangeImageSource(TImSourceType newimsourcetype) {
  std::unique_ptr<TMMPImagesSource> src = CreateImageSource(newimsourcetype);
  if (!src) throw EKorviError("Unknown kind of frame source");
  FImagesSource = std::move(src);
}

void TMMPProcessor::OpenImageSource(TImSourceType kind, const std::string &filename) {
  ChangeImageSource(kind);
  FImagesSource->FFileName = filename;
  FImagesSource->Init();
  FImagesSource->SetStartFramePosition();
}

void TMMPProcessor::SetKsize(std::int32_t ksize, double ksizeadd) {
  FKSize = ksize;
  FKSizeAdd = ksizeadd;
}

void TMMPProcessor::SetComputeMode(std::int32_t mode) {
  FShowDifferencePictures = mode == cmDifference || mode == cmDifferenceByAverage;
  FComputeRMSDeviations = mode == cmDifference || mode == cmDifferenceByAverage;
  FDivideRMSDeviationsByAveVals = mode == cmDifferenceByAverage;
  FComputeFrameByFrameDistortions = mode == cmNthDerivatives;
}

void TMMPProcessor::DrawBitmapOnPreProcImage(const TBitmap32 &bitmap) {
  Host().ShowPreProcBitmap(bitmap);
}

void TMMPProcessor::DrawWindowedBitmapOnPreProcImage(const TWindowedBitmap32 &wbitmap) {
  Host().ShowPreProcWindBitmap(wbitmap);
}

std::unique_ptr<TBitmap32> TMMPProcessor::NextFrame() { return FImagesSource->GetNextBitmap(); }

std::int64_t TMMPProcessor::ReadPassFrames() {
  Rewind();
  if (!FImagesSource->GetNextBitmap_nostep()) return -1;
  TRunFrames frames(*this, nullptr);
  std::int64_t read = 0;
  while (frames.Next()) ++read;
  return read;
}

TRect TMMPProcessor::GetAnySettingCompareWindow() const {
  if (FUseCompareWindow) return FCompareWindow;
  return Rect(0, 0, FImagesSource->FBitmapWidth - 1, FImagesSource->FBitmapHeight - 1);
}

void TMMPProcessor::DrawImageMapOnImage(const TImageMap &immap) {
  std::unique_ptr<TBitmap32> b = immap.GetAbsBitmap();
  Host().ShowBitmap(b.get());
}

void TMMPProcessor::DrawImDatOnImage(TImageDataForRms &imdat) {
  Host().ShowBitmap(&imdat.RecountedBitmap());
}

bool TMMPProcessor::Stopped() const {
  return FOutShowData.FStopVar != nullptr && *FOutShowData.FStopVar;
}

void TMMPProcessor::Rewind() {
  FImagesSource->SetStartFramePosition();
  if (FUseFramesInterval) FImagesSource->GoToFrameNum(FFramesIntervalBeg);
}

void TMMPProcessor::Publish() { Host().FResSumImagesData.Assign(FSumImagesData); }

TRunMemoryPlan TMMPProcessor::RunMemoryPlan(std::int32_t framewidth,
                                            std::int32_t frameheight) const {
  TRunMemoryPlan plan;
  plan.FrameWidth = framewidth;
  plan.FrameHeight = frameheight;
  plan.SizeFactor = FKSize;
  plan.SizeAddition = FKSizeAdd;
  plan.UseWindow = FUseCompareWindow;
  plan.Window = FCompareWindow;
  plan.Search = FUseXYOptimization;
  plan.ContrastCoef = FUseContrastCoef;
  plan.RmsDeviations = FComputeRMSDeviations;
  plan.Differences = FComputeFrameByFrameDistortions;
  plan.DerivatNum = FDerivatNum;
  std::int64_t frames = FImagesSource->KnownFrameCount();
  if (FUseFramesInterval) {
    const std::int64_t beg = std::max(FFramesIntervalBeg, 0);
    const std::int64_t inrange = std::int64_t{FFramesIntervalLast} - beg;
    frames = frames < 0 ? inrange : std::min(frames - beg, inrange);
  }
  plan.Frames = std::max<std::int64_t>(frames, 0);
  return plan;
}

void TMMPProcessor::CheckDeclaredRunMemory() {
  std::int32_t w = 0, h = 0;
  if (FImagesSource->DeclaredPictureSize(w, h)) CheckRunMemory(RunMemoryPlan(w, h));
}

void TMMPProcessor::CheckNextFrameSize(std::int64_t framenumber, const TRunSize &runsize) const {
  std::int32_t w = 0, h = 0;
  if (!FImagesSource->DeclaredPictureSize(w, h)) return;
  // The run's first frame: the run's memory at the size it declares.
  if (!runsize.Known) {
    CheckRunMemory(RunMemoryPlan(w, h));
    return;
  }
  if (w == runsize.FrameWidth && h == runsize.FrameHeight) return;
  // The rule the preparation applies once the frame is decoded: the same canvas.
  std::int32_t cw = 0, ch = 0;
  if (!PreparedCanvasSize(w, h, FUseCompareWindow, FCompareWindow, FKSize, FKSizeAdd, cw, ch) ||
      cw != runsize.CanvasWidth || ch != runsize.CanvasHeight)
    RaiseFrameOfAnotherSize(framenumber, w, h, runsize.FrameWidth, runsize.FrameHeight,
                            FImagesSource->NextFrameFileName());
  // A window gives frames of any size the same canvas; the run's memory must still hold
  // this one's picture.
  CheckRunMemory(RunMemoryPlan(w, h));
}

TImageDataForRms TMMPProcessor::PrepareFrame(std::unique_ptr<TBitmap32> frame,
                                             std::int64_t framenumber, const std::string &file,
                                             TRunSize &runsize) const {
  // The template, the comparisons and the sums all take the first frame's canvas size;
  // a frame of another size (BMP folders may mix them) is refused.
  // The frame is given away: without a window it becomes the record's source picture.
  const std::int32_t framew = frame->Width(), frameh = frame->Height();
  // The whole run's memory, from its first frame, before any canvas or sum exists (for
  // the sources that could not tell the size before decoding it).
  if (!runsize.Known) CheckRunMemory(RunMemoryPlan(framew, frameh));
  TImageDataForRms rec = TImageDataForRms::CreateFromBitmap(
      std::move(frame), FUseCompareWindow, FCompareWindow, FKSize, FKSizeAdd, FUseRotation, FMode);
  const std::int32_t w = rec.GetRecountedBitmapWidth();
  const std::int32_t h = rec.GetRecountedBitmapHeight();
  if (!runsize.Known) {
    runsize.Known = true;
    runsize.FrameWidth = framew;
    runsize.FrameHeight = frameh;
    runsize.CanvasWidth = w;
    runsize.CanvasHeight = h;
  } else if (w != runsize.CanvasWidth || h != runsize.CanvasHeight) {
    // (A source that tells its frames' sizes had them refused before they were read.)
    RaiseFrameOfAnotherSize(framenumber, framew, frameh, runsize.FrameWidth, runsize.FrameHeight,
                            file);
  }
  return rec;
}

void TMMPProcessor::ShowPlacedFrame(TImageDataForRms &rec, const TRect &comparerect) {
  // The view takes a windowed picture: the placed picture is lent for the call.
  const TImageDataForRms::TLentBitmap lent(rec, comparerect);
  DrawWindowedBitmapOnPreProcImage(lent.Windowed());
}

bool TMMPProcessor::Process1() {
  if (FComputeFrameByFrameDistortions && FDerivatNum < 0)
    throw EKorviError("The derivative level must be 0 or more, not " + std::to_string(FDerivatNum));
  // The passes need a first frame for their template; the N-th difference mode makes its
  // result from whatever frames come, none included (a result without data).
  if (!FComputeFrameByFrameDistortions && FUseFramesInterval &&
      FFramesIntervalLast <= std::max(FFramesIntervalBeg, 0))
    throw EKorviError("The frame range holds no frame: \"Last\" must be greater than \"Beg\"");
  // Before the first frame is decoded: a large picture decoded (and decoded ahead) can
  // by itself take more memory than there is.
  CheckDeclaredRunMemory();
  FMode = TRunMode::Current();

  TEngineHost &host = Host();
  host.SetImagePage(KPreProcPicturePage);
  host.ClearCells();
  FImagesCoords.Initialize();
  TRunSize runsize;
  try {
    if (FComputeFrameByFrameDistortions)
      ProcessNthDifferences(runsize);
    else
      ProcessPasses(runsize);
  } catch (const std::bad_alloc &) {
    // The canvas size is what the user can change (size factor, window): say it.
    if (runsize.Known)
      throw ENotEnoughMemory("Not enough memory for a " +
                             SizeText(runsize.CanvasWidth, runsize.CanvasHeight) + " canvas");
    throw;
  }
  // A run over an input that left frames out must not pass for a run over all of them.
  const std::string notice = FImagesSource->TakeSkippedFramesNotice();
  if (!notice.empty()) host.ShowNotice(notice);
  return false;
}

namespace {

// The differences of level N of 8-bit pictures reach 255 x 2^(N - 1): from level 25 on
// they may outgrow their 32-bit cells, and from level 24 on two squares may outgrow the
// 64-bit sums. Whether they do depends on the frames (still frames give zeros at any
// level), so a run ends when it happens instead of making a result of wrapped values.
[[noreturn]] void RaiseDifferencesOutgrewSums(std::int64_t level) {
  throw EKorviError("The differences of derivative level " + std::to_string(level) +
                    " outgrew the sums that hold them; choose a lower derivative level");
}

[[noreturn]] void RaiseNoFrame() {
  throw EKorviError(
      "There is no frame to process: the source gives no frame at the start of the range");
}

}  // namespace

void TMMPProcessor::ProcessNthDifferences(TRunSize &runsize) {
  TEngineHost &host = Host();
  const std::int64_t n = FDerivatNum;
  Rewind();
  TRunFrames frames(*this, &runsize);
  std::unique_ptr<TBitmap32> frame = frames.Next();
  FSumImagesData.FillWithZeros();

  // prev[k] holds D_k of the previous frame: the frame itself as a signed map for k = 0,
  // its k-th temporal difference above. Only differences that exist are kept, so a large
  // N costs nothing beyond the frames read.
  std::vector<std::unique_ptr<TImageMap>> prev;
  // The next frame is read once this one's record is gone.
  for (std::int64_t i = 0; frame; ++i, frame = frames.Next()) {
    TImageDataForRms rec = PrepareFrame(std::move(frame), frames.Number(), frames.File(), runsize);
    if (i == 0)
      FSumImagesData.SetSize(rec.GetRecountedBitmapWidth(), rec.GetRecountedBitmapHeight(),
                             rec.ComparingWindow);
    std::vector<std::unique_ptr<TImageMap>> cur;
    cur.push_back(rec.RecountedBitmap().GetAsImageMap());
    for (std::int64_t k = 1; k <= n && i >= k; ++k) {
      bool wrapped = false;
      cur.push_back(cur[k - 1]->GetDifferenceMap(*prev[k - 1], &wrapped));
      if (wrapped) RaiseDifferencesOutgrewSums(n);
      if (k == n) {
        if (!FSumImagesData.AddImageMapSquare(*cur[k])) RaiseDifferencesOutgrewSums(n);
        std::unique_ptr<TBitmap32> shown = cur[k]->GetAbsBitmap();
        DrawBitmapOnPreProcImage(*shown);
        host.ProcessMessages();
      }
    }
    prev = std::move(cur);
    host.SetEditText(TEngineEdit::StepNumEdit, std::to_string(FImagesSource->FCurFramePos));
    if (Stopped()) break;
  }
  prev.clear();

  Publish();
  host.FResSumImagesData.SetAllValuesAsSquareRoots();
  host.SetActiveImageMode(KResultPicturePage);
  host.ShowResData();
}

namespace {

// Passes of a run: one without the XY optimisation; with it, a pass against the first
// frame and one against the average of the first, and in the contrast mode thirteen more
// against the running sums themselves.
constexpr std::int32_t KPassesWithoutSearch = 1;
constexpr std::int32_t KPassesOnTemplate = 2;
constexpr std::int32_t KPassesWithContrast = 15;
// The first pass that searches against the sums instead of a template (contrast mode).
constexpr std::int32_t KFirstPassOnSums = 2;

}  // namespace

void TMMPProcessor::ProcessPasses(TRunSize &runsize) {
  TEngineHost &host = Host();
  FImagesSource->SetStartFramePosition();
  const std::int32_t passes = !FUseXYOptimization ? KPassesWithoutSearch
                              : FUseContrastCoef  ? KPassesWithContrast
                                                  : KPassesOnTemplate;
  for (std::int32_t p = 0; p < passes; ++p) {
    RunPass(p, runsize);
    if (Stopped()) break;
    ShowPassResult();
  }
  if (Stopped()) {
    FImagesCoords.Finalize();
    return;
  }
  // The last pass ended by measuring these very sums, and nothing has touched them since.
  FSumImagesData.UpdateUnchangedSmoothCoef(FMode);
  Publish();
  host.SetImagePage(KResultPicturePage);
  host.ShowResData();

  if (FComputeRMSDeviations) RMSDeviationSweep(runsize);
  FImagesCoords.Finalize();
}

TWindowedBitmap32 TMMPProcessor::PassTemplate(std::int32_t pass, const TRunFrames &frames,
                                              TRunSize &runsize) {
  if (pass > 0) return FSumImagesData.GetAverageBitmap();
  // The first pass compares with the range's first frame, read without advancing.
  CheckNextFrameSize(frames.FirstNumber(), runsize);
  const std::string file = FImagesSource->NextFrameFileName();
  std::unique_ptr<TBitmap32> first = FImagesSource->GetNextBitmap_nostep();
  if (!first) {
    // An input whose every frame failed to decode has frames: it says what became of them.
    const std::string nonedecoded = FImagesSource->TakeNoFrameDecodedMessage();
    if (!nonedecoded.empty()) throw EKorviError(nonedecoded);
    RaiseNoFrame();
  }
  TImageDataForRms rec = PrepareFrame(std::move(first), frames.FirstNumber(), file, runsize);
  TWindowedBitmap32 templ = rec.StealRecountedBitmap();
  FSumImagesData.FComparingWindow = rec.ComparingWindow;
  return templ;
}

void TMMPProcessor::RunPass(std::int32_t pass, TRunSize &runsize) {
  TEngineHost &host = Host();
  Rewind();
  TRunFrames frames(*this, &runsize);
  TWindowedBitmap32 templ = PassTemplate(pass, frames, runsize);
  const bool bysums = FUseContrastCoef && pass >= KFirstPassOnSums;
  if (!bysums) FSumImagesData.FillWithZeros();

  TCoordRecountRec previous;
  std::int32_t i = 0;
  while (std::unique_ptr<TBitmap32> frame = frames.Next()) {
    TImageDataForRms rec = PrepareFrame(std::move(frame), frames.Number(), frames.File(), runsize);
    // Later passes start each frame where the previous pass left it; a frame that pass
    // 0 never placed (a source that grew) starts as in pass 0.
    if (pass > 0 && i < FImagesCoords.FCount)
      rec.CoordRecountData = FImagesCoords.FItems[i];
    else if (i > 0)
      rec.CoordRecountData = previous;
    rec.ParamsHaveChanged();

    const double qf = PlaceFrame(rec, templ, bysums);
    FImagesCoords.CheckElementGrow(i);
    FImagesCoords.FItems[i] = rec.CoordRecountData;
    rec.CoordRecountQF = qf;
    ReportPlacement(rec, qf);
    ShowFrame(rec, templ);

    if (i == 0)
      FSumImagesData.SetSize(rec.GetRecountedBitmapWidth(), rec.GetRecountedBitmapHeight(),
                             rec.ComparingWindow);
    if (!bysums) {
      FSumImagesData.AddBitmap(rec.RecountedBitmap());
      FSumImagesData.FSumQF = FSumImagesData.FSumQF + qf;
      FSumImagesData.FImagesCount = FSumImagesData.FImagesCount + 1;
    }

    host.SetEditText(TEngineEdit::StepNumEdit, std::to_string(FImagesSource->FCurFramePos));
    previous = rec.CoordRecountData;
    ++i;
    if (Stopped()) break;
  }
}

double TMMPProcessor::PlaceFrame(TImageDataForRms &rec, const TWindowedBitmap32 &templ,
                                 bool bysums) {
  TOptimizeStats search;
  if (FUseXYOptimization) {
    if (bysums)
      OptimizeRecountRecForSumData(rec, FSumImagesData, FContrastCoef, true);
    else
      search = OptimizeRecountRec(rec, templ, true);
  }
  return PlacedTemplateAgreement(rec, templ, search);
}

void TMMPProcessor::ReportPlacement(const TImageDataForRms &rec, double qf) {
  TEngineHost &host = Host();
  const TCoordRecountRec &c = rec.CoordRecountData;
  host.AddFourValuesToBottom(c.AddX + c.AddXInt, c.AddY + c.AddYInt, c.RotAngInt * c.RotAngMult, qf,
                             true);
  host.SetEditText(TEngineEdit::AddXEdit, std::to_string(c.AddXInt));
  host.SetEditText(TEngineEdit::AddYEdit, std::to_string(c.AddYInt));
  host.SetEditText(TEngineEdit::RotAngEdit, FUseRotation
                                                ? FormatReal(c.RotAngMult * c.RotAngInt * 180 / KPi)
                                                : std::string());
  host.ProcessMessages();
}

void TMMPProcessor::ShowFrame(TImageDataForRms &rec, const TWindowedBitmap32 &templ) {
  if (FShowDifferencePictures) {
    std::unique_ptr<TBitmap32> d = rec.RecountedBitmap().GetAbsDifferencePicture(*templ.bitmap);
    if (d) DrawBitmapOnPreProcImage(*d);
  } else {
    ShowPlacedFrame(rec, templ.comparerect);
  }
  Host().ProcessMessages();
}

void TMMPProcessor::ShowPassResult() {
  TEngineHost &host = Host();
  FSumImagesData.UpdateSmoothCoef(FMode);
  Publish();
  host.SetImagePage(KResultPicturePage);
  host.ShowResData();
  host.ProcessMessages();
  host.Sleep(KPassPauseMilliseconds);
  host.SetImagePage(KPreProcPicturePage);
  host.ProcessMessages();
}

void TMMPProcessor::RMSDeviationSweep(TRunSize &runsize) {
  TEngineHost &host = Host();
  host.SetImagePage(KPreProcPicturePage);
  host.ProcessMessages();
  {
    // The averages, kept before the sweep sums the squared deviations in their place.
    TRiSumImagesData average;
    average.Assign(FSumImagesData);
    SumDeviationSquares(runsize);
    Publish();
    TRiSumImagesData &res = host.FResSumImagesData;
    res.SetAllValuesAsSquareRoots();
    if (FDivideRMSDeviationsByAveVals) {
      res.MultAllValues(KDeviationRatioScale);
      res.DivideByOtherSumImagesData(average);
    }
  }
  host.SetImagePage(KResultPicturePage);
  host.ShowResData();
}

void TMMPProcessor::SumDeviationSquares(TRunSize &runsize) {
  TEngineHost &host = Host();
  const TWindowedBitmap32 templ = FSumImagesData.GetAverageBitmap();
  FSumImagesData.FillWithZeros();
  Rewind();

  TRunFrames frames(*this, &runsize);
  TCoordRecountRec previous;
  bool first = true;
  while (std::unique_ptr<TBitmap32> frame = frames.Next()) {
    TImageDataForRms rec = PrepareFrame(std::move(frame), frames.Number(), frames.File(), runsize);
    if (!first) {
      rec.CoordRecountData = previous;
      rec.ParamsHaveChanged();
    }
    first = false;
    if (FUseXYOptimization) OptimizeRecountRec(rec, templ, true);
    std::unique_ptr<TBitmap32> d = rec.RecountedBitmap().GetAbsDifferencePicture(*templ.bitmap);
    if (d) {
      DrawBitmapOnPreProcImage(*d);
      host.ProcessMessages();
      FSumImagesData.AddBitmapSquare(*d);
    }
    d.reset();
    host.SetEditText(TEngineEdit::StepNumEdit, std::to_string(FImagesSource->FCurFramePos));
    previous = rec.CoordRecountData;
    if (Stopped()) break;
  }
}
