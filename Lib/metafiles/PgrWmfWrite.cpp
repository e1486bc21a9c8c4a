// Enhanced metafiles saved as Windows metafiles: each EMF record becomes its WMF twin, the way
// the platform converts an enhanced metafile into a Windows one, and records without a twin are
// dropped.
//
// A Windows metafile has no world transform, no paths, no Bezier curves and only 16-bit
// coordinates, so the picture is not copied in its own logical units: every point goes through
// the mapping the EMF records set (world transform, window and viewport) into one output space,
// the frame measured in units per inch with its top-left corner at (0, 0). The file opens with
// that space as its window, and the placeable header gives the same box, so a reader that honours
// either sees the picture at its own size. Curves are flattened into polylines, paths become
// polygons (filled with a null pen, stroked as polylines, or both), and shapes under a turning
// transform become polygons too.
//
// A frame too large for 16-bit units at the asked units per inch lowers the units per inch
// until the box fits, so the whole picture scales into range and keeps its physical size; a
// point that still falls outside (drawing beyond the frame) is clamped to the 16-bit range.
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "fonts/PgrTrueType.h"
#include <pagora/PgrCodePage.h>
#include "metafiles/PgrDrawTarget.h"
#include "metafiles/PgrReplayDC.h"
#include <pagora/PgrSystem.h>
#include "metafiles/PgrWmfRecords.h"
#include "platform/PgrBytes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

namespace pagora::detail {

namespace {

// Run reads the EMF header and settles the output units. It then writes the mapping records and
// passes the EMF records one by one to Handle, which either updates the tracked device context or
// appends WMF records to the body through Emit. Drawing code maps each point with the transform in
// force at that record. Outlines that a WMF record cannot carry go through TFigureSink, which
// turns them into lists of output points. Object handles pass through a table that follows the
// slots a WMF player would fill, so create, select and delete records must go out in the order the
// player needs. Both file headers are written last, because they hold sizes known only after the
// walk.
inline constexpr std::size_t MaxPoints = 32767;  // a WMF point count is a signed 16-bit value

// Output coordinates stay in double precision until a record is written, so rounding happens once,
// in Clamp16, and does not build up through flattening.
struct TPointD {
    double x = 0;
    double y = 0;
};

// One WMF record under construction: parameters appended as 16-bit words.
class TWmfRecordBuilder {
public:
    // The function number goes into the record head, which Emit writes; the parameters here do not
    // include it.
    explicit TWmfRecordBuilder(std::uint16_t function) : FFunction(function) {}
    // The appenders return a reference so calls can be chained. The result is an lvalue even when
    // the builder is a temporary, and that temporary lives to the end of the full expression, so
    // passing the chain straight to Emit is valid.
    TWmfRecordBuilder& U16(std::uint16_t v) {
        AppendLe16(FParams, v);
        return *this;
    }
    TWmfRecordBuilder& I16(std::int16_t v) { return U16(static_cast<std::uint16_t>(v)); }
    TWmfRecordBuilder& U32(std::uint32_t v) {
        AppendLe32(FParams, v);
        return *this;
    }
    TWmfRecordBuilder& Bytes(const std::uint8_t* data, std::size_t size) {
        FParams.insert(FParams.end(), data, data + size);
        return *this;
    }
    // Pads the parameters to a whole number of words.
    TWmfRecordBuilder& Even() {
        // At most one zero byte is added, since the other appenders add two or four bytes and only
        // Bytes can leave an odd length. Calling it twice does no harm.
        if (FParams.size() % 2 != 0) FParams.push_back(0);
        return *this;
    }
    std::uint16_t Function() const { return FFunction; }
    // Handed out by mutable reference so that Shape can move parameters gathered before the
    // function was known into the final builder.
    std::vector<std::uint8_t>& Params() { return FParams; }

private:
    std::uint16_t FFunction;
    std::vector<std::uint8_t> FParams;
};

// Flattens path segments given in logical units into figures of output points.
class TFigureSink : public IPgrPathSink {
public:
    // The first point is not repeated at the end of a closed figure. Polygon records close
    // themselves, and Figures adds the point again when it strokes a closed figure as a polyline.
    struct TFigure {
        std::vector<TPointD> points;
        bool closed = false;
    };
    // Curves may stray a quarter of a device pixel, expressed in output units. The lower bound of
    // 1e-6 keeps the division in CurveToPoints away from zero.
    explicit TFigureSink(const XFORM& toOutput, double unitsPerPixel)
        : FM(toOutput), FTolerance(std::max(unitsPerPixel / 4, 1e-6)) {}

    TPointD Map(double x, double y) const {
        return {x * FM.eM11 + y * FM.eM21 + FM.eDx, x * FM.eM12 + y * FM.eM22 + FM.eDy};
    }
    // The IPgrPathSink calls take logical coordinates and map them here; the ...Point methods take
    // points already in output units. Passing a mapped point to MoveTo would transform it twice.
    void MoveTo(float x, float y) override { MoveToPoint(Map(x, y)); }
    void LineTo(float x, float y) override { LineToPoint(Map(x, y)); }
    void CurveTo(float x1, float y1, float x2, float y2, float x3, float y3) override {
        CurveToPoints(Map(x1, y1), Map(x2, y2), Map(x3, y3));
    }
    void ClosePath() override {
        // FOpen guarantees that the last figure exists and has at least its starting point, so
        // front() is valid. A second close does nothing, which lets Shape close after a helper
        // whether or not that helper closed its own outline.
        if (!figures.empty() && FOpen) {
            figures.back().closed = true;
            const TPointD start = figures.back().points.front();
            FOpen = false;
            // The current point returns to the start of the closed figure, so a line that follows
            // without a move begins a new figure from there.
            FCurrent = start;
        }
    }
    // A move only records where the next figure would begin. The figure is created by Start when
    // the first line or curve arrives, so a run of moves leaves no single-point figures behind.
    void MoveToPoint(TPointD p) {
        FCurrent = p;
        FOpen = false;
    }
    void LineToPoint(TPointD p) {
        Start();
        figures.back().points.push_back(p);
        FCurrent = p;
    }
    void CurveToPoints(TPointD p1, TPointD p2, TPointD p3) {
        Start();
        const TPointD p0 = FCurrent;
        // Enough straight pieces that none strays from the curve by more than the tolerance.
        const double dd = std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                                   std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
        // With n equal steps a cubic strays from its chords by at most 0.75 * dd / n², and this
        // solves that for n. For dd = 48 and a tolerance of 0.25, 0.75 * 48 / 0.25 is 144, whose
        // root gives 12 pieces.
        const double wanted = std::ceil(std::sqrt(0.75 * dd / FTolerance));
        // The finite test comes first because converting a NaN or infinity to int is undefined.
        // The range of 1 to 256 guarantees an end point and limits how many points one curve can
        // add.
        const int n = std::isfinite(wanted) ? static_cast<int>(std::clamp(wanted, 1.0, 256.0)) : 1;
        // The loop starts at 1 because p0 is already the last point of the figure. At i == n, t is
        // exactly 1 and the first three weights are zero, so the last piece ends on p3.
        for (int i = 1; i <= n; ++i) {
            const double t = static_cast<double>(i) / n, u = 1 - t;
            const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
            figures.back().points.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x,
                                             a * p0.y + b * p1.y + c * p2.y + d * p3.y});
        }
        FCurrent = p3;
    }
    std::vector<TFigure> figures;

private:
    // Opens a figure at the current point unless one is open. Line and curve calls go through here
    // before they touch figures.back(), which keeps that access valid.
    void Start() {
        if (FOpen) return;
        figures.push_back({{FCurrent}, false});
        FOpen = true;
    }
    XFORM FM;
    double FTolerance;
    TPointD FCurrent;
    bool FOpen = false;
};

// Holds the state of one conversion. The body, the slots and the selections grow as records are
// handled, so an instance serves a single Run. FDc, FSavedSelections and the save records in the
// body must change together, since a restore counts on all three having the same depth.
class TExporter {
public:
    TExporter(const std::uint8_t* data, std::size_t size, int inch, int fallbackWidth, int fallbackHeight);
    std::vector<std::uint8_t> Run();

private:
    enum TKind { kNone, kPen, kBrush, kFont };
    struct TEmfObject {
        // An entry with kNone and no WMF index stands for an EMF object that was created but
        // cannot be expressed. Selecting it is ignored and deleting it just removes the entry.
        TKind kind = kNone;
        int wmf = -1;  // its index in the WMF object table, -1 when it has no twin
    };
    // Mirrors what a WMF player would have selected at this point of the body, as indices in the
    // WMF object table.
    struct TSelection {
        int pen = -1, brush = -1, font = -1;  // -1: the device context's default
    };

    void Emit(TWmfRecordBuilder& b);
    // Needed for records without parameters, such as META_SAVEDC, where the builder is a plain
    // temporary. Inside the function b has a name and is an lvalue, so the call reaches the other
    // overload and does not recurse.
    void Emit(TWmfRecordBuilder&& b) { Emit(b); }
    void Handle(const TEmfRecord& r);

    // The logical-to-output transform in force, and what it does to lengths.
    XFORM ToOutput() const;
    TPointD Map(double x, double y) const;
    static std::int16_t Clamp16(double v);
    bool AxisAligned() const;
    double ScaleX() const;
    double ScaleY() const;
    RECTL MapRect(const RECTL& r) const;

    TFigureSink NewSink() const { return TFigureSink(ToOutput(), FUnitsPerPixel); }
    void PolyPoints(std::uint16_t function, const std::vector<TPointD>& points);
    void Figures(const std::vector<TFigureSink::TFigure>& figures, std::uint32_t paint);
    void ReadPoints(const TEmfRecord& r, bool sixteen, std::size_t at, std::size_t count, std::vector<TPoint>& out) const;
    void Poly(const TEmfRecord& r, bool sixteen);
    void PolyPoly(const TEmfRecord& r, bool sixteen);
    void Shape(const TEmfRecord& r);
    void Text(const TEmfRecord& r);
    void Bitmap(const TEmfRecord& r);

    int CreateObject(TWmfRecordBuilder b);
    void DeleteWmf(int index);
    int StockObject(std::uint32_t stock);
    void Select(TKind kind, int wmf);
    void SelectEmf(std::uint32_t index);
    void DeleteEmf(std::uint32_t index);
    void FlushDeletes();
    bool InUse(int wmf) const;

    // A borrowed pointer: the exporter does not own the metafile bytes, so they must outlive Run.
    const std::uint8_t* FData;
    std::size_t FSize;
    int FInch;
    int FFallbackWidth, FFallbackHeight;

    TReplayDC FDc;
    // Set in Run before the first record is handled. ToOutput multiplies by it, so mapping must
    // not be used earlier.
    XFORM FDeviceToOutput;
    // Output units covered by one device pixel horizontally; it sets the flattening tolerance of
    // new sinks.
    double FUnitsPerPixel = 1;
    // Kept in logical units rather than output units, so a later change of mapping applies to it
    // when it is next used.
    TPoint FPosition;  // current position, logical units
    // Non-null while a path is being collected. Lines, curves and shapes then add to it and emit
    // nothing.
    std::unique_ptr<TFigureSink> FPath;
    bool FPathDone = false;

    // The WMF records in file order, without either header. Emit is the only writer, which keeps
    // its length even.
    std::vector<std::uint8_t> FBody;
    std::uint32_t FMaxRecordWords = 0;
    // Hands out WMF object indices. It must take and free slots in step with the create and delete
    // records in the body, or later select records would name the wrong objects.
    TObjectSlots FSlots{0};
    // EMF handle index to WMF object. The two numberings differ, because stock objects also take
    // WMF slots and some EMF objects have none.
    std::map<std::uint32_t, TEmfObject> FObjects;
    std::map<std::uint32_t, int> FStock;  // EMF stock index -> WMF object made for it
    // Character set of each live WMF font, by WMF index. Text needs it to turn UTF-16 into the
    // bytes that the font expects.
    std::map<int, std::uint8_t> FFontCharsets;
    // WMF objects whose EMF handle is gone while a current or saved selection still holds them.
    // Their slots stay taken until FlushDeletes writes the delete record.
    std::set<int> FPendingDeletes;
    TSelection FSelected;
    std::vector<TSelection> FSavedSelections;
};

TExporter::TExporter(const std::uint8_t* data, std::size_t size, int inch, int fallbackWidth, int fallbackHeight)
    : FData(data), FSize(size), FInch(inch > 0 ? inch : 1440), FFallbackWidth(fallbackWidth),
      FFallbackHeight(fallbackHeight) {
    // GDI accepts a world transform only in the advanced graphics mode, so this has to come before
    // the first transform record is replayed.
    FDc.SetGraphicsMode(GM_ADVANCED);
}

void TExporter::Emit(TWmfRecordBuilder& b) {
    // Padding must come before the size is computed, because the size counts whole words and an
    // odd byte would shift the records that follow.
    b.Even();
    const std::vector<std::uint8_t>& p = b.Params();
    // The head takes three words: two for the size and one for the function. A select record with
    // its one parameter therefore has a size of 4.
    const std::uint32_t words = static_cast<std::uint32_t>(3 + p.size() / 2);
    std::uint8_t head[6];
    PutLe32(head, words);
    PutLe16(head + 4, b.Function());
    FBody.insert(FBody.end(), head, head + 6);
    FBody.insert(FBody.end(), p.begin(), p.end());
    // The metafile header states the largest record, so a player can allocate one buffer for them.
    FMaxRecordWords = std::max(FMaxRecordWords, words);
}

XFORM TExporter::ToOutput() const {
    // World transform, then window to viewport, then device pixels to output units.
    const SIZEL we = FDc.GetWindowExtEx(), ve = FDc.GetViewportExtEx();
    const TPoint wo = FDc.GetWindowOrgEx(), vo = FDc.GetViewportOrgEx();
    // Viewport extent over window extent gives device pixels per logical unit. With a window
    // extent of 1000, a viewport extent of 500 and a window origin of 100, the scale is 0.5 and
    // the offset -50, so logical 300 lands on pixel 100.
    const float sx = static_cast<float>(static_cast<double>(ve.cx) / we.cx);
    const float sy = static_cast<float>(static_cast<double>(ve.cy) / we.cy);
    const XFORM page{sx, 0, 0, sy, static_cast<float>(vo.x - wo.x * static_cast<double>(sx)),
                     static_cast<float>(vo.y - wo.y * static_cast<double>(sy))};
    // The order of the factors matters: the left one applies first, and swapping them would scale
    // the offsets wrongly.
    return MultiplyXform(MultiplyXform(FDc.GetWorldTransform(), page), FDeviceToOutput);
}

TPointD TExporter::Map(double x, double y) const {
    // The transform is rebuilt on each call, so a mapping record takes effect on the very next
    // point without a cache to refresh.
    const XFORM m = ToOutput();
    return {x * m.eM11 + y * m.eM21 + m.eDx, x * m.eM12 + y * m.eM22 + m.eDy};
}

std::int16_t TExporter::Clamp16(double v) {
    // Clamping passes a NaN through, and converting it to an integer is undefined, so values that
    // are not finite become 0.
    if (!std::isfinite(v)) return 0;
    // Rounds halves away from zero and then limits: 2.5 becomes 3 and 40000 becomes 32767. The
    // range is symmetric, so -32768 does not occur and a result can be negated without leaving 16
    // bits.
    return static_cast<std::int16_t>(std::clamp(std::round(v), -32767.0, 32767.0));
}

bool TExporter::AxisAligned() const {
    const XFORM m = ToOutput();
    // An exact comparison, so a slight rotation counts as turning. Mirroring passes, while a
    // quarter turn fails because its scale sits in eM12 and eM21.
    return m.eM12 == 0 && m.eM21 == 0;
}

double TExporter::ScaleX() const {
    const XFORM m = ToOutput();
    // The length of a logical unit step along x after mapping. It is never negative, so a mirrored
    // axis does not flip the sign of sizes multiplied by it.
    return std::hypot(m.eM11, m.eM12);
}

double TExporter::ScaleY() const {
    const XFORM m = ToOutput();
    return std::hypot(m.eM21, m.eM22);
}

RECTL TExporter::MapRect(const RECTL& r) const {
    // Two opposite corners describe the box under an axis-aligned transform. The minimum and
    // maximum put the edges back in order when an axis is mirrored, and the clamped results let
    // callers narrow the fields to 16 bits without loss.
    const TPointD a = Map(r.left, r.top), b = Map(r.right, r.bottom);
    return {Clamp16(std::min(a.x, b.x)), Clamp16(std::min(a.y, b.y)), Clamp16(std::max(a.x, b.x)),
            Clamp16(std::max(a.y, b.y))};
}

// ---- objects ----

bool TExporter::InUse(int wmf) const {
    // Saved selections count as well as the current one, because a restore brings them back
    // without a new select record.
    const auto holds = [wmf](const TSelection& s) { return s.pen == wmf || s.brush == wmf || s.font == wmf; };
    return holds(FSelected) || std::any_of(FSavedSelections.begin(), FSavedSelections.end(), holds);
}

int TExporter::CreateObject(TWmfRecordBuilder b) {
    Emit(b);
    // A player puts each new object in the lowest free slot of its table, so a slot is taken
    // exactly once per create record. Emitting a create record anywhere else would put the two
    // numberings out of step.
    return static_cast<int>(FSlots.Take());
}

void TExporter::DeleteWmf(int index) {
    // The record goes out as the slot is freed, so the next create can reuse the index on both
    // sides.
    Emit(TWmfRecordBuilder(META_DELETEOBJECT).U16(static_cast<std::uint16_t>(index)));
    FSlots.Free(static_cast<std::uint32_t>(index));
    // The index may next belong to a pen or to another font, so the old character set must not
    // linger.
    FFontCharsets.erase(index);
}

// Objects deleted while a device context still held them go once nothing holds them: a
// Windows metafile player cannot take back a selection of a deleted object.
void TExporter::FlushDeletes() {
    for (auto it = FPendingDeletes.begin(); it != FPendingDeletes.end();) {
        if (InUse(*it)) {
            ++it;
        } else {
            DeleteWmf(*it);
            it = FPendingDeletes.erase(it);
        }
    }
}

int TExporter::StockObject(std::uint32_t stock) {
    // Each stock object is created at its first use and kept for the rest of the file. The cached
    // index stays valid because it is never entered in FObjects or FPendingDeletes.
    const auto found = FStock.find(stock);
    if (found != FStock.end()) return found->second;
    int wmf = -1;
    const auto pen = [&](std::uint16_t style, std::uint32_t color) {
        // A pen record holds style, width as an x and y pair, then colour. Width 0 asks for the
        // thinnest line.
        return CreateObject(TWmfRecordBuilder(META_CREATEPENINDIRECT).U16(style).I16(0).I16(0).U32(color));
    };
    const auto brush = [&](std::uint16_t style, std::uint32_t color) {
        // A brush record holds style, colour and hatch; the hatch has no effect for solid and null
        // brushes.
        return CreateObject(TWmfRecordBuilder(META_CREATEBRUSHINDIRECT).U16(style).U32(color).U16(0));
    };
    switch (stock) {
    case WHITE_BRUSH: wmf = brush(BS_SOLID, 0xFFFFFF); break;
    case LTGRAY_BRUSH: wmf = brush(BS_SOLID, 0xC0C0C0); break;
    case GRAY_BRUSH: wmf = brush(BS_SOLID, 0x808080); break;
    case DKGRAY_BRUSH: wmf = brush(BS_SOLID, 0x404040); break;
    case BLACK_BRUSH: case DC_BRUSH: wmf = brush(BS_SOLID, 0); break;
    case NULL_BRUSH: wmf = brush(BS_NULL, 0); break;
    case WHITE_PEN: wmf = pen(PS_SOLID, 0xFFFFFF); break;
    case BLACK_PEN: case DC_PEN: wmf = pen(PS_SOLID, 0); break;
    case NULL_PEN: wmf = pen(PS_NULL, 0); break;
    default: return -1;  // stock fonts and the palette have no twin here
    }
    FStock[stock] = wmf;
    return wmf;
}

void TExporter::Select(TKind kind, int wmf) {
    if (wmf < 0) return;
    int& slot = kind == kPen ? FSelected.pen : kind == kBrush ? FSelected.brush : FSelected.font;
    // Selecting what is already selected would change nothing in the player, so no record is
    // written.
    if (slot == wmf) return;
    // The new selection is recorded and emitted before FlushDeletes runs. The object it replaces
    // may have been waiting for deletion, and its delete record must follow the select that lets
    // go of it.
    slot = wmf;
    Emit(TWmfRecordBuilder(META_SELECTOBJECT).U16(static_cast<std::uint16_t>(wmf)));
    FlushDeletes();
}

void TExporter::SelectEmf(std::uint32_t index) {
    if (index & STOCK_OBJECT) {
        // The high bit only marks a stock object; the remaining bits are the index that
        // StockObject expects.
        const std::uint32_t stock = index & ~STOCK_OBJECT;
        const TKind kind = stock <= NULL_BRUSH || stock == DC_BRUSH ? kBrush
                           : (stock >= WHITE_PEN && stock <= NULL_PEN) || stock == DC_PEN ? kPen
                                                                                          : kNone;
        // StockObject may itself emit a create record. It runs as an argument, before Select
        // writes the select record, so the object exists by then.
        if (kind != kNone) Select(kind, StockObject(stock));
        return;
    }
    const auto found = FObjects.find(index);
    // Unknown handles and objects without a twin leave the current selection as it is.
    if (found == FObjects.end() || found->second.wmf < 0) return;
    Select(found->second.kind, found->second.wmf);
}

void TExporter::DeleteEmf(std::uint32_t index) {
    const auto found = FObjects.find(index);
    if (found == FObjects.end()) return;
    const int wmf = found->second.wmf;
    // The EMF index is released at once and may be given to a new object, even if the WMF object
    // has to wait in FPendingDeletes.
    FObjects.erase(found);
    if (wmf < 0) return;
    FPendingDeletes.insert(wmf);
    FlushDeletes();
}

// ---- geometry ----

void TExporter::PolyPoints(std::uint16_t function, const std::vector<TPointD>& points) {
    // A polyline longer than a record can count goes in pieces that share their end points; a
    // polygon keeps its first points.
    if (points.size() < 2) return;
    std::size_t from = 0;
    do {
        // For a polyline of 40000 points the first piece takes points 0 to 32766 and the second
        // starts again at 32766 with the remaining 7234, so the line has no gap.
        const std::size_t n = std::min(points.size() - from, MaxPoints);
        TWmfRecordBuilder b(function);
        b.I16(static_cast<std::int16_t>(n));
        for (std::size_t i = from; i < from + n; ++i) b.I16(Clamp16(points[i].x)).I16(Clamp16(points[i].y));
        Emit(b);
        if (function == META_POLYGON) break;
        // Steps back one point so that the next piece begins where this one ended. The loop stops
        // once only that shared point would be left.
        from += n - 1;
    } while (from + 1 < points.size());
}

// paint: EMR_FILLPATH, EMR_STROKEPATH or EMR_STROKEANDFILLPATH.
void TExporter::Figures(const std::vector<TFigureSink::TFigure>& figures, std::uint32_t paint) {
    if (paint == EMR_STROKEPATH) {
        for (const auto& f : figures) {
            // A copy, because closing the outline adds a point and the caller's figures are const.
            std::vector<TPointD> pts = f.points;
            if (f.closed && !pts.empty()) pts.push_back(pts.front());
            PolyPoints(META_POLYLINE, pts);
        }
        return;
    }
    // Pointers into the caller's list avoid copying the points. They stay valid for this call, as
    // the list is not changed. Figures of fewer than two points are left out, since a polygon
    // record needs more to show an outline.
    std::vector<const TFigureSink::TFigure*> kept;
    std::size_t total = 0;
    for (const auto& f : figures)
        if (f.points.size() >= 2 && total + std::min(f.points.size(), MaxPoints) <= 0x7FFFFFFF) {
            kept.push_back(&f);
            total += std::min(f.points.size(), MaxPoints);
        }
    // The polygon count is itself limited to 16 bits, and a record with no polygons would draw
    // nothing.
    if (kept.empty() || kept.size() > MaxPoints) return;
    // Remembered because filling alone must not outline the figures, which a polygon record does
    // with the selected pen.
    const int pen = FSelected.pen;
    if (paint == EMR_FILLPATH) Select(kPen, StockObject(NULL_PEN));
    // All the point counts come before the first point. Two figures of 4 and 3 points give the
    // words 2, 4, 3 and then seven x and y pairs, which is 17 words of parameters and a record
    // size of 20.
    TWmfRecordBuilder b(META_POLYPOLYGON);
    b.U16(static_cast<std::uint16_t>(kept.size()));
    // The count is cut to the same limit as the point loop below; if the two differed, a reader
    // would take the points of one polygon for those of the next.
    for (const auto* f : kept) b.U16(static_cast<std::uint16_t>(std::min(f->points.size(), MaxPoints)));
    for (const auto* f : kept)
        for (std::size_t i = 0; i < std::min(f->points.size(), MaxPoints); ++i)
            b.I16(Clamp16(f->points[i].x)).I16(Clamp16(f->points[i].y));
    Emit(b);
    // A pen of -1 is the device context's default, which has no table index to select. The default
    // pen is black, so the stock black pen takes its place.
    if (paint == EMR_FILLPATH) Select(kPen, pen >= 0 ? pen : StockObject(BLACK_PEN));
}

void TExporter::ReadPoints(const TEmfRecord& r, bool sixteen, std::size_t at, std::size_t count,
                           std::vector<TPoint>& out) const {
    out.clear();
    out.reserve(count);
    // Points are packed as two 16-bit values in the short records and as two 32-bit values in the
    // others. From offset 28, the third point lies at 36 in the short form and at 44 in the long
    // one.
    for (std::size_t i = 0; i < count; ++i) out.push_back(sixteen ? r.Point16(at + 4 * i) : r.Point(at + 8 * i));
}

void TExporter::Poly(const TEmfRecord& r, bool sixteen) {
    std::vector<TPoint> pts;
    ReadPoints(r, sixteen, 28, r.U32(24), pts);
    if (pts.empty()) return;
    TFigureSink local = NewSink();
    TFigureSink& sink = FPath ? *FPath : local;
    // The 16-bit record types follow the same order as the 32-bit ones, a fixed 83 apart, so
    // EMR_POLYGON16 (86) becomes EMR_POLYGON (3) and one set of tests covers both.
    const std::uint32_t type = sixteen ? r.Type - (EMR_POLYBEZIER16 - EMR_POLYBEZIER) : r.Type;
    const bool to = type == EMR_POLYBEZIERTO || type == EMR_POLYLINETO;
    if (to) {
        // Inside a path the figure goes on from the path's own current point.
        if (!FPath) sink.MoveTo(static_cast<float>(FPosition.x), static_cast<float>(FPosition.y));
    } else {
        sink.MoveTo(static_cast<float>(pts[0].x), static_cast<float>(pts[0].y));
    }
    // In the "to" forms the first point is already a target; in the others it was used up by the
    // move above.
    const std::size_t first = to ? 0 : 1;
    if (type == EMR_POLYBEZIER || type == EMR_POLYBEZIERTO) {
        // Each curve takes two control points and an end point. Points left over after the last
        // full group of three are ignored: seven points in EMR_POLYBEZIER give one start and two
        // curves.
        for (std::size_t i = first; i + 3 <= pts.size(); i += 3)
            sink.CurveTo(static_cast<float>(pts[i].x), static_cast<float>(pts[i].y), static_cast<float>(pts[i + 1].x),
                         static_cast<float>(pts[i + 1].y), static_cast<float>(pts[i + 2].x), static_cast<float>(pts[i + 2].y));
    } else {
        for (std::size_t i = first; i < pts.size(); ++i) sink.LineTo(static_cast<float>(pts[i].x), static_cast<float>(pts[i].y));
    }
    if (type == EMR_POLYGON) sink.ClosePath();
    // Only the "to" forms move the current position; EMF polygons and plain polylines leave it
    // alone.
    if (to) FPosition = pts.back();
    if (FPath) return;
    if (sink.figures.empty()) {
        // A single point: nothing to draw.
    } else if (type == EMR_POLYGON) {
        // There was one move, so there is at most one figure. The polygon record closes itself, so
        // the first point is not added again.
        PolyPoints(META_POLYGON, sink.figures.front().points);
    } else {
        PolyPoints(META_POLYLINE, sink.figures.front().points);
    }
    if (to) {
        // Drawing a polyline does not move a player's current position, so an explicit move keeps
        // a following META_LINETO starting at the right point.
        const TPointD p = Map(FPosition.x, FPosition.y);
        Emit(TWmfRecordBuilder(META_MOVETO).I16(Clamp16(p.y)).I16(Clamp16(p.x)));
    }
}

void TExporter::PolyPoly(const TEmfRecord& r, bool sixteen) {
    const std::uint32_t nPolys = r.U32(24), count = r.U32(28);
    std::vector<TPoint> pts;
    // The table of point counts starts at offset 32 and the points follow it, so with three
    // polygons they start at 44.
    ReadPoints(r, sixteen, 32 + std::size_t{nPolys} * 4, count, pts);
    const bool polygon = r.Type == EMR_POLYPOLYGON || r.Type == EMR_POLYPOLYGON16;
    TFigureSink local = NewSink();
    TFigureSink& sink = FPath ? *FPath : local;
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < nPolys; ++i) {
        const std::size_t n = r.U32(32 + std::size_t{i} * 4);
        // An empty polygon uses no points, so the running index stays where it is.
        if (n == 0) continue;
        sink.MoveTo(static_cast<float>(pts[at].x), static_cast<float>(pts[at].y));
        for (std::size_t k = 1; k < n; ++k) sink.LineTo(static_cast<float>(pts[at + k].x), static_cast<float>(pts[at + k].y));
        if (polygon) sink.ClosePath();
        // All polygons share one array, so the index moves on by the size of the one just read.
        at += n;
    }
    if (FPath) return;
    if (polygon) {
        Figures(sink.figures, EMR_STROKEANDFILLPATH);
    } else {
        // Separate records are written because the Windows metafile has a twin for several
        // polygons but none for several polylines.
        for (const auto& f : sink.figures) PolyPoints(META_POLYLINE, f.points);
    }
}

void TExporter::Shape(const TEmfRecord& r) {
    const RECTL box = r.Rect(8);
    // A path needs the outline itself, and a box record cannot express a turned shape, so both
    // cases go to the flattening branch.
    if (!FPath && AxisAligned()) {
        // The record's own twin, its box and points mapped.
        const RECTL o = MapRect(box);
        std::uint16_t function = META_RECTANGLE;
        // A scratch builder for the parameters that precede the box. Its function number is not
        // used; the parameters move to the real builder once the function is known.
        TWmfRecordBuilder b(0);
        switch (r.Type) {
        case EMR_RECTANGLE: function = META_RECTANGLE; break;
        case EMR_ELLIPSE: function = META_ELLIPSE; break;
        case EMR_ROUNDRECT: {
            function = META_ROUNDRECT;
            const SIZEL corner{r.I32(24), r.I32(28)};
            // WMF parameters run in the reverse of the GDI call order, so height precedes width
            // here and the box ends the record as bottom, right, top, left.
            b.I16(Clamp16(std::fabs(corner.cy * ScaleY()))).I16(Clamp16(std::fabs(corner.cx * ScaleX())));
            break;
        }
        default: {
            function = r.Type == EMR_ARC ? META_ARC : r.Type == EMR_CHORD ? META_CHORD : META_PIE;
            TPointD start = Map(r.I32(24), r.I32(28)), end = Map(r.I32(32), r.I32(36));
            // A Windows metafile draws arcs counter-clockwise as seen; a clockwise arc direction
            // or a mirroring transform turns the other way, which swapping the ends gives.
            const XFORM m = ToOutput();
            // A negative determinant means that the mapping mirrors the picture, as it does when
            // only the y axis points up.
            const bool mirrored = m.eM11 * m.eM22 - m.eM12 * m.eM21 < 0;
            // The two reversals cancel. A clockwise arc under a mirroring transform already turns
            // counter-clockwise as seen, so its ends stay as they are; with just one of the two
            // conditions they are swapped.
            if ((FDc.GetArcDirection() == AD_CLOCKWISE) != mirrored) std::swap(start, end);
            b.I16(Clamp16(end.y)).I16(Clamp16(end.x)).I16(Clamp16(start.y)).I16(Clamp16(start.x));
            break;
        }
        }
        TWmfRecordBuilder out(function);
        out.Params() = b.Params();
        out.I16(static_cast<std::int16_t>(o.bottom)).I16(static_cast<std::int16_t>(o.right));
        out.I16(static_cast<std::int16_t>(o.top)).I16(static_cast<std::int16_t>(o.left));
        Emit(out);
        return;
    }
    // Under a turning transform, or inside a path: the outline, flattened.
    TFigureSink local = NewSink();
    TFigureSink& sink = FPath ? *FPath : local;
    const std::size_t before = sink.figures.size();
    const float l = static_cast<float>(box.left), t = static_cast<float>(box.top);
    const float rt = static_cast<float>(box.right), b = static_cast<float>(box.bottom);
    switch (r.Type) {
    case EMR_RECTANGLE:
        sink.MoveTo(l, t);
        sink.LineTo(rt, t);
        sink.LineTo(rt, b);
        sink.LineTo(l, b);
        sink.ClosePath();
        break;
    case EMR_ELLIPSE:
        // The subtraction is done in long double because the difference of two 32-bit edges may
        // not fit in 32 bits.
        shapes::Ellipse(sink, l, t, static_cast<long double>(box.right) - box.left,
                        static_cast<long double>(box.bottom) - box.top);
        sink.ClosePath();
        break;
    case EMR_ROUNDRECT:
        shapes::RoundRect(sink, box.left, box.top, box.right, box.bottom, r.I32(24), r.I32(28));
        sink.ClosePath();
        break;
    default: {
        const float x3 = static_cast<float>(r.I32(24)), y3 = static_cast<float>(r.I32(28));
        const float x4 = static_cast<float>(r.I32(32)), y4 = static_cast<float>(r.I32(36));
        // Only the arc direction is tested here, unlike in the branch above. The outline is built
        // in logical units and the sink maps its points, so a mirroring transform turns the curve
        // by itself.
        const bool clockwise = FDc.GetArcDirection() == AD_CLOCKWISE;
        if (r.Type == EMR_PIE) {
            if (clockwise) shapes::Pie(sink, l, t, rt, b, x4, y4, x3, y3);
            else shapes::Pie(sink, l, t, rt, b, x3, y3, x4, y4);
        } else if (clockwise) {
            shapes::Arc(sink, l, t, rt, b, x4, y4, x3, y3);
        } else {
            shapes::Arc(sink, l, t, rt, b, x3, y3, x4, y4);
        }
        // An arc stays open. A chord uses the same curve, and closing it adds the straight side.
        if (r.Type != EMR_ARC) sink.ClosePath();
        break;
    }
    }
    if (FPath) return;
    std::vector<TFigureSink::TFigure> added(sink.figures.begin() + static_cast<std::ptrdiff_t>(before), sink.figures.end());
    // An open arc has no interior, so it is only stroked; the other shapes are also filled with
    // the current brush.
    Figures(added, r.Type == EMR_ARC ? EMR_STROKEPATH : EMR_STROKEANDFILLPATH);
}

// ---- text ----

void TExporter::Text(const TEmfRecord& r) {
    std::int32_t x = 0, y = 0;
    std::uint32_t options = 0, n = 0;
    RECTL rect;
    std::u16string wide;
    std::string narrow;
    bool isWide = true;
    std::vector<std::int32_t> dx;
    // This record keeps its characters inline, with no offset to them and no advance array, so dx
    // stays empty and the player spaces the text from the font.
    if (r.Type == EMR_SMALLTEXTOUT) {
        x = r.I32(8);
        y = r.I32(12);
        n = r.U32(16);
        options = r.U32(20);
        std::size_t at = 36;
        // The fixed part ends at offset 36. The optional rectangle takes 16 bytes, which moves the
        // characters to 52.
        if (!(options & ETO_NO_RECT)) {
            rect = r.Rect(36);
            at = 52;
        }
        // With this flag each character is stored as its low byte alone, one byte instead of two.
        isWide = !(options & ETO_SMALL_CHARS);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (isWide) wide.push_back(static_cast<char16_t>(r.U16(at + 2 * std::size_t{i})));
            else narrow.push_back(static_cast<char>(r.U8(at + i)));
        }
    } else {
        const TEmrText t = ReadEmrText(r, EMREXTTEXTOUT_TEXT);
        x = t.ptlReference.x;
        y = t.ptlReference.y;
        n = t.nChars;
        options = t.fOptions;
        rect = t.rcl;
        isWide = r.Type == EMR_EXTTEXTOUTW;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (isWide) wide.push_back(static_cast<char16_t>(r.U16(t.offString + 2 * std::size_t{i})));
            else narrow.push_back(static_cast<char>(r.U8(t.offString + i)));
        }
        if (t.offDx != 0)
            for (std::uint32_t i = 0; i < n; ++i)
                dx.push_back(r.I32(t.offDx + std::size_t{i} * ((options & ETO_PDY) ? 8 : 4)));
    }
    // Glyph indices name glyphs of a face, not characters: a Windows metafile cannot carry them.
    if (options & ETO_GLYPH_INDEX) return;
    // The default font has index -1, which is never a key of the table, so it falls back to
    // DEFAULT_CHARSET.
    const auto charset = FFontCharsets.find(FSelected.font);
    const int cs = charset != FFontCharsets.end() ? charset->second : DEFAULT_CHARSET;
    std::string bytes;
    std::vector<std::int32_t> byteDx;
    const double sx = ScaleX();
    for (std::size_t i = 0; i < (isWide ? wide.size() : narrow.size()); ++i) {
        std::string one;
        if (!isWide) one = std::string(1, narrow[i]);
        else if (cs == SYMBOL_CHARSET) one = std::string(1, static_cast<char>(wide[i] & 0xFF));
        else one = WideCharToCodePage(TTrueTypeTables::CharsetCodePage(cs), wide[i]);
        // Each source character yields at least one byte; otherwise the later advances would
        // belong to the wrong characters.
        if (one.empty()) one = "?";
        bytes += one;
        // The record needs one advance per byte, not per character. A two-byte character with an
        // advance of 12 gives 12 for its first byte and 0 for the second, so the total width is
        // unchanged.
        for (std::size_t k = 0; k < one.size(); ++k)
            byteDx.push_back(k == 0 && i < dx.size() ? dx[i] : 0);
    }
    // The byte count is a signed 16-bit field, so a longer string could not be stated in the
    // record.
    if (bytes.empty() || bytes.size() > MaxPoints) return;
    const TPointD at = Map(x, y);
    // Only these two flags are kept. The others describe the layout of the EMF record or have no
    // meaning in the Windows metafile.
    const std::uint16_t wmfOptions = static_cast<std::uint16_t>(options & (ETO_OPAQUE | ETO_CLIPPED));
    TWmfRecordBuilder b(META_EXTTEXTOUT);
    b.I16(Clamp16(at.y)).I16(Clamp16(at.x)).I16(static_cast<std::int16_t>(bytes.size())).U16(wmfOptions);
    // A reader takes the rectangle to be there when the options are not zero, so the two must be
    // written or left out together. Unlike in the shape records, its order is left, top, right,
    // bottom.
    if (wmfOptions != 0) {
        const RECTL o = MapRect(rect);
        b.I16(static_cast<std::int16_t>(o.left)).I16(static_cast<std::int16_t>(o.top));
        b.I16(static_cast<std::int16_t>(o.right)).I16(static_cast<std::int16_t>(o.bottom));
    }
    // Padding is needed here and not only in Emit, because the advances that follow must start on
    // a word boundary. Three bytes of text get one byte of padding before the first advance.
    b.Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()).Even();
    // When the EMF record has no advances the array is left out, and the player falls back to the
    // font's own widths.
    if (!dx.empty())
        for (std::int32_t d : byteDx) b.I16(Clamp16(d * sx));
    Emit(b);
}

// ---- bitmaps ----

void TExporter::Bitmap(const TEmfRecord& r) {
    std::int32_t xDst = 0, yDst = 0, cxDst = 0, cyDst = 0, xSrc = 0, ySrc = 0, cxSrc = 0, cySrc = 0;
    std::uint32_t offBmi = 0, cbBmi = 0, offBits = 0, cbBits = 0, usage = 0, rop = SRCCOPY;
    switch (r.Type) {
    case EMR_BITBLT: case EMR_STRETCHBLT:
        xDst = r.I32(24), yDst = r.I32(28), cxDst = r.I32(32), cyDst = r.I32(36);
        rop = r.U32(40), xSrc = r.I32(44), ySrc = r.I32(48);
        usage = r.U32(80), offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92), cbBits = r.U32(96);
        // EMR_BITBLT has no source size of its own, as it does not stretch, so the destination
        // size stands for both.
        cxSrc = r.Type == EMR_STRETCHBLT ? r.I32(100) : cxDst;
        cySrc = r.Type == EMR_STRETCHBLT ? r.I32(104) : cyDst;
        break;
    case EMR_STRETCHDIBITS:
        xDst = r.I32(24), yDst = r.I32(28), xSrc = r.I32(32), ySrc = r.I32(36), cxSrc = r.I32(40), cySrc = r.I32(44);
        offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60), usage = r.U32(64);
        rop = r.U32(68), cxDst = r.I32(72), cyDst = r.I32(76);
        break;
    case EMR_SETDIBITSTODEVICE: {
        xDst = r.I32(24), yDst = r.I32(28), xSrc = r.I32(32), ySrc = r.I32(36), cxSrc = r.I32(40), cySrc = r.I32(44);
        offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60), usage = r.U32(64);
        // This record gives one size, which serves as both source and destination.
        cxDst = cxSrc, cyDst = cySrc;
        // Only a record that holds every scan line of its bitmap is a whole picture.
        const std::int32_t height = r.I32(offBmi + 8);
        if (r.U32(68) != 0 || static_cast<std::int64_t>(r.U32(72)) != std::llabs(height)) return;
        break;
    }
    default: return;
    }
    const TPointD a = Map(xDst, yDst);
    // Added in double precision, since the sum of a 32-bit position and size may overflow.
    const TPointD b = Map(static_cast<double>(xDst) + cxDst, static_cast<double>(yDst) + cyDst);
    // The WMF bitmap records take a box with upright sides, so a bitmap under a turning transform
    // is left out.
    if (!AxisAligned()) return;
    const std::int16_t x = Clamp16(a.x), y = Clamp16(a.y);
    // Measured from the rounded corner, so the far edge lands where rounding it alone would put it
    // and neighbouring bitmaps meet. From 10.4 to 20.6 the corner is 10 and the width 11, ending
    // at 21; rounding the width of 10.2 by itself would end at 20. A mirrored axis gives a
    // negative size, which flips the image.
    const std::int16_t w = Clamp16(b.x - x), h = Clamp16(b.y - y);
    if (cbBmi == 0) {
        // A raster operation without a source: the brush over the box.
        if (r.Type != EMR_BITBLT) return;
        Emit(TWmfRecordBuilder(META_PATBLT).U32(rop).I16(h).I16(w).I16(y).I16(x));
        return;
    }
    TWmfRecordBuilder out(META_STRETCHDIB);
    out.U32(rop).U16(static_cast<std::uint16_t>(usage)).I16(Clamp16(cySrc)).I16(Clamp16(cxSrc));
    out.I16(Clamp16(ySrc)).I16(Clamp16(xSrc)).I16(h).I16(w).I16(y).I16(x);
    // The Windows metafile wants a packed bitmap, with the header and colour table followed
    // directly by the bits. In the EMF record the two parts have separate offsets and may lie
    // apart.
    out.Bytes(r.Data + offBmi, cbBmi).Bytes(r.Data + offBits, cbBits);
    Emit(out);
}

// ---- the walk ----

void TExporter::Handle(const TEmfRecord& r) {
    // For state whose only parameter sits at offset 8 as 32 bits; the values fit in the low word
    // that the WMF record holds.
    const auto simple = [&](std::uint16_t function) { Emit(TWmfRecordBuilder(function).U16(static_cast<std::uint16_t>(r.U32(8)))); };
    switch (r.Type) {
    // Mapping: absorbed into the output space.
    case EMR_SETMAPMODE: FDc.SetMapMode(r.U32(8)); break;
    // Mapping records change only FDc and emit nothing. The file has one fixed window, and writing
    // these as well would apply the mapping twice.
    case EMR_SETWINDOWEXTEX: FDc.SetWindowExtEx(r.I32(8), r.I32(12)); break;
    case EMR_SETWINDOWORGEX: FDc.SetWindowOrgEx(r.I32(8), r.I32(12)); break;
    case EMR_SETVIEWPORTEXTEX: FDc.SetViewportExtEx(r.I32(8), r.I32(12)); break;
    case EMR_SETVIEWPORTORGEX: FDc.SetViewportOrgEx(r.I32(8), r.I32(12)); break;
    case EMR_SETWORLDTRANSFORM: FDc.SetWorldTransform(r.Xform(8)); break;
    case EMR_MODIFYWORLDTRANSFORM: FDc.ModifyWorldTransform(r.Xform(8), r.U32(32)); break;
    case EMR_SETARCDIRECTION: FDc.SetArcDirection(r.U32(8)); break;
    case EMR_SAVEDC:
        FDc.SaveDC();
        FSavedSelections.push_back(FSelected);
        Emit(TWmfRecordBuilder(META_SAVEDC));
        break;
    case EMR_RESTOREDC: {
        const int level = r.I32(8);
        // A level may be relative (negative) or absolute (positive), so the number of states
        // dropped is found by comparing the depth before and after the restore.
        const int count = FDc.SavedCount();
        if (!FDc.RestoreDC(level)) break;
        // Relative levels only in the Windows metafile: the saved states are the same ones.
        const int back = count - FDc.SavedCount();
        // The state to return to is the earliest one dropped. With three saved and a level of -2,
        // one remains, back is 2, entry 1 becomes current and the list shrinks to one. An absolute
        // level of 1 gives back = 3 and entry 0.
        FSelected = FSavedSelections[FSavedSelections.size() - static_cast<std::size_t>(back)];
        FSavedSelections.resize(FSavedSelections.size() - static_cast<std::size_t>(back));
        Emit(TWmfRecordBuilder(META_RESTOREDC).I16(static_cast<std::int16_t>(-back)));
        // The dropped states may have been the last to hold an object that waits for deletion. The
        // restore record must precede its delete record.
        FlushDeletes();
        break;
    }
    // State with a twin.
    case EMR_SETBKMODE: simple(META_SETBKMODE); break;
    case EMR_SETROP2: simple(META_SETROP2); break;
    case EMR_SETPOLYFILLMODE: simple(META_SETPOLYFILLMODE); break;
    case EMR_SETSTRETCHBLTMODE: simple(META_SETSTRETCHBLTMODE); break;
    case EMR_SETTEXTALIGN: simple(META_SETTEXTALIGN); break;
    case EMR_SETBKCOLOR: Emit(TWmfRecordBuilder(META_SETBKCOLOR).U32(r.U32(8))); break;
    case EMR_SETTEXTCOLOR: Emit(TWmfRecordBuilder(META_SETTEXTCOLOR).U32(r.U32(8))); break;
    case EMR_INTERSECTCLIPRECT: case EMR_EXCLUDECLIPRECT: {
        // A rectangle that has been turned cannot be written as a clip box.
        if (!AxisAligned()) break;
        const RECTL o = MapRect(r.Rect(8));
        Emit(TWmfRecordBuilder(r.Type == EMR_INTERSECTCLIPRECT ? META_INTERSECTCLIPRECT : META_EXCLUDECLIPRECT)
                 .I16(static_cast<std::int16_t>(o.bottom)).I16(static_cast<std::int16_t>(o.right))
                 .I16(static_cast<std::int16_t>(o.top)).I16(static_cast<std::int16_t>(o.left)));
        break;
    }
    // Objects.
    case EMR_CREATEPEN: case EMR_EXTCREATEPEN: case EMR_CREATEBRUSHINDIRECT: case EMR_EXTCREATEFONTINDIRECTW: {
        const std::uint32_t index = r.U32(8);
        // An index that is reused without a delete record lets go of its old object first;
        // overwriting the entry would lose the WMF index and keep its slot taken.
        if (FObjects.count(index)) DeleteEmf(index);
        TEmfObject object;
        if (r.Type == EMR_CREATEPEN || r.Type == EMR_EXTCREATEPEN) {
            const bool ext = r.Type == EMR_EXTCREATEPEN;
            std::uint32_t style = ext ? r.U32(28) : r.U32(12);
            double width = ext ? static_cast<double>(r.U32(32)) : r.I32(16);
            const std::uint32_t color = ext ? r.U32(40) : r.U32(24);
            // An extended pen: a cosmetic one is a pixel wide whatever its width says, one with
            // a hollow brush draws nothing, and user and alternate dashes have no twin (solid
            // and dotted come closest).
            if (ext) {
                if ((style & 0xF0000) == 0) width = 0;
                if (r.U32(36) == BS_NULL) style = PS_NULL;
                if ((style & 0xF) == 7) style = (style & ~0xFu) | PS_SOLID;
                if ((style & 0xF) == 8) style = (style & ~0xFu) | PS_DOT;
            }
            const XFORM m = ToOutput();
            // One width has to stand for both axes, so the geometric mean of the scales is used.
            // Scales of 2 and 8 give 4, and a pen of width 3 becomes 12. A width of 0 stays 0, the
            // thinnest line.
            const double scale = std::sqrt(std::fabs(static_cast<double>(m.eM11) * m.eM22 - static_cast<double>(m.eM12) * m.eM21));
            object = {kPen, CreateObject(TWmfRecordBuilder(META_CREATEPENINDIRECT)
                                             .U16(static_cast<std::uint16_t>(style & 0xFFFF))
                                             .I16(Clamp16(std::fabs(width) * scale)).I16(0).U32(color))};
        } else if (r.Type == EMR_CREATEBRUSHINDIRECT) {
            const LOGBRUSH lb = r.LogBrush(12);
            // The hatch is written whatever the style; it matters only for hatched brushes.
            object = {kBrush, CreateObject(TWmfRecordBuilder(META_CREATEBRUSHINDIRECT)
                                               .U16(static_cast<std::uint16_t>(lb.lbStyle)).U32(lb.lbColor)
                                               .U16(static_cast<std::uint16_t>(lb.lbHatch)))};
        } else {
            const LOGFONTW f = r.LogFont(12);
            const int codePage = f.lfCharSet == SYMBOL_CHARSET ? CP_SYSTEM : TTrueTypeTables::CharsetCodePage(f.lfCharSet);
            std::string face;
            for (char16_t c : f.FaceName()) {
                const std::string one = WideCharToCodePage(codePage, c);
                face += one.empty() ? "?" : one;
            }
            // The name field is 32 bytes and must end in a zero, so at most 31 bytes of the name
            // are kept and the rest is zero filled.
            face.resize(std::min<std::size_t>(face.size(), 31));
            face.resize(32, '\0');
            TWmfRecordBuilder b(META_CREATEFONTINDIRECT);
            // The sign of the height survives because ScaleY is not negative. GDI reads a negative
            // height as character height and a positive one as cell height.
            b.I16(Clamp16(f.lfHeight * ScaleY())).I16(Clamp16(f.lfWidth * ScaleX()));
            b.I16(Clamp16(f.lfEscapement)).I16(Clamp16(f.lfOrientation)).I16(Clamp16(f.lfWeight));
            const std::uint8_t flags[8] = {f.lfItalic, f.lfUnderline, f.lfStrikeOut, f.lfCharSet,
                                           f.lfOutPrecision, f.lfClipPrecision, f.lfQuality, f.lfPitchAndFamily};
            b.Bytes(flags, 8).Bytes(reinterpret_cast<const std::uint8_t*>(face.data()), face.size());
            object = {kFont, CreateObject(std::move(b))};
            // Recorded after CreateObject, since the WMF index is the key.
            FFontCharsets[object.wmf] = f.lfCharSet;
        }
        FObjects[index] = object;
        break;
    }
    case EMR_CREATEPALETTE: case EMR_CREATEMONOBRUSH: case EMR_CREATEDIBPATTERNBRUSHPT:
        // No twin here: the index stays known so that selecting it changes nothing.
        if (FObjects.count(r.U32(8))) DeleteEmf(r.U32(8));
        FObjects[r.U32(8)] = TEmfObject{};
        break;
    case EMR_SELECTOBJECT: SelectEmf(r.U32(8)); break;
    case EMR_DELETEOBJECT: DeleteEmf(r.U32(8)); break;
    // Drawing.
    case EMR_MOVETOEX:
        FPosition = r.Point(8);
        if (FPath) {
            FPath->MoveTo(static_cast<float>(FPosition.x), static_cast<float>(FPosition.y));
        } else {
            const TPointD p = Map(FPosition.x, FPosition.y);
            Emit(TWmfRecordBuilder(META_MOVETO).I16(Clamp16(p.y)).I16(Clamp16(p.x)));
        }
        break;
    case EMR_LINETO:
        if (FPath) {
            FPath->LineTo(static_cast<float>(r.I32(8)), static_cast<float>(r.I32(12)));
        } else {
            const TPointD p = Map(r.I32(8), r.I32(12));
            // Point parameters are written y first, as in the other WMF records that hold a single
            // position.
            Emit(TWmfRecordBuilder(META_LINETO).I16(Clamp16(p.y)).I16(Clamp16(p.x)));
        }
        // Kept up to date inside a path too, because a path can be followed by records that start
        // at the current position.
        FPosition = r.Point(8);
        break;
    case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIER: case EMR_POLYBEZIERTO: case EMR_POLYLINETO:
        Poly(r, false);
        break;
    case EMR_POLYGON16: case EMR_POLYLINE16: case EMR_POLYBEZIER16: case EMR_POLYBEZIERTO16: case EMR_POLYLINETO16:
        Poly(r, true);
        break;
    case EMR_POLYPOLYGON: case EMR_POLYPOLYLINE: PolyPoly(r, false); break;
    case EMR_POLYPOLYGON16: case EMR_POLYPOLYLINE16: PolyPoly(r, true); break;
    case EMR_RECTANGLE: case EMR_ELLIPSE: case EMR_ROUNDRECT: case EMR_ARC: case EMR_CHORD: case EMR_PIE:
        Shape(r);
        break;
    case EMR_SETPIXELV: {
        const TPointD p = Map(r.I32(8), r.I32(12));
        Emit(TWmfRecordBuilder(META_SETPIXEL).U32(r.U32(16)).I16(Clamp16(p.y)).I16(Clamp16(p.x)));
        break;
    }
    // Paths: collected in output units, painted as polygons and polylines.
    case EMR_BEGINPATH:
        FPath = std::make_unique<TFigureSink>(NewSink());
        // A path may begin with a line and no move, so it starts at the current position, mapped
        // to output units like its other points.
        FPath->MoveToPoint(Map(FPosition.x, FPosition.y));
        FPathDone = false;
        break;
    case EMR_ENDPATH: FPathDone = FPath != nullptr; break;
    case EMR_CLOSEFIGURE:
        if (FPath) FPath->ClosePath();
        break;
    case EMR_ABORTPATH: FPath.reset(); break;
    case EMR_FILLPATH: case EMR_STROKEPATH: case EMR_STROKEANDFILLPATH:
        if (FPath) {
            // Taking the sink out of FPath ends the path, so the shapes that follow are drawn
            // directly again.
            const std::unique_ptr<TFigureSink> done = std::move(FPath);
            Figures(done->figures, r.Type);
        }
        break;
    case EMR_SELECTCLIPPATH: FPath.reset(); break;  // no clip path in a Windows metafile
    // Text and bitmaps.
    case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: case EMR_SMALLTEXTOUT:
        // Text inside a path would add its glyph outlines, which are not collected here, so it is
        // left out rather than drawn as visible text.
        if (!FPath) Text(r);
        break;
    case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_STRETCHDIBITS: case EMR_SETDIBITSTODEVICE:
        Bitmap(r);
        break;
    default: break;  // no twin
    }
}

std::vector<std::uint8_t> TExporter::Run() {
    TEnhMetaHeader header;
    // Without a valid EMF header there is neither a frame nor a scale to work with, and the caller
    // gets an empty result.
    if (!GetEnhMetaFileHeader(FData, FSize, header)) return {};
    // The frame in 0.01 mm, or the picture's own size when the frame is empty.
    const TReferenceDevice& device = ReferenceDevice();
    double frameLeft = header.rclFrame.left, frameTop = header.rclFrame.top;
    double frameW = static_cast<double>(header.rclFrame.right) - header.rclFrame.left;
    double frameH = static_cast<double>(header.rclFrame.bottom) - header.rclFrame.top;
    if (!(frameW > 0) || !(frameH > 0)) {
        frameLeft = frameTop = 0;
        // Pixels to 0.01 mm: at 96 pixels per inch a width of 96 gives 2540, one inch. The minimum
        // of 1 keeps the frame from being empty when the fallback size is zero too.
        frameW = std::max(FFallbackWidth, 1) * 2540.0 / device.PixelsPerInchX;
        frameH = std::max(FFallbackHeight, 1) * 2540.0 / device.PixelsPerInchY;
    }
    double perX = 0, perY = 0;
    RecordPixelsPerHundredthMM(header, perX, perY);
    // A box too wide for 16 bits lowers the units per inch.
    const double largest = std::max(frameW, frameH) * FInch / 2540.0;
    // A frame of 100000 (one metre) at 1440 units per inch needs about 56693 units. The units drop
    // to 832 and the box becomes 32756 wide. Rounding down keeps it within range, and the minimum
    // of 1 keeps the scale above zero.
    if (largest > 32767) FInch = std::max(1, static_cast<int>(std::floor(FInch * 32767.0 / largest)));
    const double f = FInch / 2540.0;  // output units per 0.01 mm
    const std::int16_t boxW = Clamp16(frameW * f), boxH = Clamp16(frameH * f);
    // Dividing units per 0.01 mm by pixels per 0.01 mm leaves units per pixel. The offsets then
    // move the frame's corner to the origin.
    FDeviceToOutput = {static_cast<float>(f / perX), 0, 0, static_cast<float>(f / perY),
                       static_cast<float>(-frameLeft * f), static_cast<float>(-frameTop * f)};
    FUnitsPerPixel = f / perX;

    // The map mode comes first because a window extent can be chosen freely only in a mode such as
    // MM_ANISOTROPIC; the fixed modes ignore it.
    Emit(TWmfRecordBuilder(META_SETMAPMODE).U16(MM_ANISOTROPIC));
    Emit(TWmfRecordBuilder(META_SETWINDOWORG).I16(0).I16(0));
    // Y precedes x here too. An extent of 0 is not valid, so a very thin box is widened to one
    // unit.
    Emit(TWmfRecordBuilder(META_SETWINDOWEXT).I16(std::max<std::int16_t>(boxH, 1)).I16(std::max<std::int16_t>(boxW, 1)));
    EnumEnhMetaFile(FData, FSize, [&](const TEmfRecord& r) {
        // The header has no twin, and the EMF end record is skipped because the one written after
        // the walk must be the last record of the body.
        if (r.Type != EMR_HEADER && r.Type != EMR_EOF) Handle(r);
        return true;
    });
    Emit(TWmfRecordBuilder(META_EOF));

    // Both headers can be built only now, as the body length, the object table size and the
    // largest record were still changing during the walk.
    std::vector<std::uint8_t> out;
    const auto put16 = [&](std::uint16_t v) { AppendLe16(out, v); };
    const auto put32 = [&](std::uint32_t v) { AppendLe32(out, v); };
    // Placeable header: key, handle, box, units per inch, reserved, checksum of the ten words before it.
    put32(WmfPlaceableKey);
    put16(0);
    put16(0), put16(0), put16(static_cast<std::uint16_t>(std::max<std::int16_t>(boxW, 1)));
    put16(static_cast<std::uint16_t>(std::max<std::int16_t>(boxH, 1)));
    put16(static_cast<std::uint16_t>(FInch));
    put32(0);
    std::uint16_t sum = 0;
    // The checksum is the exclusive or of the ten words, 20 bytes, written so far. It has to be
    // computed before anything else is appended.
    for (std::size_t i = 0; i < 20; i += 2) sum ^= Le16(out.data() + i);
    put16(sum);
    // The metafile header: the common type 1, nine words, version 3, its size in words, the
    // object table size, the largest record, no parameters.
    put16(1);
    put16(9);
    put16(0x0300);
    // The size covers this header's nine words and the body but not the placeable header, which
    // sits outside the metafile proper. The body length is always even, so the division is exact.
    put32(static_cast<std::uint32_t>(9 + FBody.size() / 2));
    put16(static_cast<std::uint16_t>(std::min<std::size_t>(FSlots.Size(), 0xFFFF)));
    put32(FMaxRecordWords);
    put16(0);
    out.insert(out.end(), FBody.begin(), FBody.end());
    return out;
}

}  // namespace

// Returns the complete bytes of a placeable metafile, or an empty vector when the source header
// cannot be read. The metafile's own resolution and pixel size are passed along as the starting
// units per inch and the fallback for an empty frame.
std::vector<std::uint8_t> ConvertEmfToWmfBytes(const TMetafile& metafile) {
    TExporter exporter(metafile.Bytes().data(), metafile.Bytes().size(), metafile.Inch(), metafile.Width(),
                       metafile.Height());
    return exporter.Run();
}

}  // namespace pagora::detail
