#!/usr/bin/python3
"""Regenerates the bundled font files from their upstream sources.

Newsreader: the latin "opsz" variable WOFF2 of the npm package
@fontsource-variable/newsreader 5.3.0 (OFL-1.1), fetched once by a developer
with `npm pack @fontsource-variable/newsreader`. The build never runs this.
JetBrains Mono: Debian's fonts-jetbrains-mono (2.242), Regular, copied as is.

Usage: make_fonts.py <newsreader-latin-opsz-normal.woff2> <JetBrainsMono-Regular.ttf>
Needs python3-fonttools and python3-brotli.
"""
import shutil
import sys
from pathlib import Path

from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

HERE = Path(__file__).resolve().parent


def set_names(font, family, style, weight):
    name = font["name"]
    # Drop the typographic family/style and the variations prefix so every
    # platform reads the plain family name.
    for name_id in (16, 17, 25):
        name.removeNames(nameID=name_id)
    full = f"{family} {style}"
    postscript = f"{family}-{style}".replace(" ", "")
    for name_id, text in ((1, family), (2, style), (3, f"{postscript};5.3.0"),
                          (4, full), (6, postscript)):
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)
    font["OS/2"].usWeightClass = weight


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source = TTFont(sys.argv[1])
    source.flavor = None

    variable = TTFont(sys.argv[1])
    variable.flavor = None
    set_names(variable, "Newsreader", "Regular", 400)
    variable.save(HERE / "Newsreader.ttf")

    # Qt 6.4 cannot set variation axes, so the one light style the design
    # uses (40 px display) gets a static cut at its weight and optical size.
    light = instancer.instantiateVariableFont(source, {"wght": 300, "opsz": 40})
    set_names(light, "Newsreader", "Light", 300)
    light.save(HERE / "Newsreader-Light.ttf")

    shutil.copyfile(sys.argv[2], HERE / "JetBrainsMono.ttf")


if __name__ == "__main__":
    main()
