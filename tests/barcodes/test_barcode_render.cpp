// Barcodes read back by a scanner we did not write, drawn two ways: by a test-only harness that
// fills the drawing plan's polygons on a page with the path operators, as a canvas with a pen one
// unit wide would, and by the page's own DrawBarcode on its canvas, which reaches the PDF through
// the canvas conversion. pdftoppm renders the pages at 300 dpi and zbarimg decodes them at four
// angles.
#include <pagora/PgrBarcode.h>
#include <pagora/PgrDoc.h>
#include <pagora/PgrCanvas.h>
#include "metafiles/PgrEmfFormat.h"

#include "support/PgrTestTools.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

using namespace pagora;

namespace {

// Fills a closed outline and strokes it one unit wide in the same colour, which covers the
// corner coordinates inclusively as the platform canvas does.
void FillOutline(TPgrPage& page, const std::vector<TPgrBarcodePoint>& points) {
    page.MoveTo(static_cast<float>(points[0].X), static_cast<float>(points[0].Y));
    for (std::size_t i = 1; i < points.size(); ++i)
        page.LineTo(static_cast<float>(points[i].X), static_cast<float>(points[i].Y));
    page.ClosePath();
    page.FillAndStroke();
}

// Replays a plan on the page: the modules, the rectangles (outline in the pen colour) and the
// texts. The harness stands in for the canvas until the barcode draws on one.
void DrawPlan(TPgrPage& page, const TPgrBarcodePlan& plan) {
    page.SetLineWidth(1);
    for (const auto& p : plan.Polygons) {
        page.SetRGBColor(p.Color);
        FillOutline(page, {p.Points.begin(), p.Points.end()});
    }
    for (const auto& r : plan.Rectangles) {
        page.SetRGBFillColor(r.BrushColor);
        page.SetRGBStrokeColor(r.PenColor);
        const int right = std::max(r.Left, r.Right) - 1, bottom = std::max(r.Top, r.Bottom) - 1;
        const int left = std::min(r.Left, r.Right), top = std::min(r.Top, r.Bottom);
        FillOutline(page, {{left, top}, {right, top}, {right, bottom}, {left, bottom}});
    }
    for (const auto& t : plan.Texts) {
        page.SetRGBFillColor(t.FontColor);
        page.PutText(static_cast<float>(t.X), static_cast<float>(t.Y), t.Angle, t.Text);
    }
}

TPgrBarcodeMeasure PageMeasure(TPgrPage& page) {
    return [&page](const std::string& text) {
        page.SetFont("Arial", {}, 10);
        return TPgrBarcodeTextMetrics{static_cast<int>(std::lround(page.TextWidth(text))),
                                      static_cast<int>(std::lround(page.TextHeight(text))), -10, clBlack};
    };
}

struct RenderCase {
    int Typ;
    std::string Text;
    bool Checksum;
    std::string Printed;  // the human-readable line
    std::string Decoded;  // zbarimg's symbology and data
};

// Every symbology that zbar reads. It reports Codabar with its start and stop characters, UPC-E
// with its number system digit in front, Code 39 full ASCII as the shifted pairs, and resolves
// the shifts of Code 93 itself.
const RenderCase kCases[] = {
    {bcCodeEAN13, "400638133393", true, "4006381333931", "EAN-13:4006381333931"},
    {bcCodeEAN8, "5512345", true, "55123457", "EAN-8:55123457"},
    {bcCodeUPC_A, "03600029145", true, "036000291452", "UPC-A:036000291452"},
    {bcCodeUPC_E0, "654321", true, "6543217", "UPC-E:06543217"},
    {bcCodeUPC_Supp2, "34", false, "34", "EAN-2:34"},
    {bcCodeUPC_Supp5, "51234", true, "51234", "EAN-5:51234"},
    {bcCode39, "PAGORA-39", false, "PAGORA-39", "CODE-39:PAGORA-39"},
    {bcCode39Extended, "Ab-1", false, "Ab-1", "CODE-39:A+B/M1"},
    {bcCode93, "TEST93", false, "TEST93", "CODE-93:TEST93"},
    {bcCode93Extended, "Hello, world", false, "Hello, world", "CODE-93:Hello, world"},
    {bcCode128A, "PAGORA 128A", false, "PAGORA 128A", "CODE-128:PAGORA 128A"},
    {bcCode128A, "ROTATED", false, "ROTATED", "CODE-128:ROTATED"},
    {bcCode128B, "Pagora 128b~", false, "Pagora 128b~", "CODE-128:Pagora 128b~"},
    {bcCode128C, "123456789", false, "0123456789", "CODE-128:0123456789"},
    {bcCodeEAN128A, "ABC123", false, "ABC123", "CODE-128:ABC123"},
    {bcCodeEAN128B, "1234567", true, "12345670", "CODE-128:12345670"},
    {bcCodeEAN128C, "123456", true, "01234565", "CODE-128:01234565"},
    {bcCode_2_5_interleaved, "12345", false, "012345", "I2/5:012345"},
    {bcCodeCodabar, "31117013206375", false, "31117013206375", "Codabar:A31117013206375B"},
};

constexpr double kAngles[] = {0, 90, 180, 270};
constexpr int kMargin = 30;

void SetUpBarcode(TPgrBarcode& bc, const RenderCase& c, double angle) {
    bc.SetTyp(c.Typ);
    bc.SetText(c.Text);
    bc.SetChecksum(c.Checksum);
    bc.SetHeight(40);
    bc.SetAngle(angle);
    bc.SetLeft(kMargin);
    bc.SetTop(kMargin);
    bc.SetShowText(bcoNone);
}

// The PDF's path: in the directory PAGORA_KEEP_BARCODE_SHEET names, to be looked at, or in dir.
std::string KeptOrTemporary(const pgrtest::TTempDir& dir, const std::string& name) {
    const char* keep = std::getenv("PAGORA_KEEP_BARCODE_SHEET");
    return keep ? std::string(keep) + "/" + name : dir.File(name);
}

// Draws one case on a page already sized for it.
using TDrawCase = std::function<void(TPgrPage& page, const RenderCase& c, double angle)>;

// One page per case and angle, rendered and decoded: each page must give exactly its symbol.
// With printedAt, the pages drawn at those angles must also carry the printed line as text.
void ExpectZbarReadsEveryCase(const std::string& name, const TDrawCase& draw, std::vector<double> printedAt = {}) {
    PGR_REQUIRE_TOOLS("zbarimg", "pdftoppm");
    pgrtest::TTempDir dir;
    const std::string pdf = KeptOrTemporary(dir, name);
    {
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName(pdf);
        doc.BeginDoc();
        bool first = true;
        for (const auto& c : kCases) {
            for (double angle : kAngles) {
                if (!first) doc.AddPage();
                first = false;
                TPgrPage& page = *doc.CurrentPage();
                TPgrBarcode bc;
                SetUpBarcode(bc, c, angle);
                ASSERT_EQ(bc.Encode().Text, c.Printed) << c.Text;
                // Room for a narrow module of up to 2 units.
                const int side = 2 * std::max(bc.CanvasWidth(), bc.CanvasHeight()) + 2 * kMargin;
                page.SetWidth(static_cast<float>(side));
                page.SetHeight(static_cast<float>(side));
                draw(page, c, angle);
            }
        }
        doc.EndDoc();
    }
    pgrtest::ExpectQpdfClean(pdf);
    const pgrtest::TToolResult render =
        pgrtest::RunTool("pdftoppm -r 300 -png '" + pdf + "' '" + dir.File("p") + "'");
    ASSERT_EQ(render.ExitCode, 0) << render.Output;

    std::vector<std::string> images;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().extension() == ".png") images.push_back(entry.path().string());
    std::sort(images.begin(), images.end());
    ASSERT_EQ(images.size(), std::size(kCases) * std::size(kAngles));

    for (std::size_t i = 0; i < images.size(); ++i) {
        const RenderCase& c = kCases[i / std::size(kAngles)];
        SCOPED_TRACE(TPgrBarcode::TypeName(c.Typ) + " at " + std::to_string(kAngles[i % std::size(kAngles)]));
        // Only the decoded symbols: zbarimg's notes on standard error are no result.
        const pgrtest::TToolResult r = pgrtest::RunTool(
            "{ zbarimg -q -Sean2.enable -Sean5.enable -Si25.min=4 -Supca.enable -Supce.enable '" + images[i] +
            "' 2>/dev/null; }");
        std::istringstream lines(r.Output);
        std::string line;
        std::vector<std::string> decoded;
        while (std::getline(lines, line))
            if (!line.empty()) decoded.push_back(line);
        EXPECT_EQ(decoded, std::vector<std::string>{c.Decoded});
        if (std::find(printedAt.begin(), printedAt.end(), kAngles[i % std::size(kAngles)]) != printedAt.end()) {
            const std::string page = std::to_string(i + 1);
            std::string text =
                pgrtest::RunTool("{ pdftotext -f " + page + " -l " + page + " '" + pdf + "' - 2>/dev/null; }").Output;
            text.erase(0, text.find_first_not_of(" \n\f"));
            text.erase(text.find_last_not_of(" \n\f") + 1);
            EXPECT_EQ(text, c.Printed);
        }
    }
}

TEST(BarcodeRender, ZbarReadsEveryTypeAtFourAngles) {
    ExpectZbarReadsEveryCase("barcodes-plan.pdf", [](TPgrPage& page, const RenderCase& c, double angle) {
        TPgrBarcode bc;
        SetUpBarcode(bc, c, angle);
        DrawPlan(page, bc.Plan(PageMeasure(page)));
    });
}

// On the page canvas, whose units are pixels of the reference screen (three quarters of a point),
// with a narrow module of 2 pixels. The page's DrawBarcode shows the printed line, which turns
// with the symbol: at every angle it sits at the foot of the bars and the bars beside it read.
TEST(BarcodeRender, ZbarReadsEveryTypeOnThePageCanvas) {
    PGR_REQUIRE_TOOLS("pdftotext");
    ExpectZbarReadsEveryCase("barcodes-page.pdf", [](TPgrPage& page, const RenderCase& c, double angle) {
        page.DrawBarcode(static_cast<TPgrBarcodeType>(c.Typ), kMargin, kMargin, 40, 2, static_cast<float>(angle),
                         c.Text, c.Checksum, clBlack, clWhite);
    }, {0, 90, 180, 270});
}

// The page draws on its canvas only: no content line until the page is closed. The component's
// errors reach the caller.
TEST(BarcodePage, DrawsOnTheCanvasAndPassesErrorsOn) {
    TPagora doc;
    doc.SetAutoLaunch(false);
    TMemoryStream out;
    doc.SetOutputStream(&out);
    doc.BeginDoc();
    TPgrPage& page = *doc.CurrentPage();
    const std::size_t before = page.ContentLines().size();
    page.DrawBarcode(bcCodeEAN13, 10, 10, 50, 1, 0, "400638133393", true, clBlack, clWhite);
    EXPECT_EQ(page.ContentLines().size(), before);
    EXPECT_EQ(pgrtest::ErrorMessage([&] {
                  page.DrawBarcode(static_cast<TPgrBarcodeType>(23), 10, 10, 50, 1, 0, "1", false, clBlack, clWhite);
              }),
              "TPgrBarcode: wrong BarcodeType");
    EXPECT_EQ(pgrtest::ErrorMessage([&] {
                  page.DrawBarcode(bcCodeEAN8, 10, 10, 50, 1, 0, "55A2345", false, clBlack, clWhite);
              }),
              "Barcode must be numeric");
    EXPECT_EQ(page.ContentLines().size(), before);
}

// Pages with all 23 types at the four angles and the six text positions, for the eye and for
// qpdf: every barcode is drawn in full, texts and rectangles included. PAGORA_KEEP_BARCODE_SHEET
// keeps them.
void DrawSheet(const std::string& name, const std::function<void(TPgrPage&, TPgrBarcode&)>& draw) {
    pgrtest::TTempDir dir;
    const std::string pdf = KeptOrTemporary(dir, name);
    const char* texts[23] = {"1234567890", "123456",   "123456",   "CODE39",  "Code39+", "CODE128A",
                             "Code128B",   "12345678", "CODE93",   "Code93x", "1234",    "12345",
                             "1234",       "5512345",  "400638133393", "03600029145", "654321", "654321",
                             "34",         "51234",    "123456",   "654321",  "123456"};
    TPagora doc;
    doc.SetAutoLaunch(false);
    doc.SetFileName(pdf);
    doc.BeginDoc();
    TPgrPage* page = doc.CurrentPage();
    page->SetWidth(1100);
    page->SetHeight(1600);
    constexpr int kPerPage = 6;
    for (int typ = 0; typ <= 22; ++typ) {
        if (typ > 0 && typ % kPerPage == 0) {
            doc.AddPage();
            page = doc.CurrentPage();
            page->SetWidth(1100);
            page->SetHeight(1600);
        }
        for (int a = 0; a < 4; ++a) {
            TPgrBarcode bc;
            bc.SetTyp(typ);
            bc.SetText(texts[typ]);
            bc.SetChecksum(true);
            bc.SetHeight(50);
            bc.SetAngle(kAngles[a]);
            bc.SetLeft(40 + a * 260);
            bc.SetTop(60 + (typ % kPerPage) * 260);
            bc.SetShowText(typ % 2 ? bcoBoth : bcoCode);
            bc.SetShowTextPosition(static_cast<TPgrShowTextPosition>((typ + a) % 6));
            draw(*page, bc);
        }
    }
    doc.EndDoc();
    pgrtest::ExpectQpdfClean(pdf);
}

TEST(BarcodeRender, AllTypesAllAnglesAllTextPositions) {
    DrawSheet("sheet-plan.pdf", [](TPgrPage& page, TPgrBarcode& bc) { DrawPlan(page, bc.Plan(PageMeasure(page))); });
}

TEST(BarcodeRender, AllTypesAllAnglesAllTextPositionsOnThePageCanvas) {
    DrawSheet("sheet-canvas.pdf", [](TPgrPage& page, TPgrBarcode& bc) { bc.DrawBarcode(*page.Canvas()); });
}

}  // namespace
