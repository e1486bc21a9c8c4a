// Metafiles saved as Windows metafiles (TMetafile with Enhanced() false). Every file we write
// passes libUEMF's record checks, keeps a sound object table, loads back with our own loader
// as a Windows metafile of the same size, and plays like the EMF it came from; libwmf
// (wmf2gd), a reader we did not write, draws them like the EMF too.
// PAGORA_KEEP_RENDERINGS=folder keeps the renderings for looking at.
#include "metafiles/PgrConverter.h"
#include <pagora/PgrCanvas.h>
#include <pagora/PgrClasses.h>
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "support/PgrImageTools.h"
#include "support/PgrPictureContents.h"
#include "support/PgrUemfRecords.h"
#include "support/PgrTestTools.h"

#include <gtest/gtest.h>

#include <uemf_safe.h>
#include <uwmf.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace pagora;
using pgrtest::RunTool;
using pgrtest::TBytes;
using pgrtest::TTempDir;

namespace {

const std::string kMetafiles = std::string(PAGORA_SOURCE_DIR) + "/tests/fixtures/metafiles/";

// WMF functions the checks below look for.
constexpr std::uint16_t kEof = 0x0000, kSelect = 0x012D, kDelete = 0x01F0, kPolygon = 0x0324, kPolyline = 0x0325,
                        kPolyPolygon = 0x0538, kExtTextOut = 0x0A32, kStretchDib = 0x0F43, kCreatePen = 0x02FA,
                        kCreateFont = 0x02FB, kCreateBrush = 0x02FC, kSetWindowExt = 0x020C, kRectangle = 0x041B,
                        kEllipse = 0x0418, kSaveDc = 0x001E, kRestoreDc = 0x0127;

struct TWmfRecord {
    std::uint16_t function = 0;
    std::vector<std::int16_t> params;
};

TBytes SaveAsWmf(const TMetafile& source) {
    TMetafile mf = source;
    mf.SetEnhanced(false);
    TMemoryStream stream;
    mf.SaveToStream(stream);
    return TBytes(stream.Memory(), stream.Memory() + stream.Size());
}

// The records of a written Windows metafile after libUEMF has checked the headers and every
// record, and after the object table has been replayed: objects take the lowest free slot,
// and only live objects are selected or deleted (a selected object is never deleted).
std::vector<TWmfRecord> CheckedRecords(const TBytes& wmf, const std::string& what) {
    std::vector<TWmfRecord> out;
    U_WMRPLACEABLE placeable;
    U_WMRHEADER header;
    const char* base = reinterpret_cast<const char*>(wmf.data());
    const int headers = wmfheader_get(base, base + wmf.size(), &placeable, &header);
    EXPECT_EQ(headers, 22 + 18) << what;
    if (headers <= 0) return out;
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) sum ^= static_cast<std::uint16_t>(wmf[i] | (wmf[i + 1] << 8));
    EXPECT_EQ(placeable.Checksum, sum) << what;
    EXPECT_EQ((header.Sizew[0] | (std::size_t{header.Sizew[1]} << 16)) * 2, wmf.size() - 22) << what;

    std::vector<bool> live;
    std::map<int, std::uint16_t> current;  // kind -> selected object
    std::vector<std::map<int, std::uint16_t>> saved;
    std::map<std::uint16_t, int> kind;
    std::uint32_t largest = 0;
    for (std::size_t pos = static_cast<std::size_t>(headers); pos < wmf.size();) {
        const std::size_t size = U_WMRRECSAFE_get(base + pos, base + wmf.size());
        EXPECT_GT(size, 0u) << what << ": record at " << pos;
        if (size == 0) break;
        largest = std::max<std::uint32_t>(largest, static_cast<std::uint32_t>(size / 2));
        TWmfRecord r;
        r.function = static_cast<std::uint16_t>(wmf[pos + 4] | (wmf[pos + 5] << 8));
        for (std::size_t i = pos + 6; i + 1 < pos + size; i += 2)
            r.params.push_back(static_cast<std::int16_t>(wmf[i] | (wmf[i + 1] << 8)));
        if (r.function == kCreatePen || r.function == kCreateBrush || r.function == kCreateFont) {
            std::size_t slot = 0;
            while (slot < live.size() && live[slot]) ++slot;
            if (slot == live.size()) live.push_back(false);
            live[slot] = true;
            kind[static_cast<std::uint16_t>(slot)] = r.function;
        } else if (r.function == kSaveDc) {
            saved.push_back(current);
        } else if (r.function == kRestoreDc) {
            const int back = -r.params.at(0);
            EXPECT_TRUE(back > 0 && static_cast<std::size_t>(back) <= saved.size()) << what << ": restore " << back;
            if (back > 0 && static_cast<std::size_t>(back) <= saved.size()) {
                current = saved[saved.size() - static_cast<std::size_t>(back)];
                saved.resize(saved.size() - static_cast<std::size_t>(back));
            }
        } else if (r.function == kSelect || r.function == kDelete) {
            const auto index = static_cast<std::uint16_t>(r.params.at(0));
            EXPECT_TRUE(index < live.size() && live[index]) << what << ": object " << index << " is not alive";
            if (r.function == kSelect) {
                current[kind[index]] = index;
            } else {
                const auto selected = current.find(kind[index]);
                EXPECT_FALSE(selected != current.end() && selected->second == index)
                    << what << ": object " << index << " deleted while selected";
                if (index < live.size()) live[index] = false;
            }
        }
        out.push_back(r);
        pos += size;
        if (r.function == kEof) {
            EXPECT_EQ(pos, wmf.size()) << what << ": bytes after the end record";
            break;
        }
    }
    EXPECT_FALSE(out.empty() || out.back().function != kEof) << what << ": no end record";
    EXPECT_LE(live.size(), header.nObjects) << what;
    EXPECT_EQ(largest, header.maxSize) << what;
    return out;
}

TBytes Played(const TMetafile& mf, int w, int h) {
    TBitmap bmp(pf24bit, w, h);
    bmp.Fill(clWhite);
    EXPECT_TRUE(PlayEnhMetaFile(bmp, mf, {0, 0, w, h}));
    return pgrtest::bitmapRgb(bmp);
}

void KeepPpm(const TBytes& px, int w, int h, const std::string& name) {
    if (const char* keep = std::getenv("PAGORA_KEEP_RENDERINGS"))
        pgrtest::WriteFile(std::string(keep) + "/" + name + ".ppm",
                           "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n" + std::string(px.begin(), px.end()));
}

// Drawing on our canvas: every shape, a Bezier curve, text, a bitmap, and a fixture played in at
// a smaller size (a world transform, paths and clipping in the records).
TMetafile CanvasPicture() {
    TMetafile inner;
    inner.LoadFromFile(kMetafiles + "inkscape-drawing-paths.emf");
    TMetafile mf;
    mf.SetWidth(400);
    mf.SetHeight(300);
    {
        TMetafileCanvas c(mf);
        c.Pen().SetColor(RGB(0, 0, 160));
        c.Pen().SetWidth(3);
        c.Brush().SetColor(RGB(255, 200, 0));
        c.Rectangle(10, 10, 110, 70);
        c.Ellipse(120, 10, 220, 70);
        c.RoundRect(230, 10, 330, 70, 20, 20);
        c.Polygon({{10, 80}, {110, 80}, {60, 140}});
        c.PolyBezier({{120, 140}, {150, 60}, {200, 160}, {230, 80}});
        c.MoveTo(240, 80);
        c.LineTo(330, 140);
        TBitmap bmp(pf24bit, 8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) bmp.SetPixels(x, y, (x + y) % 2 ? RGB(200, 0, 0) : RGB(0, 120, 0));
        c.StretchDraw({340, 10, 390, 60}, bmp);
        c.StretchDraw({10, 150, 210, 290}, inner);
        c.Font().SetName("Arial");
        c.Font().SetSize(14);
        c.TextOut(230, 170, "Pagora");
    }
    return mf;
}

// Records built with libUEMF for the cases a canvas never writes: a selected pen deleted and its
// slot taken again, a stock brush selected between SaveDC and RestoreDC, a clockwise arc, shapes
// under a turning world transform, a filled and a stroked path with a Bezier curve, a DIB, text
// given as glyph indices, and a line to a point far outside the frame. 300 x 200 pixels. The
// world transform turns by half a radian, or (turned false) only scales and moves.
TBytes EdgeEmf(bool turned) {
    using pgrtest::P;
    using pgrtest::R;
    pgrtest::TRecords recs;
    const U_RECTL none = R(0, 0, -1, -1);
    U_POINT width;
    width.x = 4;
    width.y = 0;
    recs << U_EMRCREATEPEN_set(1, logpen_set(U_PS_SOLID, width, U_RGB(0, 0, 200))) << U_EMRSELECTOBJECT_set(1);
    recs << U_EMRCREATEBRUSHINDIRECT_set(2, logbrush_set(U_BS_SOLID, U_RGB(240, 160, 0), 0)) << U_EMRSELECTOBJECT_set(2);
    recs << U_EMRDELETEOBJECT_set(1);  // still selected: the pen stays in use
    recs << U_EMRRECTANGLE_set(R(10, 10, 90, 60));
    width.x = 2;
    recs << U_EMRCREATEPEN_set(1, logpen_set(U_PS_SOLID, width, U_RGB(200, 0, 0))) << U_EMRSELECTOBJECT_set(1);
    recs << U_EMRSAVEDC_set() << U_EMRSELECTOBJECT_set(U_NULL_BRUSH | U_STOCK_OBJECT);
    recs << U_EMRELLIPSE_set(R(100, 10, 190, 60)) << U_EMRRESTOREDC_set(-1);
    recs << U_EMRRECTANGLE_set(R(200, 10, 290, 60));
    recs << U_EMRSETARCDIRECTION_set(U_AD_CLOCKWISE) << U_EMRARC_set(R(10, 70, 90, 150), P(90, 110), P(50, 70));
    const float c = turned ? std::cos(0.5f) : 0.8f, sn = turned ? std::sin(0.5f) : 0.0f;
    recs << U_EMRSAVEDC_set() << U_EMRMODIFYWORLDTRANSFORM_set(xform_set(c, sn, -sn, c, 130, 80), U_MWT_LEFTMULTIPLY);
    recs << U_EMRRECTANGLE_set(R(0, 0, 50, 25)) << U_EMRELLIPSE_set(R(0, 35, 50, 60)) << U_EMRRESTOREDC_set(-1);
    const U_POINT16 curve[3] = {point16_set(220, 60), point16_set(270, 140), point16_set(290, 90)};
    recs << U_EMRBEGINPATH_set() << U_EMRMOVETOEX_set(P(200, 80)) << U_EMRPOLYBEZIERTO16_set(none, 3, curve);
    recs << U_EMRLINETO_set(P(290, 120)) << U_EMRCLOSEFIGURE_set() << U_EMRENDPATH_set() << U_EMRFILLPATH_set(none);
    recs << U_EMRBEGINPATH_set() << U_EMRMOVETOEX_set(P(200, 190)) << U_EMRLINETO_set(P(240, 130));
    recs << U_EMRLINETO_set(P(280, 190)) << U_EMRENDPATH_set() << U_EMRSTROKEPATH_set(none);
    U_RGBQUAD pixels[16];
    for (int i = 0; i < 16; ++i) pixels[i] = (i + i / 4) % 2 ? rgbquad_set(0, 120, 0, 0) : rgbquad_set(200, 0, 0, 0);
    PU_BITMAPINFO bmi = bitmapinfo_set(bitmapinfoheader_set(4, 4, 1, 32, U_BI_RGB, 64, 0, 0, 0, 0), nullptr);
    recs << U_EMRSTRETCHDIBITS_set(R(100, 150, 139, 189), P(100, 150), P(40, 40), P(0, 0), P(4, 4), U_DIB_RGB_COLORS,
                                   U_SRCCOPY, bmi, 64, reinterpret_cast<char*>(pixels));
    std::free(bmi);
    const std::uint16_t glyphs[2] = {36, 37};
    std::uint32_t advances[2] = {12, 12};
    char* text = emrtext_set(P(10, 170), 2, 2, const_cast<std::uint16_t*>(glyphs), U_ETO_GLYPH_INDEX, none, advances);
    recs << U_EMREXTTEXTOUTW_set(none, U_GM_COMPATIBLE, 1, 1, reinterpret_cast<PU_EMRTEXT>(text));
    std::free(text);
    recs << U_EMRMOVETOEX_set(P(10, 195)) << U_EMRLINETO_set(P(40000, 195));
    return pgrtest::EmfBytes(recs, 3, 300, 200);
}

}  // namespace

// Each picture saved as a Windows metafile: sound records, a sound object table, the same size
// when loaded back, and the same picture when played. Flattened curves, pen widths rounded to
// whole units and a frame that does not start on a whole pixel move edges by a pixel: at most
// 3% of the pixels may differ by more than 64 in a channel. (pstoedit draws outside its own
// frame, so every renderer shows it blank; its points are clamped, not wrapped round.) A lost
// bitmap or text costs less than that, so what the picture holds is compared too: placed on a
// page, the WMF shows the EMF's words and images, each at its size and in its place.
TEST(WmfExport, SavedPicturesLoadBackAndPlayAlike) {
    PGR_REQUIRE_TOOLS("pdftotext", "mutool");
    struct TCase {
        std::string name;
        std::function<TMetafile()> make;
    };
    const auto file = [](const std::string& name) {
        return [name] {
            TMetafile mf;
            mf.LoadFromFile(kMetafiles + name);
            return mf;
        };
    };
    const TCase cases[] = {
        {"gnuplot-plot-paths.emf", file("gnuplot-plot-paths.emf")},
        {"inkscape-drawing-paths.emf", file("inkscape-drawing-paths.emf")},
        {"pstoedit-shapes-paths.emf", file("pstoedit-shapes-paths.emf")},
        {"fig2dev-drawing.emf", file("fig2dev-drawing.emf")},
        {"libreoffice-drawing.emf", file("libreoffice-drawing.emf")},
        {"libreoffice-drawing.wmf", file("libreoffice-drawing.wmf")},
        {"fig2dev-text.emf", file("fig2dev-text.emf")},
        {"inkscape-bitmap.emf", file("inkscape-bitmap.emf")},
        {"canvas", CanvasPicture},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TMetafile mf = c.make();
        const TBytes wmf = SaveAsWmf(mf);
        const std::vector<TWmfRecord> records = CheckedRecords(wmf, c.name);
        ASSERT_GT(records.size(), 5u);

        TMetafile back;
        back.LoadFromBuffer(wmf.data(), wmf.size());
        EXPECT_FALSE(back.Enhanced());
        // 1440 units per inch unless the box would not fit 16 bits (pstoedit draws 74 inches wide).
        const int inch = mf.Inch() != 0 ? mf.Inch() : 1440;
        EXPECT_NEAR(back.Inch(), std::min(inch * 1.0, 32767.0 * 96 / std::max(mf.Width(), mf.Height())), 2);
        EXPECT_NEAR(back.Width(), mf.Width(), 1);
        EXPECT_NEAR(back.Height(), mf.Height(), 1);
        // A large picture is played at a quarter of its size.
        const int shrink = mf.Width() > 1000 ? 4 : 1;
        const int w = mf.Width() / shrink, h = mf.Height() / shrink;
        const TBytes theirs = Played(mf, w, h), ours = Played(back, w, h);
        KeepPpm(theirs, w, h, "wmfexport-" + c.name + "-emf");
        KeepPpm(ours, w, h, "wmfexport-" + c.name + "-wmf");
        EXPECT_LT(pgrtest::differingShare(ours, theirs, 64), 0.03);
        const TTempDir dir;
        pgrtest::ExpectSameContents(pgrtest::ContentsOnPage(back, dir, "wmf"), pgrtest::ContentsOnPage(mf, dir, "emf"), 1.5);
    }
}

// The twins of the records a canvas writes, in order: objects before their selection, shapes
// as their own records, the Bezier as a polyline, the bitmap as a stretched DIB, the played
// picture's paths as polygons and polylines, text as 8-bit text in the window's units (15 a
// pixel at 1440 per inch).
TEST(WmfExport, RecordsBecomeTheirTwins) {
    const std::vector<TWmfRecord> records = CheckedRecords(SaveAsWmf(CanvasPicture()), "canvas");
    std::set<std::uint16_t> seen;
    for (const TWmfRecord& r : records) seen.insert(r.function);
    for (std::uint16_t f : {kRectangle, kEllipse, std::uint16_t{0x061C}, kPolygon, kPolyline, kPolyPolygon, kStretchDib,
                            kExtTextOut, kCreateFont, kCreatePen, kCreateBrush})
        EXPECT_TRUE(seen.count(f)) << std::hex << f;
    const auto first = [&](std::uint16_t f) {
        for (const TWmfRecord& r : records)
            if (r.function == f) return r;
        return TWmfRecord{};
    };
    EXPECT_EQ(first(kSetWindowExt).params, (std::vector<std::int16_t>{300 * 15, 400 * 15}));
    // RECTANGLE: bottom, right, top, left.
    EXPECT_EQ(first(kRectangle).params, (std::vector<std::int16_t>{70 * 15, 110 * 15, 10 * 15, 10 * 15}));
    const TWmfRecord text = first(kExtTextOut);
    ASSERT_GE(text.params.size(), 7u);
    EXPECT_EQ(text.params[0], 170 * 15);
    EXPECT_EQ(text.params[1], 230 * 15);
    EXPECT_EQ(text.params[2], 6);
    std::string chars;
    for (int i = 0; i < 3; ++i) {
        chars.push_back(static_cast<char>(text.params[4 + i] & 0xFF));
        chars.push_back(static_cast<char>((text.params[4 + i] >> 8) & 0xFF));
    }
    EXPECT_EQ(chars, "Pagora");
    const TWmfRecord dib = first(kStretchDib);
    ASSERT_GE(dib.params.size(), 11u);
    // rop (2 words), usage, source height and width, source y and x, destination h, w, y, x.
    EXPECT_EQ(std::vector<std::int16_t>(dib.params.begin() + 3, dib.params.begin() + 11),
              (std::vector<std::int16_t>{8, 8, 0, 0, 50 * 15, 50 * 15, 10 * 15, 340 * 15}));
}

// The cases of EdgeEmf: the object table stays sound (the deleted pen goes once another is
// selected; RestoreDC brings the orange brush back), the clockwise arc runs from the end point
// to the start point, paths become polygons and polylines, glyph indices are dropped, the far
// point is clamped, and the picture plays like the EMF. Under the turning transform the
// rectangle and the ellipse become turned polygons.
TEST(WmfExport, RecordsACanvasNeverWrites) {
    for (bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "turned" : "scaled");
        const TBytes emf = EdgeEmf(turned);
        TMetafile mf;
        mf.LoadFromBuffer(emf.data(), emf.size());
        const TBytes wmf = SaveAsWmf(mf);
        const std::vector<TWmfRecord> records = CheckedRecords(wmf, "edge");
        std::map<std::uint16_t, int> count;
        for (const TWmfRecord& r : records) count[r.function]++;
        EXPECT_EQ(count[kExtTextOut], 0);
        EXPECT_EQ(count[kRectangle], turned ? 2 : 3);
        EXPECT_EQ(count[kEllipse], turned ? 1 : 2);
        EXPECT_EQ(count[kPolygon] + count[kPolyPolygon], turned ? 3 : 1);
        EXPECT_EQ(count[kStretchDib], 1);
        bool turnedRectangle = false;
        for (const TWmfRecord& r : records) {
            if (r.function == 0x0817) {  // ARC: end y, end x, start y, start x, then the box
                EXPECT_EQ(r.params, (std::vector<std::int16_t>{110 * 15, 90 * 15, 70 * 15, 50 * 15, 150 * 15, 90 * 15,
                                                              70 * 15, 10 * 15}));
            }
            if (r.function == 0x0213) {  // LINETO: y, x
                EXPECT_GE(r.params.at(1), 0) << "a far point wraps round";
            }
            if (turned && r.function == kPolyPolygon && r.params.at(1) == 4) {
                // The corner (50, 0) turned by half a radian about (130, 80), in units of 1/15 pixel.
                turnedRectangle = true;
                EXPECT_NEAR(r.params.at(4), (130 + 50 * std::cos(0.5)) * 15, 2);
                EXPECT_NEAR(r.params.at(5), (80 + 50 * std::sin(0.5)) * 15, 2);
            }
        }
        EXPECT_EQ(turnedRectangle, turned);
        if (turned) continue;  // the converter that plays the EMF draws shapes unturned
        TMetafile back;
        back.LoadFromBuffer(wmf.data(), wmf.size());
        const TBytes theirs = Played(mf, 300, 200), ours = Played(back, 300, 200);
        KeepPpm(theirs, 300, 200, "wmfexport-edge-emf");
        KeepPpm(ours, 300, 200, "wmfexport-edge-wmf");
        EXPECT_LT(pgrtest::differingShare(ours, theirs, 64), 0.03);
    }
}

// A frame too large for 16-bit units at 1440 per inch (here 100 inches wide) lowers the units
// per inch so that the box fits, and the picture keeps its size; drawing far outside the
// frame is clamped to the 16-bit range instead of wrapping round onto the picture.
TEST(WmfExport, LargeFramesScaleIntoRange) {
    TMetafile mf;
    mf.SetWidth(9600);
    mf.SetHeight(4800);
    {
        TMetafileCanvas c(mf);
        c.Brush().SetColor(RGB(0, 0, 255));
        c.Rectangle(4800, 2400, 9600, 4800);
        c.Pen().SetColor(RGB(255, 0, 0));
        c.MoveTo(0, 0);
        c.LineTo(2000000, 0);  // far past the right edge, along the top
    }
    const TBytes wmf = SaveAsWmf(mf);
    CheckedRecords(wmf, "large");
    TMetafile back;
    back.LoadFromBuffer(wmf.data(), wmf.size());
    EXPECT_EQ(back.Inch(), 327);  // 32767 units over the 100-inch width, rounded down
    EXPECT_NEAR(back.Width(), 9600, 10);
    EXPECT_NEAR(back.Height(), 4800, 10);
    const int w = 960, h = 480;
    const TBytes theirs = Played(mf, w, h), ours = Played(back, w, h);
    EXPECT_LT(pgrtest::differingShare(ours, theirs, 64), 0.01);
    // The clamped line still runs along the top edge: nothing lands in the middle rows.
    const std::size_t middle = (static_cast<std::size_t>(h / 2 - 10) * w + w / 4) * 3;
    EXPECT_EQ(ours[middle], 255);
}

// An enhanced metafile saves its own EMF bytes; an empty one writes nothing either way; a
// canvas recording onto a metafile marked not enhanced leaves the mark, so it saves as a
// Windows metafile.
TEST(WmfExport, TheMarkDecidesTheForm) {
    TMetafile mf;
    mf.LoadFromFile(kMetafiles + "fig2dev-drawing.emf");
    TMemoryStream stream;
    mf.SaveToStream(stream);
    EXPECT_EQ(stream.DataString(), std::string(mf.Bytes().begin(), mf.Bytes().end()));
    TMetafile empty;
    empty.SetEnhanced(false);
    TMemoryStream none;
    empty.SaveToStream(none);
    EXPECT_EQ(none.Size(), 0);

    TMetafile recorded;
    recorded.SetEnhanced(false);
    {
        TMetafileCanvas canvas(recorded);
        canvas.Rectangle(10, 10, 50, 40);
    }
    EXPECT_FALSE(recorded.Enhanced());
    TMemoryStream saved;
    recorded.SaveToStream(saved);
    EXPECT_EQ(saved.DataString().substr(0, 4), "\xD7\xCD\xC6\x9A");
}

// libwmf (wmf2gd), a reader we did not write, draws our Windows metafile like the EMF it came
// from plays (the playing that the converter's rendering tests hold against emf2svg). libwmf
// sizes its picture by the ink it finds rather than by the frame, so both renderings are cut to
// their ink and compared at the size of libwmf's. libwmf draws without smoothing and its pens
// come out about a pixel wider (looked at side by side, the pictures are the same): at most
// 10% of the pixels may differ by more than 64; a misplaced or missing shape costs far more.
TEST(WmfExport, AnIndependentReaderDrawsIt) {
    PGR_REQUIRE_TOOLS("wmf2gd", "convert", "identify");
    TTempDir dir;
    for (const std::string name : {"inkscape-drawing-paths", "gnuplot-plot-paths", "libreoffice-drawing"}) {
        SCOPED_TRACE(name);
        TMetafile mf;
        mf.LoadFromFile(kMetafiles + name + ".emf");
        const int w = mf.Width(), h = mf.Height();
        const TBytes played = Played(mf, w, h);
        pgrtest::WriteFile(dir.File("emf.ppm"), "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n" +
                                                    std::string(played.begin(), played.end()));
        const TBytes wmf = SaveAsWmf(mf);
        pgrtest::WriteFile(dir.File("out.wmf"), std::string(wmf.begin(), wmf.end()));
        const auto run = [](const std::string& command) {
            const auto r = RunTool(command);
            EXPECT_EQ(r.ExitCode, 0) << command << "\n" << r.Output;
            return r.Output;
        };
        run("wmf2gd -t png --maxpect --maxwidth=" + std::to_string(w) + " --maxheight=" + std::to_string(h) + " -o '" +
            dir.File("gd.png") + "' '" + dir.File("out.wmf") + "' >/dev/null");
        run("convert '" + dir.File("gd.png") + "' -background white -flatten -trim +repage '" + dir.File("wmf.png") + "'");
        const std::string size = run("identify -format '%wx%h' '" + dir.File("wmf.png") + "'");
        run("convert '" + dir.File("emf.ppm") + "' -trim +repage -resize '" + size + "!' '" + dir.File("emf.png") + "'");
        if (const char* keep = std::getenv("PAGORA_KEEP_RENDERINGS"))
            RunTool("cp '" + dir.File("emf.png") + "' '" + keep + "/wmfexport-" + name + "-played.png'; cp '" +
                    dir.File("wmf.png") + "' '" + keep + "/wmfexport-" + name + "-libwmf.png'");
        EXPECT_LT(pgrtest::differingShare(pgrtest::magickRgb(dir.File("wmf.png"), dir),
                                          pgrtest::magickRgb(dir.File("emf.png"), dir), 64),
                  0.10);
    }
}
