#pragma once
// The tables every module fills once before the window exists: colours, geometry, the
// search neighbourhoods and the element data. The program, its window tests and its
// window benchmark all start this way.
void InitKorviModules();
