// The workloads through cairo's PDF surface.
#include "peers.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <stdexcept>
#include <string>

namespace peers {

namespace {

// Cairo calls mostly return nothing and leave the first error in the context or surface, where it
// sticks and turns later calls into no-ops. The drawing code therefore runs unchecked and one test
// at the end catches a failure from anywhere in it.
void Check(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("cairo: ") + cairo_status_to_string(status));
}

// Ends the document and writes what is left of it.
void Finish(cairo_t* cr, cairo_surface_t* surface) {
    // The context's status has to be read before the context is destroyed.
    const cairo_status_t drawing = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    // Finishing writes out the rest of the file, so write errors can first appear here, after the
    // drawing status was taken.
    const cairo_status_t finishing = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    // Both statuses are tested only once everything is released, so a throw leaks neither object.
    // A drawing error is reported first.
    Check(drawing);
    Check(finishing);
}

}  // namespace

// The clock covers creating the surface, generating the paths, drawing and the final write in
// Finish. The paths vector is refilled for each page.
TResult CairoGraphics(int pages, const std::string& file) {
    std::vector<TPathSpec> paths;
    const double start = Now();
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), kPageWidth, kPageHeight);
    Check(cairo_surface_status(surface));
    cairo_t* cr = cairo_create(surface);
    for (int p = 0; p < pages; ++p) {
        GraphicsPage(p, paths);
        for (const TPathSpec& s : paths) {
            const float* c = s.C;
            cairo_set_source_rgb(cr, s.R / 255.0, s.G / 255.0, s.B / 255.0);
            switch (s.Kind) {
            case TPathSpec::kLine:
                cairo_set_line_width(cr, s.Width);
                cairo_move_to(cr, c[0], c[1]);
                cairo_line_to(cr, c[2], c[3]);
                cairo_line_to(cr, c[4], c[5]);
                cairo_stroke(cr);
                break;
            case TPathSpec::kCurve:
                cairo_set_line_width(cr, s.Width);
                cairo_move_to(cr, c[0], c[1]);
                cairo_curve_to(cr, c[2], c[3], c[4], c[5], c[6], c[7]);
                cairo_stroke(cr);
                break;
            case TPathSpec::kRect:
                cairo_rectangle(cr, c[0], c[1], c[2], c[3]);
                cairo_fill(cr);
                break;
            case TPathSpec::kEllipse:
                cairo_save(cr);
                // The unit circle is stretched to fill the box given by corner and size. A box of
                // 100, 50, 40, 20 puts the centre at (120, 60) and scales by 20 and 10, so the
                // circle spans x 100 to 140 and y 50 to 70. A zero width or height would make the
                // matrix singular and put the context in error.
                cairo_translate(cr, c[0] + c[2] / 2, c[1] + c[3] / 2);
                cairo_scale(cr, c[2] / 2, c[3] / 2);
                cairo_new_sub_path(cr);
                cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
                // Restoring drops the transform but keeps the path, whose points were already
                // converted when the arc was added.
                cairo_restore(cr);
                cairo_fill(cr);
                break;
            }
        }
        cairo_show_page(cr);
    }
    Finish(cr, surface);
    return {Now() - start, 0};
}

namespace {

TResult CairoText(int count, const std::string& file, const char* family) {
    // The lines are built before the clock starts, so only cairo's work on them is timed.
    const std::vector<std::string> lines = TextLines(count);
    const double start = Now();
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), kPageWidth, kPageHeight);
    Check(cairo_surface_status(surface));
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kTextSize);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int row = static_cast<int>(i % kLinesPerPage);
        // A page is closed when the first line of the next one arrives; the test on i keeps a
        // blank page from coming first. The last page is closed after the loop, so a count of zero
        // still yields one empty page.
        if (row == 0 && i > 0) cairo_show_page(cr);
        // Cairo places text by its baseline with y growing downwards, so one text size is added to
        // keep the first line below the top margin.
        cairo_move_to(cr, kTextMargin, kTextMargin + row * kTextLeading + kTextSize);
        cairo_show_text(cr, lines[i].c_str());
    }
    cairo_show_page(cr);
    Finish(cr, surface);
    return {Now() - start, 0};
}

}  // namespace

namespace {

// Each page paints its own image surface, scaled into the picture's box.
template <typename NewSurface>
TResult CairoImages(int pages, const std::string& file, NewSurface newSurface, double& excluded) {
    const double start = Now();
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), kPageWidth, kPageHeight);
    Check(cairo_surface_status(surface));
    cairo_t* cr = cairo_create(surface);
    for (int p = 0; p < pages; ++p) {
        // The callback hands over a reference to a new surface, which this loop drops at the end
        // of the page.
        cairo_surface_t* image = newSurface(p);
        cairo_save(cr);
        // Translating before scaling keeps the margin in points rather than in image pixels.
        cairo_translate(cr, kTextMargin, kTextMargin);
        cairo_scale(cr, kImageBox / kImageSide, kImageBox / kImageSide);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_show_page(cr);
        cairo_surface_destroy(image);
    }
    Finish(cr, surface);
    // The callback adds to excluded while the loop runs, which is why it is a reference and is
    // read only here.
    return {Now() - start - excluded, 0};
}

cairo_surface_t* NewImageSurface() {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kImageSide, kImageSide);
    Check(cairo_surface_status(image));
    return image;
}

}  // namespace

TResult CairoImagesFlate(int pages, const std::string& file) {
    std::vector<std::uint8_t> rgb(3 * kImageSide);
    double excluded = 0;
    return CairoImages(
        pages, file,
        [&](int p) {
            cairo_surface_t* image = NewImageSurface();
            // Making the picture is the program's work, not the library's.
            const double making = Now();
            // Cairo requires a flush before its pixels are touched directly and a mark-dirty call
            // afterwards, so that it sees the new contents.
            cairo_surface_flush(image);
            unsigned char* data = cairo_image_surface_get_data(image);
            const int stride = cairo_image_surface_get_stride(image);
            for (int y = 0; y < kImageSide; ++y) {
                ImageRow(p, y, rgb.data());
                // Stride is in bytes, so the row is found before the cast. Each pixel is a
                // native-endian 32-bit word with the top byte unused: red 0x12, green 0x34, blue
                // 0x56 become 0x00123456.
                auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(stride) * y);
                for (int x = 0; x < kImageSide; ++x)
                    row[x] = (std::uint32_t{rgb[3 * x]} << 16) | (std::uint32_t{rgb[3 * x + 1]} << 8) | rgb[3 * x + 2];
            }
            cairo_surface_mark_dirty(image);
            excluded += Now() - making;
            return image;
        },
        excluded);
}

// cairo embeds JPEG data as it stands when the surface carries it as its JPEG form; the
// surface's own pixels are then never encoded.
TResult CairoImagesJpeg(int pages, const std::string& file) {
    const std::string jpeg = JpegPath(file);
    double excluded = 0;
    // Nothing is added to excluded here, so reading the file anew for each page counts in the
    // time.
    return CairoImages(
        pages, file,
        [&](int) {
            std::FILE* in = std::fopen(jpeg.c_str(), "rb");
            if (!in) throw std::runtime_error("cannot open " + jpeg);
            std::fseek(in, 0, SEEK_END);
            const long size = std::ftell(in);
            std::fseek(in, 0, SEEK_SET);
            // The buffer comes from malloc because cairo later releases it with std::free.
            auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
            const std::size_t got = bytes ? std::fread(bytes, 1, static_cast<std::size_t>(size), in) : 0;
            std::fclose(in);
            // A failed allocation leaves got at 0, so it ends here together with short reads.
            if (got != static_cast<std::size_t>(size)) {
                std::free(bytes);
                throw std::runtime_error("cannot read " + jpeg);
            }
            cairo_surface_t* image = NewImageSurface();
            // On success the surface owns the bytes and frees them when it no longer needs them,
            // so they must not be freed here.
            Check(cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_JPEG, bytes, static_cast<unsigned long>(size),
                                              std::free, bytes));
            return image;
        },
        excluded);
}

TResult CairoTextStandard(int lines, const std::string& file) { return CairoText(lines, file, "Times"); }
TResult CairoTextEmbedded(int lines, const std::string& file) { return CairoText(lines, file, "Liberation Serif"); }

}  // namespace peers
