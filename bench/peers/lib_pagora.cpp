// The workloads through Pagora.
#include "peers.h"

#include <pagora/PgrDoc.h>

#include <pagora/PgrBitmap.h>
#include <pagora/PgrMetafile.h>

#include <filesystem>

namespace peers {

namespace {

// Packs red into the lowest byte, then green, then blue: R 1, G 2, B 3 gives 0x030201.
pagora::TColor Color(const TPathSpec& p) { return p.R | (p.G << 8) | (p.B << 16); }

}  // namespace

// Draws on a page that the caller has already opened. The top-down workload coordinates are passed
// on unchanged, with no flip as in the libharu and PoDoFo versions.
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
            // The first two pairs are the control points and the last pair is the end point; the
            // curve starts at the MoveTo point.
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
            // Takes the bounding box as it stands, where libharu needs the centre and radii worked
            // out.
            page.Ellipse(c[0], c[1], c[2], c[3]);
            page.Fill();
            break;
        }
    }
}

// Draws one page of text, starting at index first in lines. The caller moves first on by
// kLinesPerPage and adds the pages.
void DrawPagoraText(pagora::TPgrPage& page, const std::vector<std::string>& lines, std::size_t first,
                    const std::string& face) {
    page.SetFont(face, {}, static_cast<float>(kTextSize));
    // The second condition ends a short last page: with 3 lines left, rows 0 to 2 are drawn. If
    // first is at or past the end, nothing is drawn.
    for (int row = 0; row < kLinesPerPage && first + static_cast<std::size_t>(row) < lines.size(); ++row) {
        // No text size is added here, unlike the baselines computed for the other two libraries,
        // because this is the top of the row.
        const float top = static_cast<float>(kTextMargin + row * kTextLeading);
        page.PutText(static_cast<float>(kTextMargin), top, 0, lines[first + static_cast<std::size_t>(row)]);
    }
}

namespace {

// A compressed document to file, as every workload writes it.
void Start(pagora::TPagora& doc, const std::string& file) {
    doc.SetAutoLaunch(false);
    // The file name and compression are settled before BeginDoc, so they are in place when the
    // document opens.
    doc.SetFileName(file);
    doc.SetCompression(pagora::cmFlateDecode);
    doc.BeginDoc();
}

}  // namespace

TResult PagoraGraphics(int pages, const std::string& file) {
    std::vector<TPathSpec> paths;
    const double start = Now();
    pagora::TPagora doc;
    Start(doc, file);
    for (int p = 0; p < pages; ++p) {
        // BeginDoc already leaves a current page for p = 0, so three pages take only two AddPage
        // calls.
        if (p > 0) doc.AddPage();
        GraphicsPage(p, paths);
        // CurrentPage is asked for again on each pass, since AddPage changes which page it gives.
        DrawPagoraGraphics(*doc.CurrentPage(), paths);
    }
    doc.EndDoc();
    return {Now() - start, 0};
}

namespace {

TResult PagoraTextIn(int count, const std::string& file, bool emulateStandardFonts, const std::string& face) {
    // The lines are made before the clock starts, so making them is not in the returned time.
    const std::vector<std::string> lines = TextLines(count);
    const double start = Now();
    pagora::TPagora doc;
    // Set before Start, because Start calls BeginDoc.
    doc.SetStandardFontEmulation(emulateStandardFonts);
    Start(doc, file);
    for (std::size_t first = 0; first < lines.size(); first += kLinesPerPage) {
        if (first > 0) doc.AddPage();
        DrawPagoraText(*doc.CurrentPage(), lines, first, face);
    }
    doc.EndDoc();
    return {Now() - start, 0};
}

}  // namespace

// The standard font emulation (on by default) writes Times New Roman as the standard Times-Roman.
TResult PagoraText(int lines, const std::string& file) { return PagoraTextIn(lines, file, true, "Times New Roman"); }

// Without the emulation the face is a TrueType font, embedded as the document's FontEmbedding
// (on by default) asks.
TResult PagoraTextEmbedded(int lines, const std::string& file) {
    // The font is chosen by face name here, while the libharu and PoDoFo versions load it from
    // kSerifFile.
    return PagoraTextIn(lines, file, false, "Liberation Serif");
}

TResult PagoraImagesFlate(int pages, const std::string& file) {
    double excluded = 0;
    const double start = Now();
    pagora::TPagora doc;
    Start(doc, file);
    // One bitmap serves all pages: it is refilled for each and handed to AddImage again, so every
    // page gets an image of its own.
    pagora::TBitmap picture(pagora::pf24bit, kImageSide, kImageSide);
    for (int p = 0; p < pages; ++p) {
        if (p > 0) doc.AddPage();
        // Making the picture is the program's work, not the library's.
        const double making = Now();
        FillPagoraPicture(picture, p);
        excluded += Now() - making;
        const int image = doc.AddImage(picture, pagora::icFlate);
        // The corner is given from the top, so the margin is used for both x and y without a flip.
        doc.CurrentPage()->ShowImage(image, kTextMargin, kTextMargin, kImageBox, kImageBox);
    }
    doc.EndDoc();
    return {Now() - start - excluded, 0};
}

TResult PagoraImagesJpeg(int pages, const std::string& file) {
    const std::string jpeg = JpegPath(file);
    const double start = Now();
    pagora::TPagora doc;
    Start(doc, file);
    for (int p = 0; p < pages; ++p) {
        if (p > 0) doc.AddPage();
        // The file is added anew for each page, as the libharu and PoDoFo versions also load it
        // once a page.
        const int image = doc.AddImage(jpeg, pagora::icJpeg);
        doc.CurrentPage()->ShowImage(image, kTextMargin, kTextMargin, kImageBox, kImageBox);
    }
    doc.EndDoc();
    return {Now() - start, 0};
}

TResult PagoraMetafile(int pages, const std::string& file) {
    // Files are read before the clock starts, but parsing them below is timed. bytes is declared
    // before pictures and so outlives them, keeping the loaded buffers valid throughout.
    std::vector<std::string> bytes;
    for (const std::string& path : MetafileFiles()) bytes.push_back(ReadWholeFile(path));
    const double start = Now();
    std::vector<pagora::TMetafile> pictures(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        pictures[i].LoadFromBuffer(reinterpret_cast<const std::uint8_t*>(bytes[i].data()), bytes[i].size());
    pagora::TPagora doc;
    Start(doc, file);
    for (int p = 0; p < pages; ++p) {
        if (p > 0) doc.AddPage();
        // Cycles through the pictures: with three of them, page index 4 shows picture 1. At least
        // one metafile is needed, as the count is the divisor.
        doc.CurrentPage()->ShowMetafile(pictures[static_cast<std::size_t>(p) % pictures.size()]);
    }
    doc.EndDoc();
    return {Now() - start, 0};
}

}  // namespace peers
