#!/usr/bin/env python3
"""Writes the BMP fixture forms that ImageMagick does not write, from the ImageMagick-made files in
the folder given: RLE4 and RLE8 with every kind of code (runs, literal runs, moves, line ends),
top-down rows, 32-bit rows without masks, the OS/2 headers of 16 and 64 bytes, and the info headers of 40 (with separate
bit masks), 52 and 56 bytes. Used by tests/fixtures/make_bmp.sh."""
import struct
import sys
import os


def read_bmp(path):
    d = open(path, "rb").read()
    off = struct.unpack_from("<I", d, 10)[0]
    size = struct.unpack_from("<I", d, 14)[0]
    w, h, planes, bpp, comp = struct.unpack_from("<iiHHI", d, 18)
    used = struct.unpack_from("<I", d, 46)[0]
    ncol = (used or (1 << bpp)) if bpp <= 8 else 0
    pal = d[14 + size:14 + size + 4 * ncol]
    stride = (w * bpp + 31) // 32 * 4
    rows = [d[off + i * stride:off + (i + 1) * stride] for i in range(abs(h))]  # file order, bottom-up
    masks = d[14 + 40:14 + 56] if size >= 56 else b""
    return dict(w=w, h=h, bpp=bpp, comp=comp, pal=pal, ncol=ncol, rows=rows, masks=masks, stride=stride)


def write_bmp(path, header, pal, data):
    off = 14 + len(header) + len(pal)
    open(path, "wb").write(b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off) + header + pal + data)


def info(size, w, h, bpp, comp, ncol, extra=b""):
    hdr = struct.pack("<IiiHHIIiiII", size, w, h, 1, bpp, comp, 0, 2835, 2835, ncol, 0) + extra
    return hdr + b"\0" * (size - len(hdr))


def indices(row, w, bpp):
    if bpp == 8:
        return list(row[:w])
    return [(row[i // 2] >> (0 if i & 1 else 4)) & 15 for i in range(w)]


def rle(rows, w, bpp):
    """Encodes index rows (bottom-up) using every code: runs, literal runs, a move and line ends."""
    out = bytearray()
    start = 0
    for y, row in enumerate(rows):
        px = indices(row, w, bpp)
        x, start = start, 0
        if y == 2:  # move 3 right and one row up: row 2 and the start of row 3 stay index 0
            out += bytes([0, 2, 3, 1])
            start = 3
            continue
        while x < w:
            n = 1
            while x + n < w and px[x + n] == px[x] and n < 255:
                n += 1
            if n >= 2 or w - x < 3:
                out += bytes([n, px[x] if bpp == 8 else (px[x] << 4) | px[x]])
                x += n
                continue
            n = min(w - x, 5)
            lit = px[x:x + n]
            if bpp == 8:
                body = bytes(lit)
            else:
                lit2 = lit + [0]
                body = bytes((lit2[i] << 4) | lit2[i + 1] for i in range(0, n, 2))
            out += bytes([0, n]) + body + (b"\0" if len(body) & 1 else b"")
            x += n
        out += bytes([0, 0])
    out += bytes([0, 1])
    return bytes(out)


def main(folder):
    p = lambda name: os.path.join(folder, name)
    pal4, pal8 = read_bmp(p("pal4.bmp")), read_bmp(p("pal8.bmp"))
    rgb24, bf565 = read_bmp(p("rgb24.bmp")), read_bmp(p("bf565.bmp"))
    for src, name, comp in ((pal4, "rle4.bmp", 2), (pal8, "rle8codes.bmp", 1)):
        data = rle(src["rows"], src["w"], src["bpp"])
        write_bmp(p(name), info(40, src["w"], src["h"], src["bpp"], comp, src["ncol"]), src["pal"], data)
    for src, name in ((rgb24, "topdown24.bmp"), (pal8, "topdown8.bmp")):
        data = b"".join(reversed(src["rows"]))
        write_bmp(p(name), info(40, src["w"], -src["h"], src["bpp"], 0, src["ncol"]), src["pal"], data)
    bf32 = read_bmp(p("bf32alpha.bmp"))  # blue, green, red, alpha bytes: the plain 32-bit layout
    write_bmp(p("rgb32.bmp"), info(40, bf32["w"], bf32["h"], 32, 0, 0), b"", b"".join(bf32["rows"]))
    # OS/2 2.x headers: 16 bytes (size, width, height, planes, bit count) and the full 64 bytes.
    write_bmp(p("os2short24.bmp"), struct.pack("<IIIHH", 16, rgb24["w"], rgb24["h"], 1, 24), b"",
              b"".join(rgb24["rows"]))
    write_bmp(p("os2full8.bmp"), info(64, pal8["w"], pal8["h"], 8, 0, pal8["ncol"]), pal8["pal"],
              b"".join(pal8["rows"]))
    # 5-6-5 bit fields with the masks after a 40-byte header, inside a 52-byte and a 56-byte one.
    masks = bf565["masks"]
    data = b"".join(bf565["rows"])
    write_bmp(p("info40masks565.bmp"), info(40, bf565["w"], bf565["h"], 16, 3, 0), masks[:12], data)
    write_bmp(p("info52_565.bmp"), info(52, bf565["w"], bf565["h"], 16, 3, 0, masks[:12]), b"", data)
    write_bmp(p("info56_565.bmp"), info(56, bf565["w"], bf565["h"], 16, 3, 0, masks[:16]), b"", data)


if __name__ == "__main__":
    main(sys.argv[1])
