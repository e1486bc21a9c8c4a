// Canvas calls with coordinates and sizes at the ends of int: recording them, converting the
// recording onto a page and writing the page must stay defined (the sanitizer build aborts on
// any overflow), and the file must still be one that qpdf and mutool accept. Every call is made
// once for each extreme value in each of its integer arguments, the others ordinary.
#include <pagora/PgrCanvas.h>
#include <pagora/PgrDoc.h>
#include <pagora/PgrMetafile.h>

#include "metafiles/PgrBitmapCanvas.h"
#include "support/PgrMetafileRender.h"
#include "support/PgrTestTools.h"
#include "support/PgrWrittenPdf.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

using namespace pagora;

namespace {

const int kExtremes[] = {INT_MIN, INT_MAX, -1, 0};

// A small picture to draw: a bitmap and a metafile with a line and a box.
const TBitmap& SmallBitmap() {
    static const TBitmap bitmap = [] {
        TBitmap b(pf24bit, 3, 2);
        b.Fill(clRed);
        return b;
    }();
    return bitmap;
}

const TMetafile& SmallMetafile() {
    static const TMetafile metafile = [] {
        TMetafile m;
        TMetafileCanvas c(m);
        c.MoveTo(1, 1);
        c.LineTo(20, 15);
        c.Rectangle(2, 3, 12, 9);
        c.Finish();
        return m;
    }();
    return metafile;
}

std::vector<TPoint> Points(const std::vector<int>& a) {
    std::vector<TPoint> points;
    for (std::size_t i = 0; i + 1 < a.size(); i += 2) points.push_back({a[i], a[i + 1]});
    return points;
}

struct TCanvasCall {
    const char* Name;
    // The ordinary values of the call's integer arguments; each is replaced by each extreme.
    std::vector<int> Ordinary;
    std::function<void(TCanvas&, const std::vector<int>&)> Call;
};

const TCanvasCall kCalls[] = {
    {"MoveTo", {10, 20}, [](TCanvas& c, const std::vector<int>& a) { c.MoveTo(a[0], a[1]); c.LineTo(30, 40); }},
    {"LineTo", {30, 40}, [](TCanvas& c, const std::vector<int>& a) { c.MoveTo(10, 20); c.LineTo(a[0], a[1]); }},
    {"Polyline", {10, 20, 60, 25, 40, 70}, [](TCanvas& c, const std::vector<int>& a) { c.Polyline(Points(a)); }},
    {"Polygon", {10, 20, 60, 25, 40, 70}, [](TCanvas& c, const std::vector<int>& a) { c.Polygon(Points(a)); }},
    {"PolyBezier", {10, 20, 30, 5, 50, 60, 80, 30},
     [](TCanvas& c, const std::vector<int>& a) { c.PolyBezier(Points(a)); }},
    {"Rectangle", {10, 20, 110, 90}, [](TCanvas& c, const std::vector<int>& a) { c.Rectangle(a[0], a[1], a[2], a[3]); }},
    {"Ellipse", {10, 20, 110, 90}, [](TCanvas& c, const std::vector<int>& a) { c.Ellipse(a[0], a[1], a[2], a[3]); }},
    {"RoundRect", {10, 20, 110, 90, 8, 6},
     [](TCanvas& c, const std::vector<int>& a) { c.RoundRect(a[0], a[1], a[2], a[3], a[4], a[5]); }},
    {"TextOut", {10, 20}, [](TCanvas& c, const std::vector<int>& a) { c.TextOut(a[0], a[1], std::string("xy")); }},
    {"DrawBitmap", {10, 20}, [](TCanvas& c, const std::vector<int>& a) { c.Draw(a[0], a[1], SmallBitmap()); }},
    {"StretchDrawBitmap", {10, 20, 60, 50},
     [](TCanvas& c, const std::vector<int>& a) { c.StretchDraw({a[0], a[1], a[2], a[3]}, SmallBitmap()); }},
    {"DrawMetafile", {10, 20}, [](TCanvas& c, const std::vector<int>& a) { c.Draw(a[0], a[1], SmallMetafile()); }},
    {"StretchDrawMetafile", {10, 20, 60, 50},
     [](TCanvas& c, const std::vector<int>& a) { c.StretchDraw({a[0], a[1], a[2], a[3]}, SmallMetafile()); }},
    {"PenWidth", {3},
     [](TCanvas& c, const std::vector<int>& a) {
         // A box far out on both sides: half the widest pen still takes its edges past int.
         c.Pen().SetWidth(a[0]);
         c.Rectangle(-2000000000, 20, 2000000000, 90);
         c.Pen().SetWidth(1);
     }},
    {"FontSize", {12},
     [](TCanvas& c, const std::vector<int>& a) {
         c.Font().SetSize(a[0]);
         c.TextOut(10, 20, std::string("xy"));
         c.Font().SetSize(8);
     }},
};

void PrintTo(const TCanvasCall& call, std::ostream* os) { *os << call.Name; }

// Every variant of the call: each argument in turn at each extreme value.
void DrawVariants(TCanvas& canvas, const TCanvasCall& call) {
    for (std::size_t at = 0; at < call.Ordinary.size(); ++at)
        for (const int v : kExtremes) {
            std::vector<int> args = call.Ordinary;
            args[at] = v;
            call.Call(canvas, args);
        }
}

class CanvasCoordinates : public ::testing::TestWithParam<TCanvasCall> {};

// Drawn on the page's canvas, and recorded into a metafile of its own that a second page shows
// (its size then comes from what was drawn); a line drawn directly on each page stays. The
// same calls are painted on a bitmap canvas too.
TEST_P(CanvasCoordinates, ExtremeValuesAreRecordedConvertedAndWritten) {
    const TCanvasCall& call = GetParam();
    pgrtest::TMemoryDoc m;
    TPgrPage& page = *m.doc.CurrentPage();
    page.MoveTo(5, 5);
    page.LineTo(50, 5);
    page.Stroke();
    DrawVariants(*page.Canvas(), call);

    TMetafile own;
    {
        TMetafileCanvas canvas(own);
        DrawVariants(canvas, call);
        canvas.Finish();
    }
    m.doc.AddPage();
    page.MoveTo(5, 5);
    page.LineTo(50, 5);
    page.Stroke();
    page.ShowMetafile(own);
    const std::string file = m.End();
    EXPECT_EQ(pgrtest::Occurrences(file, "\r\n5 837 m\r\n50 837 l\r\nS\r\n"), 2u);

    const pgrtest::TTempDir dir;
    const std::string pdf = dir.File("canvas.pdf");
    pgrtest::WriteFile(pdf, file);
    pgrtest::ExpectSoundPdf(pdf, dir);

    TBitmap bitmap(pf24bit, 40, 30);
    TBitmapCanvas painter(bitmap);
    DrawVariants(painter, call);
    painter.Flush();
}

INSTANTIATE_TEST_SUITE_P(EveryCall, CanvasCoordinates, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
