#!/usr/bin/env python3
"""Builds the program's embedded font: a subset of LXGW WenKai Regular (SIL OFL 1.1, from Debian's
fonts-lxgw-wenkai) holding ASCII, common CJK punctuation, all GB2312 hanzi and every other character
that appears in the interface's sources. The font's names are changed because the OFL reserves
"LXGW" and "霞鹜" for unmodified builds.

usage: python3 assets/scripts/subset-font.py [SOURCE.ttf] [OUT.ttf]
"""
import pathlib
import re
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent
SOURCE = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else '/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Regular.ttf')
OUT = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else REPO / 'assets' / 'fonts' / 'mz-kai.ttf')
FAMILY = 'MZ Kai'
FAMILY_ZH = '墨栈楷体'


def gb2312_chars():
    """Every character of GB2312: symbols (rows 1-9) and both levels of hanzi (rows 16-87)."""
    chars = set()
    for row in list(range(0xA1, 0xAA)) + list(range(0xB0, 0xF8)):
        for cell in range(0xA1, 0xFF):
            try:
                chars.add(bytes([row, cell]).decode('gb2312'))
            except UnicodeDecodeError:
                pass
    return chars


def source_chars():
    """Characters outside ASCII used by the interface's own texts."""
    chars = set()
    for path in (REPO / 'ui').rglob('*'):
        if path.suffix not in ('.vue', '.ts', '.html', '.css') or 'dist' in path.parts or 'node_modules' in path.parts:
            continue
        chars.update(ch for ch in path.read_text(encoding='utf-8', errors='ignore') if ord(ch) > 0x7F)
    return chars


def main():
    chars = set(chr(c) for c in range(0x20, 0x7F))
    chars.update('　、。〈〉《》「」『』【】〔〕…—～·“”‘’！（），．：；？￥％＋－＝／＼｜＠＃＆＊')
    chars.update(gb2312_chars())
    chars.update(source_chars())
    chars = {c for c in chars if not re.match(r'\s', c) or c == ' '}

    options = subset.Options()
    options.layout_features = ['*']
    options.name_IDs = ['*']
    options.name_languages = ['*']
    options.notdef_outline = True
    options.hinting = False
    options.drop_tables += ['BASE', 'vhea', 'vmtx']
    font = subset.load_font(str(SOURCE), options)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=[ord(c) for c in chars])
    subsetter.subset(font)

    # Renamed as a modified version; the copyright and licence records stay as they are.
    names = font['name']
    for rec in names.names:
        if rec.nameID in (1, 16):
            zh = rec.langID in (0x804, 0x404, 0xC04)
            rec.string = FAMILY_ZH if zh else FAMILY
        elif rec.nameID in (4,):
            zh = rec.langID in (0x804, 0x404, 0xC04)
            rec.string = (FAMILY_ZH if zh else FAMILY) + ' Regular'
        elif rec.nameID == 6:
            rec.string = 'MZKai-Regular'
        elif rec.nameID == 3:
            rec.string = 'MZKai-Regular; subset of LXGW WenKai Regular'
        elif rec.nameID in (17,):
            rec.string = 'Regular'
    OUT.parent.mkdir(parents=True, exist_ok=True)
    subset.save_font(font, str(OUT), options)
    print(f'{OUT}: {len(chars)} characters, {OUT.stat().st_size / 1e6:.2f} MB')


if __name__ == '__main__':
    main()
