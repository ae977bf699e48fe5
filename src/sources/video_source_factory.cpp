/*
 * Makes a video frame source that has not yet opened any file.
 */
#include "images_source.h"
#include "video_source.h"

std::unique_ptr<TMMPImagesSource> CreateVideoImageSource() {
  return std::make_unique<TMMPVideoSource>();
}
