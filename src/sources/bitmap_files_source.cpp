#include "bitmap_files_source.h"

#include <filesystem>

#include "bmp_file.h"
#include "file_listing.h"
#include "korvi_error.h"
#include "my_streams.h"

void TMMPMultipleBitmapFilesSource::Init() {
  fFileTemplate = FFileName;
  // The chosen file only names the folder; a bare file name lies in the current one.
  const std::string parent = std::filesystem::path(fFileTemplate).parent_path().string();
  FFileNames =
      GetFilesWithIntNumbersInDir(parent.empty() ? std::string(".") : parent, "*.bmp", 1, 2, false);
  SetStartFramePosition();
}

std::unique_ptr<TBitmap32> TMMPMultipleBitmapFilesSource::GetNextBitmap() {
  if (FCurFramePos < 0 || static_cast<std::size_t>(FCurFramePos) >= FFileNames.size())
    return nullptr;
  auto bitmap = std::make_unique<TBitmap32>();
  bitmap->LoadImageFromFile(FFileNames[static_cast<std::size_t>(FCurFramePos)]);
  ++FCurFramePos;
  return bitmap;
}

bool TMMPMultipleBitmapFilesSource::DeclaredPictureSize(std::int32_t &width, std::int32_t &height) {
  if (FCurFramePos < 0 || static_cast<std::size_t>(FCurFramePos) >= FFileNames.size()) return false;
  const std::string &name = FFileNames[static_cast<std::size_t>(FCurFramePos)];
  try {
    CheckRegularInputFile(name);
    TMyFileStream stream(name, TFileMode::fmOpenRead);
    return ReadBmpDeclaredSize(stream, width, height);
  } catch (const EKorviError &) {
    return false;  // loading the file says what is wrong with it
  }
}
