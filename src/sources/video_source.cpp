#include "video_source.h"

#include "ffmpeg_player.h"

namespace {

// The source that last opened the process-wide reader: only it closes the reader when
// destroyed, so a source that never used the reader cannot close another's file.
const TMMPVideoSource *GReaderOwner = nullptr;

}  // namespace

TMMPVideoSource::~TMMPVideoSource() {
  if (GReaderOwner == this) {
    ProjectFFMpegPlayer.Finalize();
    GReaderOwner = nullptr;
  }
}

void TMMPVideoSource::Init() {
  FPushedBack.reset();
  FToldSkipped = 0;
  GReaderOwner = this;
  ProjectFFMpegPlayer.FFileName = FFileName;
  ProjectFFMpegPlayer.Init();
}

void TMMPVideoSource::SetStartFramePosition() {
  FPushedBack.reset();
  FToldSkipped = 0;
  GReaderOwner = this;
  ProjectFFMpegPlayer.Finalize();
  ProjectFFMpegPlayer.Init();
  FCurFramePos = 0;
}

std::unique_ptr<TBitmap32> TMMPVideoSource::GetNextBitmap() {
  std::unique_ptr<TBitmap32> b =
      FPushedBack ? std::move(FPushedBack) : ProjectFFMpegPlayer.GetNextFrame();
  if (!b) return nullptr;
  ++FCurFramePos;
  if (!CheckFrameSize(*b)) return nullptr;
  return b;
}

std::unique_ptr<TBitmap32> TMMPVideoSource::GetNextBitmap_nostep() {
  std::unique_ptr<TBitmap32> b = GetNextBitmap();
  if (!b) return nullptr;
  --FCurFramePos;
  FPushedBack = std::make_unique<TBitmap32>();
  FPushedBack->AssignOther(*b);
  return b;
}

bool TMMPVideoSource::DeclaredPictureSize(std::int32_t &width, std::int32_t &height) {
  if (FPushedBack) return PictureSizeOf(FPushedBack.get(), width, height);
  if (GReaderOwner != this) return false;  // the reader holds another source's file
  if (FCurFramePos == 0) return ProjectFFMpegPlayer.DeclaredPictureSize(width, height);
  // A stream may change its picture size at any picture, and only the decoder (perhaps
  // ahead on threads of its own) learns it: the next picture is decoded now and handed
  // out by the next read.
  FPushedBack = ProjectFFMpegPlayer.GetNextFrame();
  return PictureSizeOf(FPushedBack.get(), width, height);
}

std::string TMMPVideoSource::TakeSkippedFramesNotice() {
  const std::int64_t skipped = GReaderOwner == this ? ProjectFFMpegPlayer.SkippedFrames() : 0;
  if (skipped <= FToldSkipped) return std::string();
  FToldSkipped = skipped;
  const bool one = skipped == 1;
  return std::to_string(skipped) + (one ? " frame of \"" : " frames of \"") + FFileName +
         (one ? "\" could not be decoded and was skipped"
              : "\" could not be decoded and were skipped");
}

std::string TMMPVideoSource::TakeNoFrameDecodedMessage() {
  // The reader counts skipped pictures only once a picture or the end follows them: with
  // no frame handed out since the rewind, they are every frame up to the end.
  if (FCurFramePos != 0 || FPushedBack || GReaderOwner != this) return std::string();
  const std::int64_t skipped = ProjectFFMpegPlayer.SkippedFrames();
  if (skipped <= 0) return std::string();
  FToldSkipped = skipped;
  if (skipped == 1) return "The only frame of \"" + FFileName + "\" could not be decoded";
  return "None of the " + std::to_string(skipped) + " frames of \"" + FFileName +
         "\" could be decoded";
}
