#!/usr/bin/env python3
"""Writes the seed inputs of the api fuzz target (fuzz/api_fuzz.cpp) into fuzz/corpus/api/.

Each seed is a short program in the target's input language, one area of the API each. The
encoders below mirror the target's readers (TInput): change both together. Run from anywhere;
replaces the old seeds.
"""
import os
import shutil
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "api")

# ---- argument encodings (TInput) ----


def byte(v):
    return bytes([v & 0xFF])


def boolean(v):
    return byte(1 if v else 0)


def integer(v):
    """Int(): 4 * byte - 100 when it fits, else one of the tagged forms."""
    if v == 2**31 - 1:
        return b"\xff"
    if v == -(2**31):
        return b"\xfe"
    if (v + 100) % 4 == 0 and 0 <= (v + 100) // 4 <= 0xFB:
        return byte((v + 100) // 4)
    return b"\xfd" + struct.pack("<i", v)


def real(v):
    """Real() and Float(): 4 * byte - 100 when it fits, else the eight bytes of a double."""
    if v != v:
        return b"\xff"
    if v == float("inf"):
        return b"\xfe"
    if v == float("-inf"):
        return b"\xfd"
    if float(v).is_integer() and (int(v) + 100) % 4 == 0 and 0 <= (int(v) + 100) // 4 <= 0xF6:
        return byte((int(v) + 100) // 4)
    return b"\xf8" + struct.pack("<d", v)


NAN = float("nan")


def text(s):
    data = s.encode("latin-1") if isinstance(s, str) else s
    assert len(data) <= 32
    return byte(len(data)) + data


def text16(s):
    units = s.encode("utf-16-le")
    assert len(units) // 2 <= 16
    return byte(len(units) // 2) + units


def color(index):
    """One of black, red, lime, blue, white, gray, none, yellow."""
    return byte(index)


def rect(l, t, r, b):
    return integer(l) + integer(t) + integer(r) + integer(b)


def face(i, name=None):
    """0 DejaVu Sans, 1 Liberation Serif, 2 Arial, 3 a face that is not installed, 4 the name given."""
    return byte(i) + (text(name) if i == 4 else b"")


# ---- calls (the target's Call, PageCall, CanvasCall ...) ----


def op(code, doc=0):
    return byte(code | (0x80 if doc else 0))


def begin(doc=0):
    return op(0, doc) + boolean(False)


def add_page(doc=0):
    return op(1, doc)


def delete_page(i, doc=0):
    return op(2, doc) + integer(i)


def set_page(i, doc=0):
    return op(3, doc) + integer(i)


def end(doc=0):
    return op(4, doc)


def keep(doc=0):
    return op(5, doc)


def new_document(doc=0):
    return op(6, doc)


def load_stream(kind, extra=b"", doc=0):
    """kind 0 the seed file, 1 its first bytes (extra: Int), 2 the other document's file."""
    return op(7, doc) + byte(kind) + extra


def load_file(kind, doc=0):
    """kind 0 the seed file, 1 a damaged file, 2 a missing file."""
    return op(7, doc) + byte(0x80 | kind)


def copy_page(from_self, source, dest, doc=0):
    return op(8, doc) + boolean(from_self) + integer(source) + integer(dest)


def setting(sub, args=b"", doc=0):
    return op(9, doc) + byte(sub) + args


def protection(sub, args=b"", doc=0):
    return op(10, doc) + byte(sub) + args


def action_script(kind, script, doc=0):
    return op(11, doc) + byte(kind) + text(script)


def outline(title, x, y, parent=None, doc=0):
    pick = b"\x00" if parent is None else byte(0x80 + parent)
    return op(12, doc) + pick + text(title) + real(x) + real(y)


def outline_title(item, title, doc=0):
    return op(13, doc) + byte(item) + boolean(True) + text(title)


def outline_opened(item, opened, doc=0):
    return op(13, doc) + byte(item) + boolean(False) + boolean(opened)


def attachment(present, description, doc=0):
    return op(14, doc) + boolean(present) + text(description)


def add_image(picture, compression, is_mask=False, mask=0, doc=0):
    """picture 0 colour, 1 monochrome, 2 indexed, 3 JPEG, 4 empty; mask: 0 none, 0x80 + i the
    i-th image added."""
    return op(15, doc) + byte(picture) + byte(compression) + boolean(is_mask) + byte(mask)


def create_paragraph(indention, justification, left, right, top, bottom, doc=0):
    return op(16, doc) + real(indention) + byte(justification) + real(left) + real(right) + real(top) + real(bottom)


def begin_paragraph(i, doc=0):
    return op(17, doc) + integer(i)


def end_paragraph(doc=0):
    return op(18, doc)


def para(sub, args=b"", doc=0):
    return op(19, doc) + byte(sub) + args


def page(sub, args=b"", doc=0):
    return op(20, doc) + byte(sub) + args


def canvas(sub, args=b"", doc=0):
    return op(23, doc) + byte(sub) + args


def picture(sub, args=b""):
    return op(24) + boolean(False) + byte(sub) + args


def picture_finish():
    return op(24) + boolean(True)


def getters(doc=0):
    return op(25, doc)


# page calls
def path(kind, *values):
    vals = list(values) + [0] * (6 - len(values))
    return page(4, byte(kind) + b"".join(real(v) for v in vals))


def paint(kind):
    return page(5, byte(kind))


def line_state(kind, args=b""):
    return page(6, byte(kind) + args)


def colour(kind, args):
    return page(7, byte(kind) + args)


def shape(kind, *values, extra=b""):
    vals = list(values) + [0] * (8 - len(values))
    return page(8, byte(kind) + b"".join(real(v) for v in vals) + extra)


def set_font(f, style, size, charset=0, vertical=False):
    return page(9, face(f) + byte(style) + real(size) + byte(charset) + boolean(vertical))


def set_font_and_size(resource, size):
    """resource: 0 F0, 1 F1, 2 F2, 3 DejaVu Sans, or a name."""
    pick = byte(resource) if isinstance(resource, int) else byte(4) + text(resource)
    return page(10, pick + real(size))


def put_text(x, y, angle, s, doc=0):
    return page(11, real(x) + real(y) + real(angle) + text(s), doc)


def unicode_put_text(x, y, angle, s):
    return page(12, real(x) + real(y) + real(angle) + text16(s))


def text_call(kind, args=b""):
    return page(13, byte(kind) + args)


def show_image(i, x, y, w, h, angle=0):
    return page(15, byte(i) + real(x) + real(y) + real(w) + real(h) + real(angle))


def show_metafile(drawn, positioned=False, values=(0, 0, 1, 1)):
    pick = (1 if drawn else 0) | (2 if positioned else 0)
    return page(16, byte(pick) + (b"".join(real(v) for v in values) if positioned else b""))


def annotation(kind, contents, r, c, extra=b""):
    return page(17, byte(kind) + text(contents) + rect(*r) + color(c) + extra)


SEEDS = {}

SEEDS["pages-added-deleted-revisited"] = (
    begin() + add_page() + add_page() + set_page(1) + path(5, 50, 50, 100, 80) + paint(11)
    + delete_page(0) + set_page(0) + put_text(40, 40, 0, "again") + add_page() + delete_page(2)
    + getters() + end()
)
SEEDS["page-paths-colours-lines"] = (
    begin() + line_state(0, real(3)) + line_state(1, byte(1)) + line_state(2, byte(2)) + line_state(3, byte(4))
    + line_state(4, byte(50)) + line_state(5, text(b"\x03\x02") + byte(1)) + colour(0, color(1))
    + colour(1, color(3)) + colour(3, real(0)) + path(0, 20, 20) + path(1, 200, 40)
    + path(2, 220, 60, 240, 80, 260, 60) + path(3, 280, 80, 300, 60) + path(4, 320, 80, 340, 60) + paint(2)
    + paint(8) + paint(12) + path(5, 40, 100, 120, 80) + paint(0) + paint(10) + paint(13) + line_state(6)
    + shape(0, 40, 200, 100, 60) + paint(11) + shape(2, 300, 300, 40) + paint(6)
    + shape(3, extra=integer(40) + integer(400) + integer(200) + integer(480) + integer(20) + integer(20)) + paint(11)
    + shape(4, 100, 600, 120, 40, extra=real(30)) + paint(9) + shape(5, 300, 500, 400, 600, 400, 500, 300, 600)
    + paint(11) + shape(6, 100, 650, 200, 750, 200, 650, 100, 750) + paint(8) + end()
)
SEEDS["page-text-two-faces"] = (
    begin() + set_font(0, 0, 14) + put_text(40, 40, 0, "DejaVu text") + set_font(1, 1, 12)
    + put_text(40, 80, 30, "Liberation, bold") + unicode_put_text(40, 140, 0, "Glyph \u00e9\u00fc")
    + set_font(0, 2, 10) + text_call(6, real(1)) + text_call(7, real(2)) + text_call(8, real(120))
    + text_call(9, real(14)) + text_call(10, byte(1)) + put_text(40, 200, 0, "spaced") + text_call(10, byte(0))
    + text_call(0) + set_font_and_size(1, 12) + text_call(5, real(40) + real(300)) + text_call(2, boolean(False) + text("Tj"))
    + text_call(12) + text_call(1) + page(14, byte(0) + text("width")) + end()
)
SEEDS["page-canvas-shapes-text"] = (
    begin() + canvas(0, color(1)) + canvas(1, integer(3)) + canvas(2, byte(1)) + canvas(3, color(7))
    + canvas(4, byte(0)) + canvas(5, face(0)) + canvas(6, integer(14)) + canvas(14, rect(20, 20, 200, 100))
    + canvas(15, rect(40, 120, 240, 220)) + canvas(16, rect(40, 240, 240, 340) + integer(20) + integer(20))
    + canvas(11, integer(20) + integer(400)) + canvas(12, integer(300) + integer(420))
    + canvas(13, byte(0) + byte(3) + integer(20) + integer(500) + integer(100) + integer(520) + integer(60) + integer(600))
    + canvas(17, integer(20) + integer(640) + boolean(False) + text("Canvas text")) + canvas(18, byte(0) + boolean(True) + integer(300) + integer(640))
    + canvas(19, rect(300, 20, 400, 80)) + end()
)
SEEDS["picture-drawn-and-shown"] = (
    picture(3, color(1)) + picture(14, rect(0, 0, 80, 40)) + picture(15, rect(10, 10, 70, 30))
    + picture(17, integer(4) + integer(44) + boolean(False) + text("Picture")) + picture_finish()
    + begin() + show_metafile(True) + show_metafile(False, True, (100, 100, 2, 2)) + add_page() + show_metafile(False) + end()
)
SEEDS["images-each-compression"] = (
    begin() + add_image(0, 0) + add_image(3, 1) + add_image(1, 2) + add_image(1, 3) + add_image(1, 4)
    + add_image(2, 0) + add_image(1, 0, True) + add_image(0, 0, False, 0x80 + 6)
    + show_image(0, 20, 20, 100, 80) + show_image(1, 140, 20, 100, 80, 30) + show_image(2, 20, 120, 100, 50)
    + show_image(3, 140, 120, 100, 50) + show_image(4, 20, 200, 100, 50) + show_image(5, 140, 200, 100, 50)
    + show_image(7, 20, 300, 100, 80) + add_page() + show_image(0, 20, 20, 50, 50) + end()
)
SEEDS["paragraphs-across-pages"] = (
    begin() + set_font(0, 0, 12) + create_paragraph(10, 0, 40, 40, 60, 60) + create_paragraph(0, 1, 100, 100, 300, 60)
    + begin_paragraph(1) + keep() + para(0, text("A paragraph of text, runs on.")) + para(2)
    + para(3, byte(2)) + para(0, text("Right-justified text")) + end_paragraph() + para(0, text("refused"))
    + begin_paragraph(2) + para(1, text16("Unicode text")) + para(4, real(700)) + para(0, text("near the bottom of the page"))
    + end_paragraph() + end()
)
SEEDS["outlines-nested"] = (
    begin() + outline("Chapter 1", 0, 0) + outline("Section 1.1", 0, 100, parent=0) + add_page()
    + outline("Chapter 2", 0, 0) + outline("Section 2.1", 0, 200, parent=2) + outline_title(1, "Renamed")
    + outline_opened(0, True) + delete_page(0) + end()
)
SEEDS["attachments-javascript"] = (
    begin() + attachment(True, "notes") + attachment(False, "missing") + action_script(0, "app.alert('open');")
    + action_script(4, "print") + action_script(4, "") + action_script(2, "save") + end()
)
SEEDS["annotations-each-kind"] = (
    begin() + set_font(0, 0, 12)
    + annotation(0, "note", (20, 20, 60, 60), 1, boolean(True) + byte(2))
    + annotation(1, "free text", (80, 20, 200, 60), 3, byte(1))
    + annotation(2, "line", (0, 0, 0, 0), 0, real(20) + real(100) + real(200) + real(120))
    + annotation(3, "circle", (20, 140, 80, 200), 1, byte(0)) + annotation(3, "square", (100, 140, 160, 200), 2, byte(1))
    + annotation(4, "stamp", (20, 220, 200, 280), 1, byte(5)) + annotation(5, "file", (20, 300, 40, 320), 0, boolean(True))
    + annotation(6, "sound", (60, 300, 80, 320), 0, boolean(True)) + annotation(7, "movie", (100, 300, 200, 380), 0, boolean(True))
    + end()
)
SEEDS["links-hyperlinks-barcodes"] = (
    begin() + set_font(1, 0, 12) + page(18, byte(0) + text("https://example.org/") + real(20) + real(700) + real(200) + real(720))
    + page(18, byte(2) + color(1)) + page(18, byte(1) + real(40) + real(40) + text("a link") + text("https://example.org/a"))
    + page(19, byte(3) + integer(20) + integer(100) + integer(60) + integer(2) + real(0) + text("PAGORA") + boolean(False) + color(0) + color(4))
    + page(19, byte(14) + integer(20) + integer(200) + integer(60) + integer(2) + real(90) + text("590123412345") + boolean(True) + color(0) + color(4))
    + page(19, byte(7) + integer(200) + integer(300) + integer(40) + integer(1) + real(0) + text("1234") + boolean(False) + color(3) + color(4))
    + end()
)
SEEDS["protection-each-key"] = (
    protection(0, boolean(True)) + protection(1, text("user")) + protection(2, text("owner")) + protection(3, byte(1))
    + protection(4, byte(0x05)) + begin() + set_font(0, 0, 12) + put_text(40, 40, 0, "protected") + protection(1, text("late"))
    + end()
    + protection(0, boolean(True), doc=1) + protection(3, byte(2), doc=1) + begin(doc=1) + put_text(40, 40, 0, "aes", doc=1) + end(doc=1)
)
SEEDS["load-stream-file-damaged"] = (
    load_stream(0) + add_image(0, 0) + begin() + keep() + put_text(40, 300, 0, "added") + set_page(1)
    + show_image(0, 20, 20, 50, 50) + end()
    + load_file(1, doc=1) + load_file(0, doc=1) + begin(doc=1) + add_page(doc=1) + end(doc=1)
)
SEEDS["copy-between-documents"] = (
    begin(doc=1) + page(9, face(0) + byte(0) + real(12) + byte(0) + boolean(False), doc=1)
    + page(11, real(40) + real(40) + real(0) + text("source page"), doc=1) + add_page(doc=1)
    + page(8, byte(2) + real(100) + real(100) + real(40) + real(0) * 5, doc=1) + page(5, byte(11), doc=1)
    + set_page(0, doc=1)
    + begin() + copy_page(False, 0, 1) + copy_page(False, 1, 0) + copy_page(True, 0, 3) + end() + end(doc=1)
)
SEEDS["calls-after-enddoc"] = (
    begin() + keep() + create_paragraph(0, 0, 40, 40, 40, 40) + begin_paragraph(1) + keep() + outline("Item", 0, 0)
    + end() + put_text(40, 40, 0, "after") + canvas(14, rect(0, 0, 10, 10)) + para(0, text("after"))
    + outline_title(0, "late") + add_page() + end() + getters()
)
SEEDS["page-size-orientation-resolution"] = (
    begin() + page(0, byte(3)) + put_text(40, 40, 0, "A3") + add_page() + page(1, byte(1)) + page(2, integer(144))
    + path(5, 40, 40, 200, 100) + paint(11) + add_page() + page(3, boolean(True) + real(300)) + page(3, boolean(False) + real(400))
    + canvas(14, rect(10, 10, 100, 100)) + set_page(0) + canvas(14, rect(10, 10, 100, 100)) + end()
)
SEEDS["document-settings"] = (
    setting(0, byte(1)) + setting(1, byte(2)) + setting(2, byte(1)) + setting(3, byte(3)) + setting(5, byte(0x1B))
    + setting(13, text("A title") + byte(0)) + setting(13, text("Someone") + byte(1)) + setting(4, integer(96))
    + setting(8, byte(0)) + setting(14, face(1)) + begin() + set_font(1, 0, 12) + put_text(40, 40, 0, "not embedded")
    + set_font(0, 0, 12) + put_text(40, 80, 0, "embedded") + end()
)
SEEDS["kept-handles-all-pages-deleted"] = (
    begin() + add_page() + keep() + delete_page(1) + delete_page(0) + put_text(10, 10, 0, "no page")
    + canvas(14, rect(0, 0, 5, 5)) + getters() + add_page() + put_text(40, 40, 0, "new page") + canvas(14, rect(0, 0, 50, 50))
    + end()
)
SEEDS["written-file-loaded-into-the-other"] = (
    begin() + set_font(0, 0, 12) + put_text(40, 40, 0, "first document") + outline("Mark", 0, 0) + end()
    + load_stream(2, doc=1) + begin(doc=1) + put_text(40, 80, 0, "second", doc=1) + end(doc=1)
)


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
