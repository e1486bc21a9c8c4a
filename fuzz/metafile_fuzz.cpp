// Feeds arbitrary bytes to the metafile reader (EMF, or a Windows metafile converted on load),
// then walks the records, replays their state into a replay context, draws their points and
// bitmaps into a small bitmap, plays the picture into a metafile canvas, stretched, saves it as a
// Windows metafile and loads that back, and plays it into the bitmap. Damage must end in
// EInvalidGraphic or in skipped records, never in a crash or a sanitizer report. The converter's
// walk onto a page has a target of its own (metapage_fuzz.cpp), on the same seeds.
// Text reaches the font catalogue, whose system configuration fontconfig loads with a small
// leak of its own; run with LSAN_OPTIONS=suppressions=fuzz/lsan.supp.
#include <pagora/PgrMetafileImages.h>
#include "metafiles/PgrConverter.h"
#include <pagora/PgrCanvas.h>
#include <pagora/PgrClasses.h>
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"
#include "metafiles/PgrRaster.h"
#include "metafiles/PgrReplayDC.h"

#include <cstddef>
#include <cstdint>
#include <map>

using namespace pagora;

namespace {

void Replay(TReplayDC& dc, std::map<std::uint32_t, HGDIOBJ>& table, const TEmfRecord& r) {
    switch (r.Type) {
    case EMR_SAVEDC: dc.SaveDC(); break;
    case EMR_RESTOREDC: dc.RestoreDC(r.I32(8)); break;
    case EMR_SETMAPMODE: dc.SetMapMode(r.U32(8)); break;
    case EMR_SETWINDOWEXTEX: dc.SetWindowExtEx(r.I32(8), r.I32(12)); break;
    case EMR_SETVIEWPORTEXTEX: dc.SetViewportExtEx(r.I32(8), r.I32(12)); break;
    case EMR_SETWINDOWORGEX: dc.SetWindowOrgEx(r.I32(8), r.I32(12)); break;
    case EMR_SETWORLDTRANSFORM: dc.SetWorldTransform(r.Xform(8)); break;
    case EMR_MODIFYWORLDTRANSFORM: dc.ModifyWorldTransform(r.Xform(8), r.U32(32)); break;
    case EMR_CREATEPEN: {
        const LOGPEN p = r.LogPen(12);
        table[r.U32(8)] = dc.CreatePen(p.lopnStyle, p.lopnWidth.x, p.lopnColor);
        break;
    }
    case EMR_CREATEBRUSHINDIRECT: table[r.U32(8)] = dc.CreateBrushIndirect(r.LogBrush(12)); break;
    case EMR_EXTCREATEFONTINDIRECTW: table[r.U32(8)] = dc.CreateFontIndirectW(r.LogFont(12)); break;
    case EMR_SELECTOBJECT: {
        const std::uint32_t index = r.U32(8);
        if (index & STOCK_OBJECT) {
            dc.SelectObject(TReplayDC::GetStockObject(index & ~STOCK_OBJECT));
        } else if (auto it = table.find(index); it != table.end()) {
            dc.SelectObject(it->second);
        }
        break;
    }
    case EMR_DELETEOBJECT:
        if (auto it = table.find(r.U32(8)); it != table.end()) {
            dc.DeleteObject(it->second);
            table.erase(it);
        }
        break;
    default: break;
    }
}

void Draw(TCairoTarget& target, TBitmap& bitmap, const TEmfRecord& r) {
    switch (r.Type) {
    case EMR_POLYGON16: case EMR_POLYLINE16: {
        const std::uint32_t n = r.U32(24);
        for (std::uint32_t i = 0; i < n; ++i) {
            const TPoint p = r.Point16(28 + 4 * static_cast<std::size_t>(i));
            if (i == 0)
                target.MoveTo(static_cast<float>(p.x), static_cast<float>(p.y));
            else
                target.LineTo(static_cast<float>(p.x), static_cast<float>(p.y));
        }
        target.FillAndStroke(frEvenOdd);
        break;
    }
    case EMR_EXTTEXTOUTW: {
        const TEmrText t = ReadEmrText(r, EMREXTTEXTOUT_TEXT);
        TPgrGlyphRun run;
        run.Size = 12;
        run.X = static_cast<float>(t.ptlReference.x);
        run.Y = static_cast<float>(t.ptlReference.y);
        for (std::uint32_t i = 0; i < t.nChars && i < 64; ++i) run.Text.push_back(static_cast<char16_t>(r.U16(t.offString + 2 * i)));
        target.ShowGlyphs(run);
        break;
    }
    case EMR_STRETCHDIBITS:
        if (r.U32(52) == 0) break;  // no bitmap: its offsets were never checked
        StretchDIBits(bitmap, r.I32(24), r.I32(28), r.I32(72), r.I32(76), r.I32(32), r.I32(36), r.I32(40), r.I32(44),
                      r.Data + r.U32(56), r.U32(60), r.Data + r.U32(48), r.U32(52), r.U32(64), r.U32(68));
        break;
    case EMR_SETDIBITSTODEVICE:
        if (r.U32(52) == 0) break;
        SetDIBitsToDevice(bitmap, r.I32(24), r.I32(28), r.I32(40), r.I32(44), r.I32(32), r.I32(36), r.U32(68),
                          r.U32(72), r.Data + r.U32(56), r.U32(60), r.Data + r.U32(48), r.U32(52), r.U32(64));
        break;
    default: break;
    }
}

}  // namespace

// The font catalogue reads the system's font configuration once per process; doing that here
// keeps its one-time allocations out of the per-input leak check.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TFontFace::Select("Arial", FW_NORMAL, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The raw walk must hold on bytes that are not even a sound metafile.
    EnumEnhMetaFile(data, size, [](const TEmfRecord&) { return true; });
    TMetafile mf;
    try {
        mf.LoadFromBuffer(data, size);
    } catch (const EInvalidGraphic&) {
        return 0;
    }
    TReplayDC dc;
    dc.SetGraphicsMode(GM_ADVANCED);
    std::map<std::uint32_t, HGDIOBJ> table;
    // A small 32-bit bitmap: each cairo target copies every pixel to its surface and back, a row
    // at a time for 32 bits and pixel by pixel for other formats, which cost more than the
    // drawing under test; the picture's records are walked the same at any size.
    TBitmap bitmap(pf32bit, 24, 16);
    {
        TCairoTarget target(bitmap, 0.1, 0.1);
        EnumEnhMetaFile(mf, [&](const TEmfRecord& r) {
            Replay(dc, table, r);
            Draw(target, bitmap, r);
            return true;
        });
        target.Flush();
    }
    TTextMetric tm;
    dc.GetTextMetricsW(tm);
    // Played into a canvas at another size, the picture must still walk clean.
    TMetafile copy;
    {
        TMetafileCanvas canvas(copy);
        canvas.StretchDraw({5, 5, 40, 30}, mf);
    }
    EnumEnhMetaFile(copy, [](const TEmfRecord&) { return true; });
    // Saved as a Windows metafile, the picture must load back.
    {
        TMetafile wmf = mf;
        wmf.SetEnhanced(false);
        TMemoryStream saved;
        wmf.SaveToStream(saved);
        TMetafile back;
        back.LoadFromBuffer(saved.Memory(), static_cast<std::size_t>(saved.Size()));
        EnumEnhMetaFile(back, [](const TEmfRecord&) { return true; });
    }
    PlayEnhMetaFile(bitmap, mf, {0, 0, 24, 16});
    return 0;
}
