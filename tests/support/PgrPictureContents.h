#pragma once
// What a metafile picture holds once it is on a page, as readers we did not write find it: the
// images mutool paints (their size in pixels and their box, from `mutool trace`) and the words
// poppler reads (their text and box, from `pdftotext -bbox`). Two pictures that should be the
// same drawing are compared by these, so that a lost or misplaced bitmap or text fails where a
// share of differing pixels would let it pass. Boxes are in points from the page's top-left
// corner.

#include <pagora/PgrDoc.h>
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "support/PgrTestTools.h"
#include "support/PgrWrittenPdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace pgrtest {

struct TPageBox {
    double Left, Top, Right, Bottom;
};

inline std::ostream& operator<<(std::ostream& os, const TPageBox& b) {
    return os << "(" << b.Left << ", " << b.Top << ") - (" << b.Right << ", " << b.Bottom << ")";
}

inline bool NearBox(const TPageBox& a, const TPageBox& b, double tolerance) {
    return std::abs(a.Left - b.Left) <= tolerance && std::abs(a.Top - b.Top) <= tolerance &&
           std::abs(a.Right - b.Right) <= tolerance && std::abs(a.Bottom - b.Bottom) <= tolerance;
}

// An image painted on the page: its size in pixels and its box.
struct TPaintedImage {
    int Width, Height;
    TPageBox Box;
};

// A word on the page as poppler reads it.
struct TPlacedWord {
    std::string Text;
    TPageBox Box;
};

struct TPictureContents {
    std::vector<TPaintedImage> Images;
    std::vector<TPlacedWord> Words;
};

// The images mutool paints on the first page, from the transforms of `mutool trace` (the unit
// square through each image's transform, in points with y down).
inline std::vector<TPaintedImage> PaintedImages(const std::string& pdf) {
    const auto r = RunTool("mutool trace '" + pdf + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    static const std::regex image(
        R"re(<fill_image[^>]* transform="([-0-9.e]+) ([-0-9.e]+) ([-0-9.e]+) ([-0-9.e]+) ([-0-9.e]+) ([-0-9.e]+)" width="(\d+)" height="(\d+)")re");
    std::vector<TPaintedImage> images;
    for (std::sregex_iterator it(r.Output.begin(), r.Output.end(), image), end; it != end; ++it) {
        double m[6];
        for (int i = 0; i < 6; ++i) m[i] = std::stod((*it)[i + 1]);
        TPageBox box{1e9, 1e9, -1e9, -1e9};
        for (const auto& [u, v] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
            const double x = m[0] * u + m[2] * v + m[4], y = m[1] * u + m[3] * v + m[5];
            box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x), std::max(box.Bottom, y)};
        }
        images.push_back({std::stoi((*it)[7]), std::stoi((*it)[8]), box});
    }
    return images;
}

// The words poppler reads on the first page, with their boxes (`pdftotext -bbox`).
inline std::vector<TPlacedWord> PlacedWords(const std::string& pdf) {
    const auto r = RunTool("pdftotext -bbox -f 1 -l 1 '" + pdf + "' -");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    static const std::regex word(
        R"re(<word xMin="([-0-9.e]+)" yMin="([-0-9.e]+)" xMax="([-0-9.e]+)" yMax="([-0-9.e]+)">([^<]*)</word>)re");
    std::vector<TPlacedWord> words;
    for (std::sregex_iterator it(r.Output.begin(), r.Output.end(), word), end; it != end; ++it)
        words.push_back({(*it)[5], {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])}});
    return words;
}

// The picture placed on an A4 page with ShowMetafile, and what readers find there.
inline TPictureContents ContentsOnPage(const pagora::TMetafile& mf, const TTempDir& dir, const std::string& name) {
    const std::string pdf = dir.File(name + ".pdf");
    WriteFile(pdf, WriteDocument([&](pagora::TPagora&, pagora::TPgrPage& page) { page.ShowMetafile(mf); }));
    return {PaintedImages(pdf), PlacedWords(pdf)};
}

// The tools ContentsOnPage runs (PGR_REQUIRE_TOOLS(pgrtest::kContentReaders)).
inline const std::vector<std::string> kContentReaders = {"mutool", "pdftotext"};

// Every image and word of want is in got, at its size and place within tolerance points, and got
// holds nothing more.
inline void ExpectSameContents(const TPictureContents& got, const TPictureContents& want, double tolerance) {
    std::vector<bool> used(got.Images.size());
    for (const TPaintedImage& w : want.Images) {
        bool found = false;
        for (std::size_t i = 0; i < got.Images.size() && !found; ++i) {
            const TPaintedImage& g = got.Images[i];
            if (!used[i] && g.Width == w.Width && g.Height == w.Height && NearBox(g.Box, w.Box, tolerance)) used[i] = found = true;
        }
        EXPECT_TRUE(found) << "image " << w.Width << "x" << w.Height << " at " << w.Box << " is missing";
    }
    for (std::size_t i = 0; i < got.Images.size(); ++i)
        EXPECT_TRUE(used[i]) << "image " << got.Images[i].Width << "x" << got.Images[i].Height << " at " << got.Images[i].Box
                             << " is not in the picture";
    std::vector<bool> said(got.Words.size());
    for (const TPlacedWord& w : want.Words) {
        bool found = false;
        for (std::size_t i = 0; i < got.Words.size() && !found; ++i)
            if (!said[i] && got.Words[i].Text == w.Text && NearBox(got.Words[i].Box, w.Box, tolerance)) said[i] = found = true;
        EXPECT_TRUE(found) << "word \"" << w.Text << "\" at " << w.Box << " is missing";
    }
    for (std::size_t i = 0; i < got.Words.size(); ++i)
        EXPECT_TRUE(said[i]) << "word \"" << got.Words[i].Text << "\" at " << got.Words[i].Box << " is not in the picture";
}

}  // namespace pgrtest
