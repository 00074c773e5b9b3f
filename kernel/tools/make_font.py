#!/usr/bin/python3
"""Makes one web font of the reader: takes a face out of a font file or collection and writes it as
WOFF2.

    make_font.py <source .ttf/.otf/.ttc> <face name or -> <output .woff2>

The tables are compressed at a middle Brotli level and the glyph outlines kept as they are: the
strongest settings made the files about a fifth smaller but took minutes of every clean build for a
CJK face, where these take seconds. The reader reads the fonts from disk, so the size costs nothing
at reading time.
"""
import os
import sys

import brotli
from fontTools.ttLib import TTCollection, TTFont
from fontTools.ttLib import woff2

QUALITY = 5


class _Brotli:
    """fontTools' WOFF2 writer calls brotli.compress without a level (the slowest, 11)."""

    MODE_FONT = brotli.MODE_FONT
    decompress = staticmethod(brotli.decompress)

    @staticmethod
    def compress(data, mode=brotli.MODE_GENERIC, **_):
        return brotli.compress(data, mode=mode, quality=QUALITY)


def pick_face(source, wanted):
    if not source.lower().endswith(('.ttc', '.otc')):
        return TTFont(source)
    collection = TTCollection(source)
    for font in collection.fonts:
        if font['name'].getDebugName(1) == wanted:
            return font
    names = ', '.join(f['name'].getDebugName(1) for f in collection.fonts)
    raise SystemExit(f'no face "{wanted}" in {source} (has: {names})')


def main():
    source, face, output = sys.argv[1:4]
    woff2.brotli = _Brotli
    font = pick_face(source, face)
    font.flavor = 'woff2'
    font.flavorData = woff2.WOFF2FlavorData(transformedTables=())
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    part = output + '.part'
    font.save(part)
    os.replace(part, output)


if __name__ == '__main__':
    main()
