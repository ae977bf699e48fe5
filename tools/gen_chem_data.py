#!/usr/bin/env python3
"""Writes src/elements/chem_data_tables.cpp from the Blue Obelisk Data Repository files
that Debian's kalzium-data package installs (elements.xml, isotopes.xml).

Run by hand only (the build uses the checked-in output):
    apt-get install kalzium-data
    python3 tools/gen_chem_data.py [output.cpp]

Where the program's own tables have always held other values than the repository (the
rounded abundances of a few light elements, a few isotope masses, the radii of the rows
below), those values win; each one is listed in the output's header comment. No Debian
package carries collision radii, so every collision radius not listed below is the
element's van der Waals radius from the same repository.
"""

import collections
import decimal
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

DATA_DIR = '/usr/share/libkdeedu/data'
PACKAGE = 'kalzium-data'
CML = '{http://www.xml-cml.org/schema}'
OUT_DEFAULT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src', 'elements',
                           'chem_data_tables.cpp')

ATOMS = 106  # 0 dummy, 1..103, 104 and 105

# Symbols that are not the repository's: the dummy atom and the older names of 104, 105.
SYMBOL_OVERRIDES = {0: 'X', 104: 'Ku', 105: 'Ns'}

# Upper-case names: spelt as quantum-chemistry input files spell them.
NAME_OVERRIDES = {0: 'X', 13: 'ALUMINUM', 15: 'PHOSPHOROUS', 55: 'CESIUM', 59: 'PRASEODYNIUM',
                  61: 'PROMETHEUM'}
LAST_NAMED = 98  # 99..105 are "UNDEFINED"

# Van der Waals radii (angstrom) that differ from the repository.
VAN_RADII_OVERRIDES = {0: '0.25', 1: '0.87', 2: '0.59', 3: '2.9', 6: '1.21', 7: '1.03', 8: '0.93',
                       9: '0.82', 17: '1.3', 26: '2.03', 55: '3.91', 92: '3.01', 103: '3.0',
                       104: '3.0', 105: '3.0'}

# The collision table, in its own order, and the radii (angstrom) that are the program's.
COLL_NAMES = ('Ac Al Sb Ar As At Ba Be Bi B Br Cd Ca C Cs Cl Cr Co Cu F Fr Ga Ge Au Hf He H In '
              'I Ir Fe Kr La Pb Li Mg Mn Hg Mo Ne Ni Nb N Os O Pd P Pt Po K Ra Rn Re Rh Rb Ru '
              'Sc Se Si Ag Na Sr S Ta Tc Te Tl Sn Ti V W X Xe Y Zn Zr').split()
COLL_RADII_OVERRIDES = {'X': '1.798', 'H': '1.338', 'He': '1.014', 'C': '1.685', 'N': '1.508',
                        'O': '1.398', 'Cs': '3.902', 'Ac': '3.369'}

# Abundances (fractions) the program has always stored, by element: first mass number and
# the entries. Helium's 3He is stored as 0 (its published abundance is 1.37e-6).
ABUNDANCE_OVERRIDES = {
    1: (1, ['1.0', '0.00015']),
    6: (12, ['0.989', '0.0111']),
    8: (16, ['0.998', '0.0004', '0.002']),
    17: (35, ['0.758', '0', '0.242']),
    20: (40, ['0.969', '0', '0.00647', '0.00135', '0.0209', '0', '0.00004', '0', '0.00187']),
    83: (209, ['1.0']),
}
ABUNDANCE_ZEROED = {(2, 3)}
NO_ABUNDANCE = {43, 61}  # no stable isotope: no record

# Isotope masses (micro-u) the program has always stored: (element, mass number) -> value.
MASS_OVERRIDES = {(1, 1): '1007825.03207', (1, 7): '7052700.0', (6, 12): '12000000.0',
                  (8, 16): '15994914.61956'}


def fail(msg):
    sys.exit('gen_chem_data: ' + msg)


def read_cml(name):
    raw = open(os.path.join(DATA_DIR, name), 'rb').read()
    # The files declare UTF-8 but carry a Latin-1 byte in a contributor's name.
    text = raw.decode('utf-8', 'replace')
    return ET.fromstring(text[text.index('?>') + 2:])


def scalars(node):
    d = {}
    for s in node:
        d[s.get('dictRef')] = s.text if s.tag == CML + 'scalar' else s.get('value')
    return d


def package_version():
    try:
        return subprocess.run(['dpkg-query', '-W', '-f=${Version}', PACKAGE], check=True,
                              capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        fail(PACKAGE + ' is not installed (apt-get install ' + PACKAGE + ')')


def dec_text(d):
    """A decimal as a C++ double literal, exactly as written in decimal."""
    s = format(d.normalize(), 'f')
    return s if '.' in s else s + '.0'


def scaled(text, exp):
    return dec_text(decimal.Decimal(text).scaleb(exp))


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else OUT_DEFAULT
    version = package_version()
    notes = []

    elements = {}
    for atom in read_cml('elements.xml').iter(CML + 'atom'):
        d = scalars(atom)
        elements[int(d['bo:atomicNumber'])] = d

    isotopes = collections.defaultdict(dict)  # z -> a -> (mass, abundance percent)
    for iso in read_cml('isotopes.xml').iter(CML + 'isotope'):
        if iso.get('number') is None:
            continue  # empty placeholders in the file
        d = scalars(iso)
        isotopes[int(d['bo:atomicNumber'])][int(iso.get('number'))] = (
            d.get('bo:exactMass'), d.get('bo:relativeAbundance'))

    # Symbols and names.
    symbols = [SYMBOL_OVERRIDES.get(z) or elements[z]['bo:symbol'] for z in range(ATOMS)]
    names = []
    for z in range(ATOMS):
        if z in NAME_OVERRIDES:
            names.append(NAME_OVERRIDES[z])
        elif z <= LAST_NAMED:
            names.append(elements[z]['bo:name'].upper())
        else:
            names.append('UNDEFINED')
    for z, n in NAME_OVERRIDES.items():
        if z and elements[z]['bo:name'].upper() != n:
            notes.append('name %d: %s (repository %s)' % (z, n, elements[z]['bo:name'].upper()))

    # Van der Waals radii.
    van = []
    for z in range(ATOMS):
        src = elements[z].get('bo:radiusVDW')
        if z in VAN_RADII_OVERRIDES:
            v = VAN_RADII_OVERRIDES[z]
            if src is None or decimal.Decimal(src) != decimal.Decimal(v):
                notes.append('van der Waals radius %s: %s (repository %s)' % (symbols[z], v, src))
        else:
            if src is None:
                fail('no van der Waals radius for %d' % z)
            v = src
        van.append(dec_text(decimal.Decimal(v)))

    # Collision radii.
    sym_index = {s: z for z, s in enumerate(symbols)}
    coll = []
    for s in COLL_NAMES:
        if s in COLL_RADII_OVERRIDES:
            coll.append(dec_text(decimal.Decimal(COLL_RADII_OVERRIDES[s])))
            notes.append('collision radius %s: %s (van der Waals radius %s)' % (
                s, COLL_RADII_OVERRIDES[s], elements[sym_index[s]]['bo:radiusVDW']))
        else:
            coll.append(dec_text(decimal.Decimal(elements[sym_index[s]]['bo:radiusVDW'])))

    # Abundances.
    ab_records = []  # (z, first, [values])
    for z in range(1, 84):
        if z in NO_ABUNDANCE:
            continue
        natural = {a: ab for a, (m, ab) in isotopes[z].items()
                   if ab is not None and decimal.Decimal(ab) > 0}
        lo, hi = min(natural), max(natural)
        vals = []
        for a in range(lo, hi + 1):
            if a not in natural or (z, a) in ABUNDANCE_ZEROED:
                vals.append('0.0')
            else:
                vals.append(scaled(natural[a], -2))
        for a in range(lo, hi + 1):
            if (z, a) in ABUNDANCE_ZEROED:
                notes.append('abundance %s-%d: 0 (repository %s%%)' % (symbols[z], a, natural[a]))
        if z in ABUNDANCE_OVERRIDES:
            first, fixed = ABUNDANCE_OVERRIDES[z]
            if first != lo or len(fixed) != len(vals):
                fail('abundance run of %s differs from the repository' % symbols[z])
            fixed = [dec_text(decimal.Decimal(v)) for v in fixed]
            if fixed != vals:
                notes.append('abundances %s: %s (repository %s)' % (symbols[z], ', '.join(fixed),
                                                                   ', '.join(vals)))
            vals = fixed
        ab_records.append((z, lo, vals))

    # Isotope masses.
    mass_records = []  # (first, [values]) for 1..103
    for z in range(1, 104):
        nums = sorted(isotopes[z])
        if nums != list(range(nums[0], nums[-1] + 1)):
            fail('mass numbers of %s are not consecutive' % symbols[z])
        vals = []
        for a in nums:
            v = scaled(isotopes[z][a][0], 6)
            if (z, a) in MASS_OVERRIDES:
                o = dec_text(decimal.Decimal(MASS_OVERRIDES[(z, a)]))
                if o != v:
                    notes.append('mass %s-%d: %s (repository %s)' % (symbols[z], a, o, v))
                v = o
            vals.append(v)
        mass_records.append((nums[0], vals))

    check(symbols, names, van, coll, ab_records, mass_records)
    write(out_path, version, notes, symbols, names, van, coll, ab_records, mass_records)
    for n in notes:
        print('kept the program\'s value:', n)
    print('wrote', os.path.normpath(out_path))


def check(symbols, names, van, coll, ab_records, mass_records):
    """The counts and ranges the tables have always had."""
    def need(cond, what):
        if not cond:
            fail('check failed: ' + what)

    need(len(set(symbols)) == ATOMS, 'symbols unique')
    need(symbols[1:4] == ['H', 'He', 'Li'] and symbols[103] == 'Lr', 'symbols')
    need(names[16] == 'SULFUR' and names[74] == 'TUNGSTEN' and names[98] == 'CALIFORNIUM',
         'names')
    vf = [float(v) for v in van]
    need(min(vf) == 0.25 and vf.index(0.25) == 0 and max(vf) == 3.91 and vf.index(3.91) == 55,
         'van der Waals range 0.25 (X) .. 3.91 (Cs)')
    # Collision table: X, 1..57 and 72..89, sorted by English name, W as wolfram.
    zs = [symbols.index(s) for s in COLL_NAMES]
    need(sorted(zs) == [0] + list(range(1, 58)) + list(range(72, 90)), 'collision elements')
    key = lambda z: 'WOLFRAM' if z == 74 else names[z]
    need([key(z) for z in zs] == sorted(key(z) for z in zs), 'collision order')
    cf = [float(c) for c in coll]
    need(min(cf) == 1.014 and COLL_NAMES[cf.index(1.014)] == 'He' and max(cf) == 3.902
         and COLL_NAMES[cf.index(3.902)] == 'Cs', 'collision range 1.014 (He) .. 3.902 (Cs)')
    # Abundances.
    need(len(ab_records) == 81, '81 abundance records')
    allv = [float(v) for _, _, vals in ab_records for v in vals]
    need(len(allv) == 369, '369 abundance entries')
    need(allv.count(0.0) == 87, '87 zero abundance entries')
    longest = max(len(vals) for _, _, vals in ab_records)
    need(longest == 13 and [symbols[z] for z, _, vals in ab_records if len(vals) == 13]
         == ['Sn', 'Xe'], 'at most 13 entries, Sn and Xe')
    for z, first, vals in ab_records:
        s = sum(decimal.Decimal(v) for v in vals)
        need(decimal.Decimal('0.9996') <= s <= decimal.Decimal('1.0005'),
             'abundance sum of %s (%s)' % (symbols[z], s))
    # Masses.
    counts = [len(vals) for _, vals in mass_records]
    need(min(counts) == 7 and max(counts) == 40, 'mass counts 7 .. 40')
    need([symbols[i + 1] for i, c in enumerate(counts) if c == 40] == ['Cs', 'Ba', 'Hg'],
         'count 40 for Cs, Ba, Hg')
    need(mass_records[0][0] == 1 and counts[0] == 7, 'H first 1 count 7')
    need(mass_records[5][0] == 8 and counts[5] == 15, 'C first 8 count 15')
    need(mass_records[7][0] == 12, 'O first 12')
    need(mass_records[102][0] == 251 and counts[102] == 16, 'Lr first 251 count 16')
    # Every main isotope lies in its element's mass record.
    for z, first, vals in ab_records:
        fv = [float(v) for v in vals]
        a = first + fv.index(max(fv))
        mfirst, mvals = mass_records[z - 1]
        need(mfirst <= a < mfirst + len(mvals), 'main isotope of %s in its mass record'
             % symbols[z])


def cpp_strings(items, per_line):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append('    ' + ' '.join('"%s",' % s for s in items[i:i + per_line]))
    return '\n'.join(lines)


def cpp_numbers(items, per_line):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append('    ' + ' '.join('%s,' % s for s in items[i:i + per_line]))
    return '\n'.join(lines)


def write(path, version, notes, symbols, names, van, coll, ab_records, mass_records):
    o = []
    o.append('// Generated by tools/gen_chem_data.py; do not edit by hand, run the script again.')
    o.append('// Source: the Blue Obelisk Data Repository files elements.xml and isotopes.xml as')
    o.append('// shipped in the Debian package %s %s (/usr/share/libkdeedu/data):' % (PACKAGE, version))
    o.append('// symbols, names, van der Waals radii, isotope masses (atomic mass evaluation) and')
    o.append('// natural abundances (IUPAC isotopic compositions, as in the NIST tables).')
    o.append('// No package carries collision radii: each one not listed below is the element\'s')
    o.append('// van der Waals radius from the same repository.')
    o.append('// Values kept from the program\'s own tables where they differ from the source:')
    for n in notes:
        o.append('//   ' + n)
    o.append('')
    o.append('#include "chem_data_tables.h"')
    o.append('')
    o.append('const std::array<std::string_view, atomsinfocount> atomstypenames{')
    o.append(cpp_strings(symbols, 12))
    o.append('};')
    o.append('')
    o.append('const std::array<std::string_view, atomsinfocount> GamessAtomsNames{')
    o.append(cpp_strings(names, 6))
    o.append('};')
    o.append('')
    o.append('const std::array<double, atomsinfocount> VanRadii{')
    o.append(cpp_numbers(van, 10))
    o.append('};')
    o.append('')
    o.append('const std::array<std::string_view, CollAtomsCount> NameSortedCollAtNames{')
    o.append(cpp_strings(COLL_NAMES, 12))
    o.append('};')
    o.append('')
    o.append('const std::array<double, CollAtomsCount> NameSortedCollAtRads{')
    o.append(cpp_numbers(coll, 10))
    o.append('};')
    o.append('')
    o.append('// element, first mass number, count, offset into AbundanceValues')
    o.append('const std::array<TAbundanceSource, AbundanceRecordsCount> AbundanceSources{{')
    off = 0
    for z, first, vals in ab_records:
        o.append('    {%d, %d, %d, %d},  // %s' % (z, first, len(vals), off, symbols[z]))
        off += len(vals)
    o.append('}};')
    o.append('')
    o.append('const std::array<double, AbundanceValuesCount> AbundanceValues{')
    for z, first, vals in ab_records:
        o.append('    // %s %d..%d' % (symbols[z], first, first + len(vals) - 1))
        o.append(cpp_numbers(vals, 6))
    o.append('};')
    o.append('')
    o.append('// first mass number, count, offset into IsotopeMassValues; elements 1..103')
    o.append('const std::array<TIsotopeMassSource, 103> IsotopeMassSources{{')
    off = 0
    for i, (first, vals) in enumerate(mass_records):
        o.append('    {%d, %d, %d},  // %s' % (first, len(vals), off, symbols[i + 1]))
        off += len(vals)
    o.append('}};')
    o.append('')
    o.append('const double IsotopeMassValues[] = {')
    for i, (first, vals) in enumerate(mass_records):
        o.append('    // %s %d..%d' % (symbols[i + 1], first, first + len(vals) - 1))
        o.append(cpp_numbers(vals, 5))
    o.append('};')
    o.append('const int IsotopeMassValuesCount = %d;' % off)
    o.append('')
    with open(path, 'w') as f:
        f.write('\n'.join(o))


if __name__ == '__main__':
    main()
