#include "chem_data.h"

#include <cmath>

#include "chem_data_tables.h"
#include "korvi_error.h"
#include "number_text.h"
#include "simple_funcs.h"
#include "text_helpers.h"

const std::array<std::string_view, bondsinfocount> bondstypenames{"Single", "Aromatic", "Double",
                                                                  "Triple", "H-bond"};

const std::array<std::string_view, exotatomscount> exotatomnames{"Rf",  "Db",  "Sg",  "Bh",  "Hs",
                                                                 "Mt",  "Uun", "Uuu", "Uub", "Uut",
                                                                 "Uuq", "Uup", "Uuh", "Uus", "Uuo"};

std::array<double, atomsinfocount> CollPolarAtomsDiam{};
std::array<TIsotopeAbundancies, atomsinfocount> IsotopeAbundancies{};
std::array<TIsotopeMasses, atomsinfocount> IsotopeMasses{};
TPossibleBondsDataList ShortContactsData{};

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char &c : r) c = LowerAscii(c);
  return r;
}

// An element number read from the text: negative numbers mean the dummy atom; anything
// past the last element is refused rather than used as an index.
bool AtomFromNumber(std::int64_t n, TAtomType &res) {
  if (n < 0) n = 0;
  if (n > MaxAtomType) return false;
  res = static_cast<TAtomType>(n);
  return true;
}

void CalculateAverIsotopeMassesAndAbundancies() {
  for (TIsotopeAbundancies &rec : IsotopeAbundancies) {
    double s = 0.0;
    for (std::int32_t k = 0; k < rec.isotopescount; ++k) s += rec.isotopes[k];
    if (rec.isotopescount > 0)
      for (std::int32_t k = 0; k < rec.isotopescount; ++k) rec.isotopes[k] /= s;
    if (!Equal(s, 0.0)) {
      rec.AverMass = 0.0;
      for (std::int32_t k = 0; k < rec.isotopescount; ++k)
        rec.AverMass += (rec.firstisotope + k) * rec.isotopes[k];
    }
  }
}

// The most abundant natural isotope as an entry of the mass record; the lighter one wins
// a tie, and a mass number outside the mass record gives entry 0.
void FindMainIsotopes() {
  for (int i = 1; i < atomsinfocount; ++i) {
    const TIsotopeAbundancies &ab = IsotopeAbundancies[i];
    TIsotopeMasses &ms = IsotopeMasses[i];
    double best = -99999.0;
    int bestentry = -1;
    for (std::int32_t k = 0; k < ab.isotopescount; ++k) {
      if (ab.isotopes[k] > best) {
        best = ab.isotopes[k];
        bestentry = k;
      }
    }
    if (bestentry < 0) {
      ms.MainIsotope = 0;
      continue;
    }
    const std::int32_t entry = ab.firstisotope + bestentry - ms.firstisotope;
    ms.MainIsotope = (entry >= 0 && entry < ms.IsotopesCount) ? entry : 0;
  }
}

void PrepareIsotopeMasses_Abundancies() {
  IsotopeAbundancies[0].isotopescount = 0;
  for (const TAbundanceSource &src : AbundanceSources) {
    TIsotopeAbundancies &rec = IsotopeAbundancies[src.element];
    rec.isotopescount = src.count;
    rec.firstisotope = src.first;
    for (std::int32_t k = 0; k < src.count; ++k) rec.isotopes[k] = AbundanceValues[src.offset + k];
  }
  CalculateAverIsotopeMassesAndAbundancies();
  for (int e = 1; e <= 103; ++e) {
    const TIsotopeMassSource &src = IsotopeMassSources[e - 1];
    TIsotopeMasses &rec = IsotopeMasses[e];
    rec.firstisotope = src.first;
    rec.IsotopesCount = src.count;
    for (std::int32_t k = 0; k < src.count; ++k)
      rec.isotopemasses[k] = IsotopeMassValues[src.offset + k];
  }
  FindMainIsotopes();
}

void PrepareCollDiams() {
  for (int i = 0; i < CollAtomsCount; ++i) {
    const TAtomType e = GetAtomCharge(std::string(NameSortedCollAtNames[i]));
    CollPolarAtomsDiam[e] = NameSortedCollAtRads[i] * 2;
  }
  // The dummy atom has a collision entry of its own but never a diameter.
  CollPolarAtomsDiam[0] = 0.0;
}

// Every pair may form a single bond up to the sum of the van der Waals radii.
void PrepareShortContactsData() {
  for (int i = 0; i < atomsinfocount; ++i) {
    for (int j = 0; j < atomsinfocount; ++j) {
      const double d = VanRadii[i] + VanRadii[j];
      TPossibleBondData &b = ShortContactsData.Bonds[i][j];
      b.typescount = 1;
      b.maxvalue = d;
      b.maxvalue2 = d * d + 0.001;
      b.types[0].typ = 0;
      b.types[0].standardvalue = d;
      b.types[0].maxvalue2 = d * d + 0.001;
    }
  }
}

}  // namespace

bool TryGetAtomCharge(const std::string &str, TAtomType &res) {
  std::string s = CuttenString(str);
  res = 0;

  if (StringCanBeIntDigitV(s)) {
    std::int32_t n = 0;
    if (TryParseInt32(s, n)) return AtomFromNumber(n, res);
  }

  if (StringCanBeDigitV(s)) {
    double v = 0.0;
    bool converted = true;
    try {
      v = StrToFloat(s);
    } catch (const EConvertError &) {
      converted = false;
    }
    if (converted) {
      // Checked before rounding so that no value can overflow the conversion.
      if (v < 0) return AtomFromNumber(-1, res);
      if (v >= atomsinfocount) return false;
      return AtomFromNumber(Round(v), res);
    }
  }

  if (s.size() != 8) {
    std::size_t cut = 0;
    while (cut < s.size() && !IsDigitChar(s[cut])) ++cut;
    s.resize(cut);
  }
  s = LowerAscii(s);
  // Some input formats put a 'z' before the symbol; zinc and zirconium keep theirs.
  if (s.size() > 1 && s[0] == 'z' && s[1] != 'n' && s[1] != 'r') s.erase(0, 1);

  for (int i = 0; i < atomsinfocount; ++i) {
    if (s == LowerAscii(atomstypenames[i])) {
      res = static_cast<TAtomType>(i);
      return true;
    }
  }

  // An 8-character name field: its characters 4..8 start the English name.
  if (s.size() == 8) {
    const std::string part = s.substr(3, 5);
    for (int i = 0; i < atomsinfocount; ++i) {
      if (part == LowerAscii(GamessAtomsNames[i].substr(0, 5))) {
        res = static_cast<TAtomType>(i);
        return true;
      }
    }
  }
  return false;
}

TAtomType GetAtomCharge(const std::string &str) {
  TAtomType res = 0;
  if (!TryGetAtomCharge(str, res)) throw EKorviError("Invalid atom name (" + str + ").");
  return res;
}

void InitChemDataModule() {
  PrepareIsotopeMasses_Abundancies();
  PrepareCollDiams();
  PrepareShortContactsData();
}
