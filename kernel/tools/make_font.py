#!/usr/bin/python3
"""Makes one web font of the reader: takes a face out of a font file or collection and compresses
it to WOFF2 with woff2_compress.

    make_font.py <source .ttf/.otf/.ttc> <face name or -> <output .woff2> <woff2_compress>
"""
import os
import shutil
import subprocess
import sys
import tempfile

from fontTools.ttLib import TTCollection, TTFont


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
    source, face, output, compressor = sys.argv[1:5]
    font = pick_face(source, face)
    ext = '.otf' if font.sfntVersion == 'OTTO' else '.ttf'
    with tempfile.TemporaryDirectory() as tmp:
        plain = os.path.join(tmp, 'face' + ext)
        font.save(plain)
        subprocess.run([compressor, plain], check=True, stdout=subprocess.DEVNULL)
        os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
        shutil.move(os.path.join(tmp, 'face.woff2'), output)


if __name__ == '__main__':
    main()
