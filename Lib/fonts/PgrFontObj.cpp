// The font object a page draws text in: the standard base names, the face's metrics and
// character descriptions, and the process's record of the faces looked up and measured.
#include "fonts/PgrFontObj.h"
#include "platform/PgrFontServices.h"
#include <pagora/PgrCodePage.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace pagora {

namespace {

// What the font look-ups found, kept for the whole process: every document selects a font for
// each page it opens, and measuring a face costs far more than the rest of a small document.
// Another font catalogue (a test's font folder) starts the record afresh.
struct TFontMetrics {
    int Ascent = 0;
    bool IsMonospaced = false;
    TOutlineTextMetric OutTextM;
    std::array<TABC, 256> ABCArray{};
};

// Face names come from documents and pictures, so the record of each is bounded: past this many
// entries it starts afresh.
constexpr std::size_t kMaxLookups = 256;
using TInstalledMap = std::unordered_map<std::string, bool>;
using TMetricsMap = std::unordered_map<std::string, TFontMetrics>;

class TFontLookups {
public:
    // Calls use(installed faces, metrics) under the lock, on a record of the current catalogue.
    template <class F>
    auto With(F&& use) {
        std::lock_guard<std::mutex> guard(FLock);
        if (FGeneration != FontCatalogueGeneration()) {
            FGeneration = FontCatalogueGeneration();
            FInstalled.clear();
            FMetrics.clear();
        }
        return use(FInstalled, FMetrics);
    }
    static TFontLookups& Instance() {
        static TFontLookups lookups;
        return lookups;
    }

private:
    std::mutex FLock;
    std::uint64_t FGeneration = 0;
    TInstalledMap FInstalled;
    TMetricsMap FMetrics;
};

// The system face and the style that select its file: what the face's tables depend on.
std::string FaceStyleKey(const TPgrFontObj& font) {
    std::string key = font.OldName;
    key += '\0';
    key += static_cast<char>('0' + font.FontStyle.Contains(fsBold) * 2 + font.FontStyle.Contains(fsItalic));
    return key;
}

}  // namespace

std::string detail::LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return s;
}

// Face names are 8-bit text in the system code page; the font catalogue takes UTF-8.
std::string detail::FaceNameUtf8(const std::string& name) {
    std::string out;
    for (char16_t u : CodePageToWide(SystemCodePage(), name)) {
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// ---- TPgrFontObj ----

void TPgrFontObj::ResetUsedChars() {
    ArrIndex = -1;
    for (int code = 32; code < 256; ++code) SymbolTable[static_cast<std::size_t>(code)] = code <= 33;
}

void TPgrFontObj::MapStandardName() {
    struct TStandardFamily {
        const char* Face;
        const char* Names[4];  // regular, bold, italic, bold italic
    };
    static const TStandardFamily kFamilies[] = {
        {"arial", {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"}},
        {"helvetica", {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"}},
        {"times new roman", {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"}},
        {"courier new", {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"}},
        {"symbol", {"Symbol", "Symbol", "Symbol", "Symbol"}},
        {"zapfdingbats", {"ZapfDingbats", "ZapfDingbats", "ZapfDingbats", "ZapfDingbats"}},
    };
    OldName = Name;
    const bool bold = FontStyle.Contains(fsBold);
    const bool italic = FontStyle.Contains(fsItalic);
    const int style = (bold ? 1 : 0) + (italic ? 2 : 0);
    const std::string face = detail::LowerAscii(Name);
    for (const TStandardFamily& family : kFamilies) {
        if (face == family.Face) {
            Name = family.Names[style];
            IsStandard = true;
            return;
        }
    }
    IsStandard = false;
    static const char* const kSuffixes[4] = {"", "-Bold", "-Italic", "-ItalicBold"};
    Name += kSuffixes[style];
}

void TPgrFontObj::CopyFrom(const TPgrFontObj& source) {
    OutTextM = source.OutTextM;
    ABCArray = source.ABCArray;
    for (int code = 32; code < 256; ++code)
        SymbolTable[static_cast<std::size_t>(code)] = source.SymbolTable[static_cast<std::size_t>(code)];
    if (IsUnicode) {
        UnicodeTable = source.UnicodeTable;
        Symbols = source.Symbols;
    } else {
        UnicodeTable.clear();
        Symbols.reset();
    }
}

void TPgrFontObj::LoadMetrics() {
    Ascent = 0;
    IsMonospaced = false;
    OutTextM = TOutlineTextMetric{};
    OutTextM.otmSize = 216;
    ABCArray.fill(TABC{});
    const std::unique_ptr<TFontFace> face = TFontFace::Select(
        detail::FaceNameUtf8(OldName), FontStyle.Contains(fsBold) ? FW_BOLD : FW_NORMAL, FontStyle.Contains(fsItalic), FontCharset);
    if (!face) return;
    TTextMetric tm;
    if (face->GetTextMetrics(-1000, tm)) {
        Ascent = tm.tmAscent;
        IsMonospaced = (tm.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0;
    }
    // Code c is measured as the character it stands for in the font's code page, so the
    // widths of 128..255 are those of the glyphs a reader shows for these codes. Each call to
    // the face costs about as much as measuring a few hundred characters at once, so the codes
    // that stand for themselves are measured in one call and the others in runs of nearby
    // characters.
    if (!face->GetCharABCWidths(0, 255, -1000, ABCArray.data())) ABCArray.fill(TABC{});
    const int codePage = TTrueTypeTables::CharsetCodePage(FontCharset);
    std::vector<std::pair<char16_t, std::uint8_t>> others;  // (character, code)
    for (int code = 0; code < 256; ++code) {
        const char16_t ch = CodePageCharToWide(codePage, static_cast<unsigned char>(code));
        if (ch != code) others.emplace_back(ch, static_cast<std::uint8_t>(code));
    }
    std::sort(others.begin(), others.end());
    constexpr char16_t kMaxGap = 32;
    std::vector<TABC> run;
    for (std::size_t first = 0; first < others.size();) {
        std::size_t last = first;
        while (last + 1 < others.size() && others[last + 1].first - others[last].first <= kMaxGap) ++last;
        const char16_t low = others[first].first, high = others[last].first;
        run.assign(static_cast<std::size_t>(high - low) + 1, TABC{});
        const bool ok = face->GetCharABCWidths(low, high, -1000, run.data());
        for (std::size_t i = first; i <= last; ++i)
            ABCArray[others[i].second] = ok ? run[static_cast<std::size_t>(others[i].first - low)] : TABC{};
        first = last + 1;
    }
    if (!face->GetOutlineTextMetrics(-1000, OutTextM)) {
        OutTextM = TOutlineTextMetric{};
        OutTextM.otmSize = 216;
    }
}

int TPgrFontObj::CharWidth(const std::string& text, int pos) const {
    if (pos < 1 || static_cast<std::size_t>(pos) > text.size()) return 0;
    const std::size_t code = IsMonospaced ? 0 : static_cast<unsigned char>(text[static_cast<std::size_t>(pos - 1)]);
    const TABC& abc = ABCArray[code];
    return static_cast<int>(abc.abcA + static_cast<long long>(abc.abcB) + abc.abcC);
}

void TPgrFontObj::LoadSymbols() {
    if (FActive) return;
    Symbols = SharedCharacterDescription(detail::FaceNameUtf8(OldName), FontStyle);
    FActive = true;
}

std::uint16_t TPgrFontObj::GlyphOf(char16_t unit) const {
    return Symbols && unit < Symbols->size() ? (*Symbols)[unit].Index : 0;
}

std::uint32_t TPgrFontObj::UnitWidth(char16_t unit) const {
    return Symbols && unit < Symbols->size() ? (*Symbols)[unit].Width : 0;
}

// ---- the process's record of faces ----

bool TPgrFontObj::FaceInstalled(const std::string& faceName) {
    TFontLookups& lookups = TFontLookups::Instance();
    const std::optional<bool> known = lookups.With([&](TInstalledMap& installed, TMetricsMap&) -> std::optional<bool> {
        const auto it = installed.find(faceName);
        if (it == installed.end()) return std::nullopt;
        return it->second;
    });
    if (known) return *known;
    const bool installed = IsTrueTypeFaceInstalled(detail::FaceNameUtf8(faceName));
    lookups.With([&](TInstalledMap& map, TMetricsMap&) {
        if (map.size() >= kMaxLookups) map.clear();
        map.emplace(faceName, installed);
    });
    return installed;
}

void TPgrFontObj::LoadCachedMetrics() {
    TPgrFontObj& font = *this;
    std::string key = FaceStyleKey(font);
    key += static_cast<char>(font.FontCharset);
    TFontLookups& lookups = TFontLookups::Instance();
    const bool known = lookups.With([&](TInstalledMap&, TMetricsMap& metrics) {
        const auto it = metrics.find(key);
        if (it == metrics.end()) return false;
        font.Ascent = it->second.Ascent;
        font.IsMonospaced = it->second.IsMonospaced;
        font.OutTextM = it->second.OutTextM;
        font.ABCArray = it->second.ABCArray;
        return true;
    });
    if (known) return;
    font.LoadMetrics();
    lookups.With([&](TInstalledMap&, TMetricsMap& metrics) {
        if (metrics.size() >= kMaxLookups) metrics.clear();
        metrics.emplace(key, TFontMetrics{font.Ascent, font.IsMonospaced, font.OutTextM, font.ABCArray});
    });
}

}  // namespace pagora
