// The sum-data loader on any file: a record, or an error naming the file, and never an
// allocation larger than the file can fill. What loads then goes through what the window
// does with it: shown (both average pictures), saved again (the same bytes), and, when
// small, deblurred for a few iterations as "Unblur sum res data" does, with either steps.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kernel_mode.h"
#include "korvi_error.h"
#include "random.h"
#include "recording_host.h"
#include "sum_images_data.h"
#include "value_mapping.h"

namespace {

// Records up to this many cells are deblurred, for this many reported iterations.
constexpr std::int64_t KDeblurCells = 32 * 32;
constexpr std::int64_t KDeblurReports = 3;

void Show(TRecordingHost &host) {
  const TRiSumImagesData &record = host.FResSumImagesData;
  const TWindowedBitmap32 plain = record.GetAverageBitmap();
  if (plain.bitmap->Width() != record.FWidth || plain.bitmap->Height() != record.FHeight)
    __builtin_trap();
  TStandardValuesRecountRecExt mapping;
  mapping.ValK = 3.5;
  mapping.ValAdd = -20;
  try {
    const TWindowedBitmap32 mapped = record.GetAverageBitmapWithColRecount(mapping);
    if (mapped.bitmap->Width() != record.FWidth) __builtin_trap();
  } catch (const EMathError &) {
    // A mapped average beyond 64 bits cannot be rounded: the platform's error, as shown.
  }
  host.ShowResData();
}

void SaveAgain(const TRiSumImagesData &record, const std::uint8_t *data, std::size_t size) {
  const std::string &file = WriteScratchFile("sumdata-saved", nullptr, 0);
  record.SaveToFile(file);
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> saved{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  // The file as far as the record reaches; what follows is ignored on loading.
  if (saved.size() > size || !std::equal(saved.begin(), saved.end(), data)) __builtin_trap();
}

void Deblur(TRecordingHost &host, std::size_t size) {
  const TKernelModeScope mode(size % 2 == 0 ? TKernelMode::Fast : TKernelMode::Plain);
  const double contstep = 0.4 + static_cast<double>(size % 4);  // radius 0 to 3
  TRiSumImagesData observed;
  observed.Assign(host.FResSumImagesData);
  TRiSumImagesData estimate;
  estimate.SetSize(observed.FWidth, observed.FHeight, observed.FComparingWindow);
  RandomizeSeed(1);
  host.OnCall = [](TRecordingHost &h, const THostEvent &e) {
    if (e.Call == THostCall::AddThreeValuesToBottom && h.GridRows.size() >= KDeblurReports)
      h.FStopped = true;
  };
  host.FStopped = false;
  try {
    estimate.RMSUnderContrastCalc(observed, contstep, nullptr);
  } catch (const EKorviError &) {
    // Refused (an empty grid, a window outside it) or failed (a cell of the window
    // without data): a message, never undefined behaviour.
  }
  host.FStopped = true;
  host.OnCall = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string &file = WriteScratchFile("sumdata", data, size);
  TRecordingHost host;
  TMainFormScope scope(host);
  TRiSumImagesData &record = host.FResSumImagesData;
  try {
    record.LoadFromFile(file);
  } catch (const EKorviError &e) {
    if (std::string(e.what()).find(file) == std::string::npos) __builtin_trap();
    return 0;
  }
  // A loaded record holds exactly what its file announced.
  const std::int64_t cells = std::int64_t(record.FWidth) * record.FHeight;
  if (44 + 28 * cells > static_cast<std::int64_t>(size)) __builtin_trap();
  if (record.FPixels.size() != static_cast<std::size_t>(record.FHeight)) __builtin_trap();
  Show(host);
  SaveAgain(record, data, size);
  if (cells <= KDeblurCells) Deblur(host, size);
  return 0;
}
