#!/usr/bin/python3
"""Makes the first screens' copies of the page's fonts: for each @font-face of the style
sheet whose source is a "-latin.ttf" file with a unicode-range, that file is written from
the whole font beside it, with the outline of every glyph that no character of the range
reaches (through the cmap, composite parts or the layout features) left empty, but for the
few that the hinter measures the font by.

Every other table is the whole font's, byte for byte, and every glyph keeps its number: the
shaping, the kerning and the hinter's view of the font are the same, so the range's text
draws exactly as with the whole font, from a file of less than half its bytes. The web view
loads the whole font only when a character outside the range is shown.

    tools/latin_fonts.py STYLE_SHEET ASSETS_DIR

A copy is made again when it is older than the style sheet, its whole font or this tool."""
import os
import re
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph

# The characters from which FreeType's auto-hinter, which fits these unhinted fonts on Linux,
# measures each script's heights once for the whole font (its "blue zones": Latin sub- and
# superscripts, Cyrillic, Greek). Their outlines stay in every copy, so that the hinter fits
# the copy's glyphs (superscripts, and glyphs that scripts share) as it fits the whole font's.
HINTER_REFERENCES = ("₀₁₂₃₅₇₈ᵢⱼₕₖₗₐₑₒₓₙₛᵥᵤᵣᵦᵧᵨᵩₚ⁰¹²³⁵⁷ᵀᴴᴱᴼᴸᵁᵇᵈᵏʰʲᶠⁱᵉᵒʳˢˣᶜᶻᵖʸᵍ"
                     "БВЕПЗОСЭШхпншезосруф"
                     "ΓΒΕΖΘΟΩΔΞβθδζλξαειοπστωγημρφχψ")

RULE = re.compile(r"@font-face\s*\{([^}]*)\}")
SOURCE = re.compile(r'url\("?(?:[^")]*/)?([^"/)]+-latin\.ttf)"?\)')
RANGE = re.compile(r"unicode-range\s*:\s*([^;}]+)")


def code_points(text):
    points = set()
    for part in text.split(","):
        part = part.strip()
        if not part.upper().startswith("U+"):
            raise ValueError(f"not a unicode range: {part!r}")
        first, _, last = part[2:].partition("-")
        points.update(range(int(first, 16), int(last or first, 16) + 1))
    return points


def latin_copies(style_sheet):
    """(copy file name, whole font file name, code points) for each such rule."""
    copies = []
    for rule in RULE.finditer(style_sheet):
        source, unicode_range = SOURCE.search(rule.group(1)), RANGE.search(rule.group(1))
        if source and unicode_range:
            name = source.group(1)
            copies.append((name, name.replace("-latin.ttf", ".ttf"), code_points(unicode_range.group(1))))
    return copies


def reached_glyphs(path, points):
    """The glyphs that the range's characters and the hinter's references reach, as
    fontTools' subsetter finds them."""
    options = subset.Options()
    options.layout_features = ["*"]
    options.layout_scripts = ["*"]
    options.notdef_outline = True
    options.retain_gids = True
    options.recalc_bounds = False
    font = TTFont(path, recalcBBoxes=False, recalcTimestamp=False)
    order = font.getGlyphOrder()
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=set(points) | {ord(c) for c in HINTER_REFERENCES})
    subsetter.subset(font)
    glyf = font["glyf"]
    # With the numbers kept, a glyph left out is an empty one at its old place.
    return {name for name, kept in zip(order, font.getGlyphOrder()) if glyf[kept].numberOfContours != 0}


def write_copy(whole, copy, points):
    keep = reached_glyphs(whole, points)
    font = TTFont(whole, recalcBBoxes=False, recalcTimestamp=False)
    glyf = font["glyf"]
    for name in font.getGlyphOrder():
        if name not in keep:
            glyf[name] = Glyph()
    temporary = copy + ".part"
    font.save(temporary)
    os.replace(temporary, copy)


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: latin_fonts.py STYLE_SHEET ASSETS_DIR")
    sheet_path, assets = sys.argv[1], sys.argv[2]
    with open(sheet_path, encoding="utf-8") as sheet:
        copies = latin_copies(sheet.read())
    newest_input = max(os.path.getmtime(sheet_path), os.path.getmtime(__file__))
    for name, whole_name, points in copies:
        whole, copy = os.path.join(assets, whole_name), os.path.join(assets, name)
        if not os.path.isfile(whole):
            raise SystemExit(f"latin_fonts: {whole} is missing")
        if os.path.isfile(copy) and os.path.getmtime(copy) > max(newest_input, os.path.getmtime(whole)):
            continue
        write_copy(whole, copy, points)


if __name__ == "__main__":
    main()
