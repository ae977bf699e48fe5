/*
 * Copies the held picture into a new bitmap of its size for each request. The JPEG source decodes
 * its file with the JPEG decoder, and the BMP source loads its file into the bitmap it already
 * holds.
 */
#include "single_picture_sources.h"

#include "jpeg_decoder.h"
#include "korvi_error.h"
#include "my_streams.h"

std::unique_ptr<TBitmap32> TMMPSinglePictureSource::GetNextBitmap() {
  const TBitmap32 &picture = *Picture();
  auto bitmap = std::make_unique<TBitmap32>();
  bitmap->SetSize(picture.FWidth, picture.FHeight);
  bitmap->Draw(0, 0, picture);
  return bitmap;
}

TMMPSingleJpegImagesSource::TMMPSingleJpegImagesSource()
    : FJpgFile(std::make_unique<TBitmap32>()) {}

void TMMPSingleJpegImagesSource::Init() {
  // The decoder's messages do not say which file they are about.
  try {
    FJpgFile = DecodeJpegFile(FFileName);
  } catch (const EJpegError &e) {
    // Each failure is raised again as the same type, so callers that catch by type still catch it.
    throw EJpegError(MessageNamingFile(e.what(), "JPEG file", FFileName));
  } catch (const EKorviError &e) {
    throw EKorviError(MessageNamingFile(e.what(), "JPEG file", FFileName));
  }
}

TMMPSingleBmpImagesSource::TMMPSingleBmpImagesSource() : FBitmap(std::make_unique<TBitmap32>()) {}

void TMMPSingleBmpImagesSource::Init() { FBitmap->LoadImageFromFile(FFileName); }
