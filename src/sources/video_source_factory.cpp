#include "images_source.h"
#include "korvi_error.h"

// Stand-in until the video reader is built.
std::unique_ptr<TMMPImagesSource> CreateVideoImageSource() {
  throw EKorviError("Video files are not supported yet");
}
