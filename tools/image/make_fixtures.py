#!/usr/bin/env python3
"""Writes the image tests' input files and ImageMagick's decode of each (tests/image/fixtures/):

    <name>.tga / <name>.dds   a file made by ImageMagick's convert, or by the small TGA writer
                              below (layouts ImageMagick does not write: 16-bit pixels, 16- and
                              32-bit colour maps)
    <name>.rgba               what convert decodes from it: `-auto-orient -depth 8 rgba:`, rows
                              top to bottom, 4 bytes a pixel
    <name>.level<k>.rgba      for a DDS file with mipmaps: convert's decode of level k on its own
                              (its bytes behind the file's own header, sized for that level)

The tests read these instead of starting convert once per file. Run it after ImageMagick changes
and commit the result; --check fails (status 1) when the checked-in files differ from what the
installed ImageMagick gives, and exits 77 (skipped) without it.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "image", "fixtures"))

TGA_SOURCE = ("-size 37x23 xc: -sparse-color bilinear '0,0 red 36,0 blue 0,22 lime 36,22 white' "
              "-fill '#204080' -draw 'rectangle 4,3 20,12' -alpha set -channel A -fx 'u.r*0.6+0.3' +channel")
DDS_SOURCE = ("-size 32x16 xc: -sparse-color bilinear '0,0 red 31,0 blue 0,15 lime 31,15 white' "
              "-fill '#c08020' -draw 'rectangle 3,3 12,9' -alpha set -channel A -fx 'u.g*0.8+0.1' +channel")
TGA_TYPES = ("TrueColor", "TrueColorAlpha", "Grayscale", "Palette")
TGA_COMPRESSIONS = ("None", "RLE")
TGA_ORIENTATIONS = ("TopLeft", "BottomLeft", "TopRight", "BottomRight")
FACE_COLOURS = ("red", "lime", "blue", "yellow", "magenta", "cyan")


def convert(args, cwd):
    subprocess.run("convert " + args, shell=True, check=True, cwd=cwd)


def decode(path, out):
    convert("'%s' -auto-orient -depth 8 rgba:'%s'" % (path, out), os.path.dirname(path))


# --- TGA files ImageMagick does not write -------------------------------------------------------


def tga_header(kind, map_type, map_len, map_bits, w, h, bits, desc, id_len=0):
    return struct.pack("<BBBHHBHHHHBB", id_len, map_type, kind, 0, map_len, map_bits, 0, 0, w, h, bits, desc)


def handwritten_tga():
    files = {}
    w, h = 5, 3
    pix16 = b"".join(
        struct.pack("<H", ((i * 2 % 32) << 10 | (31 - i) << 5 | (i * 7 % 32) | (0x8000 if i % 2 else 0)) & 0xFFFF)
        for i in range(w * h))
    files["py16.tga"] = tga_header(2, 0, 0, 0, w, h, 16, 0x21) + pix16
    # The same pixels as RLE: one literal packet per row.
    files["py16rle.tga"] = tga_header(10, 0, 0, 0, w, h, 16, 0x21) + b"".join(
        bytes([w - 1]) + pix16[y * w * 2:(y + 1) * w * 2] for y in range(h))
    # A 16-bit colour map without an alpha bit in the descriptor.
    files["pymap16.tga"] = tga_header(1, 1, 2, 16, 2, 1, 8, 0x20) + struct.pack("<HH", 0x7C00, 0x83E0) + bytes([0, 1])
    # A 32-bit colour map with an image ID in front, bottom-up, RLE with a run packet.
    files["pymap.tga"] = (tga_header(9, 1, 4, 32, 4, 2, 8, 0x08, 3) + b"abc" +
                          bytes([10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0, 1, 2, 3, 64]) +
                          bytes([0x83, 2, 0x03, 0, 1, 3, 3]))
    return files


# --- DDS levels -----------------------------------------------------------------------------------


def dds_level_sizes(data):
    """(width, height, byte size) of each level of a plain DDS file."""
    h, w, pitch, depth, mips = struct.unpack_from("<IIIII", data, 12)
    pf_flags, fourcc, bits = struct.unpack_from("<I4sI", data, 80)
    levels = []
    for k in range(max(1, mips)):
        lw, lh = max(1, w >> k), max(1, h >> k)
        if pf_flags & 0x4:
            block = 8 if fourcc == b"DXT1" else 16
            size = max(1, (lw + 3) // 4) * max(1, (lh + 3) // 4) * block
        else:
            size = lw * lh * bits // 8
        levels.append((lw, lh, size))
    return levels


def write_dds_levels(path):
    """Each level after the first as a file of its own, decoded by convert."""
    data = open(path, "rb").read()
    at = 128
    for k, (lw, lh, size) in enumerate(dds_level_sizes(data)):
        if k > 0:
            header = bytearray(data[:128])
            struct.pack_into("<III", header, 8, struct.unpack_from("<I", data, 8)[0] & ~0x20000, lh, lw)
            struct.pack_into("<II", header, 20, 0, 0)  # no pitch or depth
            struct.pack_into("<I", header, 28, 1)
            struct.pack_into("<I", header, 108, 0x1000)
            level = path[:-4] + ".level%d" % k
            with open(level + ".dds", "wb") as f:
                f.write(bytes(header) + data[at:at + size])
            decode(level + ".dds", level + ".rgba")
            os.remove(level + ".dds")
        at += size


# --- all of them ------------------------------------------------------------------------------------


def make(out):
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        convert(TGA_SOURCE + " tga_source.png", tmp)
        convert(DDS_SOURCE + " dds_source.png", tmp)
        src_tga = os.path.join(tmp, "tga_source.png")
        src_dds = os.path.join(tmp, "dds_source.png")
        made = []
        for t in TGA_TYPES:
            for c in TGA_COMPRESSIONS:
                for o in TGA_ORIENTATIONS:
                    name = "im_%s_%s_%s.tga" % (t, c, o)
                    convert("'%s' -type %s -compress %s -orient %s '%s'" % (src_tga, t, c, o, name), out)
                    made.append(name)
        for name, data in handwritten_tga().items():
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
            made.append(name)
        convert("-size 5x3 gradient:red-blue -type TrueColor import.tga", out)
        made.append("import.tga")

        for c in ("dxt1", "dxt5", "none"):
            name = "im_%s.dds" % c
            convert("'%s' -define dds:compression=%s -define dds:mipmaps=3 %s" % (src_dds, c, name), out)
            write_dds_levels(os.path.join(out, name))
            made.append(name)
        convert("'%s' -alpha off -define dds:compression=none -define dds:mipmaps=0 im_rgb.dds" % src_dds, out)
        convert("-size 8x4 gradient:red-blue -alpha off -define dds:compression=none -define dds:mipmaps=3 "
                "im_rgb_mips.dds", out)
        write_dds_levels(os.path.join(out, "im_rgb_mips.dds"))
        convert("'%s' -define dds:compression=none -define dds:mipmaps=0 im_src.dds" % src_dds, out)
        made += ["im_rgb.dds", "im_rgb_mips.dds", "im_src.dds"]
        for f, colour in enumerate(FACE_COLOURS):
            name = "face%d.dds" % f
            convert("-size 8x8 gradient:%s-black -define dds:compression=dxt1 -define dds:mipmaps=1 %s" % (colour, name),
                    out)
            made.append(name)
        for name in made:
            path = os.path.join(out, name)
            decode(path, path[:-4] + ".rgba")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    if shutil.which("convert") is None:
        print("make_fixtures: ImageMagick's convert is not installed")
        sys.exit(77 if args.check else 1)
    if not args.check:
        make(OUT)
        print("make_fixtures: wrote %d files to %s" % (len(os.listdir(OUT)), OUT))
        return
    with tempfile.TemporaryDirectory() as tmp:
        make(tmp)
        ours, theirs = sorted(os.listdir(OUT)), sorted(os.listdir(tmp))
        stale = sorted(set(ours) ^ set(theirs))
        stale += [n for n in theirs if n in ours and
                  open(os.path.join(OUT, n), "rb").read() != open(os.path.join(tmp, n), "rb").read()]
        if stale:
            print("make_fixtures: differs from the installed ImageMagick: " + ", ".join(stale))
            sys.exit(1)
        print("make_fixtures: %d files up to date" % len(ours))


if __name__ == "__main__":
    main()
