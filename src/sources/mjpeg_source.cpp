#include "mjpeg_source.h"

#include "jpeg_decoder.h"

void TMMPMJpegImagesSource::SetStartFramePosition() {
  FReadPos = 0;
  FCurFramePos = 0;
}

void TMMPMJpegImagesSource::Init() {
  // A file that cannot be read leaves the source without bytes: every request then
  // gives no bitmap.
  FBigMemStream.clear();
  SetStartFramePosition();
  FBigMemStream = ReadWholeFile(FFileName);
  SetStartFramePosition();
  AutoUpdateImageSize();
}

std::unique_ptr<TBitmap32> TMMPMJpegImagesSource::GetNextBitmapBasic() {
  // A piece runs from the read point up to and including the first D9 that directly
  // follows an FF inside the piece; bytes before a picture's FF D8 belong to the piece.
  const std::size_t size = FBigMemStream.size();
  const std::size_t start = FReadPos;
  if (start >= size) return nullptr;
  const std::uint8_t *bytes = FBigMemStream.data();
  std::size_t end = 0;  // one past the D9
  for (std::size_t i = start + 1; i < size; ++i) {
    if (bytes[i] == 0xD9 && bytes[i - 1] == 0xFF) {
      end = i + 1;
      break;
    }
  }
  if (end == 0) {
    // Bytes after the last end-of-image marker are never handed out.
    FReadPos = size;
    return nullptr;
  }
  // The read point moves past the piece first, so that a piece the decoder rejects is
  // skipped by the next request.
  FReadPos = end;
  std::unique_ptr<TBitmap32> bitmap = DecodeJpegFromMemory(bytes + start, end - start);
  if (FUseWorkRect) bitmap = bitmap->GetSubRect(FWorkRect);
  ++FCurFramePos;
  return bitmap;
}

std::unique_ptr<TBitmap32> TMMPMJpegImagesSource::GetNextBitmap() {
  std::unique_ptr<TBitmap32> bitmap = GetNextBitmapBasic();
  // Every frame must have the first frame's size; one that does not ends the frames.
  if (!bitmap || !CheckFrameSize(*bitmap)) return nullptr;
  return bitmap;
}
