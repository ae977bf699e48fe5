#include "bitmap_files_source.h"

#include <filesystem>
#include <limits>
#include <optional>

#include "bmp_file.h"
#include "file_listing.h"
#include "kernel_mode.h"
#include "korvi_error.h"
#include "my_streams.h"

namespace {

bool SameFileAsThen(const std::string &name, const struct stat &then) {
  struct stat now {};
  return ::stat(name.c_str(), &now) == 0 && now.st_dev == then.st_dev &&
         now.st_ino == then.st_ino && now.st_size == then.st_size &&
         now.st_mtim.tv_sec == then.st_mtim.tv_sec && now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
}

// Reads the file without a copy of its picture: its picture if it is a BMP picture of at most
// maxpixels pixels, else none (the caller then reads it and reports what is wrong).
TMMPMultipleBitmapFilesSource::TAheadPicture ReadAheadPicture(const std::string &name,
                                                              std::int64_t maxpixels) {
  TMMPMultipleBitmapFilesSource::TAheadPicture res;
  try {
    // Taken before the file is opened: a change while it is read moves the time past it.
    if (::stat(name.c_str(), &res.file) != 0) return res;
    TMyFileStream stream(name, TFileMode::fmOpenRead);  // regular files only, never waits
    std::int32_t w = 0, h = 0;
    if (!ReadBmpDeclaredSize(stream, w, h) || std::int64_t(w) * h > maxpixels) return res;
    res.picture = ReadBmpPicture(stream);
  } catch (...) {
    res.picture.reset();
  }
  return res;
}

}  // namespace

void TMMPMultipleBitmapFilesSource::Init() {
  FAhead.Drop();
  FAheadPixels = 0;
  fFileTemplate = FFileName;
  // The chosen file only names the folder; a bare file name lies in the current one.
  const std::string parent = std::filesystem::path(fFileTemplate).parent_path().string();
  FFileNames =
      GetFilesWithIntNumbersInDir(parent.empty() ? std::string(".") : parent, "*.bmp", 1, 2, false);
  SetStartFramePosition();
}

void TMMPMultipleBitmapFilesSource::SetStartFramePosition() {
  FCurFramePos = 0;
  // The run after a rewind may start at another frame, of another size: nothing larger
  // than the first frame it takes is read ahead. What is held stays for the next pass.
  FAheadPixels = 0;
}

void TMMPMultipleBitmapFilesSource::ReadAhead(std::size_t first, std::int32_t depth) {
  if (PlainInputReading()) {
    FAhead.Drop();
    return;
  }
  if (FAheadPixels <= 0) return;
  for (std::size_t i = first; i < FFileNames.size() && i < first + std::size_t(depth); ++i) {
    std::size_t next = 0;
    if (FAhead.Holds(i, next)) continue;
    FAhead.Start(i, i + 1, [name = FFileNames[i], limit = FAheadPixels] {
      return ReadAheadPicture(name, limit);
    });
  }
}

std::unique_ptr<TBitmap32> TMMPMultipleBitmapFilesSource::GetNextBitmap() {
  if (FCurFramePos < 0 || static_cast<std::size_t>(FCurFramePos) >= FFileNames.size())
    return nullptr;
  const std::size_t pos = static_cast<std::size_t>(FCurFramePos);
  const std::string &name = FFileNames[pos];
  std::unique_ptr<TBitmap32> bitmap;
  if (!PlainInputReading()) {
    std::optional<TAheadPicture> ahead = FAhead.Take(pos);
    // The files after this one are read while this one is taken or read.
    ReadAhead(pos + 1, KReadAheadDepth);
    if (ahead && ahead->picture && SameFileAsThen(name, ahead->file))
      bitmap = std::move(ahead->picture);
    else  // read here as it is read ahead, without a copy
      bitmap = ReadAheadPicture(name, std::numeric_limits<std::int64_t>::max()).picture;
  }
  if (!bitmap) {
    // Plain reading, or a file that failed: loading it says what is wrong.
    bitmap = std::make_unique<TBitmap32>();
    bitmap->LoadImageFromFile(name);
  }
  ++FCurFramePos;
  FAheadPixels = std::int64_t(bitmap->FWidth) * bitmap->FHeight;
  ReadAhead(pos + 1, KReadAheadDepth);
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
