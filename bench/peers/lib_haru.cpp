// The workloads through libharu. Its coordinates grow upwards from the bottom-left corner, so
// the top-down workload coordinates are flipped here.
#include "peers.h"

#include <hpdf.h>

#include <stdexcept>
#include <string>

namespace peers {

namespace {

// Errors are recorded here and raised once control is back in our own frames: an exception must
// not cross libharu's C frames.
void OnError(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
    // data is the address of THaruDoc's error_, handed to HPDF_New together with this handler.
    auto* first = static_cast<std::string*>(data);
    // Only the first error is kept, since later ones may merely follow from it. Error 5 with
    // detail 2 is stored as "libharu error 5/2", and an empty string means nothing has failed so
    // far.
    if (first->empty()) *first = "libharu error " + std::to_string(error) + "/" + std::to_string(detail);
}

// Owns the document handle.
class THaruDoc {
public:
    // A document whose streams are all compressed.
    THaruDoc() : pdf_(HPDF_New(OnError, &error_)) {
        // Throwing here means the destructor never runs, so HPDF_Free is not called on a null
        // handle.
        if (!pdf_) throw std::runtime_error("HPDF_New failed");
        HPDF_SetCompressionMode(pdf_, HPDF_COMP_ALL);
    }
    ~THaruDoc() { HPDF_Free(pdf_); }
    // Raises the first recorded error. The drawing calls' return values are ignored, so a run of
    // calls counts as successful only once this has been called after it. The error is not
    // cleared, so each later call throws again.
    void Check() const {
        if (!error_.empty()) throw std::runtime_error(error_);
    }
    // A copy would free the same handle twice, and libharu keeps the address of this object's
    // error_, so the object must also stay where it is.
    THaruDoc(const THaruDoc&) = delete;
    THaruDoc& operator=(const THaruDoc&) = delete;
    HPDF_Doc Get() const { return pdf_; }
    HPDF_Page AddA4Page() {
        HPDF_Page page = HPDF_AddPage(pdf_);
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
        return page;
    }

private:
    // Must be declared before pdf_: members are built in declaration order, and HPDF_New is given
    // the address of this string. It also outlives the HPDF_Free in the destructor body.
    std::string error_;
    HPDF_Doc pdf_;
};

// Flips a top-down y: 0 becomes kPageHeight, the top edge, and kPageHeight becomes 0, the bottom
// edge.
HPDF_REAL Y(float y) { return static_cast<HPDF_REAL>(kPageHeight - y); }

}  // namespace

TResult HaruGraphics(int pages, const std::string& file) {
    std::vector<TPathSpec> paths;
    const double start = Now();
    THaruDoc doc;
    for (int p = 0; p < pages; ++p) {
        HPDF_Page page = doc.AddA4Page();
        GraphicsPage(p, paths);
        for (const TPathSpec& s : paths) {
            const float* c = s.C;
            // libharu takes colour components from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
            const HPDF_REAL r = s.R / 255.0f, g = s.G / 255.0f, b = s.B / 255.0f;
            switch (s.Kind) {
            case TPathSpec::kLine:
                // Colour and width come before MoveTo, because libharu refuses graphics state
                // changes once a path has been started; Stroke or Fill ends the path again.
                HPDF_Page_SetRGBStroke(page, r, g, b);
                HPDF_Page_SetLineWidth(page, s.Width);
                HPDF_Page_MoveTo(page, c[0], Y(c[1]));
                HPDF_Page_LineTo(page, c[2], Y(c[3]));
                HPDF_Page_LineTo(page, c[4], Y(c[5]));
                HPDF_Page_Stroke(page);
                break;
            case TPathSpec::kCurve:
                HPDF_Page_SetRGBStroke(page, r, g, b);
                HPDF_Page_SetLineWidth(page, s.Width);
                HPDF_Page_MoveTo(page, c[0], Y(c[1]));
                HPDF_Page_CurveTo(page, c[2], Y(c[3]), c[4], Y(c[5]), c[6], Y(c[7]));
                HPDF_Page_Stroke(page);
                break;
            case TPathSpec::kRect:
                HPDF_Page_SetRGBFill(page, r, g, b);
                // libharu wants the lower-left corner, so the bottom edge is flipped, not the top.
                // A top of 100 with height 50 gives kPageHeight - 150.
                HPDF_Page_Rectangle(page, c[0], Y(c[1] + c[3]), c[2], c[3]);
                HPDF_Page_Fill(page);
                break;
            case TPathSpec::kEllipse:
                HPDF_Page_SetRGBFill(page, r, g, b);
                // libharu wants a centre and two radii, while c holds a bounding box. The box 10,
                // 20, 40, 60 gives centre x 30, centre y kPageHeight - 50 and radii 20 and 30.
                HPDF_Page_Ellipse(page, c[0] + c[2] / 2, Y(c[1] + c[3] / 2), c[2] / 2, c[3] / 2);
                HPDF_Page_Fill(page);
                break;
            }
        }
    }
    HPDF_SaveToFile(doc.Get(), file.c_str());
    // One check after saving covers every drawing call above as well as the save itself.
    doc.Check();
    // The size stays 0 because the driver's RunChild takes it from the finished file, and replaces
    // these seconds with the child's whole lifetime.
    return {Now() - start, 0};
}

namespace {

// One BT/ET pair a page, one TextOut a line: the way libharu writes running text.
TResult HaruText(int count, const std::string& file, bool embedded) {
    const std::vector<std::string> lines = TextLines(count);
    const double start = Now();
    THaruDoc doc;
    const char* fontName = "Times-Roman";
    if (embedded) fontName = HPDF_LoadTTFontFromFile(doc.Get(), kSerifFile, HPDF_TRUE);
    // A failed load gives no usable font name, so this has to raise before HPDF_GetFont reads it.
    doc.Check();
    HPDF_Font font = HPDF_GetFont(doc.Get(), fontName, "WinAnsiEncoding");
    HPDF_Page page = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int row = static_cast<int>(i % kLinesPerPage);
        if (row == 0) {
            // Each page's text object is closed when the next page starts; the last one is closed
            // after the loop. With no lines at all, page stays null and both are skipped.
            if (page) HPDF_Page_EndText(page);
            page = doc.AddA4Page();
            HPDF_Page_BeginText(page);
            // A font choice does not carry over from one page to the next, so it is repeated for
            // each.
            HPDF_Page_SetFontAndSize(page, font, kTextSize);
        }
        // TextOut places the baseline, so row 0 sits one text size below the top margin and each
        // further row kTextLeading lower.
        const double baseline = kPageHeight - kTextMargin - row * kTextLeading - kTextSize;
        HPDF_Page_TextOut(page, kTextMargin, static_cast<HPDF_REAL>(baseline), lines[i].c_str());
    }
    if (page) HPDF_Page_EndText(page);
    HPDF_SaveToFile(doc.Get(), file.c_str());
    doc.Check();
    return {Now() - start, 0};
}

// newImage gives the page's image object; the rest of a page is the same for both variants.
template <typename NewImage>
TResult HaruImages(int pages, const std::string& file, NewImage newImage, double& excluded) {
    const double start = Now();
    THaruDoc doc;
    for (int p = 0; p < pages; ++p) {
        HPDF_Page page = doc.AddA4Page();
        HPDF_Image image = newImage(doc.Get(), p);
        // Checked on every page, so that a null image from a failed load is never drawn.
        doc.Check();
        HPDF_Page_DrawImage(page, image, kTextMargin, Y(kTextMargin + kImageBox), kImageBox, kImageBox);
    }
    HPDF_SaveToFile(doc.Get(), file.c_str());
    doc.Check();
    // excluded is taken by reference because newImage adds to it during the loop; it holds its
    // full value only by now.
    return {Now() - start - excluded, 0};
}

}  // namespace

TResult HaruImagesFlate(int pages, const std::string& file) {
    // Three bytes a pixel, rows packed without padding. The buffer is refilled for each page,
    // which relies on libharu having taken the pixels by the time the load call returns.
    std::vector<std::uint8_t> rgb(3 * kImageSide * kImageSide);
    double excluded = 0;
    return HaruImages(
        pages, file,
        [&](HPDF_Doc pdf, int p) {
            // Making the picture is the program's work, not the library's.
            const double making = Now();
            for (int y = 0; y < kImageSide; ++y) ImageRow(p, y, rgb.data() + 3 * kImageSide * y);
            excluded += Now() - making;
            return HPDF_LoadRawImageFromMem(pdf, rgb.data(), kImageSide, kImageSide, HPDF_CS_DEVICE_RGB, 8);
        },
        excluded);
}

TResult HaruImagesJpeg(int pages, const std::string& file) {
    // The driver creates this picture with MakeJpeg before it starts any child.
    const std::string jpeg = JpegPath(file);
    double excluded = 0;
    return HaruImages(
        pages, file, [&](HPDF_Doc pdf, int) { return HPDF_LoadJpegImageFromFile(pdf, jpeg.c_str()); }, excluded);
}

TResult HaruTextStandard(int lines, const std::string& file) { return HaruText(lines, file, false); }
TResult HaruTextEmbedded(int lines, const std::string& file) { return HaruText(lines, file, true); }

}  // namespace peers
