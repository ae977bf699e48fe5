/*
 * Provides SaveJpegFile, which always throws EKorviError without writing anything.
 */
#include "jpeg_encoder.h"
#include "korvi_error.h"
void SaveJpegFile(const TBitmap32 &, const std::string &, int) { throw EKorviError("x"); }
