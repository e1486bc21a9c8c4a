// The metafile workload through libemf2svg and librsvg: each EMF becomes SVG text, which
// librsvg parses and draws onto cairo's PDF surface, one page a picture at the size Pagora
// gives it (its frame in reference pixels, three quarters of a point each).
#include "peers.h"

#include <emf2svg.h>
#include <librsvg/rsvg.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace peers {

namespace {

// The picture's size in points from the EMF header's frame (0.01 mm), as Pagora sizes it.
void FrameSize(const std::string& emf, double& width, double& height) {
    std::int32_t frame[4] = {0, 0, 0, 0};
    if (emf.size() >= 40) std::memcpy(frame, emf.data() + 24, sizeof frame);
    width = (static_cast<double>(frame[2]) - frame[0]) / 2540.0 * 72.0;
    height = (static_cast<double>(frame[3]) - frame[1]) / 2540.0 * 72.0;
}

}  // namespace

TResult Emf2svgMetafile(int pages, const std::string& file) {
    std::vector<std::string> bytes;
    for (const std::string& path : MetafileFiles()) bytes.push_back(ReadWholeFile(path));
    const double start = Now();
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), kPageWidth, kPageHeight);
    cairo_t* cr = cairo_create(surface);
    for (int p = 0; p < pages; ++p) {
        std::string& emf = bytes[static_cast<std::size_t>(p) % bytes.size()];
        double width = 0, height = 0;
        FrameSize(emf, width, height);
        generatorOptions options{};
        options.nameSpace = const_cast<char*>("svg");
        options.svgDelimiter = true;
        options.imgWidth = width;
        options.imgHeight = height;
        char* svg = nullptr;
        std::size_t svgLength = 0;
        if (!emf2svg(emf.data(), emf.size(), &svg, &svgLength, &options) || !svg)
            throw std::runtime_error("emf2svg failed");
        GError* error = nullptr;
        RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg), svgLength, &error);
        std::free(svg);
        if (!handle) {
            const std::string message = error ? error->message : "unknown";
            if (error) g_error_free(error);
            throw std::runtime_error("librsvg: " + message);
        }
        const RsvgRectangle viewport{0, 0, width, height};
        if (!rsvg_handle_render_document(handle, cr, &viewport, &error)) {
            const std::string message = error ? error->message : "unknown";
            if (error) g_error_free(error);
            g_object_unref(handle);
            throw std::runtime_error("librsvg: " + message);
        }
        g_object_unref(handle);
        cairo_show_page(cr);
    }
    const cairo_status_t drawing = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t finishing = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (drawing != CAIRO_STATUS_SUCCESS || finishing != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cairo failed");
    return {Now() - start, 0};
}

}  // namespace peers
