#!/usr/bin/python3
"""The page's fonts: each face's unicode ranges cover every code point once, each first
screens' copy (tools/latin_fonts.py) keeps the whole font's glyphs for its range under their
numbers and drops the rest, and, in the real web view, text of the copy's range draws pixel
for pixel as it does from the whole font.

    page_fonts_test.py STYLE_SHEET ASSETS_DIR [WEBKIT_REFERENCE] [-- unittest arguments]

Without WEBKIT_REFERENCE (the bare web-view window of bench/) the drawing case is skipped; it
starts a display of its own (Xvfb) and takes its pictures with ImageMagick."""
import itertools
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from fontTools.ttLib import TTFont

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import latin_fonts  # noqa: E402

STYLE_SHEET, ASSETS, REFERENCE = None, None, None
LAST_CODE_POINT = 0x10FFFF
# Words the layout features join or space (ligatures, kerning pairs), beside the single characters.
WORDS = "office official affine fluffy fjord fifty Th AVATAR To Ty Wa Yo LT P. F, r. y. “quoted” ‘single’"


def face_rules(sheet):
    """{(family, weight, style): [(source file, code points or None for all)]}."""
    faces = {}
    for rule in latin_fonts.RULE.finditer(sheet):
        body = rule.group(1)
        family = re.search(r'font-family\s*:\s*"([^"]+)"', body).group(1)
        weight = re.search(r"font-weight\s*:\s*([^;]+);", body).group(1).strip()
        style = re.search(r"font-style\s*:\s*([^;]+);", body).group(1).strip()
        source = re.search(r'url\("?(?:[^")]*/)?([^"/)]+)"?\)', body).group(1)
        unicode_range = latin_fonts.RANGE.search(body)
        points = latin_fonts.code_points(unicode_range.group(1)) if unicode_range else None
        faces.setdefault((family, weight, style), []).append((source, points))
    return faces


def is_empty(glyph):
    return glyph.numberOfContours == 0


class Ranges(unittest.TestCase):
    def test_each_face_covers_every_code_point_once(self):
        faces = face_rules(pathlib.Path(STYLE_SHEET).read_text(encoding="utf-8"))
        self.assertTrue(faces, "the style sheet declares no font face")
        for face, rules in faces.items():
            with self.subTest(face=face):
                self.assertEqual(len(rules), 2, "a first screens' copy and the whole font")
                (_, first), (_, second) = rules
                self.assertIsNotNone(first, "the copy's rule has a range")
                self.assertIsNotNone(second, "the whole font's rule has a range")
                self.assertFalse(first & second, "a code point in both ranges")
                missing = set(range(LAST_CODE_POINT + 1)) - first - second
                self.assertFalse(missing, f"code points in neither range, from U+{min(missing or [0]):04X}")

    def test_the_page_asks_first_for_the_copies_only(self):
        index = (pathlib.Path(STYLE_SHEET).parent.parent / "index.html").read_text(encoding="utf-8")
        preloads = re.findall(r'<link rel="preload" href="assets/([^"]+)" as="font"', index)
        self.assertTrue(preloads)
        for name in preloads:
            self.assertTrue(name.endswith("-latin.ttf"), name)


class Copies(unittest.TestCase):
    def test_a_copy_keeps_the_whole_fonts_glyphs_for_its_range_and_little_else(self):
        copies = latin_fonts.latin_copies(pathlib.Path(STYLE_SHEET).read_text(encoding="utf-8"))
        self.assertTrue(copies)
        for name, whole_name, points in copies:
            with self.subTest(copy=name):
                whole = TTFont(os.path.join(ASSETS, whole_name))
                copy = TTFont(os.path.join(ASSETS, name))
                self.assertLess(os.path.getsize(os.path.join(ASSETS, name)),
                                os.path.getsize(os.path.join(ASSETS, whole_name)) * 0.4)
                # The font names glyphs after the characters that map to them, so glyphs are
                # matched by number (the copy ends at its last kept glyph).
                whole_order, copy_order = whole.getGlyphOrder(), copy.getGlyphOrder()
                self.assertLessEqual(len(copy_order), len(whole_order))
                number = {glyph: index for index, glyph in enumerate(whole_order)}
                whole_glyphs, copy_glyphs = whole["glyf"], copy["glyf"]
                for ours, theirs in zip(copy_order, whole_order):
                    if not is_empty(copy_glyphs[ours]):
                        self.assertEqual(copy_glyphs[ours].compile(copy_glyphs),
                                         whole_glyphs[theirs].compile(whole_glyphs), theirs)
                        self.assertEqual(copy["hmtx"][ours], whole["hmtx"][theirs], theirs)
                # Every character of the range maps to its glyph, with its outline and its parts'.
                whole_map, copy_map = whole.getBestCmap(), copy.getBestCmap()
                for point in sorted(points & whole_map.keys()):
                    glyph = whole_map[point]
                    self.assertEqual(copy_map.get(point), copy_order[number[glyph]], f"U+{point:04X}")
                    parts = [glyph] + list(whole_glyphs[glyph].getComponentNames(whole_glyphs))
                    for part in parts:
                        if not is_empty(whole_glyphs[part]):
                            self.assertFalse(is_empty(copy_glyphs[copy_order[number[part]]]), f"U+{point:04X} ({part})")
                # Characters of other scripts are left to the whole font.
                self.assertNotIn(ord("Ж"), copy_map)


PAGE = """<!doctype html><meta charset="utf-8"><style>
body {{ margin: 8px; background: #13161b; color: #fff; width: 1240px; }}
div {{ font-size: 14px; line-height: 17px; overflow-wrap: anywhere; }}
{faces}</style><body>{blocks}<script>
document.fonts.ready.then(function() {{
  requestAnimationFrame(function() {{
    requestAnimationFrame(function() {{ window.webkit.messageHandlers.ready.postMessage(''); }});
  }});
}});
</script>"""


class Drawing(unittest.TestCase):
    """The copies against the whole fonts in the web view the launcher uses."""

    @classmethod
    def setUpClass(cls):
        cls.display = None
        if not REFERENCE:
            return
        # A display of its own: nothing else may draw over the corner the pictures are taken of.
        cls.display = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        cls.display_name = ":" + cls.display.stdout.readline().decode().strip()

    @classmethod
    def tearDownClass(cls):
        if cls.display:
            cls.display.kill()
            cls.display.wait()
            cls.display.stdout.close()

    def setUp(self):
        if not REFERENCE:
            self.skipTest("no bare web-view window given")

    def shot(self, folder, html, name):
        page = folder / f"{name}.html"
        page.write_text(html, encoding="utf-8")
        env = dict(os.environ, DISPLAY=self.display_name, WEBKIT_SKIA_ENABLE_CPU_RENDERING="1")
        env.pop("WAYLAND_DISPLAY", None)
        view = subprocess.Popen([REFERENCE, str(page)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        try:
            self.assertEqual(view.stdout.readline().strip(), b"ready", "the web view did not draw the page")
            time.sleep(0.5)
            picture = folder / f"{name}.png"
            subprocess.run(["import", "-display", self.display_name, "-window", "root", "-crop", "1256x700+0+0",
                            "+repage", str(picture)], check=True)
            return picture
        finally:
            view.kill()
            view.wait()
            view.stdout.close()

    def test_the_range_draws_the_same_from_the_copy_as_from_the_whole_font(self):
        sheet = pathlib.Path(STYLE_SHEET).read_text(encoding="utf-8")
        faces = face_rules(sheet)
        with tempfile.TemporaryDirectory(prefix="velorum-fonts-") as tmp:
            folder = pathlib.Path(tmp)
            for name in os.listdir(ASSETS):
                if name.endswith(".ttf"):
                    shutil.copy(os.path.join(ASSETS, name), folder / name)
            whole_faces, page_faces, blocks = [], [], []
            for index, ((family, weight, style), rules) in enumerate(faces.items()):
                alias = f"face{index}"
                (copy_name, points), (whole_name, _) = sorted(rules, key=lambda rule: "-latin" not in rule[0])
                cmap = TTFont(folder / whole_name).getBestCmap()
                text = "".join(chr(p) for p in sorted(points & cmap.keys()) if p > 0x20 and chr(p).isprintable())
                declare = f'@font-face {{ font-family: "{alias}"; font-weight: {weight}; font-style: {style}; '
                whole_faces.append(declare + f'src: url("{whole_name}"); }}')
                for source, rule_points in rules:
                    ranges = ",".join(f"U+{a:04X}-{b:04X}" for a, b in runs(rule_points))
                    page_faces.append(declare + f'src: url("{source}"); unicode-range: {ranges}; }}')
                weight_value = weight.split()[-1]
                blocks.append(f'<div style="font-family: {alias}; font-weight: {weight_value}">'
                              f"{escape(text)} {escape(WORDS)}</div>")
                # Whole lines of another script come from the whole font in both.
                blocks.append(f'<div style="font-family: {alias}; font-weight: {weight_value}">'
                              "Съешь же ещё этих мягких булок. Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.</div>")
            body = "".join(blocks)
            reference = self.shot(folder, PAGE.format(faces="\n".join(whole_faces), blocks=body), "whole")
            ours = self.shot(folder, PAGE.format(faces="\n".join(page_faces), blocks=body), "page")
            compared = subprocess.run(["compare", "-metric", "AE", str(reference), str(ours), "null:"],
                                      capture_output=True, text=True)
            if compared.stderr.strip() != "0":
                kept = pathlib.Path(os.environ.get("SCREENSHOT_DIR", tempfile.gettempdir()))
                kept.mkdir(parents=True, exist_ok=True)
                shutil.copy(reference, kept / "page-fonts-whole.png")
                shutil.copy(ours, kept / "page-fonts-page.png")
                self.fail(f"{compared.stderr.strip()} pixels differ: page-fonts-whole.png and "
                          f"page-fonts-page.png in {kept}")


def runs(points):
    ordered = sorted(points)
    for _, group in itertools.groupby(enumerate(ordered), key=lambda pair: pair[1] - pair[0]):
        group = list(group)
        yield group[0][1], group[-1][1]


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


if __name__ == "__main__":
    arguments = sys.argv[1:]
    rest = []
    if "--" in arguments:
        rest = arguments[arguments.index("--") + 1:]
        arguments = arguments[:arguments.index("--")]
    STYLE_SHEET, ASSETS = arguments[0], arguments[1]
    if len(arguments) > 2:
        REFERENCE = arguments[2]
    unittest.main(argv=[sys.argv[0]] + rest)
