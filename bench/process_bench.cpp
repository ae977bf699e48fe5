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
#include "run_settings.h"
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

// The run's settings start as the window's at start-up and are changed by the options
// given.
struct TBenchSettings {
  TImSourceType Kind = ismJpegFile;
  std::string File;
  TRunSettings Run;
  std::string GridFile;
  std::string ResultFile;
  bool Plain = false;
  std::string DecodeOnly;
};

TBenchSettings ParseArgs(int argc, char **argv) {
  TBenchSettings s;
  std::string source, xy = "1", rotation = "1", contrast = "0", mode = "0", window, range;
  ParseOptions(argc, argv,
               {
                   {"--source", &source},
                   {"--file", &s.File},
                   {"--ksize", &s.Run.KSize},
                   {"--ksizeadd", &s.Run.KSizeAdd},
                   {"--xy", &xy},
                   {"--rotation", &rotation},
                   {"--contrast", &contrast},
                   {"--contrast-coef", &s.Run.ContrastCoef},
                   {"--mode", &mode},
                   {"--deriv", &s.Run.DerivatNum},
                   {"--window", &window},
                   {"--range", &range},
                   {"--grid", &s.GridFile},
                   {"--result", &s.ResultFile},
                   {"--decode-only", &s.DecodeOnly},
               },
               {{"--plain", &s.Plain}});
  const std::map<std::string, TImSourceType> kinds = {
      {"bmpdir", isMultBitmapFiles}, {"mjpeg", ismJpegFile}, {"video", isVideoFile},
      {"jpg", isSingleJpg},          {"bmp", isSingleBmp},
  };
  if (source.empty()) throw EUsageError("--source is required");
  const auto kind = kinds.find(source);
  if (kind == kinds.end()) throw EUsageError("unknown source kind " + source);
  s.Kind = kind->second;
  if (s.File.empty()) throw EUsageError("--file is required");

  s.Run.UseXYOptimization = ParseSwitch("--xy", xy);
  s.Run.UseRotation = ParseSwitch("--rotation", rotation);
  s.Run.UseContrastCoef = ParseSwitch("--contrast", contrast);
  s.Run.UseFramesInterval = !range.empty();
  if (s.Run.UseFramesInterval) {
    const std::vector<std::string> r = SplitCommas(range);
    if (r.size() != 2) throw EUsageError("--range takes BEG,LAST");
    s.Run.FramesIntervalBeg = r[0];
    s.Run.FramesIntervalLast = r[1];
  }
  s.Run.ComputeMode = StrToInt(mode);
  if (s.Run.ComputeMode < cmAveraged || s.Run.ComputeMode > cmNthDerivatives)
    throw EUsageError("--mode takes 0, 1, 2 or 3, not " + mode);
  s.Run.UseCompareWindow = !window.empty();
  if (s.Run.UseCompareWindow) {
    const TRect w = ParseWindowOption(window);
    s.Run.CompareLeft = std::to_string(w.Left);
    s.Run.CompareTop = std::to_string(w.Top);
    s.Run.CompareRight = std::to_string(w.Right);
    s.Run.CompareBottom = std::to_string(w.Bottom);
  }
  return s;
}

// Reads what `passes` passes of the pass mode read, decoding every frame, and reports
// the time as a run does.
int DecodeOnly(TMMPProcessor &proc, std::int32_t passes) {
  if (passes < 1) throw EUsageError("--decode-only takes a number of passes of at least 1");
  std::int64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::int32_t p = 0; p < passes; ++p) {
    const std::int64_t read = proc.ReadPassFrames();
    if (read < 0) throw EKorviError("The source gives no frame");
    if (p == 0) frames = read;
  }
  const auto stop = std::chrono::steady_clock::now();
  const std::string notice = proc.FImagesSource->TakeSkippedFramesNotice();
  if (!notice.empty()) std::printf("%s\n", notice.c_str());
  std::printf("frames: %lld\nseconds: %.6f\n", static_cast<long long>(frames),
              std::chrono::duration<double>(stop - start).count());
  PrintPeakMemory();
  return 0;
}

int Run(int argc, char **argv) {
  const TBenchSettings s = ParseArgs(argc, argv);
  if ((s.Kind == isSingleJpg || s.Kind == isSingleBmp) && !s.Run.UseFramesInterval)
    throw EUsageError("a single picture never ends: give --range");

  PrepareOptShifts();
  TRecordingHost host;
  TMainFormScope scope(host);
  TMMPProcessor proc(ismJpegFile);
  proc.FOutShowData.FStopVar = &host.FStopped;

  proc.OpenImageSource(s.Kind, s.File);
  // A run checks its memory before the source reads a frame, as the window's does.
  ApplyRunSettings(proc, s.Run, s.DecodeOnly.empty());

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
