// One deblurring, headless, as the window's "Unblur" runs it with the picture as the
// frame: the observed sums are the picture accumulated once, the estimate has its size
// and the given window (or the empty window: the whole picture), the window is the
// recording host, and the wall time of the deblurring is reported.
//
//   deblur_bench --file PICTURE.bmp --diff-step 6 [--seed 1] [--window L,T,R,B]
//                [--init-guess GUESS.bmp] [--max-iterations N] [--plain]
//                [--grid OUT.tsv] [--result OUT.sd]
//
// --seed seeds the shared generator (the step's random doubling). --max-iterations
// presses Stop once N iterations have been reported. --plain runs the plain steps
// (the results are the same). --grid writes the report rows as the grid shows them,
// --result the final estimate as a sum-data file.

#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bitmap32.h"
#include "engine_host.h"
#include "kernel_mode.h"
#include "korvi_error.h"
#include "number_text.h"
#include "random.h"
#include "recording_host.h"
#include "simple_funcs.h"
#include "sum_images_data.h"
#include "windowed_bitmap32.h"

namespace {

const char *const KUsage =
    "usage: deblur_bench --file PICTURE.bmp --diff-step 6 [--seed 1] [--window L,T,R,B]\n"
    "                    [--init-guess GUESS.bmp] [--max-iterations N] [--plain]\n"
    "                    [--grid OUT.tsv] [--result OUT.sd]\n";

std::uint64_t ParseSeed(const std::string &text) {
  std::uint64_t v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size())
    throw EUsageError("--seed takes a whole number of at least 0, not " + text);
  return v;
}

struct TBenchSettings {
  std::string File;
  std::string DiffStep;
  std::string Seed = "1";
  std::string Window;
  std::string InitGuess;
  std::string MaxIterations;
  std::string GridFile;
  std::string ResultFile;
  bool Plain = false;
};

TBenchSettings ParseArgs(int argc, char **argv) {
  TBenchSettings s;
  ParseOptions(argc, argv,
               {
                   {"--file", &s.File},
                   {"--diff-step", &s.DiffStep},
                   {"--seed", &s.Seed},
                   {"--window", &s.Window},
                   {"--init-guess", &s.InitGuess},
                   {"--max-iterations", &s.MaxIterations},
                   {"--grid", &s.GridFile},
                   {"--result", &s.ResultFile},
               },
               {{"--plain", &s.Plain}});
  if (s.File.empty()) throw EUsageError("--file is required");
  if (s.DiffStep.empty()) throw EUsageError("--diff-step is required");
  return s;
}

int Run(int argc, char **argv) {
  const TBenchSettings s = ParseArgs(argc, argv);
  // The window parses "Diff step" first, before it reads anything.
  const double contstep = StrToFloat(s.DiffStep);
  const std::uint64_t seed = ParseSeed(s.Seed);
  const TRect window = s.Window.empty() ? TRect{} : ParseWindowOption(s.Window);
  std::int64_t maxiterations = -1;
  if (!s.MaxIterations.empty()) {
    maxiterations = StrToInt(s.MaxIterations);
    if (maxiterations < 0) throw EUsageError("--max-iterations takes a number of at least 0");
  }

  std::unique_ptr<TBitmap32> initguess;
  if (!s.InitGuess.empty()) {
    initguess = std::make_unique<TBitmap32>();
    initguess->LoadImageFromFile(s.InitGuess);
  }
  auto picture = std::make_unique<TBitmap32>();
  picture->LoadImageFromFile(s.File);

  TRecordingHost host;
  TMainFormScope scope(host);
  // The plain run reads plainly too, as it is measured against.
  if (s.Plain) {
    SetKernelMode(TKernelMode::Plain);
    SetInputReadingMode(TInputReadMode::Plain);
  }
  if (maxiterations >= 0)
    host.OnCall = [maxiterations, reported = std::int64_t{0}](TRecordingHost &h,
                                                              const THostEvent &e) mutable {
      if (e.Call == THostCall::AddThreeValuesToBottom) ++reported;
      if (reported >= maxiterations) h.FStopped = true;
    };

  // The observed sums: the picture accumulated once, its whole area as window.
  TRiSumImagesData observed;
  {
    TWindowedBitmap32 frame;
    frame.AttachToBitmap(std::move(picture));
    observed.AssignBitmap(frame);
  }
  TRiSumImagesData estimate;
  estimate.SetSize(observed.FWidth, observed.FHeight, window);

  RandomizeSeed(seed);
  host.FStopped = false;
  const auto start = std::chrono::steady_clock::now();
  estimate.RMSUnderContrastCalc(observed, contstep, initguess.get());
  const auto stop = std::chrono::steady_clock::now();
  host.FStopped = true;
  host.OnCall = nullptr;
  host.FResSumImagesData.Assign(estimate);
  host.ShowResData();

  std::printf("iterations: %lld\nseconds: %.6f\n",
              static_cast<long long>(host.CountOf(THostCall::AddThreeValuesToBottom)),
              std::chrono::duration<double>(stop - start).count());
  PrintPeakMemory();

  if (!s.GridFile.empty()) WriteGridFile(s.GridFile, host.GridText());
  if (!s.ResultFile.empty()) estimate.SaveToFile(s.ResultFile);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  return RunBench("deblur_bench", KUsage, [&] { return Run(argc, argv); });
}
