// The MJPEG source on any file: Init, then every frame up to the end, as a run reads
// them. A damaged piece raises an error naming its frame; the frames after it are read
// on, as the source allows.
#include <cstdint>
#include <string>

#include "assert_hook.h"
#include "fuzz_support.h"
#include "korvi_error.h"
#include "mjpeg_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool ready = [] {
    SetAssertSink([](const std::string &) {});  // a frame of another size is reported there
    return true;
  }();
  (void)ready;
  const std::string &file = WriteScratchFile("mjpeg", data, size);
  TMMPMJpegImagesSource source;
  source.FFileName = file;
  try {
    source.Init();
  } catch (const EKorviError &e) {
    if (std::string(e.what()).find("Frame 1 of") == std::string::npos) __builtin_trap();
  }
  // Every piece either gives a frame, ends the frames, or raises; a piece is at least
  // two bytes, so this loop ends.
  for (std::size_t i = 0; i <= size / 2 + 1; ++i) {
    try {
      if (!source.GetNextBitmap() && source.FReadPos >= size) break;
    } catch (const EKorviError &e) {
      if (std::string(e.what()).find("Frame ") != 0) __builtin_trap();  // frame not named
    }
  }
  return 0;
}
