#include "start_up.h"

#include "alignment_search.h"
#include "chem_data.h"
#include "colors.h"
#include "geometry.h"

void InitKorviModules() {
  InitColorModule();
  InitGeometryModule();
  PrepareOptShifts();
  InitChemDataModule();
}
