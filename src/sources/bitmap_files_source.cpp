#include "bitmap_files_source.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// Regular files named "*.bmp" (any case) directly in folder, sorted by name.
std::vector<std::string> ListBmpFiles(const std::string &folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (const fs::directory_entry &entry : it) {
    std::error_code fec;
    if (!entry.is_regular_file(fec)) continue;
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".bmp") names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

void TMMPMultipleBitmapFilesSource::Init() {
  fFileTemplate = FFileName;
  // A bare file name lies in the current folder.
  const std::string parent = std::filesystem::path(fFileTemplate).parent_path().string();
  FFileNames = ListBmpFiles(parent.empty() ? std::string(".") : parent);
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
