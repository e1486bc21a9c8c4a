// The workloads through Pagora.
#include "peers.h"

#include <pagora/PgrDoc.h>

#include <filesystem>

namespace peers {

namespace {

pagora::TColor Color(const TPathSpec& p) { return p.R | (p.G << 8) | (p.B << 16); }

}  // namespace

void DrawPagoraGraphics(pagora::TPgrPage& page, const std::vector<TPathSpec>& paths) {
    for (const TPathSpec& p : paths) {
        const float* c = p.C;
        switch (p.Kind) {
        case TPathSpec::kLine:
            page.SetRGBStrokeColor(Color(p));
            page.SetLineWidth(p.Width);
            page.MoveTo(c[0], c[1]);
            page.LineTo(c[2], c[3]);
            page.LineTo(c[4], c[5]);
            page.Stroke();
            break;
        case TPathSpec::kCurve:
            page.SetRGBStrokeColor(Color(p));
            page.SetLineWidth(p.Width);
            page.MoveTo(c[0], c[1]);
            page.CurveToC(c[2], c[3], c[4], c[5], c[6], c[7]);
            page.Stroke();
            break;
        case TPathSpec::kRect:
            page.SetRGBFillColor(Color(p));
            page.Rectangle(c[0], c[1], c[2], c[3]);
            page.Fill();
            break;
        case TPathSpec::kEllipse:
            page.SetRGBFillColor(Color(p));
            page.Ellipse(c[0], c[1], c[2], c[3]);
            page.Fill();
            break;
        }
    }
}

TResult PagoraGraphics(int pages, const std::string& file) {
    std::vector<TPathSpec> paths;
    const double start = Now();
    pagora::TPagora doc;
    doc.SetAutoLaunch(false);
    doc.SetFileName(file);
    doc.SetCompression(pagora::cmFlateDecode);
    doc.BeginDoc();
    for (int p = 0; p < pages; ++p) {
        if (p > 0) doc.AddPage();
        GraphicsPage(p, paths);
        DrawPagoraGraphics(*doc.CurrentPage(), paths);
    }
    doc.EndDoc();
    return {Now() - start, 0};
}

}  // namespace peers
