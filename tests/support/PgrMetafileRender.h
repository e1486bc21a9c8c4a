#pragma once
// Metafile pictures rendered three ways for comparison: converted onto a page and rendered by
// pdftoppm, played onto the cairo target, and drawn by an independent renderer of the records
// (emf2svg-conv, then rsvg-convert at the same size). PAGORA_KEEP_RENDERINGS=folder keeps the
// renderings for looking at.

#include <pagora/PgrDoc.h>
#include "metafiles/PgrConverter.h"
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "support/PgrImageTools.h"
#include "support/PgrPathOrder.h"
#include "support/PgrTestTools.h"
#include "support/PgrWrittenPdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace pgrtest {

// Two renderers draw the edges, and emf2svg maps the picture by its bounds where we map its
// frame and draws some pens thinner: at most 7% of the pixels may differ by more than 64 in a
// channel. Looked at side by side, the pictures are the same.
inline constexpr double kBound = 0.07;

// The tools the renderings and checks here run (PGR_REQUIRE_TOOLS(pgrtest::kRenderingTools)).
inline const std::vector<std::string> kRenderingTools = {"emf2svg-conv", "rsvg-convert", "pdftoppm", "convert",
                                                         "qpdf",         "mutool"};

inline void Keep(const std::string& file, const std::string& as) {
    if (const char* keep = std::getenv("PAGORA_KEEP_RENDERINGS")) RunTool("cp '" + file + "' '" + keep + "/" + as + "'");
}

inline TBytes Independent(const std::string& emf, int w, int h, const TTempDir& dir, const std::string& name) {
    const std::string svg = dir.File("ref.svg"), png = dir.File("ref.png");
    auto r = RunTool("emf2svg-conv -i '" + emf + "' -o '" + svg + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    r = RunTool("rsvg-convert -b white -w " + std::to_string(w) + " -h " + std::to_string(h) + " '" + svg + "' -o '" +
                png + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    Keep(png, name + "-emf2svg.png");
    return pgrtest::magickRgb(png, dir);
}

// The file passes qpdf and mutool, every content stream balances q and Q, and every path in a
// page's content is whole.
inline void ExpectSoundPdf(const std::string& pdf, const TTempDir& dir) {
    const TCheckTools tools({"qpdf", "mutool"});
    if (!tools.Installed()) return;
    pgrtest::ExpectQpdfClean(pdf);
    const auto drawn = RunTool("mutool draw -o /dev/null '" + pdf + "'");
    EXPECT_EQ(pgrtest::RendererMessages(drawn.Output), "") << pdf;
    const std::string qdf = dir.File("qdf.pdf");
    RunTool("qpdf --qdf --object-streams=disable '" + pdf + "' '" + qdf + "'");
    const std::string text = pgrtest::ReadFile(qdf);
    std::size_t at = 0;
    while ((at = text.find("stream\n", at)) != std::string::npos) {
        const std::size_t end = text.find("endstream", at);
        if (end == std::string::npos) break;
        const std::size_t head = text.rfind("endstream", at);
        const bool pageContent = text.find("%% Contents for page", head == std::string::npos ? 0 : head) < at;
        int depth = 0, lowest = 0;
        std::vector<std::string> lines;
        std::size_t lineStart = at + 7;
        while (lineStart < end) {
            std::size_t eol = text.find('\n', lineStart);
            if (eol == std::string::npos || eol > end) eol = end;
            std::string line = text.substr(lineStart, eol - lineStart);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            depth += line == "q";
            depth -= line == "Q";
            lowest = std::min(lowest, depth);
            if (pageContent) lines.push_back(line);
            lineStart = eol + 1;
        }
        EXPECT_EQ(depth, 0) << pdf;
        EXPECT_EQ(lowest, 0) << pdf;
        EXPECT_EQ(pgrtest::MisplacedPathOperator(lines), "") << pdf;
        at = end;
    }
}

// The metafile placed on a page with ShowMetafile, rendered by pdftoppm at 96 pixels per inch
// (a reference pixel each) and cut to the picture.
inline TBytes OnPage(const pagora::TMetafile& mf, const TTempDir& dir, const std::string& name) {
    const std::string pdf = dir.File(name + ".pdf");
    pgrtest::WriteFile(pdf, pgrtest::WriteDocument([&](pagora::TPagora&, pagora::TPgrPage& page) { page.ShowMetafile(mf); }));
    ExpectSoundPdf(pdf, dir);
    const auto r = RunTool("pdftoppm -r 96 -png -x 0 -y 0 -W " + std::to_string(mf.Width()) + " -H " +
                           std::to_string(mf.Height()) + " -singlefile '" + pdf + "' '" + dir.File("page") + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    Keep(dir.File("page.png"), name + "-page.png");
    return pgrtest::magickRgb(dir.File("page.png"), dir);
}

inline TBytes Played(const pagora::TMetafile& mf, int w, int h, const std::string& name) {
    pagora::TBitmap bmp(pagora::pf24bit, w, h);
    bmp.Fill(pagora::clWhite);
    EXPECT_TRUE(pagora::PlayEnhMetaFile(bmp, mf, {0, 0, w, h}));
    TBytes px = pgrtest::bitmapRgb(bmp);
    if (const char* keep = std::getenv("PAGORA_KEEP_RENDERINGS"))
        pgrtest::WriteFile(std::string(keep) + "/" + name + "-cairo.ppm",
                           "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n" + std::string(px.begin(), px.end()));
    return px;
}

}  // namespace pgrtest
