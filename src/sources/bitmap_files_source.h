#pragma once
// The folder source: every "*.bmp" file in the folder of the chosen file, one frame each.

#include <string>
#include <vector>

#include "images_source.h"

class TMMPMultipleBitmapFilesSource : public TMMPImagesSource {
 public:
  TMMPMultipleBitmapFilesSource() = default;
  ~TMMPMultipleBitmapFilesSource() override = default;

  // The chosen file; it only names the folder.
  std::string fFileTemplate;
  // Full paths of the frames, in listing order.
  std::vector<std::string> FFileNames;

  void SetStartFramePosition() override { FCurFramePos = 0; }
  std::int32_t GetCurFramePosition() override { return FCurFramePos; }
  // Lists the folder of FFileName and rewinds.
  void Init() override;
  void Clear() override {}
  // Loads file FCurFramePos and steps on; nullptr past the last file. A file that
  // cannot be loaded raises its error and the position stays on it.
  std::unique_ptr<TBitmap32> GetNextBitmap() override;
  // From the headers of file FCurFramePos.
  bool DeclaredPictureSize(std::int32_t &width, std::int32_t &height) override;
  std::int64_t KnownFrameCount() const override { return std::int64_t(FFileNames.size()); }
};
