#!/usr/bin/env python3
"""Writes a small EMF whose records carry pictures, a seed for the metafile fuzz target: a block
transfer with a 24-bit source and one without a source, a stretched transfer of a top-down DIB,
device bits with a partial scan range, stretched DIB bits in 1, 4 (colour-table indices into the
default palette) and 8 bits per pixel, an RLE8 picture, and an alpha blend of a 32-bit picture.
Usage: bitmap_records_emf.py OUT.emf. Used by tools/make-fuzz-corpus."""
import struct
import sys

SRCCOPY, BLACKNESS, SRCAND = 0x00CC0020, 0x00000042, 0x008800C6


def dib(width, height, bits, colours=b"", usage_entries=None, compression=0, data=None):
    """A BITMAPINFO and its bits: rows of a picture whose pixels differ from their neighbours."""
    rows = abs(height)
    stride = (width * bits + 31) // 32 * 4
    if data is None:
        data = bytearray(stride * rows)
        for y in range(rows):
            for x in range(width):
                v = (x * 7 + y * 13) & 0xFF
                if bits == 1:
                    if (x + y) % 3 == 0:
                        data[y * stride + x // 8] |= 0x80 >> (x % 8)
                elif bits == 4:
                    data[y * stride + x // 2] |= ((x + y) % 16) << (0 if x % 2 else 4)
                elif bits == 8:
                    data[y * stride + x] = (x + 2 * y) % (len(colours) // 4) if colours else v
                else:
                    n = bits // 8
                    for k in range(n):
                        data[y * stride + n * x + k] = (v + 60 * k) & 0xFF
    table = usage_entries if usage_entries is not None else colours
    used = len(table) // (2 if usage_entries is not None else 4)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(data), 0, 0, used, 0)
    return header + table, bytes(data)


def record(kind, body):
    body = body + b"\0" * (-len(body) % 4)
    return struct.pack("<II", kind, 8 + len(body)) + body


def bounds(l, t, r, b):
    return struct.pack("<iiii", l, t, r, b)


IDENTITY = struct.pack("<ffffff", 1, 0, 0, 1, 0, 0)


def blt(kind, box, dest, cdest, rop, src, picture, usage=0, csrc=None):
    """EMR_BITBLT (76), EMR_STRETCHBLT (77) or EMR_ALPHABLEND (114): the picture after the fields."""
    fixed = 100 if kind == 76 else 108
    bmi, bits = picture if picture else (b"", b"")
    off_bmi = fixed if bmi else 0
    off_bits = fixed + len(bmi) if bits else 0
    body = bounds(*box) + struct.pack("<iiiiIii", *dest, *cdest, rop, *src) + IDENTITY
    body += struct.pack("<IIIIII", 0, usage, off_bmi, len(bmi), off_bits, len(bits))
    if kind != 76:
        body += struct.pack("<ii", *(csrc or cdest))
    return record(kind, body + bmi + bits)


def stretch_dibits(box, dest, cdest, src, csrc, picture, rop=SRCCOPY, usage=0):
    bmi, bits = picture
    body = bounds(*box) + struct.pack("<iiiiii", *dest, *src, *csrc)
    body += struct.pack("<IIIIIIii", 80, len(bmi), 80 + len(bmi), len(bits), usage, rop, *cdest)
    return record(81, body + bmi + bits)


def set_dibits(box, dest, src, csrc, start, scans, picture):
    bmi, bits = picture
    body = bounds(*box) + struct.pack("<iiiiii", *dest, *src, *csrc)
    body += struct.pack("<IIIIIII", 76, len(bmi), 76 + len(bmi), len(bits), 0, start, scans)
    return record(80, body + bmi + bits)


def main(out):
    grey = b"".join(struct.pack("<BBBB", i * 16, i * 16, 255 - i * 16, 0) for i in range(16))
    rle8 = bytes([3, 1, 0, 3, 2, 3, 4, 0, 2, 5, 0, 0, 8, 3, 0, 1])  # runs, a padded literal run, a line end, the end
    records = [
        blt(76, (10, 10, 29, 19), (10, 10), (20, 10), SRCCOPY, (0, 0), dib(20, 10, 24)),
        blt(76, (30, 10, 49, 19), (30, 10), (20, 10), BLACKNESS, (0, 0), None),
        blt(77, (10, 30, 49, 49), (10, 30), (-40, 20), SRCAND, (0, 0), dib(16, -8, 24), csrc=(16, 8)),
        set_dibits((60, 10, 75, 25), (60, 10), (0, 0), (16, 16), 4, 8, dib(16, 16, 24)),
        stretch_dibits((60, 30, 91, 45), (60, 30), (32, 16), (0, 0), (16, 8), dib(16, 8, 1, struct.pack("<II", 0, 0xFFFFFF))),
        stretch_dibits((100, 10, 115, 25), (100, 10), (16, 16), (0, 0), (16, 16),
                       dib(16, 16, 4, usage_entries=b"".join(struct.pack("<H", i) for i in range(16))), usage=1),
        stretch_dibits((100, 30, 107, 33), (100, 30), (8, 4), (0, 0), (8, 4), dib(8, 4, 8, grey)),
        stretch_dibits((110, 30, 117, 31), (110, 30), (8, 2), (0, 0), (8, 2), dib(8, 2, 8, grey, compression=1, data=rle8)),
        blt(114, (10, 60, 25, 75), (10, 60), (16, 16), 0x01FF0000, (0, 0), dib(16, 16, 32), csrc=(16, 16)),
    ]
    write_emf(out, records, 130, 80)


def write_emf(out, records, width, height, handles=1):
    """The records between a header (a frame of width x height pixels at 96 per inch, an object
    table of handles entries) and an EOF record, written to out."""
    frame = struct.pack("<iiii", 0, 0, width * 2540 // 96, height * 2540 // 96)
    body = b"".join(records)
    eof = record(14, struct.pack("<III", 0, 16, 20))
    header_fields = bounds(0, 0, width - 1, height - 1) + frame
    header_fields += struct.pack("<IIIIHHIII", 0x464D4520, 0x10000, 0, 0, handles, 0, 0, 0, 0)
    header_fields += struct.pack("<iiii", 1920, 1080, 508, 286)
    header = record(1, header_fields)
    data = bytearray(header + body + eof)
    struct.pack_into("<II", data, 48, len(data), len(records) + 2)
    open(out, "wb").write(data)


if __name__ == "__main__":
    main(sys.argv[1])
