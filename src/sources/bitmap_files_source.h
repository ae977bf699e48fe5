#pragma once
// The folder source: every "*.bmp" file in the folder of the chosen file, one frame each.
//
// Unless input is read plainly (the threading setting, read at each rewind), the next
// files are read ahead on threads of their own while the caller works. What comes out is
// what reading each file when it is asked for gives: only a file whose headers declare
// the size of the frame before it is read ahead (the run's memory budget counts the
// pictures held ahead at the run's frame size), and it is handed out only if it is still
// the file it was (same file, size, modification and change time); otherwise, and
// whenever reading ahead failed, the file is read again when it is asked for, so that
// its error (naming the file) comes at its own frame.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "images_source.h"
#include "kernel_mode.h"
#include "read_ahead.h"

class TMMPMultipleBitmapFilesSource : public TMMPImagesSource {
 public:
  TMMPMultipleBitmapFilesSource() = default;
  ~TMMPMultipleBitmapFilesSource() override = default;

  // The chosen file; it only names the folder.
  std::string fFileTemplate;
  // Full paths of the frames, in listing order.
  std::vector<std::string> FFileNames;

  void SetStartFramePosition() override;
  std::int32_t GetCurFramePosition() override { return FCurFramePos; }
  // Lists the folder of FFileName and rewinds.
  void Init() override;
  void Clear() override {}
  // Loads file FCurFramePos and steps on; nullptr past the last file. A file that
  // cannot be loaded raises its error and the position stays on it.
  std::unique_ptr<TBitmap32> GetNextBitmap() override;
  // From the headers of file FCurFramePos.
  bool DeclaredPictureSize(std::int32_t &width, std::int32_t &height) override;
  // File FCurFramePos; empty past the last file.
  std::string NextFrameFileName() const override;
  std::int64_t KnownFrameCount() const override { return std::int64_t(FFileNames.size()); }

  // A file read ahead: its picture (none when it was not read: failed or of another size) and
  // what the file was when its reading began.
  struct TAheadPicture {
    std::unique_ptr<TBitmap32> picture;
    struct stat file {};
  };

 private:
  // Starts reading up to depth files from index first on.
  void ReadAhead(std::size_t first, std::int32_t depth);

  TReadAhead<TAheadPicture> FAhead;
  // Size of the last frame handed out since the rewind: only files declaring it are read
  // ahead. 0: none yet, and nothing is read ahead.
  std::int32_t FAheadWidth = 0;
  std::int32_t FAheadHeight = 0;
  // Each file read when it is asked for, none ahead: the threading setting at the rewind.
  bool FPlainReading = PlainInputReading();
};
