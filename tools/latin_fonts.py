#!/usr/bin/python3
"""Makes the first screens' copies of the page's fonts: for each @font-face of the style
sheet whose source is a "-latin.ttf" file with a unicode-range, that file is written from
the whole font beside it by fontTools' subsetter, keeping what the range's characters reach
(through the cmap, composite parts and every layout feature) and the few characters that the
hinter measures the font by. Glyph numbers and the kept glyphs' outlines, advances and layout
rules stay the whole font's, so the range's text draws exactly as with the whole font (the
window test page_fonts_drawing compares them pixel for pixel), from under a third of its bytes.
The copy says in its description that it is one (the fonts' licence asks changed files to).
The web view loads the whole font only when a character outside the range is shown.

    tools/latin_fonts.py STYLE_SHEET ASSETS_DIR

A copy is made again when it is older than the style sheet, its whole font or this tool."""
import os
import re
import sys

try:
    from fontTools import subset
    from fontTools.ttLib import TTFont
except ImportError:
    raise SystemExit("latin_fonts: fontTools is missing (install python3-fonttools)")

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


def write_copy(whole, copy, points):
    # Glyph numbers kept: a glyph left out stays as an empty one at its place, and the shaping
    # tables keep their lookups for the glyphs that remain.
    options = subset.Options()
    options.layout_features = ["*"]
    options.layout_scripts = ["*"]
    options.notdef_outline = True
    options.retain_gids = True
    options.recalc_bounds = False
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.legacy_kern = True
    font = TTFont(whole, recalcBBoxes=False, recalcTimestamp=False)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=set(points) | {ord(c) for c in HINTER_REFERENCES})
    subsetter.subset(font)
    font["name"].setName(f"A copy of {os.path.basename(whole)} cut down by the Velorum launcher's build to the "
                         "characters of its own text (fontTools' subsetter); the glyphs it keeps are unchanged.",
                         10, 3, 1, 0x409)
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
