// The font catalogue: which faces count as installed, which file a face name resolves to, and
// the metrics and table bytes read from that file.
#include "support/PgrFontTools.h"

#include "platform/PgrFontServices.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <limits>

using namespace pagora;
using namespace fonttest;

namespace {

std::vector<std::string> LiberationAndDejaVu() {
    std::vector<std::string> files;
    for (const std::string& file : PackagedFontFiles())
        if (file.starts_with(kLiberation) || file == kDejaVu + "DejaVuSans.ttf") files.push_back(file);
    return files;
}

// Runs check once with the system's catalogue and once with a test folder that holds the
// Liberation and DejaVu files and two faces with PostScript outlines, one named "Arial".
template <typename Check>
void InBothCatalogues(Check check) {
    {
        SCOPED_TRACE("system catalogue");
        check();
    }
    ASSERT_FALSE(FixtureFonts().empty()) << "the fixture script failed";
    TCatalogueScope scope(MakeCatalogue("catalogue", LiberationAndDejaVu(), true));
    SCOPED_TRACE("test folder catalogue");
    check();
}

}  // namespace

TEST(FontServices, MetricAliasesResolveInEveryStyle) {
    PGR_REQUIRE_TOOLS("python3:fontTools");
    const struct {
        const char* face;
        const char* file;  // without the style and extension
    } cases[] = {
        {"Arial", "LiberationSans"},           {"arial", "LiberationSans"},
        {"Times New Roman", "LiberationSerif"}, {"Courier New", "LiberationMono"},
        {"Liberation Sans", "LiberationSans"},
        // The standard PDF families reach the same files through the metric aliases.
        {"Helvetica", "LiberationSans"},        {"Times", "LiberationSerif"},
        {"Courier", "LiberationMono"},
    };
    const struct {
        int weight;
        bool italic;
        const char* suffix;
    } styles[] = {{FW_NORMAL, false, "-Regular.ttf"}, {FW_BOLD, false, "-Bold.ttf"},
                  {FW_NORMAL, true, "-Italic.ttf"}, {FW_BOLD, true, "-BoldItalic.ttf"}};
    InBothCatalogues([&] {
        for (const auto& c : cases) {
            EXPECT_TRUE(IsTrueTypeFaceInstalled(c.face)) << c.face;
            for (const auto& s : styles) {
                auto face = TFontFace::Select(c.face, s.weight, s.italic);
                ASSERT_NE(face, nullptr) << c.face;
                EXPECT_EQ(BaseName(face->FileName()), std::string(c.file) + s.suffix) << c.face;
                EXPECT_EQ(face->IsBold(), s.weight == FW_BOLD);
                EXPECT_EQ(face->IsItalic(), s.italic);
            }
        }
        // A standard name that carries a style selects it, added to the style asked for.
        const struct {
            const char* face;
            bool italic;
            const char* file;
        } named[] = {
            {"Times-Roman", false, "LiberationSerif-Regular.ttf"},
            {"Times-Bold", false, "LiberationSerif-Bold.ttf"},
            {"Times-Italic", false, "LiberationSerif-Italic.ttf"},
            {"Times-BoldItalic", false, "LiberationSerif-BoldItalic.ttf"},
            {"Helvetica-Bold", false, "LiberationSans-Bold.ttf"},
            {"Helvetica-Oblique", false, "LiberationSans-Italic.ttf"},
            {"Helvetica-BoldOblique", false, "LiberationSans-BoldItalic.ttf"},
            {"Courier-Bold", true, "LiberationMono-BoldItalic.ttf"},
            {"Courier-Oblique", false, "LiberationMono-Italic.ttf"},
            {"courier-boldoblique", false, "LiberationMono-BoldItalic.ttf"},
        };
        for (const auto& c : named) {
            EXPECT_TRUE(IsTrueTypeFaceInstalled(c.face)) << c.face;
            auto face = TFontFace::Select(c.face, FW_NORMAL, c.italic);
            ASSERT_NE(face, nullptr) << c.face;
            EXPECT_EQ(BaseName(face->FileName()), c.file) << c.face;
        }
        auto unicode = TFontFace::Select("Arial Unicode MS", FW_NORMAL, false);
        ASSERT_NE(unicode, nullptr);
        EXPECT_EQ(BaseName(unicode->FileName()), "DejaVuSans.ttf");
        EXPECT_TRUE(IsTrueTypeFaceInstalled("Arial Unicode MS"));
    });
}

TEST(FontServices, MadeUpAndPostScriptOnlyFacesAreNotInstalled) {
    PGR_REQUIRE_TOOLS("python3:fontTools");
    // Names no package provides, and faces with PostScript outlines only: "Pagora Cff Only" in
    // the test folder; "URW Gothic" (fonts-urw-base35) and its metric alias "ITC Avant Garde
    // Gothic" on the system, where no TrueType face stands for that design.
    const char* const postScriptOnly[] = {"Pagora Cff Only", "URW Gothic", "ITC Avant Garde Gothic"};
    InBothCatalogues([&] {
        for (const char* face : postScriptOnly) EXPECT_FALSE(IsTrueTypeFaceInstalled(face)) << face;
        for (const char* face : {"Times-Roman-Bold", "Pagora Made Up Face", ""})
            EXPECT_FALSE(IsTrueTypeFaceInstalled(face)) << face;
        // A missing face is still given a face for metrics, and never one without "glyf".
        std::vector<const char*> faces(std::begin(postScriptOnly), std::end(postScriptOnly));
        faces.insert(faces.end(), {"Pagora Made Up Face", "Arial"});
        for (const char* face : faces) {
            auto chosen = TFontFace::Select(face, FW_NORMAL, false);
            ASSERT_NE(chosen, nullptr) << face;
            EXPECT_TRUE(chosen->FontData("glyf").has_value()) << face << ": " << chosen->FileName();
            EXPECT_FALSE(chosen->FontData("CFF ").has_value()) << face << ": " << chosen->FileName();
        }
    });
    // A metric alias none of whose families has a face in the folder ("Helvetica Narrow" is
    // Liberation Sans Narrow on a system with fonts-liberation).
    TCatalogueScope scope(MakeCatalogue("catalogue", LiberationAndDejaVu(), true));
    EXPECT_FALSE(IsTrueTypeFaceInstalled("Helvetica Narrow"));
}

// The catalogue keeps its answers; a new folder must not be answered from the old one's.
TEST(FontServices, AnswersFollowTheCatalogueFolder) {
    auto fileOf = [](const char* face) {
        auto chosen = TFontFace::Select(face, FW_BOLD, false);
        return chosen ? chosen->FileName() : std::string("(none)");
    };
    const std::string system = fileOf("Arial");
    EXPECT_EQ(BaseName(system), "LiberationSans-Bold.ttf");
    EXPECT_TRUE(IsTrueTypeFaceInstalled("Arial"));
    {
        TCatalogueScope scope(MakeCatalogue("dejavu-only", {kDejaVu + "DejaVuSans.ttf"}, false));
        // The only face left stands in for a missing one.
        EXPECT_EQ(BaseName(fileOf("Arial")), "DejaVuSans.ttf");
        EXPECT_FALSE(IsTrueTypeFaceInstalled("Arial"));
    }
    EXPECT_EQ(fileOf("Arial"), system);
    EXPECT_TRUE(IsTrueTypeFaceInstalled("Arial"));
}

TEST(FontServices, TableBytesAreTheFileBytesCollectionsIncluded) {
    PGR_REQUIRE_TOOLS("python3:fontTools");
    ASSERT_FALSE(FixtureFonts().empty());
    const std::string folder = MakeCatalogue("collection", {FixtureFonts() + "/collection.ttc"}, false);
    const std::string collection = folder + "/collection.ttc";
    TCatalogueScope scope(folder);
    const struct {
        const char* face;
        int weight;
        int index;
    } cases[] = {{"Arial", FW_NORMAL, 0}, {"Courier New", FW_BOLD, 1}};
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    for (const auto& c : cases) {
        auto face = TFontFace::Select(c.face, c.weight, false);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->FileName(), collection);
        EXPECT_EQ(face->FaceIndex(), c.index);
        FT_Face ft;
        ASSERT_EQ(FT_New_Face(library, collection.c_str(), c.index, &ft), 0);
        FT_ULong count = 0;
        FT_Sfnt_Table_Info(ft, 0, nullptr, &count);
        ASSERT_GT(count, 10u);
        for (FT_UInt i = 0; i < count; ++i) {
            FT_ULong tag = 0, length = 0;
            FT_Sfnt_Table_Info(ft, i, &tag, &length);
            std::vector<unsigned char> expected(length);
            ASSERT_EQ(FT_Load_Sfnt_Table(ft, tag, 0, expected.data(), &length), 0);
            const char name[5] = {static_cast<char>(tag >> 24), static_cast<char>(tag >> 16),
                                  static_cast<char>(tag >> 8), static_cast<char>(tag), 0};
            auto bytes = face->FontData(name);
            ASSERT_TRUE(bytes.has_value()) << name;
            EXPECT_EQ(*bytes, expected) << name;
        }
        FT_Done_Face(ft);
        for (const char* absent : {"CFF ", "zzzz", "glyf2", ""}) EXPECT_FALSE(face->FontData(absent).has_value());
    }
    FT_Done_FreeType(library);
}

// A metafile's font may ask for any height, INT_MIN included: sizes past the tallest font are
// taken as the tallest, and every metric stays a sound int (the sanitizers watch the arithmetic).
TEST(FontServices, AbsurdHeightsAreTakenAsTheTallestFont) {
    auto face = TFontFace::Select("Arial", FW_NORMAL, false);
    ASSERT_NE(face, nullptr);
    TTextMetric tallest, tallestCell;
    ASSERT_TRUE(face->GetTextMetrics(-16384, tallest));
    ASSERT_TRUE(face->GetTextMetrics(16384, tallestCell));
    const struct {
        int height;
        const TTextMetric& expected;
    } cases[] = {
        {std::numeric_limits<int>::min(), tallest},
        {-2000000000, tallest},
        {std::numeric_limits<int>::max(), tallestCell},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        TTextMetric tm;
        TOutlineTextMetric otm;
        ASSERT_TRUE(face->GetTextMetrics(c.height, tm));
        EXPECT_TRUE(face->GetOutlineTextMetrics(c.height, otm));
        EXPECT_EQ(tm.tmHeight, c.expected.tmHeight);
        EXPECT_EQ(tm.tmAveCharWidth, c.expected.tmAveCharWidth);
        EXPECT_GT(tm.tmHeight, 16000);
    }
}

TEST(FontServices, MetricsAreTheWindowsRasterisersAtTheAskedSize) {
    const struct {
        const char* face;
        bool italic;
        int ascent, descent;
        float italicAngle;
        bool fixedPitch;
    } cases[] = {
        {"Arial", false, 905, 212, 0, false},
        {"Arial", true, 905, 212, -12, false},
        {"Courier New", false, 833, 300, 0, true},
        {"Times New Roman", false, 891, 216, 0, false},
    };
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.face) + (c.italic ? " italic" : ""));
        auto face = TFontFace::Select(c.face, FW_NORMAL, c.italic);
        ASSERT_NE(face, nullptr);
        TTextMetric tm;
        ASSERT_TRUE(face->GetTextMetrics(-1000, tm));
        EXPECT_EQ(tm.tmAscent, c.ascent);
        EXPECT_EQ(tm.tmDescent, c.descent);
        EXPECT_EQ(tm.tmHeight, c.ascent + c.descent);
        EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 1000);
        EXPECT_EQ((tm.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0, c.fixedPitch);
        EXPECT_EQ(tm.tmPitchAndFamily & TMPF_TRUETYPE, TMPF_TRUETYPE);
        EXPECT_EQ(tm.tmCharSet, ANSI_CHARSET);
        // A positive height is the cell: ascent plus descent.
        TTextMetric cell;
        ASSERT_TRUE(face->GetTextMetrics(c.ascent + c.descent, cell));
        EXPECT_EQ(cell.tmHeight, c.ascent + c.descent);

        FT_Face ft;
        ASSERT_EQ(FT_New_Face(library, face->FileName().c_str(), 0, &ft), 0);
        const double scale = 1000.0 / ft->units_per_EM;
        TOutlineTextMetric otm;
        ASSERT_TRUE(face->GetOutlineTextMetrics(-1000, otm));
        EXPECT_EQ(otm.otmItalicAngle, c.italicAngle);
        EXPECT_EQ(otm.otmEMSquare, ft->units_per_EM);
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
        EXPECT_EQ(otm.otmDescent, std::nearbyint(os2->sTypoDescender * scale));
        EXPECT_EQ(otm.otmrcFontBox.Left, std::nearbyint(ft->bbox.xMin * scale));
        EXPECT_EQ(otm.otmrcFontBox.Top, std::nearbyint(ft->bbox.yMax * scale));
        EXPECT_EQ(otm.otmrcFontBox.Right, std::nearbyint(ft->bbox.xMax * scale));
        EXPECT_EQ(otm.otmrcFontBox.Bottom, std::nearbyint(ft->bbox.yMin * scale));

        TABC abc[256];
        ASSERT_TRUE(face->GetCharABCWidths(0, 255, -1000, abc));
        for (unsigned ch = 0; ch < 256; ++ch) {
            FT_Fixed advance;
            ASSERT_EQ(FT_Get_Advance(ft, FT_Get_Char_Index(ft, ch), FT_LOAD_NO_SCALE, &advance), 0);
            const int width = abc[ch].abcA + static_cast<int>(abc[ch].abcB) + abc[ch].abcC;
            EXPECT_EQ(width, std::nearbyint(advance * scale)) << ch;
            if (c.fixedPitch) {
                EXPECT_EQ(width, 600) << ch;
            }
        }
        FT_Done_Face(ft);
    }
    FT_Done_FreeType(library);
    auto arial = TFontFace::Select("Arial", FW_NORMAL, false);
    TABC a;
    ASSERT_TRUE(arial->GetCharABCWidths(u'A', u'A', -1000, &a));
    EXPECT_EQ(a.abcA + static_cast<int>(a.abcB) + a.abcC, 667);
    EXPECT_GT(a.abcB, 600u);  // the ink of "A" fills nearly its whole advance
}
