#pragma once
// The published element data as the module stores it before start-up, written by
// tools/gen_chem_data.py into chem_data_tables.cpp. Only the module's start-up (and its
// tests) read these.

#include <array>
#include <cstdint>
#include <string_view>

#include "chem_data.h"

// One element's natural abundances: fractions for the mass numbers first .. first +
// count - 1, taken from AbundanceValues starting at offset. They sum to 1 only roughly.
struct TAbundanceSource {
  TAtomType element;
  std::int32_t first;
  std::int32_t count;
  std::int32_t offset;
};

// One element's isotope masses in micro atomic mass units, one per mass number from first
// on, taken from IsotopeMassValues starting at offset.
struct TIsotopeMassSource {
  std::int32_t first;
  std::int32_t count;
  std::int32_t offset;
};

inline constexpr int AbundanceRecordsCount = 81;
inline constexpr int AbundanceValuesCount = 369;
inline constexpr int CollAtomsCount = 76;

extern const std::array<TAbundanceSource, AbundanceRecordsCount> AbundanceSources;
extern const std::array<double, AbundanceValuesCount> AbundanceValues;
// Elements 1..103 at index element - 1.
extern const std::array<TIsotopeMassSource, 103> IsotopeMassSources;
extern const double IsotopeMassValues[];
extern const int IsotopeMassValuesCount;

// Collision radii in angstrom, ordered by English element name (W filed as wolfram, the
// dummy atom X between W and Xe).
extern const std::array<std::string_view, CollAtomsCount> NameSortedCollAtNames;
extern const std::array<double, CollAtomsCount> NameSortedCollAtRads;
