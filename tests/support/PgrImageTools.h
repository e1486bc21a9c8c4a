#pragma once
// Pixels for rendering comparisons: an image file decoded by ImageMagick, a bitmap of ours, both
// as red, green, blue bytes, and the share of pixels in which two of them differ.

#include <pagora/PgrBitmap.h>
#include <pagora/PgrCanvas.h>
#include "metafiles/PgrEmfFormat.h"

#include "support/PgrTestTools.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace pgrtest {

using TBytes = std::vector<std::uint8_t>;

// The pixels ImageMagick decodes from an image file, as red, green, blue bytes.
inline TBytes magickRgb(const std::string& file, const TTempDir& dir) {
    const std::string out = dir.File("pixels.rgb");
    const auto r = RunTool("convert '" + file + "' -alpha off -depth 8 rgb:'" + out + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    const std::string bytes = pgrtest::ReadFile(out);
    return TBytes(bytes.begin(), bytes.end());
}

inline TBytes bitmapRgb(const pagora::TBitmap& b) {
    TBytes out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const std::uint32_t c = pagora::ColorToRGB(b.Pixels(x, y));
            out.push_back(static_cast<std::uint8_t>(c));
            out.push_back(static_cast<std::uint8_t>(c >> 8));
            out.push_back(static_cast<std::uint8_t>(c >> 16));
        }
    return out;
}

// Share of pixels whose channels differ by more than tolerance.
inline double differingShare(const TBytes& a, const TBytes& b, int tolerance) {
    if (a.size() != b.size() || a.empty()) return 1.0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size(); i += 3) {
        bool differs = false;
        for (int k = 0; k < 3; ++k) differs = differs || std::abs(a[i + k] - b[i + k]) > tolerance;
        differing += differs;
    }
    return static_cast<double>(differing) / static_cast<double>(a.size() / 3);
}

}  // namespace pgrtest
