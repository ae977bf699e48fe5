/*
 * Makes the frame source that serves a given input kind, one concrete subclass per kind.
 */
#include "bitmap_files_source.h"
#include "bitmap_store_source.h"
#include "images_source.h"
#include "mjpeg_source.h"
#include "single_picture_sources.h"
#include "video_source.h"

std::unique_ptr<TMMPImagesSource> CreateImageSource(TImSourceType kind) {
  switch (kind) {
    case isSimpleBitmapArray: return std::make_unique<TMMPSimpleBitmapStoreImagesSource>();
    case ismJpegFile: return std::make_unique<TMMPMJpegImagesSource>();
    case isMultBitmapFiles: return std::make_unique<TMMPMultipleBitmapFilesSource>();
    case isSingleJpg: return std::make_unique<TMMPSingleJpegImagesSource>();
    case isSingleBmp: return std::make_unique<TMMPSingleBmpImagesSource>();
    case isVideoFile: return std::make_unique<TMMPVideoSource>();
    // A value cast into the enum past isVideoFile reaches here, so callers must check for nullptr.
    default: return nullptr;
  }
}
