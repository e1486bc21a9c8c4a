#!/usr/bin/env python3
"""Writes a small EMF of text records in every form the metafile converter reads, a seed for the
metafile fuzz target: both string kinds of EMR_EXTTEXTOUT with a clip, an opaque box, a spacing
array with y advances and glyph indices, EMR_SMALLTEXTOUT with and without its rectangle, each
alignment, the current position and a turned font.
Usage: text_records_emf.py OUT.emf. Used by tools/make-fuzz-corpus."""
import struct
import sys

from bitmap_records_emf import bounds, record, write_emf


def font(index, height, escapement, face):
    """EMR_EXTCREATEFONTINDIRECTW of object index, then its selection."""
    name = face.encode("utf-16-le").ljust(64, b"\0")
    logfont = struct.pack("<5i8B", height, 0, escapement, escapement, 400, 0, 0, 0, 0, 0, 0, 0, 0) + name
    return [record(82, struct.pack("<I", index) + logfont), record(37, struct.pack("<I", index))]


def text(kind, x, y, s, options, dx, rect=(0, 0, 80, 20)):
    """EMR_EXTTEXTOUTA (83) or EMR_EXTTEXTOUTW (84) with its spacing array (none when dx is empty)."""
    data = s.encode("utf-16-le" if kind == 84 else "latin-1")
    data += b"\0" * (-len(data) % 4)
    head = bounds(0, 0, 0, 0) + struct.pack("<Iff", 1, 1.0, 1.0)
    off = 8 + len(head) + 40
    emrtext = struct.pack("<iiIII", x, y, len(s), off, options) + bounds(*rect)
    emrtext += struct.pack("<I", off + len(data) if dx else 0)
    return record(kind, head + emrtext + data + b"".join(struct.pack("<i", v) for v in dx))


def small(x, y, s, options):
    """EMR_SMALLTEXTOUT: 8-bit characters with ETO_SMALL_CHARS (0x200), no rectangle with ETO_NO_RECT (0x100)."""
    data = s.encode("latin-1" if options & 0x200 else "utf-16-le")
    rect = b"" if options & 0x100 else bounds(x, y, x + 60, y + 20)
    return record(108, struct.pack("<iiIIIff", x, y, len(s), options, 1, 1.0, 1.0) + rect + data)


def main(out):
    records = [record(18, struct.pack("<I", 2))] + font(1, -16, 0, "Arial")
    # Left, right, centre, bottom, baseline, baseline centred, the current position; with clip,
    # opaque box, y advances, glyph indices and clip and box together.
    aligns = (0, 2, 6, 8, 24, 24 | 6, 1)
    options = (0, 0x2, 0x4, 0x2000, 0x10, 0x6, 0)
    for i, (align, option) in enumerate(zip(aligns, options)):
        records.append(record(22, struct.pack("<I", align)))
        records.append(text(84 if i % 2 else 83, 100, 20 + 25 * i, "Text", option, [9, 8, 8, 5] * (2 if option & 0x2000 else 1)))
    records += font(2, -12, 900, "Times New Roman")
    records += [text(84, 300, 200, "Turned", 0, [7] * 6), small(10, 250, "Small", 0x200), small(10, 280, "Wide", 0x100)]
    write_emf(out, records, 400, 300, handles=3)


if __name__ == "__main__":
    main(sys.argv[1])
