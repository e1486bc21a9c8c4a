// The workloads through PoDoFo's streamed document, which writes each object as soon as it is
// finished. Its coordinates grow upwards from the bottom-left corner, so the top-down workload
// coordinates are flipped here, as for libharu.
#include "peers.h"

#include <podofo/podofo.h>

#include <vector>

namespace peers {

namespace {

using namespace PoDoFo;

// Flips a top-down y to PoDoFo's upward axis; for a box, pass its bottom edge, y plus height.
double Y(double y) { return kPageHeight - y; }

// Adds an A4 page and points the shared painter at it. The page belongs to the document, and the
// caller must call FinishPage before asking for the next one.
PdfPage* NewPage(PdfStreamedDocument& doc, PdfPainter& painter) {
    PdfPage* page = doc.CreatePage(PdfPage::CreateStandardPageSize(ePdfPageSize_A4));
    painter.SetPage(page);
    return page;
}

}  // namespace

TResult PodofoGraphics(int pages, const std::string& file) {
    std::vector<TPathSpec> paths;
    PdfStreamedDocument doc(file.c_str());
    // Declared after doc, so it is destroyed first and never outlives the document it paints into.
    PdfPainter painter;
    for (int p = 0; p < pages; ++p) {
        NewPage(doc, painter);
        GraphicsPage(p, paths);
        for (const TPathSpec& s : paths) {
            const float* c = s.C;
            // PoDoFo takes colour components from 0 to 1, so 51 becomes 0.2.
            const double r = s.R / 255.0, g = s.G / 255.0, b = s.B / 255.0;
            switch (s.Kind) {
            case TPathSpec::kLine:
                painter.SetStrokingColor(r, g, b);
                painter.SetStrokeWidth(s.Width);
                painter.MoveTo(c[0], Y(c[1]));
                painter.LineTo(c[2], Y(c[3]));
                painter.LineTo(c[4], Y(c[5]));
                painter.Stroke();
                break;
            case TPathSpec::kCurve:
                painter.SetStrokingColor(r, g, b);
                painter.SetStrokeWidth(s.Width);
                painter.MoveTo(c[0], Y(c[1]));
                painter.CubicBezierTo(c[2], Y(c[3]), c[4], Y(c[5]), c[6], Y(c[7]));
                painter.Stroke();
                break;
            case TPathSpec::kRect:
                // SetColor sets the fill colour; outlines use SetStrokingColor instead.
                painter.SetColor(r, g, b);
                // The lower-left corner is expected, so a top of 100 with height 50 gives
                // kPageHeight - 150.
                painter.Rectangle(c[0], Y(c[1] + c[3]), c[2], c[3]);
                painter.Fill();
                break;
            case TPathSpec::kEllipse:
                painter.SetColor(r, g, b);
                // Unlike libharu's call, this one takes the bounding box by its lower-left corner,
                // width and height, so no centre or radii are computed.
                painter.Ellipse(c[0], Y(c[1] + c[3]), c[2], c[3]);
                painter.Fill();
                break;
            }
        }
        painter.FinishPage();
    }
    // Close writes the cross-reference table and trailer, so it must come after the last
    // FinishPage; without it the file is not a complete PDF.
    doc.Close();
    // Nothing is timed here: the driver's RunChild measures the child's lifetime and reads the
    // size from the file.
    return {};
}

namespace {

// One DrawText a line, each its own text object, with the font PoDoFo selects.
TResult PodofoText(int count, const std::string& file, bool embedded) {
    const std::vector<std::string> lines = TextLines(count);
    PdfStreamedDocument doc(file.c_str());
    // The embedded variant writes a subset of the font in kSerifFile; the other selects the
    // built-in Times-Roman, and its final false keeps the font out of the file.
    PdfFont* font = embedded
                        ? doc.CreateFontSubset("Liberation Serif", false, false, false,
                                               PdfEncodingFactory::GlobalWinAnsiEncodingInstance(), kSerifFile)
                        : doc.CreateFont("Times-Roman", false, false, false,
                                         PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                                         PdfFontCache::eFontCreationFlags_AutoSelectBase14, false);
    if (!font) throw std::runtime_error("PoDoFo: no font");
    // Set once on the font object, which all pages share.
    font->SetFontSize(static_cast<float>(kTextSize));
    PdfPainter painter;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int row = static_cast<int>(i % kLinesPerPage);
        if (row == 0) {
            // Finishes the previous page before a new one begins. The first line has none to
            // finish, and the last page is finished after the loop.
            if (i > 0) painter.FinishPage();
            NewPage(doc, painter);
            // Repeated for each page, since a page's content starts with no font selected.
            painter.SetFont(font);
        }
        const double baseline = kPageHeight - kTextMargin - row * kTextLeading - kTextSize;
        painter.DrawText(kTextMargin, baseline, PdfString(lines[i].c_str()));
    }
    painter.FinishPage();
    doc.Close();
    return {};
}

// setData fills the page's image; the rest of a page is the same for both variants.
template <typename SetData>
TResult PodofoImages(int pages, const std::string& file, SetData setData) {
    PdfStreamedDocument doc(file.c_str());
    PdfPainter painter;
    // DrawImage takes scale factors, not a target size, and unscaled one pixel covers one unit. A
    // 400-pixel side in a 200-unit box would need 0.5.
    const double scale = kImageBox / kImageSide;
    for (int p = 0; p < pages; ++p) {
        NewPage(doc, painter);
        PdfImage image(&doc);
        // Must come before DrawImage, which needs the image's dimensions; a new PdfImage each time
        // gives every page its own image object.
        setData(image, p);
        painter.DrawImage(kTextMargin, Y(kTextMargin + kImageBox), &image, scale, scale);
        painter.FinishPage();
    }
    doc.Close();
    return {};
}

}  // namespace

TResult PodofoTextStandard(int lines, const std::string& file) { return PodofoText(lines, file, false); }
TResult PodofoTextEmbedded(int lines, const std::string& file) { return PodofoText(lines, file, true); }

TResult PodofoImagesFlate(int pages, const std::string& file) {
    std::vector<std::uint8_t> rgb(3 * kImageSide * kImageSide);
    return PodofoImages(pages, file, [&](PdfImage& image, int p) {
        for (int y = 0; y < kImageSide; ++y) ImageRow(p, y, rgb.data() + 3 * kImageSide * y);
        // The stream reads straight from rgb, which is overwritten only on the next page, after
        // SetImageData has consumed it.
        PdfMemoryInputStream in(reinterpret_cast<const char*>(rgb.data()), static_cast<pdf_long>(rgb.size()));
        image.SetImageData(kImageSide, kImageSide, 8, &in);
    });
}

TResult PodofoImagesJpeg(int pages, const std::string& file) {
    const std::string jpeg = JpegPath(file);
    // The page number is unused: every page loads the same file again into its own image.
    return PodofoImages(pages, file, [&](PdfImage& image, int) { image.LoadFromJpeg(jpeg.c_str()); });
}

}  // namespace peers
