#!/usr/bin/python3
"""Makes one web font of the reader: takes a face out of a font file or collection and compresses
it to WOFF2 with woff2_compress.

    make_font.py <source .ttf/.otf/.ttc> <face name or -> <output .woff2> <woff2_compress>

Compressing a CJK face takes minutes, so each result is also kept in the user's cache folder
(VESKLY_FONT_CACHE, else $XDG_CACHE_HOME/veskly/fonts), named by a hash of the source file, the face,
this script and the compressor; a clean build that finds it there copies it instead.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile


def pick_face(source, wanted):
    from fontTools.ttLib import TTCollection, TTFont  # only when the face is made anew

    if not source.lower().endswith(('.ttc', '.otc')):
        return TTFont(source)
    collection = TTCollection(source)
    for font in collection.fonts:
        if font['name'].getDebugName(1) == wanted:
            return font
    names = ', '.join(f['name'].getDebugName(1) for f in collection.fonts)
    raise SystemExit(f'no face "{wanted}" in {source} (has: {names})')


def cache_path(source, face, compressor):
    folder = os.environ.get('VESKLY_FONT_CACHE') or os.path.join(
        os.environ.get('XDG_CACHE_HOME') or os.path.expanduser('~/.cache'), 'veskly', 'fonts')
    digest = hashlib.sha256()
    for path in (source, os.path.abspath(__file__), shutil.which(compressor) or compressor):
        with open(path, 'rb') as f:
            for block in iter(lambda: f.read(1 << 20), b''):
                digest.update(block)
    digest.update(face.encode())
    return os.path.join(folder, digest.hexdigest() + '.woff2')


def place(made, output):
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    part = output + '.part'
    shutil.copyfile(made, part)
    os.replace(part, output)


def main():
    source, face, output, compressor = sys.argv[1:5]
    cached = cache_path(source, face, compressor)
    if os.path.isfile(cached):
        place(cached, output)
        return
    font = pick_face(source, face)
    ext = '.otf' if font.sfntVersion == 'OTTO' else '.ttf'
    with tempfile.TemporaryDirectory() as tmp:
        plain = os.path.join(tmp, 'face' + ext)
        font.save(plain)
        subprocess.run([compressor, plain], check=True, stdout=subprocess.DEVNULL)
        made = os.path.join(tmp, 'face.woff2')
        place(made, output)
        try:
            place(made, cached)
        except OSError:
            pass  # a read-only or full cache folder only costs the next build the time


if __name__ == '__main__':
    main()
