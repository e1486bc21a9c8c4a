// Drives the public API with sequences of calls that the input chooses, as a program might make
// them in any order: two documents (so pages can be copied between them), pages added, deleted
// and revisited, drawing on the page, on its canvas and on a picture, images, paragraphs,
// outlines, attachments, annotations, barcodes, protection, loads, page copies, EndDoc and calls
// after it. The handles the documents give out (page object, canvas, paragraph, outline items)
// are kept across page changes, deletions and EndDoc, as a program keeps them.
//
// The input is a small program: an opcode byte (its top bit picks the document), then the
// arguments the call needs, read from the bytes that follow (see the readers below; the seed
// generator tools/make-api-seeds.py writes the same encoding). At most kMaxCalls calls run,
// then every started document is completed. A call may be refused with the library's
// Exception; any other exception, a crash, a sanitizer report, a hang or a leak is a finding.
//
// Every file a document writes is checked: it must have its header, its end-of-file marker, a
// startxref that points at the cross-reference table and table entries that point at their
// objects, and the library's own loader must read it back. A file that fails aborts the run.
// With PAGORA_FUZZ_KEEP_DIR set, each file is also written into that folder (with its user
// password beside it, when it has one), for fuzz/check_api_outputs.sh to give to other readers;
// with PAGORA_FUZZ_TRACE set, each call is listed with its refusal, if any.
//
// Text reaches the font catalogue, whose system configuration fontconfig loads with a small leak
// of its own; run with LSAN_OPTIONS=suppressions=fuzz/lsan.supp.
#include <pagora/PgrBarcode.h>
#include <pagora/PgrBitmap.h>
#include <pagora/PgrCanvas.h>
#include <pagora/PgrDoc.h>
#include <pagora/PgrJpeg.h>
#include <pagora/PgrMetafile.h>
#include <pagora/PgrOutline.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace pagora;
namespace fs = std::filesystem;

namespace {

// Bounds that keep one run well under a second.
constexpr int kMaxCalls = 64;
constexpr int kMaxPages = 24;      // no call adds a page to a document that has this many
constexpr int kMaxOutlineItems = 32;
constexpr int kMaxImages = 16;

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "api_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

// ---- reading the input ----

// Reads the arguments of a call from the input. Past its end every read gives zeros, so a cut
// input still makes a whole last call.
class TInput {
public:
    TInput(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    bool AtEnd() const { return FPos >= FSize; }
    std::size_t Position() const { return FPos; }

    std::uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    bool Bool() { return Byte() & 1; }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{Byte()} << (8 * i);
        return v;
    }

    // 0xFF INT_MAX, 0xFE INT_MIN, 0xFD the next four bytes, 0xFC the next two as a signed
    // 16-bit number; otherwise 4 * byte - 100, which reaches the whole of a page.
    int Int() {
        const std::uint8_t tag = Byte();
        switch (tag) {
            case 0xFF: return INT_MAX;
            case 0xFE: return INT_MIN;
            case 0xFD: return static_cast<int>(U32());
            case 0xFC: {
                const std::uint16_t lo = Byte();
                return static_cast<std::int16_t>(lo | (Byte() << 8));
            }
            default: return tag * 4 - 100;
        }
    }

    // 0xFF NaN, 0xFE inf, 0xFD -inf, 0xFC 1e30, 0xFB -1e30, 0xFA 2^31, 0xF9 -0.0, 0xF8 the next
    // eight bytes as a double, 0xF7 the next byte / 64; otherwise 4 * byte - 100.
    double Real() {
        const std::uint8_t tag = Byte();
        switch (tag) {
            case 0xFF: return std::numeric_limits<double>::quiet_NaN();
            case 0xFE: return std::numeric_limits<double>::infinity();
            case 0xFD: return -std::numeric_limits<double>::infinity();
            case 0xFC: return 1e30;
            case 0xFB: return -1e30;
            case 0xFA: return 2147483648.0;
            case 0xF9: return -0.0;
            case 0xF8: {
                std::uint64_t bits = U32();
                bits |= std::uint64_t{U32()} << 32;
                double v;
                std::memcpy(&v, &bits, sizeof v);
                return v;
            }
            case 0xF7: return Byte() / 64.0;
            default: return tag * 4.0 - 100;
        }
    }
    float Float() { return static_cast<float>(Real()); }

    // A length byte (at most 32) and that many bytes.
    std::string Text() {
        const std::size_t n = Byte() % 33;
        std::string s;
        for (std::size_t i = 0; i < n && !AtEnd(); ++i) s.push_back(static_cast<char>(Byte()));
        return s;
    }
    // The same, each byte made a printable ASCII character (passwords the readers are given).
    std::string Printable() {
        std::string s = Text();
        for (char& c : s) c = static_cast<char>(' ' + static_cast<std::uint8_t>(c) % 95);
        return s;
    }
    // A length byte (at most 16) and that many UTF-16 units, two bytes each.
    std::u16string Text16() {
        const std::size_t n = Byte() % 17;
        std::u16string s;
        for (std::size_t i = 0; i < n && !AtEnd(); ++i) {
            const std::uint16_t lo = Byte();
            s.push_back(static_cast<char16_t>(lo | (Byte() << 8)));
        }
        return s;
    }
    // Text of hexadecimal digits made from the bytes of Text().
    std::string Hex() {
        static const char digits[] = "0123456789ABCDEF";
        std::string hex;
        for (char c : Text()) {
            hex.push_back(digits[static_cast<std::uint8_t>(c) >> 4]);
            hex.push_back(digits[static_cast<std::uint8_t>(c) & 15]);
        }
        return hex;
    }

    // A value of an enumeration of `named` values from the byte, kept within the bits those
    // values need, so values past the named ones come too (a page mode of 6 for five modes), as
    // a cast in a program makes them.
    template <typename E>
    E Enum(int named) {
        int mask = 1;
        while (mask < named - 1) mask = mask * 2 + 1;
        return static_cast<E>(Byte() & mask);
    }
    // A set of values of an enumeration of `named` values from the byte's bits, within the
    // bits those values need (beyond the named ones too).
    template <typename E>
    TSet<E> Set(int named) {
        const std::uint8_t value = Byte();
        TSet<E> set;
        int limit = 1;
        while (limit < named) limit *= 2;
        for (int i = 0; i < limit && i < 8; ++i)
            if (value & (1 << i)) set.Include(static_cast<E>(i));
        return set;
    }
    // 0xFF the next four bytes as they stand (system colours are negative); otherwise one of a
    // few colours.
    TColor Color() {
        static constexpr TColor colors[] = {clBlack, clRed, clLime, clBlue, clWhite, clGray, clNone, clYellow};
        const std::uint8_t tag = Byte();
        return tag == 0xFF ? static_cast<TColor>(U32()) : colors[tag % 8];
    }
    TRect Rect() {
        TRect r;
        r.Left = Int();
        r.Top = Int();
        r.Right = Int();
        r.Bottom = Int();
        return r;
    }
    std::vector<TPoint> Points() {
        std::vector<TPoint> points(Byte() % 9);
        for (auto& p : points) {
            p.x = Int();
            p.y = Int();
        }
        return points;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

// ---- what every run shares: fixtures made once per process ----

// A folder of this process for the files the API reads (attachments, a PDF to load), removed
// when the process ends normally.
struct TFixtures {
    fs::path Folder;
    std::string SeedPdf;       // a small document of two pages, written by the library
    std::string SeedPdfPath;   // the same in a file
    std::string DamagedPath;   // its first half
    std::string AttachmentPath;
    std::string MissingPath;
    std::vector<std::unique_ptr<TGraphic>> Pictures;
    TMetafile Picture;         // drawn with the metafile canvas

    TFixtures() {
        char pattern[] = "/tmp/pagora-api-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) Fail("cannot make a temporary folder");
        Folder = pattern;
        AttachmentPath = (Folder / "notes.txt").string();
        std::ofstream(AttachmentPath, std::ios::binary) << "Attached notes (1)\n";
        MissingPath = (Folder / "missing.txt").string();

        auto colour = std::make_unique<TBitmap>(pf24bit, 5, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) colour->SetPixels(x, y, RGB(x * 50, y * 60, 128));
        auto mono = std::make_unique<TBitmap>(pf32bit, 16, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) mono->SetPixels(x, y, (x + y) % 3 ? clWhite : clBlack);
        mono->SetMonochrome(true);
        auto indexed = std::make_unique<TBitmap>(*colour);
        indexed->SetPixelFormat(pf8bit);
        auto jpeg = std::make_unique<TJPEGImage>();
        jpeg->Assign(*colour);
        Pictures.push_back(std::move(colour));
        Pictures.push_back(std::move(mono));
        Pictures.push_back(std::move(indexed));
        Pictures.push_back(std::move(jpeg));
        Pictures.push_back(std::make_unique<TBitmap>());  // empty

        {
            TMetafileCanvas canvas(Picture);
            canvas.Pen().SetColor(clRed);
            canvas.Pen().SetWidth(2);
            canvas.Rectangle(2, 2, 60, 30);
            canvas.Brush().SetColor(clYellow);
            canvas.Ellipse(10, 5, 50, 25);
            canvas.Font().SetName("DejaVu Sans");
            canvas.TextOut(4, 34, std::string("Picture"));
            canvas.Finish();
        }

        TMemoryStream out;
        {
            TPagora doc;
            doc.SetOutputStream(&out);
            doc.BeginDoc();
            TPgrPage& page = *doc.CurrentPage();
            page.SetFont("DejaVu Sans", {}, 14);
            page.PutText(40, 40, 0, "First page");
            page.Rectangle(40, 80, 120, 60);
            page.Stroke();
            const int image = doc.AddImage(*Pictures[0], icFlate);
            page.ShowImage(image, 40, 160, 50, 40);
            page.AddLinkAnnotation("https://example.org/", 40, 600, 140, 620);
            doc.OutlineRoot()->AddChild("First", 0, 0);
            doc.AddPage();
            doc.CurrentPage()->SetFont("Liberation Serif", {}, 12);
            doc.CurrentPage()->PutText(40, 40, 0, "Second page");
            doc.EndDoc();
        }
        SeedPdf = out.DataString();
        SeedPdfPath = (Folder / "seed.pdf").string();
        std::ofstream(SeedPdfPath, std::ios::binary) << SeedPdf;
        DamagedPath = (Folder / "damaged.pdf").string();
        std::ofstream(DamagedPath, std::ios::binary) << SeedPdf.substr(0, SeedPdf.size() / 2);
    }
    ~TFixtures() {
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }
};

TFixtures& Fixtures() {
    static TFixtures fixtures;
    return fixtures;
}

// ---- the soundness of a written file ----

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The header, the end-of-file marker, startxref, and every entry of every cross-reference
// section pointing at "N G obj" for its own object number.
void CheckStructure(const std::string& pdf) {
    if (pdf.rfind("%PDF-1.", 0) != 0) Fail("written file without a PDF header");
    std::size_t end = pdf.size();
    while (end > 0 && (pdf[end - 1] == '\r' || pdf[end - 1] == '\n' || pdf[end - 1] == ' ')) --end;
    if (end < 5 || pdf.compare(end - 5, 5, "%%EOF") != 0) Fail("written file does not end with %%EOF");
    const std::size_t sx = pdf.rfind("startxref");
    if (sx == std::string::npos) Fail("written file without startxref");
    std::size_t p = sx + 9;
    while (p < end && (pdf[p] == '\r' || pdf[p] == '\n' || pdf[p] == ' ')) ++p;
    std::size_t xref = 0;
    if (p >= end || !IsDigit(pdf[p])) Fail("startxref without an offset");
    for (; p < end && IsDigit(pdf[p]); ++p) xref = xref * 10 + static_cast<std::size_t>(pdf[p] - '0');
    for (int sections = 0;; ++sections) {
        if (sections > 100) Fail("too many cross-reference sections");
        if (xref >= pdf.size() || pdf.compare(xref, 4, "xref") != 0)
            Fail("startxref or /Prev does not point at xref", std::to_string(xref));
        p = xref + 4;
        auto skipSpace = [&] {
            while (p < pdf.size() && (pdf[p] == '\r' || pdf[p] == '\n' || pdf[p] == ' ')) ++p;
        };
        auto number = [&] {
            skipSpace();
            if (p >= pdf.size() || !IsDigit(pdf[p])) Fail("cross-reference section out of shape", std::to_string(p));
            std::size_t v = 0;
            for (; p < pdf.size() && IsDigit(pdf[p]); ++p) v = v * 10 + static_cast<std::size_t>(pdf[p] - '0');
            return v;
        };
        for (;;) {
            skipSpace();
            if (pdf.compare(p, 7, "trailer") == 0) break;
            const std::size_t first = number();
            const std::size_t count = number();
            skipSpace();
            if (count > pdf.size() / 20 || p + count * 20 > pdf.size()) Fail("cross-reference section past the file");
            for (std::size_t i = 0; i < count; ++i, p += 20) {
                const std::string entry = pdf.substr(p, 20);
                if (entry.size() != 20 || entry[10] != ' ' || entry[16] != ' ' ||
                    (entry[17] != 'n' && entry[17] != 'f'))
                    Fail("cross-reference entry out of shape", entry);
                if (entry[17] != 'n') continue;
                const std::size_t offset = std::strtoull(entry.substr(0, 10).c_str(), nullptr, 10);
                const unsigned long gen = std::strtoul(entry.substr(11, 5).c_str(), nullptr, 10);
                const std::string header = std::to_string(first + i) + " " + std::to_string(gen) + " obj";
                if (offset >= pdf.size() || pdf.compare(offset, header.size(), header) != 0)
                    Fail("cross-reference entry does not point at its object", header + " at " + std::to_string(offset));
            }
        }
        const std::size_t trailerEnd = pdf.find("startxref", p);
        const std::size_t prev = pdf.find("/Prev", p);
        if (prev == std::string::npos || prev > trailerEnd) break;
        p = prev + 5;
        xref = number();
    }
}

int KeptFiles = 0;

// Checks the bytes a document wrote, and keeps them when asked to.
void CheckWritten(const std::string& pdf, const std::string& userPassword) {
    if (const char* keep = std::getenv("PAGORA_FUZZ_KEEP_DIR"); keep && *keep) {
        const fs::path base = fs::path(keep) / ("out-" + std::to_string(::getpid()) + "-" + std::to_string(KeptFiles++));
        std::ofstream(base.string() + ".pdf", std::ios::binary) << pdf;
        if (!userPassword.empty()) std::ofstream(base.string() + ".password", std::ios::binary) << userPassword;
    }
    CheckStructure(pdf);
    TMemoryStream in;
    in.WriteBuffer(pdf.data(), pdf.size());
    in.SetPosition(0);
    TPagora reread;
    try {
        reread.LoadFromStream(in);
    } catch (const Exception& e) {
        Fail("the library cannot read back what it wrote", e.what());
    }
}

// ---- the interpreter ----

// One of the two documents with the handles a program keeps of it.
struct TDocSlot {
    std::unique_ptr<TMemoryStream> Out;
    std::unique_ptr<TPagora> Doc;
    TPgrPage* Page = nullptr;
    TCanvas* Canvas = nullptr;
    TPgrPara* Para = nullptr;
    std::vector<TPgrDocOutlineObject*> Items;
    std::vector<int> Images;
    std::string Written;  // the file, once EndDoc has written it

    void Make() {
        Page = nullptr;
        Canvas = nullptr;
        Para = nullptr;
        Items.clear();
        Images.clear();
        Written.clear();
        Doc.reset();  // before the stream it writes to
        Out = std::make_unique<TMemoryStream>();
        Doc = std::make_unique<TPagora>();
        Doc->SetOutputStream(Out.get());
    }
    // The page object: the kept one, else the current one (nullptr when there is neither).
    TPgrPage* PageObject() const { return Page ? Page : Doc->CurrentPage(); }
    TCanvas* CanvasObject() const { return Canvas ? Canvas : Doc->Canvas(); }
    TPgrPara* Paragraph() const { return Para ? Para : Doc->CurrentParagraph(); }
    bool Full() const { return Doc->PagesCount() >= kMaxPages; }
};

const char* const kFaces[] = {"DejaVu Sans", "Liberation Serif", "Arial", "No Such Face"};

std::string FaceName(TInput& in) {
    const std::uint8_t pick = in.Byte();
    return pick % 5 < 4 ? kFaces[pick % 5] : in.Text();
}

// A font resource name as Tf takes it: one the page's text made (F0, F1 ...), a face name, or
// the name given.
std::string ResourceName(TInput& in) {
    static const char* const names[] = {"F0", "F1", "F2", "DejaVu Sans"};
    const std::uint8_t pick = in.Byte();
    return pick % 5 < 4 ? names[pick % 5] : in.Text();
}

void EndDocument(TDocSlot& slot) {
    slot.Doc->EndDoc();
    const std::string written = slot.Out->DataString();
    if (written.empty()) Fail("EndDoc returned without writing");
    slot.Written = written;
    CheckWritten(written, slot.Doc->ActivateProtection() ? slot.Doc->UserPassword() : std::string());
}

// A call on a canvas (the page's or a picture's).
void CanvasCall(TCanvas& canvas, TInput& in) {
    TFixtures& fx = Fixtures();
    switch (in.Byte() % 20) {
        case 0: canvas.Pen().SetColor(in.Color()); break;
        case 1: canvas.Pen().SetWidth(in.Int()); break;
        case 2: canvas.Pen().SetStyle(in.Enum<TPenStyle>(7)); break;
        case 3: canvas.Brush().SetColor(in.Color()); break;
        case 4: canvas.Brush().SetStyle(in.Enum<TBrushStyle>(8)); break;
        case 5: canvas.Font().SetName(FaceName(in)); break;
        case 6: canvas.Font().SetSize(in.Int()); break;
        case 7: canvas.Font().SetHeight(in.Int()); break;
        case 8: canvas.Font().SetStyle(in.Set<TFontStyle>(4)); break;
        case 9: canvas.Font().SetOrientation(in.Int()); break;
        case 10: canvas.Font().SetColor(in.Color()); break;
        case 11: {
            const int x = in.Int();
            canvas.MoveTo(x, in.Int());
            break;
        }
        case 12: {
            const int x = in.Int();
            canvas.LineTo(x, in.Int());
            break;
        }
        case 13: {
            const std::uint8_t kind = in.Byte();
            const std::vector<TPoint> points = in.Points();
            if (kind % 3 == 0) canvas.Polygon(points);
            else if (kind % 3 == 1) canvas.Polyline(points);
            else canvas.PolyBezier(points);
            break;
        }
        case 14: {
            const TRect r = in.Rect();
            canvas.Rectangle(r.Left, r.Top, r.Right, r.Bottom);
            break;
        }
        case 15: {
            const TRect r = in.Rect();
            canvas.Ellipse(r.Left, r.Top, r.Right, r.Bottom);
            break;
        }
        case 16: {
            const TRect r = in.Rect();
            const int x3 = in.Int();
            canvas.RoundRect(r.Left, r.Top, r.Right, r.Bottom, x3, in.Int());
            break;
        }
        case 17: {
            const int x = in.Int();
            const int y = in.Int();
            if (in.Bool()) canvas.TextOut(x, y, in.Text16());
            else canvas.TextOut(x, y, in.Text());
            break;
        }
        case 18: {
            const auto& picture = *fx.Pictures[in.Byte() % fx.Pictures.size()];
            auto* bitmap = dynamic_cast<const TBitmap*>(&picture);
            if (!bitmap) break;
            if (in.Bool()) {
                const int x = in.Int();
                canvas.Draw(x, in.Int(), *bitmap);
            } else {
                canvas.StretchDraw(in.Rect(), *bitmap);
            }
            break;
        }
        case 19: canvas.StretchDraw(in.Rect(), fx.Picture); break;
    }
}

void PageCall(TDocSlot& slot, TPgrPage& page, TInput& in, TMetafile& drawn) {
    TFixtures& fx = Fixtures();
    switch (in.Byte() % 24) {
        case 0: page.SetSize(in.Enum<TPgrPageSize>(20)); break;
        case 1: page.SetOrientation(in.Enum<TPgrPageOrientation>(2)); break;
        case 2: page.SetResolution(in.Int()); break;
        case 3:
            if (in.Bool()) page.SetWidth(in.Float());
            else page.SetHeight(in.Float());
            break;
        case 4: {  // path construction
            const std::uint8_t kind = in.Byte();
            std::array<float, 6> v;
            for (float& f : v) f = in.Float();
            switch (kind % 7) {
                case 0: page.MoveTo(v[0], v[1]); break;
                case 1: page.LineTo(v[0], v[1]); break;
                case 2: page.CurveToC(v[0], v[1], v[2], v[3], v[4], v[5]); break;
                case 3: page.CurveToV(v[0], v[1], v[2], v[3]); break;
                case 4: page.CurveToY(v[0], v[1], v[2], v[3]); break;
                case 5: page.Rectangle(v[0], v[1], v[2], v[3]); break;
                case 6: page.MFRectangle(v[0], v[1], v[2], v[3]); break;
            }
            break;
        }
        case 5: {  // painting and the graphics state stack
            switch (in.Byte() % 14) {
                case 0: page.Clip(); break;
                case 1: page.EoClip(); break;
                case 2: page.ClosePath(); break;
                case 3: page.ClosePathStroke(); break;
                case 4: page.ClosePathFillAndStroke(); break;
                case 5: page.ClosePathEoFillAndStroke(); break;
                case 6: page.Fill(); break;
                case 7: page.EoFill(); break;
                case 8: page.FillAndStroke(); break;
                case 9: page.EoFillAndStroke(); break;
                case 10: page.NewPath(); break;
                case 11: page.Stroke(); break;
                case 12: page.GStateSave(); break;
                case 13: page.GStateRestore(); break;
            }
            break;
        }
        case 6: {  // line state
            switch (in.Byte() % 8) {
                case 0: page.SetLineWidth(in.Float()); break;
                case 1: page.SetLineCap(in.Enum<TLineCapStyle>(3)); break;
                case 2: page.SetLineJoin(in.Enum<TLineJoinStyle>(3)); break;
                case 3: page.SetMiterLimit(in.Byte()); break;
                case 4: page.SetFlat(in.Byte()); break;
                case 5: {
                    const std::string dashes = in.Text();
                    page.SetDash(std::vector<std::uint8_t>(dashes.begin(), dashes.end()), in.Byte());
                    break;
                }
                case 6: page.NoDash(); break;
                case 7: {
                    std::array<float, 6> m;
                    for (float& f : m) f = in.Float();
                    page.Concat(m[0], m[1], m[2], m[3], m[4], m[5]);
                    break;
                }
            }
            break;
        }
        case 7: {  // colours
            switch (in.Byte() % 6) {
                case 0: page.SetRGBFillColor(in.Color()); break;
                case 1: page.SetRGBStrokeColor(in.Color()); break;
                case 2: page.SetRGBColor(in.Color()); break;
                case 3: page.SetGrayFillColor(in.Real()); break;
                case 4: page.SetGrayStrokeColor(in.Real()); break;
                case 5: page.SetGrayColor(in.Real()); break;
            }
            break;
        }
        case 8: {  // shapes
            const std::uint8_t kind = in.Byte();
            std::array<float, 8> v;
            for (float& f : v) f = in.Float();
            switch (kind % 7) {
                case 0: page.Ellipse(v[0], v[1], v[2], v[3]); break;
                case 1: page.FMEllipse(v[0], v[1], v[2], v[3]); break;
                case 2: page.Circle(v[0], v[1], v[2]); break;
                case 3: {
                    std::array<int, 6> r;
                    for (int& i : r) i = in.Int();
                    page.RoundRect(r[0], r[1], r[2], r[3], r[4], r[5]);
                    break;
                }
                case 4: page.RectangleRotate(v[0], v[1], v[2], v[3], in.Real()); break;
                case 5: page.DrawArc(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); break;
                case 6: page.DrawPie(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); break;
            }
            break;
        }
        case 9: {
            const std::string face = FaceName(in);
            const TFontStyles style = in.Set<TFontStyle>(4);
            const float size = in.Float();
            const TFontCharset charset = in.Byte();
            page.SetFont(face, style, size, charset, in.Bool());
            break;
        }
        case 10: {
            const std::string name = ResourceName(in);
            page.SetFontAndSize(name, in.Float());
            break;
        }
        case 11: {
            const float x = in.Float();
            const float y = in.Float();
            const double angle = in.Real();
            page.PutText(x, y, angle, in.Text());
            break;
        }
        case 12: {
            const float x = in.Float();
            const float y = in.Float();
            const double angle = in.Real();
            page.UnicodePutText(x, y, angle, in.Text16());
            break;
        }
        case 13: {  // the text object and text state
            switch (in.Byte() % 13) {
                case 0: page.BeginText(); break;
                case 1: page.EndText(); break;
                case 2:
                    if (in.Bool()) page.ShowText(in.Hex(), true);
                    else page.ShowText(in.Text(), false);
                    break;
                case 3: page.ShowUnicodeText(in.Hex()); break;
                case 4: {
                    std::array<float, 6> m;
                    for (float& f : m) f = in.Float();
                    page.SetTextMatrix(m[0], m[1], m[2], m[3], m[4], m[5]);
                    break;
                }
                case 5: {
                    const float x = in.Float();
                    page.MoveTextPoint(x, in.Float());
                    break;
                }
                case 6: page.SetCharacterSpacing(in.Float()); break;
                case 7: page.SetWordSpacing(in.Float()); break;
                case 8: page.SetHorizontalScaling(in.Float()); break;
                case 9: page.SetLeading(in.Float()); break;
                case 10: page.SetTextRenderingMode(in.Enum<TPDFTextRenderingMode>(8)); break;
                case 11: page.SetTextRise(static_cast<std::int16_t>(in.Int())); break;
                case 12: page.MoveToNextLine(); break;
            }
            break;
        }
        case 14: {  // measuring
            switch (in.Byte() % 4) {
                case 0: page.TextWidth(in.Text()); break;
                case 1: {
                    const std::u16string text = in.Text16();
                    page.UnicodeTextWidth(text.data(), static_cast<int>(text.size()));
                    break;
                }
                case 2: page.TextHeight(in.Text()); break;
                case 3: {
                    const std::string text = in.Text();
                    const std::size_t start = in.Byte();
                    float width = 0;
                    if (start <= text.size()) page.FitText(text, start, in.Float(), width);
                    break;
                }
            }
            break;
        }
        case 15: {
            const std::uint8_t pick = in.Byte();
            const int index = pick < 0x80 && !slot.Images.empty() ? slot.Images[pick % slot.Images.size()] : in.Int();
            std::array<double, 5> v;
            for (double& d : v) d = in.Real();
            page.ShowImage(index, v[0], v[1], v[2], v[3], v[4]);
            break;
        }
        case 16: {
            const std::uint8_t pick = in.Byte();
            const TMetafile& picture = pick & 1 ? drawn : fx.Picture;
            if (pick & 2) {
                std::array<double, 4> v;
                for (double& d : v) d = in.Real();
                page.ShowMetafile(picture, v[0], v[1], v[2], v[3]);
            } else {
                page.ShowMetafile(picture);
            }
            break;
        }
        case 17: {  // annotations
            const std::uint8_t kind = in.Byte();
            const std::string contents = in.Text();
            const TRect r = in.Rect();
            const TColor color = in.Color();
            switch (kind % 8) {
                case 0: {
                    const bool open = in.Bool();
                    page.AddTextAnnotation(contents, r, open, in.Enum<TPgrTextAnnotationType>(7), color);
                    break;
                }
                case 1: page.AddFreeTextAnnotation(contents, r, in.Enum<TPgrFreeTextAnnotationJust>(3), color); break;
                case 2: {
                    TPgrCurrPoint a, b;
                    a.X = in.Real();
                    a.Y = in.Real();
                    b.X = in.Real();
                    b.Y = in.Real();
                    page.AddLineAnnotation(contents, a, b, color);
                    break;
                }
                case 3: page.AddCircleSquareAnnotation(contents, r, in.Enum<TPgrCSAnnotationType>(2), color); break;
                case 4: page.AddStampAnnotation(contents, r, in.Enum<TPgrStampAnnotationType>(14), color); break;
                case 5:
                    page.AddFileEmbedmentAnnotation(contents, in.Bool() ? fx.AttachmentPath : fx.MissingPath, r, color);
                    break;
                case 6: page.AddSoundAnnotation(contents, in.Bool() ? fx.AttachmentPath : fx.MissingPath, r, color); break;
                case 7: page.AddMovieAnnotation(contents, in.Bool() ? fx.AttachmentPath : fx.MissingPath, r, color); break;
            }
            break;
        }
        case 18: {  // links
            switch (in.Byte() % 3) {
                case 0: {
                    const std::string link = in.Text();
                    std::array<double, 4> v;
                    for (double& d : v) d = in.Real();
                    page.AddLinkAnnotation(link, v[0], v[1], v[2], v[3]);
                    break;
                }
                case 1: {
                    const float x = in.Float();
                    const float y = in.Float();
                    const std::string text = in.Text();
                    page.PrintHyperlink(x, y, text, in.Text());
                    break;
                }
                case 2: page.SetRGBHyperlinkColor(in.Color()); break;
            }
            break;
        }
        case 19: {
            const TPgrBarcodeType type = in.Enum<TPgrBarcodeType>(23);
            std::array<int, 4> v;
            for (int& i : v) i = in.Int();
            const float angle = in.Float();
            const std::string info = in.Text();
            const bool checksum = in.Bool();
            const TColor bar = in.Color();
            page.DrawBarcode(type, v[0], v[1], v[2], v[3], angle, info, checksum, bar, in.Color());
            break;
        }
        case 20: page.DocScale = in.Real(); break;
        case 21: page.TopTextPosition = in.Bool(); break;
        case 22:
            if (TCanvas* canvas = page.Canvas()) CanvasCall(*canvas, in);
            break;
        case 23: page.ContentLines(); break;
    }
}

void ParagraphCall(TDocSlot& slot, TInput& in) {
    TPgrPara* para = slot.Paragraph();
    if (!para) return;
    switch (in.Byte() % 9) {
        case 0:
            if (!slot.Full()) para->ShowText(in.Text());
            break;
        case 1:
            if (!slot.Full()) para->ShowUnicodeText(in.Text16());
            break;
        case 2: para->NewLine(); break;
        case 3: para->SetJustification(in.Enum<TPgrJustificationType>(3)); break;
        case 4: para->SetCurrentLine(in.Float()); break;
        case 5: para->Justification(); para->CurrentLine(); break;
        case 6: {
            const float value = in.Float();
            switch (in.Byte() % 5) {
                case 0: para->Indention = value; break;
                case 1: para->LeftMargin = value; break;
                case 2: para->RightMargin = value; break;
                case 3: para->TopMargin = value; break;
                case 4: para->BottomMargin = value; break;
            }
            break;
        }
        case 7: {
            std::string line;
            float offset = 0;
            if (!slot.Full()) para->LayoutText(in.Text(), line, offset);
            break;
        }
        case 8: {
            std::u16string line;
            float offset = 0;
            if (!slot.Full()) para->LayoutUnicodeText(in.Text16(), line, offset);
            break;
        }
    }
}

void DocumentSetting(TPagora& doc, TInput& in) {
    switch (in.Byte() % 16) {
        case 0: doc.SetPageMode(in.Enum<TPgrPageMode>(5)); break;
        case 1: doc.SetPageLayout(in.Enum<TPgrPageLayout>(4)); break;
        case 2: doc.SetCompression(in.Enum<TPgrCompressionMethod>(2)); break;
        case 3: doc.SetVersion(in.Enum<TPDFVersType>(8)); break;
        case 4: doc.SetResolution(in.Int()); break;
        case 5: doc.SetWindowPreferences(in.Set<TPgrWindowPreference>(5)); break;
        case 6: doc.SetStandardFontEmulation(in.Bool()); break;
        case 7: doc.SetJpegQuality(in.Int()); break;
        case 8: doc.ImageCompressionType = in.Enum<TPgrImageCompressionType>(5); break;
        case 9: doc.KeepImageAspectRatio = in.Bool(); break;
        case 10: doc.ParaAutoAddPage = in.Bool(); break;
        case 11: doc.FontEmbedding = in.Bool(); break;
        case 12: doc.ShowInfo = in.Bool(); break;
        case 13: {
            const std::string text = in.Text();
            switch (in.Byte() % 4) {
                case 0: doc.Title = text; break;
                case 1: doc.Author = text; break;
                case 2: doc.Subject = text; break;
                case 3: doc.Keywords = text; break;
            }
            break;
        }
        case 14: doc.NotEmbeddedFonts().Add(FaceName(in)); break;
        case 15: {
            auto list = std::make_unique<TStringList>();
            list->Add(FaceName(in));
            doc.SetNotEmbeddedFonts(std::move(list));
            break;
        }
    }
}

void ProtectionSetting(TPagora& doc, TInput& in) {
    switch (in.Byte() % 5) {
        case 0: doc.SetActivateProtection(in.Bool()); break;
        case 1: doc.SetUserPassword(in.Printable()); break;
        case 2: doc.SetOwnerPassword(in.Printable()); break;
        case 3: doc.SetCryptKeyLength(in.Enum<TPgrKeyType>(3)); break;
        case 4: doc.SetProtectOptions(in.Set<TPgrProtection>(8)); break;
    }
}

void Load(TDocSlot& slot, const TDocSlot& other, TInput& in) {
    TFixtures& fx = Fixtures();
    const std::uint8_t kind = in.Byte();
    if (kind & 0x80) {  // from a file
        switch ((kind & 0x7F) % 3) {
            case 0: slot.Doc->LoadFromFile(fx.SeedPdfPath); break;
            case 1: slot.Doc->LoadFromFile(fx.DamagedPath); break;
            case 2: slot.Doc->LoadFromFile(fx.MissingPath); break;
        }
        return;
    }
    std::string bytes;
    switch (kind % 4) {
        case 0: bytes = fx.SeedPdf; break;
        case 1: bytes = fx.SeedPdf.substr(0, static_cast<std::size_t>(in.Int()) % (fx.SeedPdf.size() + 1)); break;
        case 2: bytes = other.Written; break;
        case 3: bytes = in.Text(); break;
    }
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), bytes.size());
    stream.SetPosition(0);
    slot.Doc->LoadFromStream(stream);
}

// Runs one call; the library may refuse it with its Exception.
void Call(std::array<TDocSlot, 2>& docs, TMetafile& drawn, TMetafileCanvas& drawing, TInput& in) {
    const std::uint8_t op = in.Byte();
    TDocSlot& slot = docs[op >> 7];
    TDocSlot& other = docs[(op >> 7) ^ 1];
    TPagora& doc = *slot.Doc;
    TFixtures& fx = Fixtures();
    switch ((op & 0x7F) % 26) {
        case 0: doc.BeginDoc(in.Bool()); break;
        case 1:
            if (!slot.Full()) doc.AddPage();
            break;
        case 2: doc.DeletePage(in.Int()); break;
        case 3: doc.SetCurrentPageNumber(in.Int()); break;
        case 4: EndDocument(slot); break;
        case 5:  // keep the handles the document gives now
            if (TPgrPage* page = doc.CurrentPage()) slot.Page = page;
            if (TCanvas* canvas = doc.Canvas()) slot.Canvas = canvas;
            if (TPgrPara* para = doc.CurrentParagraph()) slot.Para = para;
            break;
        case 6: slot.Make(); break;
        case 7: Load(slot, other, in); break;
        case 8: {
            const TPagora& source = in.Bool() ? doc : *other.Doc;
            const int from = in.Int();
            const int to = in.Int();
            if (!slot.Full()) doc.CopyPageFromDocument(source, from, to);
            break;
        }
        case 9: DocumentSetting(doc, in); break;
        case 10: ProtectionSetting(doc, in); break;
        case 11: {
            const TPgrActionScriptType type = in.Enum<TPgrActionScriptType>(6);
            doc.SetActionScript(type, in.Text());
            break;
        }
        case 12: {  // a new outline item under the root or a kept item
            const std::uint8_t pick = in.Byte();
            const std::string title = in.Text();
            const float x = in.Float();
            const float y = in.Float();
            if (slot.Items.size() >= kMaxOutlineItems) break;
            TPgrDocOutlineObject* parent =
                pick < 0x80 || slot.Items.empty() ? doc.OutlineRoot() : slot.Items[pick % slot.Items.size()];
            slot.Items.push_back(parent->AddChild(title, x, y));
            break;
        }
        case 13: {
            if (slot.Items.empty()) break;
            TPgrDocOutlineObject* item = slot.Items[in.Byte() % slot.Items.size()];
            if (in.Bool()) item->SetTitle(in.Text());
            else item->SetOpened(in.Bool());
            item->Title();
            break;
        }
        case 14: {
            const bool present = in.Bool();
            doc.AddDocumentAttachment(present ? fx.AttachmentPath : fx.MissingPath, in.Text());
            break;
        }
        case 15: {
            const TGraphic& picture = *fx.Pictures[in.Byte() % fx.Pictures.size()];
            const TPgrImageCompressionType compression = in.Enum<TPgrImageCompressionType>(5);
            const bool isMask = in.Bool();
            const std::uint8_t mask = in.Byte();
            const int maskIndex = mask < 0x80 || slot.Images.empty() ? -1 : mask < 0xC0 ? slot.Images[mask % slot.Images.size()] : mask - 0xC8;
            if (slot.Images.size() < kMaxImages) slot.Images.push_back(doc.AddImage(picture, compression, isMask, maskIndex));
            break;
        }
        case 16: {
            const float indention = in.Float();
            const TPgrJustificationType justification = in.Enum<TPgrJustificationType>(3);
            std::array<float, 4> m;
            for (float& f : m) f = in.Float();
            doc.CreateParagraph(indention, justification, m[0], m[1], m[2], m[3]);
            break;
        }
        case 17: doc.BeginParagraph(in.Int()); break;
        case 18: doc.EndParagraph(); break;
        case 19: ParagraphCall(slot, in); break;
        case 20:
        case 21:
        case 22:  // the page is the most of the API, so it takes three opcodes
            if (TPgrPage* page = slot.PageObject()) PageCall(slot, *page, in, drawn);
            else in.Byte();
            break;
        case 23:
            if (TCanvas* canvas = slot.CanvasObject()) CanvasCall(*canvas, in);
            break;
        case 24:  // the picture that ShowMetafile shows
            if (in.Bool()) {
                drawing.Finish();
                drawing.Restart();
            } else {
                CanvasCall(drawing, in);
            }
            break;
        case 25: {  // the getters a program reads between calls
            doc.PagesCount();
            doc.CurrentPageNumber();
            doc.IsEncrypted();
            doc.IsHaveSimpleText();
            if (TPgrPage* page = slot.PageObject()) {
                page->Width();
                page->Height();
                page->Size();
                page->Orientation();
                page->Resolution();
                page->CanvasMetafile();
            }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixtures();
    TInput in(data, size);
    TMetafile drawn;
    TMetafileCanvas drawing(drawn);
    std::array<TDocSlot, 2> docs;
    for (auto& slot : docs) slot.Make();
    // PAGORA_FUZZ_TRACE lists the calls and their refusals, to read what an input does.
    static const bool trace = std::getenv("PAGORA_FUZZ_TRACE") != nullptr;
    for (int calls = 0; calls < kMaxCalls && !in.AtEnd(); ++calls) {
        const std::size_t at = in.Position();
        try {
            Call(docs, drawn, drawing, in);
            if (trace) std::fprintf(stderr, "call %d at %zu: opcode %u\n", calls, at, data[at]);
        } catch (const Exception& e) {
            // A refusal.
            if (trace) std::fprintf(stderr, "call %d at %zu: opcode %u refused: %s\n", calls, at, data[at], e.what());
        }
    }
    // A program completes what it started; a document never started or already written
    // refuses, which is fine.
    for (auto& slot : docs) {
        try {
            EndDocument(slot);
        } catch (const Exception& e) {
            if (trace) std::fprintf(stderr, "final EndDoc refused: %s\n", e.what());
        }
    }
    return 0;
}
