#pragma once
#include <string>
class TBitmap32;
void SaveJpegFile(const TBitmap32 &, const std::string &, int);
