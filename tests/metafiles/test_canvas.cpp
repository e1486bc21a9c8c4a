// The metafile canvas: the records each call leaves, checked by libUEMF (an EMF implementation
// we did not write) and decoded through its structure layouts, the object table, the header,
// text with its spacing array, and pictures drawn into the recording.
#include <pagora/PgrCanvas.h>
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"
#include <pagora/PgrDoc.h>

#include <gtest/gtest.h>

extern "C" {
#include <uemf.h>
#include <uemf_safe.h>
}

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace pagora;

namespace {

// bytes is a copy of the whole record with its 8-byte type and size, so offsets stored in a record
// count from bytes.data().
struct TRec {
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
};

// Every record of the recording, each checked by libUEMF.
std::vector<TRec> records(const std::vector<std::uint8_t>& emf) {
    std::vector<TRec> out;
    std::size_t pos = 0;
    // A record starts with its type and its size, which includes these 8 bytes. A tail shorter
    // than that ends the loop and is caught by the comparison of pos with the length below.
    while (pos + 8 <= emf.size()) {
        std::uint32_t type, size;
        std::memcpy(&type, emf.data() + pos, 4);
        std::memcpy(&size, emf.data() + pos + 4, 4);
        // A size under 8 could keep pos from moving past the record's own head, and 0 would loop
        // for ever; a size past the end would read outside the buffer. The records before it are
        // still returned.
        if (size < 8 || pos + size > emf.size()) {
            ADD_FAILURE() << "record size " << size << " at " << pos;
            break;
        }
        std::vector<std::uint8_t> bytes(emf.begin() + static_cast<std::ptrdiff_t>(pos),
                                        emf.begin() + static_cast<std::ptrdiff_t>(pos + size));
        // A record that fails the check is reported but kept, so the caller's comparison of types
        // still shows where it stood.
        EXPECT_TRUE(U_emf_record_safe(reinterpret_cast<const char*>(bytes.data()))) << "record type " << type;
        out.push_back({type, std::move(bytes)});
        pos += size;
    }
    EXPECT_EQ(pos, emf.size());
    // Our own reader agrees that every record is sound.
    const TEnhMetaWalk walk = EnumEnhMetaFile(emf.data(), emf.size(), [](const TEmfRecord&) { return true; });
    // The reader must deliver as many records as the loop above cut out, with none skipped.
    EXPECT_EQ(walk.Delivered, out.size());
    EXPECT_EQ(walk.Skipped, 0u);
    return out;
}

// drawingOnly leaves out the header and the end record, which frame each recording, so that
// expected lists name only what the calls produced.
std::vector<std::uint32_t> types(const std::vector<TRec>& recs, bool drawingOnly = false) {
    std::vector<std::uint32_t> out;
    for (const auto& r : recs)
        if (!drawingOnly || (r.type != EMR_HEADER && r.type != EMR_EOF)) out.push_back(r.type);
    return out;
}

// Nothing checks that T fits: the caller must have looked at the type, or know the record's
// position. The reference points into r and is valid only as long as r's bytes are.
template <typename T>
const T& as(const TRec& r) {
    return *reinterpret_cast<const T*>(r.bytes.data());
}

std::vector<std::uint8_t> record(const std::function<void(TMetafileCanvas&)>& draw) {
    TMetafile mf;
    TMetafileCanvas canvas(mf);
    draw(canvas);
    // Completes the recording, with its end record and final header, before the bytes are copied
    // out.
    canvas.Finish();
    return mf.Bytes();
}

}  // namespace

// Objects are recorded when a call first needs them, and recreated when they change.
TEST(MetafileCanvas, RecordsCallsWithTheirObjectsInOrder) {
    constexpr std::uint32_t PEN = EMR_CREATEPEN, BRUSH = EMR_CREATEBRUSHINDIRECT, FONT = EMR_EXTCREATEFONTINDIRECTW,
                            SEL = EMR_SELECTOBJECT, DEL = EMR_DELETEOBJECT, BKC = EMR_SETBKCOLOR, BKM = EMR_SETBKMODE,
                            TXC = EMR_SETTEXTCOLOR;
    struct TCase {
        const char* name;
        std::function<void(TMetafileCanvas&)> draw;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<TCase> cases = {
        {"rectangle with the default pen and brush", [](TMetafileCanvas& c) { c.Rectangle(10, 10, 50, 40); },
         {PEN, SEL, BRUSH, SEL, BKC, BKM, EMR_RECTANGLE}},
        {"line needs the pen only", [](TMetafileCanvas& c) { c.MoveTo(1, 2); c.LineTo(30, 40); },
         {EMR_MOVETOEX, PEN, SEL, EMR_LINETO}},
        {"changed pen replaces the old one",
         [](TMetafileCanvas& c) {
             // Setting the colour records nothing by itself. The next LineTo creates and selects
             // the new pen and only then deletes the old one, which is no longer selected by that
             // time. The third LineTo finds the pen unchanged and adds just its own record.
             c.LineTo(5, 5);
             c.Pen().SetColor(clRed);
             c.LineTo(9, 9);
             c.LineTo(12, 9);
         },
         {PEN, SEL, EMR_LINETO, PEN, SEL, DEL, EMR_LINETO, EMR_LINETO}},
        {"shapes share objects",
         [](TMetafileCanvas& c) {
             // The first shape brings the pen, the brush and the background settings; the other
             // two need nothing new and leave one record each.
             c.Ellipse(0, 0, 20, 10);
             c.RoundRect(0, 0, 20, 10, 4, 4);
             c.Polygon({{0, 0}, {10, 0}, {5, 8}});
         },
         {PEN, SEL, BRUSH, SEL, BKC, BKM, EMR_ELLIPSE, EMR_ROUNDRECT, EMR_POLYGON16}},
        {"large coordinates use the 32-bit records",
         [](TMetafileCanvas& c) {
             // 70000 does not fit in 16 bits, so the whole polyline takes the 32-bit record. The
             // choice is made for each call: the curve after it has small points and uses the
             // 16-bit one.
             c.Polyline({{0, 0}, {70000, 5}});
             c.PolyBezier({{0, 0}, {1, 5}, {5, 5}, {9, 0}});
         },
         {PEN, SEL, EMR_POLYLINE, EMR_POLYBEZIER16}},
        {"text needs font and brush", [](TMetafileCanvas& c) { c.TextOut(5, 6, std::string("Ab")); },
         {BRUSH, SEL, BKC, BKM, FONT, SEL, TXC, EMR_EXTTEXTOUTW, EMR_MOVETOEX}},
        {"clear brush sets a transparent background",
         [](TMetafileCanvas& c) {
             // A clear brush is still an object of its own, so the sequence is the same as for a
             // filled rectangle.
             c.Brush().SetStyle(bsClear);
             c.Rectangle(0, 0, 5, 5);
         },
         {PEN, SEL, BRUSH, SEL, BKC, BKM, EMR_RECTANGLE}},
        {"bitmap", [](TMetafileCanvas& c) { c.Draw(3, 4, TBitmap(pf24bit, 5, 3)); }, {EMR_STRETCHDIBITS}},
    };
    for (const auto& c : cases) {
        const auto recs = records(record(c.draw));
        // Makes front and back below valid: even an empty drawing has its header and end record.
        ASSERT_GE(recs.size(), 2u) << c.name;
        EXPECT_EQ(recs.front().type, EMR_HEADER) << c.name;
        EXPECT_EQ(recs.back().type, EMR_EOF) << c.name;
        EXPECT_EQ(types(recs, true), c.expected) << c.name;
    }
}

TEST(MetafileCanvas, ObjectFieldsAndSlots) {
    const auto recs = records(record([](TMetafileCanvas& c) {
        // These settings come before the first shape, so they are gathered into a single pen and a
        // single brush, created by the Rectangle call in slots 1 and 2.
        c.Pen().SetWidth(3);
        c.Pen().SetStyle(psDash);
        c.Pen().SetColor(RGB(1, 2, 3));
        c.Brush().SetColor(clYellow);
        c.Brush().SetStyle(bsCross);
        c.Rectangle(0, 0, 10, 10);
        c.Pen().SetColor(clBlue);   // recreated in slot 3, slot 1 freed
        c.Brush().SetStyle(bsClear);  // recreated in slot 1, the lowest free one
        c.Rectangle(0, 0, 10, 10);
    }));
    std::vector<std::uint32_t> created, deleted;
    for (const auto& r : recs) {
        if (r.type == EMR_CREATEPEN) created.push_back(as<U_EMRCREATEPEN>(r).ihPen);
        if (r.type == EMR_CREATEBRUSHINDIRECT) created.push_back(as<U_EMRCREATEBRUSHINDIRECT>(r).ihBrush);
        if (r.type == EMR_DELETEOBJECT) deleted.push_back(as<U_EMRDELETEOBJECT>(r).ihObject);
    }
    // The new pen is created while the old pen and brush still hold 1 and 2, so it gets 3, and
    // then 1 is deleted. The new brush takes the freed 1, and then 2 is deleted.
    EXPECT_EQ(created, (std::vector<std::uint32_t>{1, 2, 3, 1}));
    EXPECT_EQ(deleted, (std::vector<std::uint32_t>{1, 2}));
    // The positions follow from the order of recording: header 0, pen created 1, pen selected 2,
    // brush created 3.
    const auto& pen = as<U_EMRCREATEPEN>(recs[1]);
    EXPECT_EQ(pen.lopn.lopnStyle, U_PS_DASH);
    EXPECT_EQ(pen.lopn.lopnWidth.x, 3);
    // Three different components show that red and blue are not swapped.
    EXPECT_EQ(pen.lopn.lopnColor.Red, 1);
    EXPECT_EQ(pen.lopn.lopnColor.Blue, 3);
    const auto& brush = as<U_EMRCREATEBRUSHINDIRECT>(recs[3]);
    EXPECT_EQ(brush.lb.lbStyle, U_BS_HATCHED);
    EXPECT_EQ(brush.lb.lbHatch, U_HS_CROSS);
    EXPECT_EQ(brush.lb.lbColor.Green, 255);
    const auto& header = as<U_EMRHEADER>(recs[0]);
    EXPECT_EQ(header.nHandles, 4);  // slot 0 and three objects alive at most
}

TEST(MetafileCanvas, TextOutRecordsAdvancesThatAddUpToTextWidth) {
    TMetafile mf;
    TMetafileCanvas canvas(mf);
    canvas.Font().SetSize(24);
    canvas.Font().SetStyle({fsBold});
    const std::u16string text = u"Hello, W\u00f6rld";
    canvas.TextOut(20, 30, text);
    // Measured with the font that TextOut used, so the width can be compared with the recorded
    // advances below.
    const int width = canvas.TextWidth(text);
    const int height = canvas.TextHeight(text);
    canvas.Finish();
    const auto recs = records(mf.Bytes());
    // Both point into recs, which must stay unchanged while they are used.
    const TRec* rec = nullptr;
    const TRec* font = nullptr;
    for (const auto& r : recs) {
        if (r.type == EMR_EXTTEXTOUTW) rec = &r;
        if (r.type == EMR_EXTCREATEFONTINDIRECTW) font = &r;
    }
    ASSERT_TRUE(rec && font);
    const auto& t = as<U_EMREXTTEXTOUTW>(*rec);
    EXPECT_EQ(t.emrtext.ptlReference.x, 20);
    EXPECT_EQ(t.emrtext.ptlReference.y, 30);
    EXPECT_EQ(t.emrtext.nChars, text.size());
    // No options means that the rectangle neither clips nor fills; it is therefore written empty,
    // as 0, 0, -1, -1, which is checked below.
    EXPECT_EQ(t.emrtext.fOptions, 0u);
    // The rectangle and the spacing offset follow the four fixed EMRTEXT fields.
    const std::uint8_t* after = rec->bytes.data() + sizeof(U_EMREXTTEXTOUTW);
    U_RECTL rcl;
    std::memcpy(&rcl, after, sizeof rcl);
    EXPECT_EQ(rcl.left, 0);
    EXPECT_EQ(rcl.top, 0);
    EXPECT_EQ(rcl.right, -1);
    EXPECT_EQ(rcl.bottom, -1);
    std::uint32_t offDx;
    std::memcpy(&offDx, after + sizeof rcl, 4);
    std::u16string got(text.size(), u'\0');
    // offString counts from the start of the record, as offDx does. The text is UTF-16, two bytes
    // a unit, and nChars counts units.
    std::memcpy(got.data(), rec->bytes.data() + t.emrtext.offString, text.size() * 2);
    EXPECT_EQ(got, text);
    int sum = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::int32_t dx;
        std::memcpy(&dx, rec->bytes.data() + offDx + 4 * i, 4);
        EXPECT_GT(dx, 0);
        sum += dx;
    }
    // The advances must add up to exactly what TextWidth reports; rounding each one separately
    // could drift from it over a long text.
    EXPECT_EQ(sum, width);
    EXPECT_GT(width, 100);
    // Bounds include their last pixel, hence the + 1.
    EXPECT_EQ(t.rclBounds.right - t.rclBounds.left + 1, width);
    EXPECT_EQ(t.rclBounds.bottom - t.rclBounds.top + 1, height);
    const auto& f = as<U_EMREXTCREATEFONTINDIRECTW>(*font);
    // A negative height asks for the character height, not the cell height: 24 * 96 / 72 = 32.
    EXPECT_EQ(f.elfw.elfLogFont.lfHeight, -32);  // 24 points at 96 pixels per inch
    EXPECT_EQ(f.elfw.elfLogFont.lfWeight, 700);
    EXPECT_EQ(f.elfw.elfLogFont.lfFaceName[0], u'A');
    // The text was placed at x = 20 and leaves the pen at its end, in line with the EMR_MOVETOEX
    // recorded after a text.
    EXPECT_EQ(canvas.PenPos().x, 20 + width);
}

TEST(MetafileCanvas, HeaderDescribesTheRecording) {
    TMetafile mf;
    {
        TMetafileCanvas canvas(mf);
        canvas.Pen().SetWidth(4);
        canvas.Rectangle(10, 20, 110, 70);
        canvas.Ellipse(-5, 0, 30, 30);
    }  // destroying the canvas completes the recording
    const auto recs = records(mf.Bytes());
    const auto& h = as<U_EMRHEADER>(recs[0]);
    // 108 bytes is the EMF header with both of its extensions.
    EXPECT_EQ(h.emr.nSize, 108u);
    EXPECT_EQ(h.nBytes, mf.Bytes().size());
    EXPECT_EQ(h.nRecords, recs.size());
    // Slot 0, which is reserved, plus one pen and one brush.
    EXPECT_EQ(h.nHandles, 3);
    // The 4 pixel pen reaches 2 pixels beyond each shape: the ellipse gives -5 - 2 = -7 and 0 - 2
    // = -2. Shapes leave out their right and bottom edges, so the rectangle gives 110 - 1 + 2 =
    // 111 and 70 - 1 + 2 = 71.
    EXPECT_EQ(h.rclBounds.left, -7);
    EXPECT_EQ(h.rclBounds.top, -2);
    EXPECT_EQ(h.rclBounds.right, 111);
    EXPECT_EQ(h.rclBounds.bottom, 71);
    // Unset size: the drawing's extent, frame through 96 pixels per inch.
    EXPECT_EQ(mf.Width(), 112);
    // The size counts from 0 to the inclusive bound, 111 + 1 and 71 + 1; the part left of and
    // above the origin does not add to it.
    EXPECT_EQ(mf.Height(), 72);
    EXPECT_EQ(h.rclFrame.right, 2963);  // 112 px at 96 per inch, in 0.01 mm
    TMetafile reloaded;
    reloaded.LoadFromBuffer(mf.Bytes().data(), mf.Bytes().size());
    // The width comes back through the rounded frame: 2963 * 96 / 2540 is 111.99, so it has to be
    // rounded, not cut off, to give 112 again.
    EXPECT_EQ(reloaded.Width(), 112);
    EXPECT_EQ(reloaded.Height(), 72);

    // A size set before recording stays.
    TMetafile sized;
    sized.SetWidth(595);
    sized.SetHeight(842);
    record([](TMetafileCanvas&) {});
    {
        TMetafileCanvas canvas(sized);
        // The drawing reaches only 10 pixels, far less than the size set above, and must not
        // shrink it.
        canvas.LineTo(10, 10);
    }
    EXPECT_EQ(sized.Width(), 595);
    TMetafile again;
    again.LoadFromBuffer(sized.Bytes().data(), sized.Bytes().size());
    EXPECT_EQ(again.Width(), 595);
    EXPECT_EQ(again.Height(), 842);
}

TEST(MetafileCanvas, DrawsAMetafileWithItsObjectsInFreeSlots) {
    TMetafile inner;
    {
        TMetafileCanvas c(inner);
        c.Brush().SetColor(clRed);
        c.Rectangle(0, 0, 40, 20);
    }
    // At its own size: the records are copied, the objects moved to free slots.
    TMetafile outer;
    {
        TMetafileCanvas c(outer);
        c.LineTo(5, 5);  // takes slot 1
        // The picture's pen and brush had slots 1 and 2, but slot 1 belongs to the outer pen, so
        // they move to 2 and 3. The copy stands between SAVEDC and RESTOREDC, and its objects are
        // deleted after the restore, when they are no longer selected. The restore also brings the
        // outer pen back, so the last LineTo needs no new selection.
        c.Draw(0, 0, inner);
        c.LineTo(9, 9);
    }
    const auto recs = records(outer.Bytes());
    EXPECT_EQ(types(recs, true),
              (std::vector<std::uint32_t>{EMR_CREATEPEN, EMR_SELECTOBJECT, EMR_LINETO, EMR_SAVEDC, EMR_CREATEPEN,
                                          EMR_SELECTOBJECT, EMR_CREATEBRUSHINDIRECT, EMR_SELECTOBJECT, EMR_SETBKCOLOR,
                                          EMR_SETBKMODE, EMR_RECTANGLE, EMR_RESTOREDC, EMR_DELETEOBJECT,
                                          EMR_DELETEOBJECT, EMR_LINETO}));
    EXPECT_EQ(as<U_EMRCREATEPEN>(recs[5]).ihPen, 2u);
    EXPECT_EQ(as<U_EMRSELECTOBJECT>(recs[6]).ihObject, 2u);
    EXPECT_EQ(as<U_EMRCREATEBRUSHINDIRECT>(recs[7]).ihBrush, 3u);

    // Stretched: the picture's 40 x 20 frame lands in the box through the world transform, and
    // the device bounds of its records move with it.
    TMetafile stretched;
    {
        TMetafileCanvas c(stretched);
        // The box is 80 wide and 60 high, so the 40 x 20 picture is scaled by 2 across and 3 down
        // and moved to 100, 50.
        c.StretchDraw({100, 50, 180, 110}, inner);
    }
    bool sawTransform = false;
    for (const auto& r : records(stretched.Bytes())) {
        if (r.type == EMR_SETWORLDTRANSFORM) {
            const auto& x = as<U_EMRSETWORLDTRANSFORM>(r).xform;
            EXPECT_NEAR(x.eM11, 80.0 / inner.Width(), 1e-3);
            EXPECT_NEAR(x.eM22, 60.0 / inner.Height(), 1e-3);
            EXPECT_NEAR(x.eDx, 100, 1e-3);
            EXPECT_NEAR(x.eDy, 50, 1e-3);
            sawTransform = true;
        }
    }
    // Without this flag the checks in the loop would pass unnoticed if no transform had been
    // recorded.
    EXPECT_TRUE(sawTransform);
}

// ---- the page canvas ----

TEST(PageCanvas, OneCanvasThroughSizeAndOrientationChanges) {
    // Declared before the document, so the stream is destroyed after the document that writes to
    // it.
    TMemoryStream out;
    TPagora doc;
    doc.SetOutputStream(&out);
    doc.BeginDoc();
    TPgrPage* page = doc.CurrentPage();
    TCanvas* canvas = doc.Canvas();
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas, page->Canvas());
    EXPECT_EQ(canvas->Font().Name(), "Arial");
    EXPECT_EQ(canvas->Font().PixelsPerInch(), 72);
    EXPECT_EQ(canvas->Font().Height(), -canvas->Font().Size());  // points are pixels at 72 per inch
    // A new page is A4: its metafile is the page in pixels.
    EXPECT_EQ(page->CanvasMetafile()->Width(), 595);
    EXPECT_EQ(page->CanvasMetafile()->Height(), 842);

    canvas->Rectangle(10, 10, 100, 50);
    struct TStep {
        const char* name;
        std::function<void()> change;
        int width, height;
    };
    // Letter is 612 x 792 at 72 pixels per inch. From the orientation change on, the expected
    // sizes are at 96 per inch: 792 * 96 / 72 = 1056 and 612 * 96 / 72 = 816, and a width of 300
    // points becomes 400.
    const TStep steps[] = {
        {"Size", [&] { page->SetSize(psLetter); }, 612, 792},
        {"Orientation", [&] { page->SetOrientation(poLandscape); }, 1056, 816},
        {"Width", [&] { page->SetWidth(300); }, 400, 816},
    };
    for (const auto& s : steps) {
        s.change();
        // The pointer must stay the same, because callers hold on to the canvas while they change
        // the page.
        EXPECT_EQ(doc.Canvas(), canvas) << s.name;
        EXPECT_EQ(page->CanvasMetafile()->Width(), s.width) << s.name;
        EXPECT_EQ(page->CanvasMetafile()->Height(), s.height) << s.name;
        canvas->Ellipse(0, 0, 5, 5);  // the canvas is alive and still records
    }
    // Reads the recording while the page is still open. The cast is needed because Canvas returns
    // the base class.
    const auto recs = records(static_cast<TMetafileCanvas*>(canvas)->Snapshot());
    const auto t = types(recs, true);
    EXPECT_EQ(std::count(t.begin(), t.end(), EMR_RECTANGLE), 1);
    // One ellipse for each step, and the rectangle drawn before the first: no change of size
    // dropped or repeated earlier records.
    EXPECT_EQ(std::count(t.begin(), t.end(), EMR_ELLIPSE), 3);

    doc.AddPage();
    EXPECT_NE(doc.Canvas(), nullptr);
    doc.EndDoc();
    // Once the document has ended there is no page to draw on, so callers must not expect a
    // canvas.
    EXPECT_EQ(doc.Canvas(), nullptr);
}

// Found by fuzzing: a frame at the far end of the 32-bit range overflowed while it was turned
// into pixels. The picture is drawn (scaled into the box) without undefined arithmetic.
TEST(MetafileCanvas, DrawsAPictureWithAnExtremeFrame) {
    detail::TEmfWriter writer;
    // The file is built by hand because a canvas would derive a sensible frame from the drawing
    // itself.
    writer.Add(detail::TEmfRecordBuilder(EMR_RECTANGLE).Rect({0, 0, 10, 10}).Finish());
    // The frame runs from the lowest to the highest 32-bit value, so its width, 4294967295, does
    // not fit in a signed 32-bit integer. The lowest value is written as a subtraction because
    // 2147483648 is no int literal.
    const auto bytes = writer.Finish({0, 0, 9, 9}, {-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647}, 1);
    TMetafile picture;
    picture.LoadFromBuffer(bytes.data(), bytes.size());
    TMetafile out;
    {
        TMetafileCanvas canvas(out);
        canvas.StretchDraw({0, 0, 50, 50}, picture);
        canvas.Draw(0, 0, picture);
    }
    const auto t = types(records(out.Bytes()), true);
    // One rectangle from StretchDraw and one from Draw: neither call may drop the picture because
    // of its frame.
    EXPECT_EQ(std::count(t.begin(), t.end(), EMR_RECTANGLE), 2);
}
