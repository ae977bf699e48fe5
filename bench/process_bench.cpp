// One processing run, headless: the settings the window would copy into the driver come
// from the command line, the window itself is the recording host, and the wall time of
// Process1 is reported.
//
//   process_bench --source bmpdir|mjpeg|video|jpg|bmp --file PATH [--ksize 1]
//                 [--ksizeadd 1.2] [--xy 1] [--rotation 1] [--contrast 0]
//                 [--contrast-coef 10] [--mode 0] [--deriv 1] [--window L,T,R,B]
//                 [--range BEG,LAST] [--grid OUT.tsv] [--result OUT.sd]
//                 [--plain] [--decode-only PASSES]
//
// --plain runs the plain kernels and reads the input plainly instead of the optimised
// kernels and threaded reading (the results are the same). --decode-only reads the
// frames the way PASSES passes of the pass mode read them (each pass: the first frame
// without advancing, then every frame of the range) and does nothing else. The peak resident memory
// is reported too.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "alignment_search.h"
#include "engine_host.h"
#include "kernel_mode.h"
#include "korvi_error.h"
#include "mmp_processor.h"
#include "number_text.h"
#include "recording_host.h"
#include "simple_funcs.h"

namespace {

const char *const KUsage =
    "usage: process_bench --source bmpdir|mjpeg|video|jpg|bmp --file PATH [--ksize 1]\n"
    "                     [--ksizeadd 1.2] [--xy 1] [--rotation 1] [--contrast 0]\n"
    "                     [--contrast-coef 10] [--mode 0] [--deriv 1] [--window L,T,R,B]\n"
    "                     [--range BEG,LAST] [--grid OUT.tsv] [--result OUT.sd]\n"
    "                     [--plain] [--decode-only PASSES]\n";

bool ParseSwitch(const std::string &name, const std::string &text) {
  const std::int32_t v = StrToInt(text);
  if (v != 0 && v != 1) throw EUsageError(name + " takes 0 or 1, not " + text);
  return v == 1;
}

// The settings as the window holds them at start-up, changed by the options given.
struct TBenchSettings {
  TImSourceType Kind = ismJpegFile;
  bool HaveSource = false;
  std::string File;
  std::string KSize = "1";
  std::string KSizeAdd = "1.2";
  std::string XY = "1";
  std::string Rotation = "1";
  std::string Contrast = "0";
  std::string ContrastCoef = "10";
  std::string Mode = "0";
  std::string Deriv = "1";
  std::string Window;
  std::string Range;
  std::string GridFile;
  std::string ResultFile;
  bool Plain = false;
  std::string DecodeOnly;
};

TBenchSettings ParseArgs(int argc, char **argv) {
  TBenchSettings s;
  const std::map<std::string, std::string TBenchSettings::*> values = {
      {"--file", &TBenchSettings::File},
      {"--ksize", &TBenchSettings::KSize},
      {"--ksizeadd", &TBenchSettings::KSizeAdd},
      {"--xy", &TBenchSettings::XY},
      {"--rotation", &TBenchSettings::Rotation},
      {"--contrast", &TBenchSettings::Contrast},
      {"--contrast-coef", &TBenchSettings::ContrastCoef},
      {"--mode", &TBenchSettings::Mode},
      {"--deriv", &TBenchSettings::Deriv},
      {"--window", &TBenchSettings::Window},
      {"--range", &TBenchSettings::Range},
      {"--grid", &TBenchSettings::GridFile},
      {"--result", &TBenchSettings::ResultFile},
      {"--decode-only", &TBenchSettings::DecodeOnly},
  };
  const std::map<std::string, TImSourceType> kinds = {
      {"bmpdir", isMultBitmapFiles}, {"mjpeg", ismJpegFile}, {"video", isVideoFile},
      {"jpg", isSingleJpg},          {"bmp", isSingleBmp},
  };
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--plain") {
      s.Plain = true;
      --i;  // a switch without a value
      continue;
    }
    if (i + 1 >= argc) throw EUsageError("option " + name + " needs a value");
    const std::string value = argv[i + 1];
    if (name == "--source") {
      const auto k = kinds.find(value);
      if (k == kinds.end()) throw EUsageError("unknown source kind " + value);
      s.Kind = k->second;
      s.HaveSource = true;
    } else if (const auto v = values.find(name); v != values.end()) {
      s.*(v->second) = value;
    } else {
      throw EUsageError("unknown option " + name);
    }
  }
  if (!s.HaveSource) throw EUsageError("--source is required");
  if (s.File.empty()) throw EUsageError("--file is required");
  return s;
}

// What the window's settings copy does, in its order; run: as it does before a run.
void ApplySettings(TMMPProcessor &proc, const TBenchSettings &s, bool run) {
  const std::int32_t k = StrToInt(s.KSize);
  proc.SetKsize(k, StrToFloat(s.KSizeAdd));
  proc.FUseXYOptimization = ParseSwitch("--xy", s.XY);
  proc.FUseRotation = ParseSwitch("--rotation", s.Rotation);

  proc.FUseFramesInterval = !s.Range.empty();
  if (proc.FUseFramesInterval) {
    const std::vector<std::string> r = SplitCommas(s.Range);
    if (r.size() != 2) throw EUsageError("--range takes BEG,LAST");
    // The window's edits count frames from 1; the driver counts from 0.
    proc.FFramesIntervalBeg = StrToInt(r[0]) - 1;
    proc.FFramesIntervalLast = StrToInt(r[1]) - 1;
  }

  const std::int32_t mode = StrToInt(s.Mode);
  if (mode < 0 || mode > 3) throw EUsageError("--mode takes 0, 1, 2 or 3, not " + s.Mode);
  proc.FShowDifferencePictures = mode == 1 || mode == 2;
  proc.FComputeRMSDeviations = mode == 1 || mode == 2;
  proc.FDivideRMSDeviationsByAveVals = mode == 2;
  proc.FComputeFrameByFrameDistortions = mode == 3;
  proc.FDerivatNum = StrToInt(s.Deriv);

  proc.FUseCompareWindow = !s.Window.empty();
  if (proc.FUseCompareWindow) {
    const std::vector<std::string> w = SplitCommas(s.Window);
    std::int32_t v[4];
    if (w.size() != 4) throw EUsageError("--window takes L,T,R,B");
    for (int i = 0; i < 4; ++i)
      if (!TryStrToInt(w[i], v[i])) throw EUsageError("--window: '" + w[i] + "' is not an integer");
    proc.FCompareWindow = Rect(v[0], v[1], v[2], v[3]);
  }
  proc.FImagesSource->FUseWorkRect = false;
  proc.FUseContrastCoef = ParseSwitch("--contrast", s.Contrast);
  proc.FContrastCoef = StrToFloat(s.ContrastCoef);
  if (run) proc.CheckDeclaredRunMemory();
  proc.FImagesSource->Prepare();
  proc.FShowComparingWindow = true;
}

// Reads what `passes` passes of the pass mode read, decoding every frame, and reports
// the time as a run does.
int DecodeOnly(TMMPProcessor &proc, std::int32_t passes) {
  if (passes < 1) throw EUsageError("--decode-only takes a number of passes of at least 1");
  TMMPImagesSource &src = *proc.FImagesSource;
  std::int64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::int32_t p = 0; p < passes; ++p) {
    src.SetStartFramePosition();
    if (proc.FUseFramesInterval) src.GoToFrameNum(proc.FFramesIntervalBeg);
    if (!src.GetNextBitmap_nostep()) throw EKorviError("The source gives no frame");
    std::int64_t read = 0;
    for (;;) {
      if (proc.FUseFramesInterval &&
          (src.FCurFramePos >= proc.FFramesIntervalLast ||
           std::int64_t{std::max(proc.FFramesIntervalBeg, 0)} + read >= proc.FFramesIntervalLast))
        break;
      if (!src.GetNextBitmap()) break;
      ++read;
    }
    if (p == 0) frames = read;
  }
  const auto stop = std::chrono::steady_clock::now();
  const std::string notice = src.TakeSkippedFramesNotice();
  if (!notice.empty()) std::printf("%s\n", notice.c_str());
  std::printf("frames: %lld\nseconds: %.6f\n", static_cast<long long>(frames),
              std::chrono::duration<double>(stop - start).count());
  PrintPeakMemory();
  return 0;
}

int Run(int argc, char **argv) {
  const TBenchSettings s = ParseArgs(argc, argv);
  if ((s.Kind == isSingleJpg || s.Kind == isSingleBmp) && s.Range.empty())
    throw EUsageError("a single picture never ends: give --range");

  PrepareOptShifts();
  TRecordingHost host;
  TMainFormScope scope(host);
  TMMPProcessor proc(ismJpegFile);
  proc.FOutShowData.FStopVar = &host.FStopped;

  proc.OpenImageSource(s.Kind, s.File);
  ApplySettings(proc, s, s.DecodeOnly.empty());

  // The plain run reads plainly too, as it is measured against.
  if (s.Plain) {
    SetKernelMode(TKernelMode::Plain);
    SetInputReadingMode(TInputReadMode::Plain);
  }
  if (!s.DecodeOnly.empty()) return DecodeOnly(proc, StrToInt(s.DecodeOnly));

  host.FStopped = false;
  const auto start = std::chrono::steady_clock::now();
  proc.Process1();
  const auto stop = std::chrono::steady_clock::now();
  host.FStopped = true;

  // The frames of one sweep over the range: the progress writes before the first
  // result is shown.
  std::int64_t frames = 0;
  for (const THostEvent &e : host.Events) {
    if (e.Call == THostCall::ShowResData) break;
    if (e.Call == THostCall::SetEditText &&
        e.Index == static_cast<std::int32_t>(TEngineEdit::StepNumEdit))
      ++frames;
  }
  const double seconds = std::chrono::duration<double>(stop - start).count();
  for (const THostEvent &e : host.EventsOf(THostCall::ShowNotice))
    std::printf("%s\n", e.Text.c_str());
  std::printf("frames: %lld\nseconds: %.6f\n", static_cast<long long>(frames), seconds);
  PrintPeakMemory();

  if (!s.GridFile.empty()) WriteGridFile(s.GridFile, host.GridText());
  if (!s.ResultFile.empty()) host.FResSumImagesData.SaveToFile(s.ResultFile);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  return RunBench("process_bench", KUsage, [&] { return Run(argc, argv); });
}
