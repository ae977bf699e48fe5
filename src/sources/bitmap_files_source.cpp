#include "bitmap_files_source.h"

#include <filesystem>
#include <optional>

#include "bmp_file.h"
#include "file_listing.h"
#include "korvi_error.h"
#include "my_streams.h"

namespace {

// The change time moves with every write, also when the writer sets the modification time
// back (cp -p, touch -r); a change of the file's attributes alone (chmod) moves it too,
// and then the frame is merely read again.
bool SameFileAsThen(const std::string &name, const struct stat &then) {
  struct stat now {};
  return ::stat(name.c_str(), &now) == 0 && now.st_dev == then.st_dev &&
         now.st_ino == then.st_ino && now.st_size == then.st_size &&
         SameFileTime(now.st_mtim, then.st_mtim) && SameFileTime(now.st_ctim, then.st_ctim);
}

// Reads the file without a copy of its picture: its picture if it is a BMP picture whose
// headers declare width x height pixels (any size when width is 0), else none (the caller
// then reads it and reports what is wrong).
TMMPMultipleBitmapFilesSource::TAheadPicture ReadAheadPicture(const std::string &name,
                                                              std::int32_t width,
                                                              std::int32_t height) {
  TMMPMultipleBitmapFilesSource::TAheadPicture res;
  try {
    // Taken before the file is opened: a change while it is read moves the time past it.
    if (::stat(name.c_str(), &res.file) != 0) return res;
    TMyFileStream stream(name, TFileMode::fmOpenRead);  // regular files only, never waits
    std::int32_t w = 0, h = 0;
    if (!ReadBmpDeclaredSize(stream, w, h) || (width != 0 && (w != width || h != height)))
      return res;
    res.picture = ReadBmpPicture(stream);
  } catch (...) {
    res.picture.reset();
  }
  return res;
}

}  // namespace

void TMMPMultipleBitmapFilesSource::Init() {
  FAhead.Drop();
  fFileTemplate = FFileName;
  // The chosen file only names the folder; a bare file name lies in the current one.
  const std::string parent = std::filesystem::path(fFileTemplate).parent_path().string();
  FFileNames =
      GetFilesWithIntNumbersInDir(parent.empty() ? std::string(".") : parent, "*.bmp", 1, 2, false);
  SetStartFramePosition();
}

void TMMPMultipleBitmapFilesSource::SetStartFramePosition() {
  FCurFramePos = 0;
  // The run after a rewind may start at another frame, of another size: nothing is read
  // ahead before it has taken its first frame. What is held stays for the next pass.
  FAheadWidth = 0;
  FAheadHeight = 0;
  FPlainReading = PlainInputReading();
}

void TMMPMultipleBitmapFilesSource::ReadAhead(std::size_t first, std::int32_t depth) {
  if (FPlainReading) {
    FAhead.Drop();
    return;
  }
  if (FAheadWidth <= 0) return;
  for (std::size_t i = first; i < FFileNames.size() && i < first + std::size_t(depth); ++i) {
    std::size_t next = 0;
    if (FAhead.Holds(i, next)) continue;
    FAhead.Start(i, i + 1, [name = FFileNames[i], w = FAheadWidth, h = FAheadHeight] {
      return ReadAheadPicture(name, w, h);
    });
  }
}

std::unique_ptr<TBitmap32> TMMPMultipleBitmapFilesSource::GetNextBitmap() {
  if (FCurFramePos < 0 || static_cast<std::size_t>(FCurFramePos) >= FFileNames.size())
    return nullptr;
  const std::size_t pos = static_cast<std::size_t>(FCurFramePos);
  const std::string &name = FFileNames[pos];
  std::unique_ptr<TBitmap32> bitmap;
  if (!FPlainReading) {
    std::optional<TAheadPicture> ahead = FAhead.Take(pos);
    // The files after this one are read while this one is taken or read.
    ReadAhead(pos + 1, KReadAheadDepth);
    if (ahead && ahead->picture && SameFileAsThen(name, ahead->file))
      bitmap = std::move(ahead->picture);
    else  // read here as it is read ahead, without a copy
      bitmap = ReadAheadPicture(name, 0, 0).picture;
  }
  if (!bitmap) {
    // Plain reading, or a file that failed: loading it says what is wrong.
    bitmap = std::make_unique<TBitmap32>();
    bitmap->LoadImageFromFile(name);
  }
  ++FCurFramePos;
  FAheadWidth = bitmap->FWidth;
  FAheadHeight = bitmap->FHeight;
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

std::string TMMPMultipleBitmapFilesSource::NextFrameFileName() const {
  if (FCurFramePos < 0 || static_cast<std::size_t>(FCurFramePos) >= FFileNames.size()) return {};
  return FFileNames[static_cast<std::size_t>(FCurFramePos)];
}
