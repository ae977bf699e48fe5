/*
 * Checks the chemistry data module: the parser that turns atom text (symbols, numbers,
 * eight-character name fields) into an atom index, the constant tables of names, abundances,
 * isotope masses and radii, a few computed constants, and the records built from those tables once
 * InitChemDataModule has run. Parsing tests go through ExpectParses, which checks both the result
 * and the value written back. Tests reading only constant tables are plain TEST cases. Those
 * reading the built records (IsotopeAbundancies, IsotopeMasses, CollPolarAtomsDiam,
 * ShortContactsData) use the ChemDataStarted fixture, so the module is started before the first of
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "chem_data.h"
#include "chem_data_tables.h"
#include "korvi_error.h"

namespace {

// One input text, whether TryGetAtomCharge must accept it, and the index it must give; a refused
// case expects 0 in atom.
struct ParseCase {
  const char *text;
  bool ok;
  int atom;
};

void ExpectParses(const std::vector<ParseCase> &cases) {
  for (const ParseCase &c : cases) {
    // Seeded with 77 so that a call which leaves res untouched shows: a refusal must still write 0
    // and a success the index.
    TAtomType res = 77;
    EXPECT_EQ(TryGetAtomCharge(c.text, res), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(res, c.ok ? c.atom : 0) << '"' << c.text << '"';
  }
}

// SetUpTestSuite runs once before the first test of the suite, so every TEST_F below sees the
// module started.
class ChemDataStarted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitChemDataModule(); }
};

// The mass number of the most abundant natural isotope, lighter one first on a tie.
int MostAbundantMassNumber(int e) {
  const TIsotopeAbundancies &ab = IsotopeAbundancies[e];
  int best = 0;
  // The strict comparison keeps the earlier, lighter entry on a tie. For chlorine's run {0.758, 0,
  // 0.242} starting at 35, best stays 0 and the result is 35.
  for (int k = 1; k < ab.isotopescount; ++k)
    if (ab.isotopes[k] > ab.isotopes[best]) best = k;
  return ab.firstisotope + best;
}

}  // namespace

TEST(AtomNameParsing, Symbols) {
  // Symbols match in any case, with trailing digits or a charge ignored and surrounding whitespace
  // trimmed. "X" and "x1" give 0. Text that is empty, blank, starts with a digit or names no
  // symbol is refused, "Rf" among them while "Ku" and "Ns" are accepted.
  ExpectParses({
      {"C", true, 6},    {"c", true, 6},     {"C12", true, 6},  {"Cl3", true, 17},
      {"FE", true, 26},  {"Fe2+", true, 26}, {"X", true, 0},    {"x1", true, 0},
      {"Ku", true, 104}, {"Ns", true, 105},  {"Lr", true, 103}, {"\tH\r\n", true, 1},
      {"Rf", false, 0},  {"", false, 0},     {"   ", false, 0}, {"Q", false, 0},
      {"1C", false, 0},  {"E", false, 0},    {"1,5", false, 0}, {"- 12", false, 0},
  });
}

TEST(AtomNameParsing, LeadingZIsDroppedExceptForZincAndZirconium) {
  // A leading z is dropped before the lookup unless it starts Zn or Zr. "zZn" loses one z and
  // reads Zn, while a lone "z" or "Z1" leaves no symbol.
  ExpectParses({
      {"ZC1", true, 6},
      {"zh", true, 1},
      {"Zn", true, 30},
      {"ZR7", true, 40},
      {"zn", true, 30},
      {"zZn", true, 30},
      {"z", false, 0},
      {"Z1", false, 0},
      {"zCl", true, 17},
  });
}

TEST(AtomNameParsing, Numbers) {
  // Numbers round to the nearest index, with a half going to the even neighbour (6.5 gives 6, 7.5
  // gives 8). Exponents and a plus sign are read, and any negative value becomes 0 rather than
  // being refused.
  ExpectParses({
      {"6", true, 6},
      {" 6 ", true, 6},
      {"0", true, 0},
      {"006", true, 6},
      {"105", true, 105},
      {"6.7", true, 7},
      {"6.5", true, 6},
      {"7.5", true, 8},
      {"1.5e1", true, 15},
      {"+3", true, 3},
      {"-3", true, 0},
      {"-0.4", true, 0},
      {"105.4", true, 105},
      {"-1e300", true, 0},
  });
}

// A number past the last element must never become an index.
TEST(AtomNameParsing, NumbersAboveTheLastElementAreRejected) {
  // The limit is checked after rounding: 105.5 rounds to 106 and is refused, while 105.4 above
  // gives 105. Values too large for any integer type are refused too.
  ExpectParses({
      {"106", false, 0},
      {"255", false, 0},
      {"256", false, 0},
      {"105.5", false, 0},
      {"106.0", false, 0},
      {"1e300", false, 0},
      {"99999999999", false, 0},
      {"12345678", false, 0},
      {"+200", false, 0},
  });
}

TEST(AtomNameParsing, EightCharacterNameFields) {
  // A trimmed text of exactly eight characters is matched by its last five letters against the
  // long element names, in any case and whatever the first three are. So "abcUNDEF" gives 99, the
  // first UNDEFINED entry. "  xyCHLOR " trims to seven characters and is refused, while "xy CHLOR"
  // keeps eight and gives 17.
  ExpectParses({
      {"abcCARBO", true, 6},
      {"123carbo", true, 6},
      {"12 CaRbO", true, 6},
      {"  xyCHLOR ", false, 0},  // 7 characters once trimmed, no symbol
      {"xy CHLOR", true, 17},
      {"abcUNDEF", true, 99},
      {"abcALUMI", true, 13},
      {"123IRONX", false, 0},
      {"abcXENON", true, 54},
      {"123GOLD ", false, 0},  // 7 once trimmed
      {"zabCARBO", false, 0},
      {"ZNCARBON", false, 0},
      {"CARBON", false, 0},
  });
}

TEST(AtomNameParsing, GetAtomChargeReportsTheTextAsPassed) {
  // GetAtomCharge is the throwing form, and its message quotes the text untrimmed, spaces
  // included.
  EXPECT_EQ(GetAtomCharge(" Fe "), 26);
  const struct {
    const char *text;
    const char *message;
  } cases[] = {
      {"", "Invalid atom name ()."},
      {" Rf ", "Invalid atom name ( Rf )."},
      {"106", "Invalid atom name (106)."},
  };
  for (const auto &c : cases) {
    try {
      GetAtomCharge(c.text);
      ADD_FAILURE() << "no error for \"" << c.text << '"';
    } catch (const EKorviError &e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(AtomNameParsing, EverySymbolParsesToItsOwnIndex) {
  // Each stored symbol must parse back to its own index. The spot checks below pin the order of
  // the name tables, with every long name from 99 to 105 reading UNDEFINED.
  for (int i = 0; i < atomsinfocount; ++i) {
    EXPECT_EQ(GetAtomCharge(std::string(atomstypenames[i])), i) << atomstypenames[i];
  }
  EXPECT_EQ(atomstypenames[1], "H");
  EXPECT_EQ(atomstypenames[2], "He");
  EXPECT_EQ(atomstypenames[3], "Li");
  EXPECT_EQ(GamessAtomsNames[16], "SULFUR");
  EXPECT_EQ(GamessAtomsNames[74], "TUNGSTEN");
  EXPECT_EQ(GamessAtomsNames[98], "CALIFORNIUM");
  EXPECT_EQ(GamessAtomsNames[99], "UNDEFINED");
  EXPECT_EQ(GamessAtomsNames[105], "UNDEFINED");
  EXPECT_EQ(exotatomnames[0], "Rf");
  EXPECT_EQ(exotatomnames[14], "Uuo");
  EXPECT_EQ(bondstypenames[CHBondNum], "H-bond");
}

TEST(ChemDataTables, StoredAbundancesAsPublishedAndKept) {
  // Each stored run must sum to 1 within the rounding of its published values. Zeros are counted
  // separately from the runs' first and last entries, which must be positive.
  int zeros = 0, entries = 0, longest = 0;
  std::vector<int> longestElements;
  for (const TAbundanceSource &src : AbundanceSources) {
    double s = 0;
    for (int k = 0; k < src.count; ++k) {
      s += AbundanceValues[src.offset + k];
      if (AbundanceValues[src.offset + k] == 0.0) ++zeros;
    }
    EXPECT_GE(s, 0.9996) << int(src.element);
    EXPECT_LE(s, 1.0005) << int(src.element);
    // Each run spans the lightest to the heaviest natural isotope; only 3He is stored as 0.
    if (src.element != 2) {
      EXPECT_GT(AbundanceValues[src.offset], 0.0) << int(src.element);
    }
    EXPECT_GT(AbundanceValues[src.offset + src.count - 1], 0.0) << int(src.element);
    entries += src.count;
    // Clearing before max updates means only elements at the final maximum remain. With counts 3,
    // 13, 13 the list is cleared at the first 13 and then gets both.
    if (src.count > longest) longestElements.clear();
    longest = std::max(longest, src.count);
    if (src.count == longest) longestElements.push_back(src.element);
  }
  EXPECT_EQ(entries, 369);
  EXPECT_EQ(zeros, 87);
  EXPECT_EQ(longest, 13);
  EXPECT_EQ(longestElements, (std::vector<int>{50, 54}));

  const struct {
    int element, first;
    std::vector<double> values;
  } rows[] = {
      {1, 1, {1.0, 0.00015}},
      {2, 3, {0.0, 0.99999863}},
      {6, 12, {0.989, 0.0111}},
      {8, 16, {0.998, 0.0004, 0.002}},
      {17, 35, {0.758, 0, 0.242}},
      {20, 40, {0.969, 0, 0.00647, 0.00135, 0.0209, 0, 0.00004, 0, 0.00187}},
      {83, 209, {1.0}},
  };
  // Spot rows are compared exactly, so a stored value changed in its last digit fails.
  for (const auto &row : rows) {
    const auto it =
        std::find_if(AbundanceSources.begin(), AbundanceSources.end(),
                     [&](const TAbundanceSource &s) { return s.element == row.element; });
    ASSERT_NE(it, AbundanceSources.end()) << row.element;
    EXPECT_EQ(it->first, row.first) << row.element;
    ASSERT_EQ(it->count, static_cast<int>(row.values.size())) << row.element;
    for (int k = 0; k < it->count; ++k)
      EXPECT_EQ(AbundanceValues[it->offset + k], row.values[k]) << row.element << " entry " << k;
  }
}

// Each stored mass belongs to its mass number: within 0.2 u of it, so a record shifted by
// one entry or read from the wrong offset shows at once.
TEST(ChemDataTables, StoredMassesMatchTheirMassNumbers) {
  // Runs for elements 1 to 103 are packed back to back: each offset equals the sum of the earlier
  // counts, and the last sum equals IsotopeMassValuesCount. Masses are stored scaled by 1e6, so
  // carbon-12 is 12000000.0.
  int offset = 0;
  for (int e = 1; e <= 103; ++e) {
    const TIsotopeMassSource &src = IsotopeMassSources[e - 1];
    EXPECT_EQ(src.offset, offset) << e;
    for (int k = 0; k < src.count; ++k) {
      const double massNumber = (src.first + k) * 1e6;
      EXPECT_NEAR(IsotopeMassValues[src.offset + k], massNumber, 0.2e6)
          << e << ' ' << src.first + k;
    }
    offset += src.count;
  }
  EXPECT_EQ(offset, IsotopeMassValuesCount);
}

TEST(ChemDataTables, RadiiRangesAndTellingRows) {
  EXPECT_EQ(*std::min_element(VanRadii.begin(), VanRadii.end()), 0.25);
  EXPECT_EQ(*std::max_element(VanRadii.begin(), VanRadii.end()), 3.91);
  const struct {
    int atom;
    double radius;
  } van[] = {{0, 0.25},  {1, 0.87},  {2, 0.59},  {3, 2.9},   {6, 1.21},
             {7, 1.03},  {8, 0.93},  {9, 0.82},  {17, 1.3},  {26, 2.03},
             {55, 3.91}, {92, 3.01}, {103, 3.0}, {104, 3.0}, {105, 3.0}};
  for (const auto &r : van) EXPECT_EQ(VanRadii[r.atom], r.radius) << r.atom;

  EXPECT_EQ(NameSortedCollAtNames.front(), "Ac");
  EXPECT_EQ(NameSortedCollAtNames[70], "W");
  EXPECT_EQ(NameSortedCollAtNames[71], "X");
  EXPECT_EQ(NameSortedCollAtNames.back(), "Zr");
  EXPECT_EQ(*std::min_element(NameSortedCollAtRads.begin(), NameSortedCollAtRads.end()), 1.014);
  EXPECT_EQ(*std::max_element(NameSortedCollAtRads.begin(), NameSortedCollAtRads.end()), 3.902);
  EXPECT_EQ(NameSortedCollAtRads[71], 1.798);
  EXPECT_EQ(NameSortedCollAtRads[0], 3.369);
}

TEST(ChemDataConstants, ComputedValuesAreExact) {
  // maxbondlength2 is 2.2 squared in doubles, whose exact result is 4.840000000000001, so the bits
  // pin how it is computed.
  EXPECT_EQ(maxbondlength2, 4.840000000000001);
  EXPECT_EQ(angtobohrkoef, 1.8897259885789233);
  EXPECT_EQ(maxbondlength.ToDouble(), 2.2);
  EXPECT_EQ(autoevcoef.ToDouble(), 27.2116);
  EXPECT_EQ(autoccalcoef.ToDouble(), 627.5095);
  EXPECT_EQ(constzerocink.ToDouble(), 273.15);
}

TEST_F(ChemDataStarted, AbundancesAreNormalisedWithAverageMassNumbers) {
  // Hydrogen's stored {1.0, 0.00015} divided by their sum 1.00015 gives 0.99985002 and 0.00014997.
  // Its average is then 1 × 0.99985002 + 2 × 0.00014997 = 1.0001499775. Chlorine's run already
  // sums to 1, giving 35 × 0.758 + 37 × 0.242 = 35.484.
  EXPECT_NEAR(IsotopeAbundancies[1].isotopes[0], 0.99985002, 1e-8);
  EXPECT_NEAR(IsotopeAbundancies[1].isotopes[1], 0.00014997, 1e-8);
  EXPECT_NEAR(IsotopeAbundancies[1].AverMass, 1.0001499775, 1e-10);
  EXPECT_NEAR(IsotopeAbundancies[6].AverMass, 12.0110988901, 1e-10);
  EXPECT_NEAR(IsotopeAbundancies[17].AverMass, 35.484, 1e-12);
  EXPECT_EQ(IsotopeAbundancies[83].AverMass, 209.0);

  int records = 0, entries = 0, zeros = 0;
  for (int e = 0; e < atomsinfocount; ++e) {
    const TIsotopeAbundancies &ab = IsotopeAbundancies[e];
    // Only elements 1 to 83 without 43 and 61 carry records, 81 in all; every other index must
    // stay empty with AverMass 0.
    const bool filled = e >= 1 && e <= 83 && e != 43 && e != 61;
    if (!filled) {
      EXPECT_EQ(ab.isotopescount, 0) << e;
      EXPECT_EQ(ab.AverMass, 0.0) << e;
      continue;
    }
    ++records;
    entries += ab.isotopescount;
    double s = 0;
    for (int k = 0; k < ab.isotopescount; ++k) {
      s += ab.isotopes[k];
      if (ab.isotopes[k] == 0.0) ++zeros;
    }
    EXPECT_NEAR(s, 1.0, 1e-12) << e;
    // An average must lie between the run's lightest and heaviest mass numbers.
    EXPECT_GT(ab.AverMass, ab.firstisotope - 1e-9) << e;
    EXPECT_LT(ab.AverMass, ab.firstisotope + ab.isotopescount - 1 + 1e-9) << e;
  }
  EXPECT_EQ(records, 81);
  EXPECT_EQ(entries, 369);
  EXPECT_EQ(zeros, 87);
  EXPECT_EQ(IsotopeAbundancies[2].isotopes[0], 0.0);  // 3He
}

TEST_F(ChemDataStarted, IsotopeMassRecords) {
  int lowest = 1000, highest = 0;
  std::vector<int> fullest;
  for (int e = 1; e <= 103; ++e) {
    // Each record for elements 1 to 103 holds between 7 and 40 masses, all positive; indices 0,
    // 104 and 105 hold none.
    const int n = IsotopeMasses[e].IsotopesCount;
    lowest = std::min(lowest, n);
    highest = std::max(highest, n);
    if (n == 40) fullest.push_back(e);
    for (int k = 0; k < n; ++k) EXPECT_GT(IsotopeMasses[e].isotopemasses[k], 0.0) << e << ' ' << k;
  }
  EXPECT_EQ(lowest, 7);
  EXPECT_EQ(highest, 40);
  EXPECT_EQ(fullest, (std::vector<int>{55, 56, 80}));
  for (int e : {0, 104, 105}) EXPECT_EQ(IsotopeMasses[e].IsotopesCount, 0) << e;

  EXPECT_EQ(IsotopeMasses[1].firstisotope, 1);
  EXPECT_EQ(IsotopeMasses[1].IsotopesCount, 7);
  EXPECT_EQ(IsotopeMasses[1].isotopemasses[0], 1007825.03207);
  EXPECT_EQ(IsotopeMasses[1].isotopemasses[6], 7052700.0);
  EXPECT_EQ(IsotopeMasses[6].firstisotope, 8);
  EXPECT_EQ(IsotopeMasses[6].IsotopesCount, 15);
  // Carbon's run starts at mass number 8, so entry 4 is carbon-12.
  EXPECT_EQ(IsotopeMasses[6].isotopemasses[4], 12000000.0);
  EXPECT_EQ(IsotopeMasses[8].firstisotope, 12);
  EXPECT_EQ(IsotopeMasses[8].isotopemasses[4], 15994914.61956);
  EXPECT_EQ(IsotopeMasses[103].firstisotope, 251);
  EXPECT_EQ(IsotopeMasses[103].IsotopesCount, 16);
}

TEST_F(ChemDataStarted, MainIsotopesPointAtTheMostAbundantMassNumber) {
  // MainIsotope is an index into the element's run, not a mass number: tin's 21 plus its first,
  // 99, gives 120. Elements without abundances keep 0.
  EXPECT_EQ(IsotopeMasses[6].MainIsotope, 4);
  EXPECT_EQ(IsotopeMasses[50].MainIsotope, 21);
  EXPECT_EQ(IsotopeMasses[50].firstisotope + 21, 120);
  EXPECT_EQ(IsotopeMasses[0].MainIsotope, 0);
  for (int e : {43, 61, 84, 103, 104, 105}) EXPECT_EQ(IsotopeMasses[e].MainIsotope, 0) << e;
  for (int e = 1; e <= 83; ++e) {
    if (IsotopeAbundancies[e].isotopescount == 0) continue;
    EXPECT_EQ(IsotopeMasses[e].firstisotope + IsotopeMasses[e].MainIsotope,
              MostAbundantMassNumber(e))
        << e;
  }
}

TEST_F(ChemDataStarted, CollisionDiameters) {
  const struct {
    int atom;
    double diam;
  } rows[] = {{1, 2.676}, {6, 3.37}, {2, 2.028}, {55, 7.804}, {89, 6.738}, {0, 0.0}, {58, 0.0}};
  // A diameter of 0 marks no value: only 1 to 57 and 72 to 89 have one, as the loop below checks.
  for (const auto &r : rows) EXPECT_EQ(CollPolarAtomsDiam[r.atom], r.diam) << r.atom;
  for (int e = 0; e < atomsinfocount; ++e) {
    const bool has = (e >= 1 && e <= 57) || (e >= 72 && e <= 89);
    EXPECT_EQ(CollPolarAtomsDiam[e] > 0.0, has) << e;
  }
}

TEST_F(ChemDataStarted, ShortContactsAreSingleBondsBySummedRadii) {
  // Each pair holds one bond type, 0, whose limit is the sum of the two van der Waals radii: 0.87
  // + 0.87 = 1.74 for H–H, 1.21 + 0.93 = 2.14 for C–O, and 3.0 + 3.0 = 6.0 for 105–105. Only slot
  // 0 is filled, and the table is the same in both orders.
  const TPossibleBondData &hh = ShortContactsData.Bonds[1][1];
  EXPECT_EQ(hh.typescount, 1);
  EXPECT_EQ(hh.maxvalue, 1.74);
  EXPECT_EQ(hh.maxvalue2, 3.0286);
  EXPECT_EQ(hh.types[0].typ, 0);
  EXPECT_EQ(hh.types[0].standardvalue, 1.74);
  EXPECT_EQ(hh.types[0].maxvalue2, 3.0286);

  const TPossibleBondData &co = ShortContactsData.Bonds[6][8];
  EXPECT_EQ(co.maxvalue, 2.14);
  EXPECT_EQ(co.maxvalue2, 4.5806000000000004);
  EXPECT_EQ(ShortContactsData.Bonds[8][6].maxvalue2, co.maxvalue2);
  for (int t = 1; t < bondsinfocount; ++t) {
    EXPECT_EQ(co.types[t].typ, 0);
    EXPECT_EQ(co.types[t].standardvalue, 0.0);
    EXPECT_EQ(co.types[t].maxvalue2, 0.0);
  }
  EXPECT_EQ(ShortContactsData.Bonds[105][105].maxvalue, 6.0);
  EXPECT_EQ(ShortContactsData.Bonds[0][105].typescount, 1);
  EXPECT_FALSE(ShortContactsData.CountHBonds);
  EXPECT_FALSE(ShortContactsData.UseShortContactsMethod);
  EXPECT_EQ(ShortContactsData.AngleCutoffMin, 0.0);
}
