#pragma once
// The peer comparison: the same workloads written through Pagora, through three other PDF
// writers (libharu, cairo's PDF surface and PoDoFo), and through bare zlib as the floor for
// compressed content. Each workload generator here is deterministic, so every library draws
// exactly the same shapes. The driver times each run as a whole process, start-up and input
// reading included, as a user of the program would see it.

#include <cstdint>
#include <string>
#include <vector>

namespace pagora {
class TBitmap;
class TPgrPage;
}  // namespace pagora

namespace peers {

// A4 in points.
inline constexpr double kPageWidth = 595;
inline constexpr double kPageHeight = 842;

// The same pseudo-random sequence on every run and for every library.
class TSplitMix {
public:
    explicit TSplitMix(std::uint64_t seed) : s_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 <= value < limit, in hundredths, so every library can write the value exactly.
    float Hundredths(int limit) {
        return static_cast<float>(Next() % static_cast<std::uint64_t>(limit * 100)) / 100.0f;
    }

private:
    std::uint64_t s_;
};

// One path of the graphics workload, in top-down page coordinates (origin top-left, y
// downwards, points). Lines and curves are stroked in their colour and width; rectangles and
// ellipses are filled in their colour.
struct TPathSpec {
    enum TKind { kLine, kRect, kEllipse, kCurve } Kind;
    std::uint8_t R, G, B;
    float Width;
    // kLine: three points (a polyline); kRect, kEllipse: x, y, width, height of the box;
    // kCurve: start point, two control points, end point.
    float C[8];
};

inline constexpr int kPathsPerPage = 500;

// The paths of one page of the graphics workload.
void GraphicsPage(int page, std::vector<TPathSpec>& out);

// The text workload: the licence texts every Debian system ships, in name order, repeated
// until there are count lines; tabs become blanks and other control characters are dropped, so
// every line is printable ASCII. One line of input is one line of output, at kTextSize points
// on kTextLeading, from kTextMargin below the top edge to kTextMargin above the bottom edge.
std::vector<std::string> TextLines(int count);
inline constexpr double kTextSize = 10;
inline constexpr double kTextLeading = 12;
inline constexpr double kTextMargin = 50;
inline constexpr int kLinesPerPage = static_cast<int>((kPageHeight - 2 * kTextMargin) / kTextLeading);
// The face embedded in the text-embedded workload.
inline constexpr const char* kSerifFile = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";

// The image workload: one picture of kImageSide x kImageSide RGB pixels a page, a different one
// on every page (smooth gradients with a fine texture, so deflate has real work), placed in a
// square of kImageBox points at the text margin. Row y of the picture of page, red first.
inline constexpr int kImageSide = 1000;
inline constexpr double kImageBox = 495;
void ImageRow(int page, int y, std::uint8_t* rgb);
// The picture of page in a 24-bit bitmap of the library (blue, green, red).
void FillPagoraPicture(pagora::TBitmap& picture, int page);
// The JPEG file of the JPEG variant: the first page's picture at quality 85, made by the
// driver with the library's own JPEG writer and read from disk by every library on every page.
std::string JpegPath(const std::string& outputFile);
void MakeJpeg(const std::string& path);

// The metafile workload: the vector-only pictures of the metafile fixtures (text drawn as
// outlines), one a page in turn, each converted onto the page at its own size in reference
// pixels (96 an inch, three quarters of a point). The files are read once, before the timing.
std::vector<std::string> MetafileFiles();
std::string ReadWholeFile(const std::string& path);

// Timing and size of one run, used for the floor only: Seconds is the time spent in zlib and
// Bytes the size of the compressed data. The driver times the libraries' runs as whole processes
// and takes the file's own size.
struct TResult {
    double Seconds = 0;
    std::uint64_t Bytes = 0;
};

TResult PagoraGraphics(int pages, const std::string& file);
TResult HaruGraphics(int pages, const std::string& file);
TResult CairoGraphics(int pages, const std::string& file);
// zlib at level 9 on the uncompressed content bytes Pagora produces for the same pages, one
// deflate state reset between pages; only the compression is timed.
TResult FloorGraphics(int pages);

// Text in the standard Times-Roman (not embedded), and in Liberation Serif embedded.
TResult HaruTextStandard(int lines, const std::string& file);
TResult HaruTextEmbedded(int lines, const std::string& file);
// cairo embeds a subset of every face it draws with; both text workloads go through the face
// fontconfig gives for the family (Liberation Serif for both on Debian).
TResult CairoTextStandard(int lines, const std::string& file);
TResult CairoTextEmbedded(int lines, const std::string& file);

// What Pagora draws on one page of the graphics and text workloads; the floor draws the same.
void DrawPagoraGraphics(pagora::TPgrPage& page, const std::vector<TPathSpec>& paths);
void DrawPagoraText(pagora::TPgrPage& page, const std::vector<std::string>& lines, std::size_t first,
                    const std::string& face);

TResult PagoraText(int lines, const std::string& file);
TResult PagoraTextEmbedded(int lines, const std::string& file);
TResult FloorText(int lines);
TResult PagoraImagesFlate(int pages, const std::string& file);
TResult PagoraImagesJpeg(int pages, const std::string& file);
TResult HaruImagesFlate(int pages, const std::string& file);
TResult HaruImagesJpeg(int pages, const std::string& file);
TResult CairoImagesFlate(int pages, const std::string& file);
TResult CairoImagesJpeg(int pages, const std::string& file);
TResult PodofoGraphics(int pages, const std::string& file);
TResult PodofoTextStandard(int lines, const std::string& file);
TResult PodofoTextEmbedded(int lines, const std::string& file);
TResult PodofoImagesFlate(int pages, const std::string& file);
TResult PodofoImagesJpeg(int pages, const std::string& file);
TResult PagoraMetafile(int pages, const std::string& file);
// libemf2svg turns each EMF into SVG and librsvg draws the SVG onto cairo's PDF surface.
TResult Emf2svgMetafile(int pages, const std::string& file);

// Seconds on the monotonic clock.
double Now();

}  // namespace peers
