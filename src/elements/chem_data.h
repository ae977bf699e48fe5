#pragma once
// Element data: symbols and names, isotope masses and natural abundances, van der Waals
// and collision radii, contact distances for every pair of elements, and the parser that
// turns an atom name or number into an element index. The computed tables are zero until
// InitChemDataModule() fills them, once, before the main window exists; afterwards
// everything here is read-only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int atomsinfocount = 106;
inline constexpr int bondsinfocount = 5;

// 0 is the dummy atom "X", 1..103 the elements by atomic number, 104 and 105 two further
// heavy elements ("Ku", "Ns").
using TAtomType = std::uint8_t;
inline constexpr TAtomType MaxAtomType = atomsinfocount - 1;

// 0 single, 1 aromatic, 2 double, 3 triple, 4 hydrogen bond.
using TBondType = std::uint8_t;
inline constexpr TBondType CHBondNum = 4;

inline constexpr int exotatomscount = 15;

// A fixed-point value with four decimals, kept as its count of ten-thousandths so that
// it holds its decimal value exactly.
struct TFixed4 {
  std::int64_t scaled;
  constexpr double ToDouble() const { return static_cast<double>(scaled) / 10000.0; }
};

inline constexpr TFixed4 maxbondlength{22000};                // 2.2 angstrom
inline constexpr double maxbondlength2 = 2.2 * 2.2;           // as computed: 4.840000000000001
inline constexpr double bohrtoangkoef = 0.529177249;          // angstrom per bohr
inline constexpr double angtobohrkoef = 1.0 / bohrtoangkoef;  // 1.8897259885789233
inline constexpr TFixed4 autoevcoef{272116};                  // 27.2116 eV per hartree
inline constexpr TFixed4 autoccalcoef{6275095};               // 627.5095 kcal/mol per hartree
inline constexpr double autokdzhcoef = 2625.499748;           // kJ/mol per hartree
inline constexpr double autocmm1coef = 219474.61119256122;    // cm^-1 per hartree
inline constexpr double consth = 6.6260755e-34;               // Planck constant, J s
inline constexpr double constc = 299792458.0;                 // speed of light, m/s
inline constexpr double constk = 1.380658e-23;                // Boltzmann constant, J/K
inline constexpr double constAvn = 6.0221367e+23;             // Avogadro constant, 1/mol
inline constexpr TFixed4 constzerocink{2731500};              // 0 degrees Celsius in kelvin

// Fixed tables (the generated ones live in chem_data_tables.cpp).
extern const std::array<std::string_view, atomsinfocount> atomstypenames;
extern const std::array<std::string_view, bondsinfocount> bondstypenames;
// Upper-case English names, spelt as the quantum-chemistry input files spell them.
extern const std::array<std::string_view, atomsinfocount> GamessAtomsNames;
// Symbols of the elements 104..118.
extern const std::array<std::string_view, exotatomscount> exotatomnames;
// Van der Waals radii in angstrom.
extern const std::array<double, atomsinfocount> VanRadii;

struct TIsotopeAbundancies {
  std::int32_t firstisotope;        // mass number of entry 0
  std::int32_t isotopescount;       // entries in use
  std::array<double, 21> isotopes;  // fractions; after start-up they sum to 1
  double AverMass;                  // abundance-weighted mean of the mass numbers
};

struct TIsotopeMasses {
  std::int32_t firstisotope;
  std::int32_t IsotopesCount;
  std::int32_t MainIsotope;               // entry of the most abundant natural isotope
  std::array<double, 101> isotopemasses;  // in micro atomic mass units
};

struct TPossibleBondTypeData {
  TBondType typ;
  double standardvalue;
  double maxvalue2;
};

struct TPossibleBondData {
  std::int32_t typescount;
  double maxvalue;
  double maxvalue2;  // square of the largest distance, with a margin
  std::array<TPossibleBondTypeData, bondsinfocount> types;
};

struct TPossibleBondsDataList {
  bool CountHBonds;
  bool UseAngleCutoffForBondsCounting;
  double AngleCutoffMin;
  bool AdjustBondsByValences;
  bool AdjustSettongDoubleBonds;
  bool UseFastModeForBigMolecules;
  bool UseShortContactsMethod;
  std::array<std::array<TPossibleBondData, atomsinfocount>, atomsinfocount> Bonds;
};

// Computed tables, filled by InitChemDataModule.
extern std::array<double, atomsinfocount> CollPolarAtomsDiam;
extern std::array<TIsotopeAbundancies, atomsinfocount> IsotopeAbundancies;
extern std::array<TIsotopeMasses, atomsinfocount> IsotopeMasses;
extern TPossibleBondsDataList ShortContactsData;

// Parses an atom symbol (with an optional leading 'z' and anything from the first digit
// on ignored), an element number, or an 8-character name field whose characters 4..8
// start an English element name. False, with res = 0, for anything else, including
// numbers above 105. Never throws.
bool TryGetAtomCharge(const std::string &str, TAtomType &res);
// TryGetAtomCharge, raising EKorviError "Invalid atom name (<str>)." on failure.
TAtomType GetAtomCharge(const std::string &str);

// Fills the computed tables. Called once when the program starts, before the main
// window exists.
void InitChemDataModule();
