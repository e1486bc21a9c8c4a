// The workload generators and the zlib floor.
#include "peers.h"

#include <pagora/PgrDoc.h>
#include <pagora/PgrBitmap.h>
#include <pagora/PgrJpeg.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace peers {

// Produces the shapes, text lines, pixels and input files that the runs draw, and measures what
// bare zlib needs for the same page content. The generators keep no state between calls: the page
// number selects the content, so pages can be asked for in any order. For the floor, FloorOf has
// Pagora draw a page, joins its content lines and hands the bytes to TFloor, which adds up size
// and time over the pages. Only differences between two Now() values mean anything, since the
// steady clock has no fixed starting point.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void GraphicsPage(int page, std::vector<TPathSpec>& out) {
    out.clear();
    // Seeding from the page number makes a page independent of the pages before it. Within the
    // page the order of the draws is part of the workload: one more or one fewer changes every
    // later path.
    TSplitMix rng(0x5EED0000ULL + static_cast<std::uint64_t>(page));
    for (int i = 0; i < kPathsPerPage; ++i) {
        TPathSpec p{};
        p.Kind = static_cast<TPathSpec::TKind>(rng.Next() % 4);
        const std::uint64_t rgb = rng.Next();
        p.R = static_cast<std::uint8_t>(rgb);
        p.G = static_cast<std::uint8_t>(rgb >> 8);
        p.B = static_cast<std::uint8_t>(rgb >> 16);
        // 1 to 400 hundredths, so 0.01 to 4.00 points and never zero.
        p.Width = static_cast<float>(1 + rng.Next() % 400) / 100.0f;
        switch (p.Kind) {
        case TPathSpec::kLine:
        case TPathSpec::kCurve:
            // A line uses only the first three points, but the fourth is drawn as well, so both
            // kinds take eight numbers from the sequence.
            for (int k = 0; k < 8; k += 2) {
                p.C[k] = rng.Hundredths(595);
                p.C[k + 1] = rng.Hundredths(842);
            }
            break;
        case TPathSpec::kRect:
        case TPathSpec::kEllipse:
            // The limits keep the box on the page: x is at most 494.99 and the width at most
            // 99.99, which ends at 594.98 of 595; downwards it is 741.99 + 99.99 = 841.98 of 842.
            p.C[0] = rng.Hundredths(495);
            p.C[1] = rng.Hundredths(742);
            p.C[2] = 1 + rng.Hundredths(99);
            p.C[3] = 1 + rng.Hundredths(99);
            break;
        }
        out.push_back(p);
    }
}

std::vector<std::string> TextLines(int count) {
    const std::filesystem::path dir = "/usr/share/common-licenses";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration has no specified order; without the sort the text could differ between
    // machines.
    std::sort(files.begin(), files.end());
    std::vector<std::string> source;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string raw;
        while (std::getline(in, raw)) {
            std::string line;
            // A tab becomes four blanks whatever its column. Bytes from 0x80 up fail one of the
            // two comparisons whether char is signed or not, and a line left empty still counts as
            // a line.
            for (char c : raw) {
                if (c == '\t')
                    line += "    ";
                else if (c >= 0x20 && c < 0x7F)
                    line += c;
            }
            source.push_back(std::move(line));
        }
    }
    if (source.empty()) throw std::runtime_error("no licence texts in " + dir.string());
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) lines.push_back(source[static_cast<std::size_t>(i) % source.size()]);
    return lines;
}

namespace {

// Compresses each buffer on its own with one zlib state at level 9, reset in between, as a
// writer that knows nothing but the bytes would. Returns the compressed size; adds the time
// spent inside zlib to seconds.
class TFloor {
public:
    TFloor() {
        if (deflateInit(&zs_, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
    }
    ~TFloor() { deflateEnd(&zs_); }
    void Compress(const std::string& data) {
        const double start = Now();
        // Keeps the level and the allocated memory but starts a new stream, and sets total_out
        // back to zero, so the sum below adds this buffer's size alone.
        deflateReset(&zs_);
        // With room for the worst case, a single deflate call with Z_FINISH must reach
        // Z_STREAM_END; anything else is an error.
        out_.resize(deflateBound(&zs_, data.size()));
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs_.avail_in = static_cast<uInt>(data.size());
        zs_.next_out = out_.data();
        zs_.avail_out = static_cast<uInt>(out_.size());
        if (deflate(&zs_, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
        Result.Seconds += Now() - start;
        Result.Bytes += zs_.total_out;
    }
    TResult Result;

private:
    // Zeroed because deflateInit reads the allocator fields; null there selects zlib's own
    // allocator.
    z_stream zs_{};
    std::vector<unsigned char> out_;
};

}  // namespace

namespace {

// Pagora draws each page uncompressed; the page's operator lines, joined as the page joins them
// into its content stream, are the bytes to compress.
template <typename Draw>
TResult FloorOf(int pages, Draw draw) {
    // Declared before the document so that it outlives the document that points to it.
    pagora::TMemoryStream sink;
    pagora::TPagora doc;
    doc.SetAutoLaunch(false);
    doc.SetOutputStream(&sink);
    doc.BeginDoc();
    TFloor floor;
    std::string body;
    for (int p = 0; p < pages; ++p) {
        // Page 0 is the one already current after BeginDoc.
        if (p > 0) doc.AddPage();
        draw(*doc.CurrentPage(), p);
        body.clear();
        for (const auto& line : doc.CurrentPage()->ContentLines()) {
            body += line;
            body += "\r\n";
        }
        floor.Compress(body);
    }
    return floor.Result;
}

}  // namespace

TResult FloorGraphics(int pages) {
    std::vector<TPathSpec> paths;
    return FloorOf(pages, [&](pagora::TPgrPage& page, int p) {
        GraphicsPage(p, paths);
        DrawPagoraGraphics(page, paths);
    });
}

TResult FloorText(int count) {
    const std::vector<std::string> lines = TextLines(count);
    // Rounds up so a partly filled last page counts: at 61 lines a page, 61 lines make one page
    // and 62 make two.
    const int pages = (count + kLinesPerPage - 1) / kLinesPerPage;
    return FloorOf(pages, [&](pagora::TPgrPage& page, int p) {
        DrawPagoraText(page, lines, static_cast<std::size_t>(p) * kLinesPerPage, "Times New Roman");
    });
}

void ImageRow(int page, int y, std::uint8_t* rgb) {
    for (int x = 0; x < kImageSide; ++x) {
        // A texture of 0..15 from a hash of the position, over three gradients.
        const std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                                static_cast<std::uint32_t>(page) * 83492791u;
        // The unsigned product wraps, and its top four bits give 0 to 15.
        const int noise = static_cast<int>((h * 2654435761u) >> 28);
        // The casts wrap modulo 256: at x = y = 999 on page 0, 249 + 15 = 264 is stored as 8.
        rgb[3 * x] = static_cast<std::uint8_t>((x + y) / 8 + page * 3 + noise);
        rgb[3 * x + 1] = static_cast<std::uint8_t>(x * y / 4000 + noise);
        rgb[3 * x + 2] = static_cast<std::uint8_t>(255 - y / 4 + noise / 2);
    }
}

void FillPagoraPicture(pagora::TBitmap& picture, int page) {
    // One row of scratch space, reused for every y; ImageRow writes exactly this many bytes.
    std::vector<std::uint8_t> rgb(3 * kImageSide);
    for (int y = 0; y < kImageSide; ++y) {
        ImageRow(page, y, rgb.data());
        std::uint8_t* row = picture.ScanLine(y);
        for (int x = 0; x < kImageSide; ++x) {
            row[3 * x] = rgb[3 * x + 2];
            row[3 * x + 1] = rgb[3 * x + 1];
            row[3 * x + 2] = rgb[3 * x];
        }
    }
}

std::string JpegPath(const std::string& outputFile) {
    // Outputs in the same folder share one picture. A bare file name has an empty parent, so
    // "out.pdf" gives "picture.jpg" in the working directory.
    return (std::filesystem::path(outputFile).parent_path() / "picture.jpg").string();
}

void MakeJpeg(const std::string& path) {
    pagora::TBitmap picture(pagora::pf24bit, kImageSide, kImageSide);
    FillPagoraPicture(picture, 0);
    pagora::TJPEGImage jpeg;
    jpeg.Assign(picture);
    jpeg.SetCompressionQuality(85);
    jpeg.SaveToFile(path);
}

std::vector<std::string> MetafileFiles() {
    const std::string folder = std::string(PAGORA_SOURCE_DIR) + "/tests/fixtures/metafiles/";
    return {folder + "gnuplot-plot-paths.emf", folder + "inkscape-drawing-paths.emf",
            folder + "pstoedit-shapes-paths.emf"};
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Stream-buffer iterators copy the bytes unformatted, whitespace included; an empty file gives
    // an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace peers
