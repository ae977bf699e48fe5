#pragma once
// The two alignment searches on the optimised costs (TFastTemplateCost, TFastSumCost):
// the same placements, costs, edits and calls to the window as the plain searches. A
// frame or template that needs the drawing path is searched the plain way.

#include "alignment_search.h"

TOptimizeStats FastOptimizeRecountRec(TImageDataForRms &imdat, const TWindowedBitmap32 &otherbitmap,
                                      bool quitifnotintersect);

// sumdata is already known to fit the frame's canvas.
TOptimizeStats FastOptimizeRecountRecForSumData(TImageDataForRms &imdat, TRiSumImagesData &sumdata,
                                                double contrastcoef, bool quitifnotintersect);
