#pragma once
// Compiles the code between KORVI_ISA_BEGIN("avx2") and KORVI_ISA_END for one instruction
// set, under GCC (the program) and clang (the fuzz targets) alike. The kernel bodies are
// included once between such a pair for each instruction set they are built for.

#define KORVI_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define KORVI_ISA_BEGIN(isa) \
  KORVI_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define KORVI_ISA_END KORVI_PRAGMA(clang attribute pop)
#else
#define KORVI_ISA_BEGIN(isa) KORVI_PRAGMA(GCC push_options) KORVI_PRAGMA(GCC target(isa))
#define KORVI_ISA_END KORVI_PRAGMA(GCC pop_options)
#endif
