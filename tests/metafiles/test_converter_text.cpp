// Text records of metafiles (EMR_EXTTEXTOUTA/W, EMR_SMALLTEXTOUT) converted onto a page and
// played onto the cairo target. Records are built by libUEMF. One table holds the placement and
// font rules at the level of the page's operator lines; a picture of every alignment, in both
// record forms, with and without a world translation and at an escapement of 90 degrees, is
// rendered by pdftoppm, by our cairo walk and by an independent renderer, and the ink box of
// each string is compared; the text and fonts of the written files are read back by poppler.
#include "document/PgrDocInternals.h"
#include "fonts/PgrTrueType.h"
#include "document/PgrPageTarget.h"
#include "metafiles/PgrConverter.h"
#include <pagora/PgrCanvas.h>
#include "platform/PgrFontServices.h"
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "support/PgrFontTools.h"
#include "support/PgrUemfRecords.h"
#include "support/PgrMetafileRender.h"
#include "support/PgrPictureContents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace pagora;
using pgrtest::Converted;
using pgrtest::Emf;
using pgrtest::P;
using pgrtest::R;
using pgrtest::RunTool;
using pgrtest::TBytes;
using pgrtest::TRecords;
using pgrtest::TTempDir;
using pgrtest::X;

namespace {

constexpr std::uint32_t kNoOptions = 0;

// Arial's ascent and descent per unit of size, and its average width at a height.
struct TArial {
    double ascent = 0, descent = 0;
    int AverageWidth(int height) const {
        TTextMetric tm;
        TFontFace::Select("Arial", FW_NORMAL, false)->GetTextMetrics(height, tm);
        return tm.tmAveCharWidth;
    }
    // The width of ASCII text in points at size, from the face's advances.
    double Width(const std::string& text, double size) const {
        const auto face = TFontFace::Select("Arial", FW_NORMAL, false);
        double sum = 0;
        for (char c : text) {
            TABC abc;
            face->GetCharABCWidths(static_cast<char16_t>(c), static_cast<char16_t>(c), -1000, &abc);
            sum += abc.abcA + abc.abcB + abc.abcC;
        }
        return sum / 1000 * size;
    }
    TArial() {
        TTextMetric tm;
        TFontFace::Select("Arial", FW_NORMAL, false)->GetTextMetrics(-1000, tm);
        ascent = tm.tmAscent / 1000.0;
        descent = tm.tmDescent / 1000.0;
    }
};

// Each character's advance in pixels, as the canvas measures Arial at the height.
std::vector<std::uint32_t> Advances(const std::string& text, int height) {
    TFont font;
    font.SetHeight(height);
    TTextMeasure measure;
    const auto a = measure.Advances(font, std::u16string(text.begin(), text.end()));
    return {a.begin(), a.end()};
}

// EMR_EXTCREATEFONTINDIRECTW of object index and its selection.
void SelectFont(TRecords& r, int height, int width = 0, int escapement = 0, const char* face = "Arial",
                std::uint8_t charset = U_ANSI_CHARSET, std::uint32_t index = 1, bool underline = false,
                bool strikeOut = false) {
    std::uint16_t* name = U_Utf8ToUtf16le(face, 0, nullptr);
    U_LOGFONT lf = logfont_set(height, width, escapement, escapement, U_FW_NORMAL, 0, underline, strikeOut, charset,
                               U_OUT_DEFAULT_PRECIS, U_CLIP_DEFAULT_PRECIS, U_DEFAULT_QUALITY, U_DEFAULT_PITCH, name);
    std::free(name);
    r << U_EMREXTCREATEFONTINDIRECTW_set(index, reinterpret_cast<const char*>(&lf), nullptr)
      << U_EMRSELECTOBJECT_set(index);
}

// EMR_EXTTEXTOUTW (wide) or EMR_EXTTEXTOUTA of ASCII text at ref, with a spacing array of the
// text's advances in Arial at height.
char* Text(bool wide, U_POINTL ref, const std::string& text, int height = -16, std::uint32_t options = kNoOptions,
           U_RECTL rcl = R(0, 0, -1, -1)) {
    std::vector<std::uint32_t> dx = Advances(text, height);
    std::u16string units(text.begin(), text.end());
    std::string bytes = text;
    char* emrtext = emrtext_set(ref, static_cast<U_NUM_STR>(text.size()), wide ? 2 : 1,
                                wide ? static_cast<void*>(units.data()) : static_cast<void*>(bytes.data()), options, rcl,
                                dx.data());
    char* rec = wide ? U_EMREXTTEXTOUTW_set(R(0, 0, 0, 0), U_GM_COMPATIBLE, 1, 1, reinterpret_cast<PU_EMRTEXT>(emrtext))
                     : U_EMREXTTEXTOUTA_set(R(0, 0, 0, 0), U_GM_COMPATIBLE, 1, 1, reinterpret_cast<PU_EMRTEXT>(emrtext));
    std::free(emrtext);
    return rec;
}

// A 32-bit field of the record just added.
void Patch(TRecords& r, std::size_t at, std::uint32_t v) { std::memcpy(r.list.back().data() + at, &v, 4); }
// Offsets inside EMR_EXTTEXTOUTA/W (with a rectangle): nChars, fOptions, offDx.
constexpr std::size_t kNChars = 44, kOptions = 52, kOffDx = 72;

// The numbers of the first line that ends with op (" Tm", " Td", " Tf", " Tz"), after skip
// such lines.
std::vector<double> Operands(const std::string& lines, const std::string& op, int skip = 0) {
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line, '|');) {
        if (line.size() < op.size() || line.compare(line.size() - op.size(), op.size(), op) != 0) continue;
        if (skip-- > 0) continue;
        std::vector<double> out;
        std::istringstream words(line.substr(0, line.size() - op.size()));
        for (std::string w; words >> w;) {
            char* end = nullptr;
            const double v = std::strtod(w.c_str(), &end);
            if (end != w.c_str()) out.push_back(v);
        }
        return out;
    }
    return {};
}

struct TLineCase {
    const char* name;
    std::function<TRecords()> records;
    // Checks the joined lines; font is the page font's face as selected.
    std::function<void(const std::string& lines, const std::string& font)> check;
};

// Page units are 0.75 of a reference pixel; the page is A4 (842 high). Arial at -16 is 12 points.
constexpr double kUnit = 0.75, kTop = 842, kSize = 12;

void ExpectAt(const std::vector<double>& got, std::vector<double> want, const std::string& lines) {
    ASSERT_EQ(got.size(), want.size()) << lines;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 0.02) << "operand " << i << ": " << lines;
}

}  // namespace

// The placement and font rules, each against the lines of the page.
TEST(PgrWmfText, PlacementAndFontOnThePage) {
    const TArial arial;
    const double h = arial.ascent * kSize, d = arial.descent * kSize;
    const std::uint32_t hiWidth = Advances("Hi", -16)[0] + Advances("Hi", -16)[1];
    const TLineCase cases[] = {
        {"a right-aligned string without a spacing array ends at the rectangle's width",
         [] {
             TRecords r;
             SelectFont(r, -16);
             r << U_EMRSETTEXTALIGN_set(U_TA_RIGHT) << Text(true, P(200, 40), "Hi", -16, 0, R(100, 30, 200, 60));
             Patch(r, kOffDx, 0);
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             ExpectAt(Operands(lines, " Tm"), {1, 0, 0, 1, 100 * kUnit, kTop - 40 * kUnit - h}, lines);
         }},
        {"a right-aligned string with no width in the record ends at its reference point",
         [] {
             TRecords r;
             SelectFont(r, -16);
             r << U_EMRSETTEXTALIGN_set(U_TA_RIGHT) << Text(true, P(200, 40), "Hi") << Text(false, P(200, 80), "Hi");
             Patch(r, kOffDx, 0);
             r.list[r.list.size() - 2][kOffDx] = 0;
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             const double w = arial.Width("Hi", kSize);
             ExpectAt(Operands(lines, " Tm"), {1, 0, 0, 1, 200 * kUnit - w, kTop - 40 * kUnit - h}, lines);
             ExpectAt(Operands(lines, " Td"), {200 * kUnit - w, kTop - 80 * kUnit - h}, lines);
         }},
        {"a centred string with no width in the record is centred on its reference point",
         [] {
             TRecords r;
             SelectFont(r, -16);
             r << U_EMRSETTEXTALIGN_set(U_TA_CENTER) << Text(true, P(200, 40), "Hi");
             Patch(r, kOffDx, 0);
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             ExpectAt(Operands(lines, " Tm"), {1, 0, 0, 1, 200 * kUnit - arial.Width("Hi", kSize) / 2, kTop - 40 * kUnit - h},
                      lines);
         }},
        {"text under a world transform that turns a quarter turn turns with it",
         [] {
             TRecords r;
             SelectFont(r, -16);
             // (x, y) goes to (y, 300 - x): a quarter turn counter-clockwise as seen.
             r << U_EMRSETWORLDTRANSFORM_set(X(0, -1, 1, 0, 0, 300)) << U_EMRSETTEXTALIGN_set(U_TA_RIGHT)
               << Text(true, P(100, 50), "Hi");
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             // The reference point lands at (50, 200); the text runs up from its width below it,
             // its top to the left, and keeps its size.
             ExpectAt(Operands(lines, " Tm"), {0, 1, -1, 0, 50 * kUnit + h, kTop - (200.0 + hiWidth) * kUnit}, lines);
             ExpectAt(Operands(lines, " Tf"), {kSize}, lines);
         }},
        {"a translated baseline puts the baseline on the reference point",
         [] {
             TRecords r;
             SelectFont(r, -16);
             r << U_EMRSETWORLDTRANSFORM_set(X(1, 0, 0, 1, 0, 100)) << U_EMRSETTEXTALIGN_set(U_TA_BASELINE)
               << Text(true, P(20, 10), "Hi");
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             ExpectAt(Operands(lines, " Tm"), {1, 0, 0, 1, 20 * kUnit, kTop - 110 * kUnit}, lines);
         }},
        {"a font chosen before the transform or extents change takes the size they give it",
         [] {
             TRecords r;
             SelectFont(r, -16);
             r << Text(true, P(20, 10), "Hi") << U_EMRSETWORLDTRANSFORM_set(X(2, 0, 0, 2, 0, 0)) << Text(true, P(20, 30), "Hi")
               << U_EMRSETWORLDTRANSFORM_set(X(1, 0, 0, 1, 0, 0)) << U_EMRSETMAPMODE_set(U_MM_ANISOTROPIC)
               << U_EMRSETWINDOWEXTEX_set(sizel_set(100, 100)) << U_EMRSETVIEWPORTEXTEX_set(sizel_set(100, 100))
               << Text(true, P(20, 90), "Hi") << U_EMRSETVIEWPORTEXTEX_set(sizel_set(50, 50)) << Text(true, P(20, 120), "Hi");
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             for (const auto& [skip, size] : {std::pair{0, kSize}, {1, 2 * kSize}, {2, kSize}, {3, kSize / 2}})
                 ExpectAt(Operands(lines, " Tf", skip), {size}, lines);
         }},
        {"a bottom-aligned string has its baseline one descent above the reference point",
         [] {
             TRecords r;
             SelectFont(r, -16);
             r << U_EMRSETTEXTALIGN_set(U_TA_BOTTOM) << Text(true, P(20, 100), "Hg");
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             ExpectAt(Operands(lines, " Tm"), {1, 0, 0, 1, 20 * kUnit, kTop - 100 * kUnit + d}, lines);
         }},
        {"top-aligned 8-bit and wide text share their baseline",
         [] {
             TRecords r;
             SelectFont(r, -16);
             r << Text(false, P(20, 40), "Hi") << Text(true, P(60, 40), "Hi");
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             ExpectAt(Operands(lines, " Td"), {20 * kUnit, kTop - 40 * kUnit - h}, lines);
             ExpectAt(Operands(lines, " Tm"), {1, 0, 0, 1, 60 * kUnit, kTop - 40 * kUnit - h}, lines);
         }},
        {"small 8-bit text after baseline text is placed by its top",
         [] {
             TRecords r;
             SelectFont(r, -16);
             r << U_EMRSETTEXTALIGN_set(U_TA_BASELINE) << Text(false, P(20, 40), "Hi")
               << U_EMRSMALLTEXTOUT_set(P(20, 60), 2, U_ETO_NO_RECT | U_ETO_SMALL_CHARS, U_GM_COMPATIBLE, 1, 1,
                                        R(0, 0, 0, 0), "Yo");
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             ExpectAt(Operands(lines, " Td"), {20 * kUnit, kTop - 40 * kUnit}, lines);
             ExpectAt(Operands(lines, " Td", 1), {20 * kUnit, kTop - 60 * kUnit - h}, lines);
         }},
        {"at an escapement of 90 degrees the offset turns with the text",
         [] {
             TRecords r;
             SelectFont(r, -16, 0, 900);
             r << U_EMRSETTEXTALIGN_set(U_TA_RIGHT) << Text(true, P(100, 200), "Hi");
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             // Right-aligned text running upwards starts its width below the reference point.
             ExpectAt(Operands(lines, " Tm"), {0, 1, -1, 0, 100 * kUnit + h, kTop - (200.0 + hiWidth) * kUnit}, lines);
         }},
        {"the spacing array of ETO_PDY holds x and y advances; the width sums the x ones",
         [] {
             TRecords r;
             SelectFont(r, -16);
             r << U_EMRSETTEXTALIGN_set(U_TA_RIGHT) << Text(true, P(200, 40), "HiHi");
             Patch(r, kNChars, 2);
             Patch(r, kOptions, U_ETO_PDY);
             const std::uint32_t offDx = r.list.back()[kOffDx] | (r.list.back()[kOffDx + 1] << 8);
             for (std::uint32_t i = 0; i < 4; ++i) Patch(r, offDx + 4 * i, i % 2 ? 99 : 10);
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             ExpectAt(Operands(lines, " Tm"), {1, 0, 0, 1, 180 * kUnit, kTop - 40 * kUnit - h}, lines);
         }},
        {"with TA_UPDATECP the second string starts where the first ended",
         [] {
             TRecords r;
             SelectFont(r, -16);
             r << U_EMRMOVETOEX_set(P(10, 40)) << U_EMRSETTEXTALIGN_set(U_TA_UPDATECP) << Text(true, P(500, 500), "Hi")
               << Text(true, P(500, 500), "Yo");
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             ExpectAt(Operands(lines, " Tm", 1), {1, 0, 0, 1, (10.0 + hiWidth) * kUnit, kTop - 40 * kUnit - h}, lines);
         }},
        {"an opaque background paints the rectangle in the background colour without ETO_OPAQUE",
         [] {
             TRecords r;
             SelectFont(r, -16);
             r << U_EMRSETBKMODE_set(U_OPAQUE) << U_EMRSETBKCOLOR_set(U_RGB(0, 255, 0))
               << Text(true, P(10, 10), "Hi", -16, 0, R(10, 10, 110, 40));
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             EXPECT_NE(lines.find("0 1 0 rg|n|7.5 812 75 22.5 re|f|"), std::string::npos) << lines;
         }},
        {"ETO_CLIPPED without characters opens no clip level",
         [] {
             TRecords r;
             SelectFont(r, -16);
             r << Text(true, P(10, 10), "Hi", -16, U_ETO_CLIPPED, R(10, 10, 110, 40));
             Patch(r, kNChars, 0);
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             EXPECT_EQ(lines.find("q|"), std::string::npos) << lines;
             EXPECT_EQ(lines.find(" Tm"), std::string::npos) << lines;
         }},
        {"ETO_CLIPPED text is drawn inside its own clip level",
         [] {
             TRecords r;
             SelectFont(r, -16);
             r << U_EMRSETBKMODE_set(U_TRANSPARENT) << Text(true, P(10, 10), "Hi", -16, U_ETO_CLIPPED, R(10, 10, 110, 40));
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             const std::size_t clip = lines.find("q|n|7.5 812 75 22.5 re|W|n|");
             EXPECT_NE(clip, std::string::npos) << lines;
             EXPECT_LT(clip, lines.find(" Tm")) << lines;
             EXPECT_LT(lines.find(" Tm"), lines.rfind("|Q|")) << lines;
         }},
        {"lfHeight -16 is a 12-point font", [] {
             TRecords r;
             SelectFont(r, -16);
             r << Text(true, P(10, 10), "Hi");
             return r;
         },
         [&](const std::string& lines, const std::string& font) {
             ExpectAt(Operands(lines, " Tf"), {kSize}, lines);
             EXPECT_EQ(font, "Arial");
         }},
        {"an lfHeight of INT_MIN is clamped, not overflowed", [] {
             TRecords r;
             SelectFont(r, std::numeric_limits<std::int32_t>::min());
             r << Text(true, P(10, 10), "Hi");
             return r;
         },
         [&](const std::string& lines, const std::string&) { ExpectAt(Operands(lines, " Tf"), {16384}, lines); }},
        {"a font at half its natural width is scaled to half", [&] {
             TRecords r;
             SelectFont(r, -160, arial.AverageWidth(-160) / 2);
             r << Text(true, P(10, 10), "Hi");
             return r;
         },
         [&](const std::string& lines, const std::string&) {
             const auto tz = Operands(lines, " Tz");
             ASSERT_EQ(tz.size(), 1u) << lines;
             EXPECT_NEAR(tz[0], 50, 1) << lines;
         }},
        {"Helvetica in the ANSI character set keeps its name", [] {
             TRecords r;
             SelectFont(r, -16, 0, 0, "Helvetica", U_ANSI_CHARSET);
             r << Text(true, P(10, 10), "Hi");
             return r;
         },
         [&](const std::string&, const std::string& font) { EXPECT_EQ(font, "Helvetica"); }},
        {"Helvetica in another character set becomes Arial", [] {
             TRecords r;
             SelectFont(r, -16, 0, 0, "Helvetica", U_EASTEUROPE_CHARSET);
             r << Text(true, P(10, 10), "Hi");
             return r;
         },
         [&](const std::string&, const std::string& font) { EXPECT_EQ(font, "Arial"); }},
    };
    for (const TLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string font;
        const std::string lines =
            Converted(Emf(c.records()), [&](TPgrPage& page) { font = TPgrInternals::CurrentFont(page).OldName; });
        c.check(lines, font);
    }
}

// At another document resolution the picture keeps its size in points, and text aligned by its
// top, its baseline or its bottom stands where it stands at 72: the font's ascent and descent
// are taken in the units of the picture's positions.
TEST(PgrWmfText, AlignmentsHoldAtAnyResolution) {
    const TArial arial;
    const double h = arial.ascent * kSize, d = arial.descent * kSize;
    const struct {
        std::uint32_t Align;
        double Baseline;  // below the top of the page, in points
    } aligns[] = {{U_TA_TOP, 100 * kUnit + h}, {U_TA_BASELINE, 100 * kUnit}, {U_TA_BOTTOM, 100 * kUnit - d}};
    for (const int resolution : {72, 144, 300}) {
        for (const auto& a : aligns) {
            SCOPED_TRACE("resolution " + std::to_string(resolution) + ", alignment " + std::to_string(a.Align));
            TRecords r;
            SelectFont(r, -16);
            r << U_EMRSETTEXTALIGN_set(a.Align) << Text(true, P(20, 100), "Hg");
            pgrtest::TMemoryDoc m;
            m.doc.SetResolution(resolution);
            TPgrPage& page = *m.doc.CurrentPage();
            const std::size_t before = page.ContentLines().size();
            PlayOnPage(page, Emf(r));
            const std::string lines = pgrtest::Join(page.ContentLines(), before);
            ExpectAt(Operands(lines, " Tm"), {1, 0, 0, 1, 20 * kUnit, kTop - a.Baseline}, lines);
        }
    }
}

namespace {

// The alignment picture: "Hxg" in Arial at 20 pixels, one string a cell, each at the centre of
// its cell. Columns: the 8-bit form, then the wide form, each left, centre and right aligned.
// Rows of 60 pixels: top, baseline, bottom; the same three again drawn under a world translation
// of (30, 180) from reference points that much up and to the left. Then two rows of 100 pixels at an
// escapement of 90 degrees, top and baseline aligned.
constexpr int kShiftX = 30, kShiftY = 180;
constexpr int kCellW = 100, kCellH = 60, kTurnedH = 100, kRows = 6, kTurnedRows = 2;
constexpr int kPictureW = 6 * kCellW, kPictureH = kRows * kCellH + kTurnedRows * kTurnedH;
const std::uint32_t kHorizontal[] = {U_TA_LEFT, U_TA_CENTER, U_TA_RIGHT};
const std::uint32_t kVertical[] = {U_TA_TOP, U_TA_BASELINE, U_TA_BOTTOM};

struct TCell {
    int left, top, width, height;
    int refX, refY;
};

std::vector<TCell> AlignmentCells() {
    std::vector<TCell> cells;
    for (int row = 0; row < kRows + kTurnedRows; ++row)
        for (int col = 0; col < 6; ++col) {
            const bool turned = row >= kRows;
            const int top = turned ? kRows * kCellH + (row - kRows) * kTurnedH : row * kCellH;
            const int height = turned ? kTurnedH : kCellH;
            cells.push_back({col * kCellW, top, kCellW, height, col * kCellW + kCellW / 2, top + height / 2});
        }
    return cells;
}

// measured: the records give no width (no spacing array, an empty rectangle), as many writers
// leave them, so the width of each string is its width in the face.
std::vector<std::uint8_t> AlignmentEmf(bool measured) {
    TRecords r;
    r << U_EMRSETBKMODE_set(U_TRANSPARENT);
    SelectFont(r, -20);
    const std::vector<TCell> cells = AlignmentCells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int row = static_cast<int>(i / 6), col = static_cast<int>(i % 6);
        if (row == kRows) SelectFont(r, -20, 0, 900, "Arial", U_ANSI_CHARSET, 2);
        const bool translated = row >= 3 && row < kRows;
        const std::uint32_t vertical = kVertical[row < kRows ? row % 3 : row - kRows];
        r << U_EMRSETTEXTALIGN_set(kHorizontal[col % 3] | vertical);
        if (translated) r << U_EMRSETWORLDTRANSFORM_set(X(1, 0, 0, 1, kShiftX, kShiftY));
        r << Text(col >= 3, P(cells[i].refX - (translated ? kShiftX : 0), cells[i].refY - (translated ? kShiftY : 0)), "Hxg", -20);
        if (measured) Patch(r, kOffDx, 0);
        if (translated) r << U_EMRMODIFYWORLDTRANSFORM_set(X(1, 0, 0, 1, 0, 0), U_MWT_IDENTITY);
    }
    return pgrtest::EmfBytes(r, 3, kPictureW, kPictureH);
}

// The ink of a cell: the box of its pixels darker than mid-grey, relative to the reference
// point; all zero for an empty cell.
struct TInk {
    int left = 0, top = 0, right = 0, bottom = 0;
};

TInk InkBox(const TBytes& px, int width, const TCell& c) {
    TInk ink{1 << 20, 1 << 20, -(1 << 20), -(1 << 20)};
    bool any = false;
    for (int y = c.top; y < c.top + c.height; ++y)
        for (int x = c.left; x < c.left + c.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
            if (px[i] >= 128 && px[i + 1] >= 128 && px[i + 2] >= 128) continue;
            any = true;
            ink = {std::min(ink.left, x - c.refX), std::min(ink.top, y - c.refY), std::max(ink.right, x - c.refX),
                   std::max(ink.bottom, y - c.refY)};
        }
    return any ? ink : TInk{};
}

std::string Show(const TInk& i) {
    return "(" + std::to_string(i.left) + ", " + std::to_string(i.top) + ")-(" + std::to_string(i.right) + ", " +
           std::to_string(i.bottom) + ")";
}

void ExpectNear(const TInk& a, const TInk& b, int tolerance, const std::string& what) {
    EXPECT_TRUE(std::abs(a.left - b.left) <= tolerance && std::abs(a.top - b.top) <= tolerance &&
                std::abs(a.right - b.right) <= tolerance && std::abs(a.bottom - b.bottom) <= tolerance)
        << what << ": " << Show(a) << " against " << Show(b);
}

}  // namespace

// Every alignment lands where an independent renderer puts it, on the page and played onto the
// cairo target, within 2 pixels at 96 dpi. The independent renderer draws TA_BOTTOM as the
// baseline, turns escaped text about another point and draws transformed text a pixel low, so
// there the rule itself decides: a bottom-aligned string is its baseline twin raised by one
// descent, a translated string lands on its untranslated twin, and a string at 90 degrees has
// the ink box of its unturned twin turned by 90 degrees about the reference point.
TEST(PgrWmfText, AlignmentsAgreeWithAnIndependentRenderer) {
    PGR_REQUIRE_TOOLS(pgrtest::kRenderingTools);
    const TArial arial;
    for (const bool measured : {false, true}) {
    SCOPED_TRACE(measured ? "without a width in the records" : "with spacing arrays");
    TTempDir dir;
    const std::vector<std::uint8_t> bytes = AlignmentEmf(measured);
    const std::string file = dir.File("alignment.emf");
    pgrtest::WriteFile(file, std::string(bytes.begin(), bytes.end()));
    TMetafile mf;
    mf.LoadFromFile(file);
    ASSERT_EQ(mf.Width(), kPictureW);
    ASSERT_EQ(mf.Height(), kPictureH);
    const TBytes page = pgrtest::OnPage(mf, dir, "alignment");
    const TBytes played = pgrtest::Played(mf, kPictureW, kPictureH, "alignment");
    const TBytes theirs = pgrtest::Independent(file, kPictureW, kPictureH, dir, "alignment");
    const std::vector<TCell> cells = AlignmentCells();
    static const char* const kForms[] = {"8-bit", "wide"};
    static const char* const kHorizontalNames[] = {"left", "centre", "right"};
    static const char* const kVerticalNames[] = {"top", "baseline", "bottom"};
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int row = static_cast<int>(i / 6), col = static_cast<int>(i % 6);
        const int vertical = row < kRows ? row % 3 : row - kRows;
        const std::string what = std::string(kForms[col / 3]) + " " + kHorizontalNames[col % 3] + " " +
                                 kVerticalNames[vertical] + (row >= 3 && row < kRows ? " translated" : "") +
                                 (row >= kRows ? " at 90 degrees" : "");
        const TInk onPage = InkBox(page, kPictureW, cells[i]);
        ASSERT_NE(onPage.right, onPage.left) << what << ": no ink on the page";
        ExpectNear(InkBox(played, kPictureW, cells[i]), onPage, 2, what + ", played against the page");
        const auto twin = [&](int twinRow) { return InkBox(page, kPictureW, cells[static_cast<std::size_t>(twinRow * 6 + col)]); };
        if (row < 3 && vertical != 2) {
            ExpectNear(onPage, InkBox(theirs, kPictureW, cells[i]), 2, what + ", the page against emf2svg");
        } else if (row < 3) {
            const TInk base = twin(1);
            const int up = static_cast<int>(std::lround(arial.descent * 20));
            ExpectNear(onPage, {base.left, base.top - up, base.right, base.bottom - up}, 2, what + ", against the baseline");
        } else if (row < kRows) {
            ExpectNear(onPage, twin(row - 3), 1, what + ", against its untranslated twin");
        } else {
            const TInk flat = twin(vertical);
            ExpectNear(onPage, {flat.top, -flat.right, flat.bottom, -flat.left}, 2, what + ", against its turned twin");
        }
    }
    }
}

// What the text records write reads back as their text, in the faces they asked for: the
// fixtures of other programs (but pstoedit's, whose drawing lies outside its own frame), each
// record form, glyph indices mapped back to characters (an
// index the face has no character for is dropped), and a combining mark kept as text.
TEST(PgrWmfText, TextAndFontsReadBack) {
    PGR_REQUIRE_TOOLS("pdftotext", "pdffonts");
    // Times New Roman must reach a face with the combining acute (Liberation Serif 2 has it,
    // 1.07 does not).
    const fonttest::TPackagedFonts fonts;
    TTempDir dir;
    TTrueTypeTables tables;
    TCDescript arial;
    tables.CharacterDescription(arial, "Arial", {});
    std::u16string glyphs = {static_cast<char16_t>(arial[u'A'].Index), 0xFFFF, static_cast<char16_t>(arial[u'B'].Index)};
    TRecords own;
    SelectFont(own, -16);
    own << Text(false, P(10, 10), "Alpha") << Text(true, P(10, 40), "Wide")
        << U_EMRSMALLTEXTOUT_set(P(10, 70), 5, U_ETO_NO_RECT, U_GM_COMPATIBLE, 1, 1, R(0, 0, 0, 0),
                                 reinterpret_cast<const char*>(u"Small"));
    char* emrtext = emrtext_set(P(10, 100), 3, 2, glyphs.data(), U_ETO_GLYPH_INDEX, R(0, 0, -1, -1),
                                std::vector<std::uint32_t>(3, 10).data());
    own << U_EMREXTTEXTOUTW_set(R(0, 0, 0, 0), U_GM_COMPATIBLE, 1, 1, reinterpret_cast<PU_EMRTEXT>(emrtext));
    std::free(emrtext);
    SelectFont(own, -16, 0, 0, "Times New Roman");
    std::u16string cafe = u"Cafe\u0301";
    emrtext = emrtext_set(P(10, 130), 5, 2, cafe.data(), kNoOptions, R(0, 0, -1, -1), std::vector<std::uint32_t>(5, 9).data());
    own << U_EMREXTTEXTOUTW_set(R(0, 0, 0, 0), U_GM_COMPATIBLE, 1, 1, reinterpret_cast<PU_EMRTEXT>(emrtext));
    std::free(emrtext);
    const std::string ownFile = dir.File("own.emf");
    const auto ownBytes = pgrtest::EmfBytes(own, 3, 300, 200);
    pgrtest::WriteFile(ownFile, std::string(ownBytes.begin(), ownBytes.end()));

    struct TPicture {
        std::string file;
        std::vector<std::string> texts, fonts;
    };
    const std::string fixtures = std::string(PAGORA_SOURCE_DIR) + "/tests/fixtures/metafiles/";
    const TPicture pictures[] = {
        {ownFile, {"Alpha", "Wide", "Small", "AB", "Caf"}, {"Helvetica", "Times"}},
        {fixtures + "gnuplot-plot.emf", {"Pagora", "sin", "cos", "-0.8"}, {"Helvetica"}},
        {fixtures + "fig2dev-drawing.emf", {"Pagora"}, {"Helvetica"}},
        {fixtures + "libreoffice-drawing.emf", {"Pagora"}, {"Helvetica"}},
    };
    for (const TPicture& p : pictures) {
        SCOPED_TRACE(p.file);
        TMetafile mf;
        mf.LoadFromFile(p.file);
        const std::string pdf = dir.File("text.pdf");
        pgrtest::WriteFile(pdf, pgrtest::WriteDocument([&](TPagora&, TPgrPage& page) { page.ShowMetafile(mf); }));
        pgrtest::ExpectSoundPdf(pdf, dir);
        const std::string text = RunTool("pdftotext -layout '" + pdf + "' -").Output;
        for (const std::string& t : p.texts) EXPECT_NE(text.find(t), std::string::npos) << t << " in " << text;
        const std::string fonts = RunTool("pdffonts '" + pdf + "'").Output;
        for (const std::string& f : p.fonts) EXPECT_NE(fonts.find(f), std::string::npos) << f << " in " << fonts;
        if (p.file == ownFile) {
            EXPECT_TRUE(text.find("Cafe\xCC\x81") != std::string::npos || text.find("Caf\xC3\xA9") != std::string::npos)
                << text;
            EXPECT_EQ(text.find("A B"), std::string::npos) << "the index without a character is dropped: " << text;
        }
    }
}

// Underline and strike-out come out of the cairo walk where the page draws them. The strings are
// blanks, so the ink is the two bars alone.
TEST(PgrWmfText, DecorationsOfThePlayedPictureMatchThePage) {
    PGR_REQUIRE_TOOLS(pgrtest::kRenderingTools);
    TTempDir dir;
    TRecords r;
    r << U_EMRSETBKMODE_set(U_TRANSPARENT);
    SelectFont(r, -60, 0, 0, "Arial", U_ANSI_CHARSET, 1, true, true);
    r << Text(false, P(20, 40), "   ", -60) << Text(true, P(170, 40), "   ", -60);
    SelectFont(r, -60, 0, 900, "Arial", U_ANSI_CHARSET, 2, true, true);
    r << Text(true, P(80, 260), "   ", -60);
    const TMetafile mf = Emf(r, 3, 300, 280);
    const TBytes page = pgrtest::OnPage(mf, dir, "decorations");
    const TBytes played = pgrtest::Played(mf, 300, 280, "decorations");
    const TCell cells[] = {{0, 0, 150, 120, 20, 40}, {150, 0, 150, 120, 170, 40}, {0, 120, 300, 160, 80, 260}};
    for (const TCell& c : cells) {
        const TInk onPage = InkBox(page, 300, c);
        EXPECT_GT(onPage.right - onPage.left + onPage.bottom - onPage.top, 60) << "no bars at " << c.refX << ", " << c.refY;
        ExpectNear(InkBox(played, 300, c), onPage, 2, "bars at " + std::to_string(c.refX) + ", " + std::to_string(c.refY));
    }
}

// A picture whose transform puts some of its drawing past the numbers readers take, or makes it
// reach past them: that drawing is dropped, path, text and bitmap alike, and the rest is drawn;
// nothing raises, and no number in the page is beyond 2147483647.
TEST(PgrWmfText, DrawingPastTheNumbersReadersTakeIsDropped) {
    pgrtest::TDib black;
    black.Width = black.Height = 4;
    black.Bits.assign(48, 0);
    const auto bitmapAt = [&](int x, int y, int size = 40) {
        return pgrtest::WithDib(black, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
            return U_EMRSTRETCHDIBITS_set(R(0, 0, 0, 0), P(x, y), P(size, size), P(0, 0), P(4, 4), U_DIB_RGB_COLORS,
                                          U_SRCCOPY, bmi, cb, px);
        });
    };
    TRecords r;
    SelectFont(r, -16, 0, 0, "Arial", U_ANSI_CHARSET, 1, true);
    // Under a transform of 10^9 everything lies past the numbers; under one of 10^6, a bitmap and
    // an underlined text that start within them and reach past them.
    r << U_EMRSETWORLDTRANSFORM_set(X(1e9f, 0, 0, 1e9f, 0, 0)) << U_EMRRECTANGLE_set(R(10, 10, 20, 20))
      << U_EMRLINETO_set(P(10, 10)) << Text(true, P(10, 10), "far") << bitmapAt(10, 10)
      << U_EMRSETWORLDTRANSFORM_set(X(1e6f, 0, 0, 1e6f, 0, 0)) << bitmapAt(2000, 10, 1000)
      << Text(true, P(2863, 10), std::string(40, 'W'))
      << U_EMRSETWORLDTRANSFORM_set(X(1, 0, 0, 1, 0, 0)) << U_EMRRECTANGLE_set(R(40, 40, 60, 60))
      << Text(true, P(30, 30), "near") << bitmapAt(100, 10);
    pgrtest::TConversion c;
    ASSERT_NO_THROW(c = pgrtest::Convert(Emf(r, 4, 400, 200)));
    for (const std::string& line : pgrtest::Split(c.Lines)) {
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            char* end = nullptr;
            const long double v = std::strtold(word.c_str(), &end);
            if (end != word.c_str() && *end == '\0') {
                EXPECT_LE(std::fabs(v), kPgrMaxNumber) << line;
            }
        }
    }
    EXPECT_EQ(pgrtest::Occurrences(c.Lines, " Tj"), 1u) << c.Lines;
    EXPECT_EQ(pgrtest::Occurrences(c.Lines, " Do"), 1u) << c.Lines;
    EXPECT_EQ(pgrtest::Occurrences(c.Lines, " re"), 1u) << c.Lines;
    TTempDir dir;
    pgrtest::WriteFile(dir.File("far.pdf"), c.Pdf);
    pgrtest::ExpectQpdfClean(dir.File("far.pdf"));
}

namespace {

// The text state in force at each text-showing operator of a written page, in order: the
// operands of Tc, Tw, Tz, Ts and Tr as last written (starting from a new page's), saved by q and
// brought back by Q. Glyphs tells glyph-id text (pictures and the canvas) from simple text.
struct TShownText {
    bool Glyphs;
    std::map<std::string, std::string> State;
};

const std::map<std::string, std::string> kPlainTextState = {
    {"Tc", "0"}, {"Tw", "0"}, {"Tz", "100"}, {"Ts", "0"}, {"Tr", "0"}};

std::vector<TShownText> ShownTexts(const std::string& file) {
    // The page's content starts after the lines of page selection, which end with "0 Tr".
    const std::size_t begin = file.find("0 Tr\r\n");
    const std::size_t end = file.find("\nendstream", begin);
    std::vector<TShownText> shown;
    if (begin == std::string::npos || end == std::string::npos) return shown;
    std::map<std::string, std::string> state = kPlainTextState;
    std::vector<std::map<std::string, std::string>> saved;
    std::istringstream in(file.substr(begin, end - begin));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto endsWith = [&](const std::string& op) {
            return line.size() > op.size() && line.compare(line.size() - op.size(), op.size(), op) == 0;
        };
        if (line == "q") {
            saved.push_back(state);
        } else if (line == "Q" && !saved.empty()) {
            state = saved.back();
            saved.pop_back();
        } else if (endsWith(" Tj")) {
            shown.push_back({line.front() == '<', state});
        } else {
            for (auto& [op, value] : state)
                if (endsWith(" " + op)) value = line.substr(0, line.size() - op.size() - 1);
        }
    }
    return shown;
}

std::string Describe(const std::map<std::string, std::string>& state) {
    std::string s;
    for (const auto& [op, value] : state) s += value + " " + op + " ";
    return s;
}

}  // namespace

// The text state the page's own text calls set stays with the page's own text: text of the
// canvas and of pictures (ShowMetafile with and without its save/restore pair) is drawn in the
// plain state, where the picture puts it, and text drawn directly after a picture is drawn in the
// state the caller set. Leading is left out: the converter places every text absolutely.
TEST(PgrWmfText, PictureAndCanvasTextKeepTheirOwnTextState) {
    PGR_REQUIRE_TOOLS("pdftotext");
    const auto picture = [](int y, const std::string& word) {
        auto mf = std::make_shared<TMetafile>();
        TMetafileCanvas canvas(*mf);
        canvas.TextOut(20, y, word);
        canvas.Finish();
        return mf;
    };
    const auto withPair = picture(40, "Picture"), without = picture(120, "Overload");
    const auto draw = [&](const std::function<void(TPgrPage&)>& set) {
        return pgrtest::WriteDocument([&](TPagora&, TPgrPage& p) {
            set(p);
            p.ShowMetafile(*withPair);
            p.PutText(300, 100, 0, "After");
            p.ShowMetafile(*without, 0, 0, 1, 1);
            p.PutText(300, 200, 0, "Later");
            p.Canvas()->TextOut(20, 300, "Canvas");
        });
    };
    TTempDir dir;
    const std::string plainPdf = dir.File("plain.pdf");
    pgrtest::WriteFile(plainPdf, draw([](TPgrPage&) {}));
    const auto plainWords = pgrtest::PlacedWords(plainPdf);

    const struct {
        const char* Name;
        std::function<void(TPgrPage&)> Set;
        const char* Op;
        const char* Value;
    } cases[] = {
        {"character spacing", [](TPgrPage& p) { p.SetCharacterSpacing(5); }, "Tc", "5"},
        {"word spacing", [](TPgrPage& p) { p.SetWordSpacing(20); }, "Tw", "20"},
        {"horizontal scaling", [](TPgrPage& p) { p.SetHorizontalScaling(50); }, "Tz", "50"},
        {"text rise", [](TPgrPage& p) { p.SetTextRise(2000); }, "Ts", "2000"},
        {"rendering mode", [](TPgrPage& p) { p.SetTextRenderingMode(trInvisible); }, "Tr", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = draw(c.Set);
        auto callers = kPlainTextState;
        callers[c.Op] = c.Value;
        const auto shown = ShownTexts(file);
        EXPECT_EQ(shown.size(), 5u);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const auto& want = shown[i].Glyphs ? kPlainTextState : callers;
            EXPECT_EQ(Describe(shown[i].State), Describe(want)) << "text " << i;
        }
        // Readers find the picture and canvas words where they stand without the setting.
        const std::string pdf = dir.File("state.pdf");
        pgrtest::WriteFile(pdf, file);
        const auto words = pgrtest::PlacedWords(pdf);
        for (const char* word : {"Picture", "Overload", "Canvas"}) {
            const auto find = [&](const std::vector<pgrtest::TPlacedWord>& in) {
                return std::find_if(in.begin(), in.end(), [&](const auto& w) { return w.Text == word; });
            };
            const auto want = find(plainWords), got = find(words);
            ASSERT_NE(want, plainWords.end()) << word;
            if (got == words.end()) {
                ADD_FAILURE() << word << " is missing";
                continue;
            }
            EXPECT_TRUE(pgrtest::NearBox(got->Box, want->Box, 0.05)) << word << " at " << got->Box << ", not " << want->Box;
        }
    }
}
