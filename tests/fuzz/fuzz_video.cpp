// The video source on any file: Init, then every frame, as a run reads them. FFmpeg
// refuses or decodes; the source hands out bitmaps of the first frame's size or ends.
#include <cstdint>
#include <memory>
#include <string>

#include "assert_hook.h"
#include "fuzz_support.h"
#include "images_source.h"
#include "korvi_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool ready = [] {
    SilenceLibraries();
    SetAssertSink([](const std::string &) {});
    return true;
  }();
  (void)ready;
  const std::string &file = WriteScratchFile("video", data, size);
  std::unique_ptr<TMMPImagesSource> source = CreateImageSource(isVideoFile);
  source->FFileName = file;
  try {
    source->Init();
    for (int i = 0; i < 1000; ++i)
      if (!source->GetNextBitmap()) break;
    source->SetStartFramePosition();
    if (std::unique_ptr<TBitmap32> first = source->GetNextBitmap_nostep())
      if (!source->GetNextBitmap()) __builtin_trap();  // the pushed-back frame was lost
  } catch (const EKorviError &) {
  }
  return 0;
}
