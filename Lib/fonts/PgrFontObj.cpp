// Fonts on a page: the font object, font selection, the standard base names, resource names and
// the page's saved fonts.
//
// A page has one current font. Selecting a font only changes its description; the first text in
// it gives it a resource name ("F" + number, unique in the document) and writes Tf, and every
// text call ends by copying the font into the page's saved fonts, which the page names in its
// font resources when it is closed: each names the document's one resource for that font.
#include "document/PgrDocInternals.h"
#include <pagora/PgrCodePage.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace pagora {

namespace {

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return s;
}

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
    const std::string face = LowerAscii(Name);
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

// ---- the document's font look-ups ----

void TPagora::TMembers::AddFontName(const std::string& name) {
    if (FontNameIndex.emplace(LowerAscii(name), static_cast<int>(FontNames.size())).second) FontNames.push_back(name);
}

void TPagora::TMembers::ClearFontNames() {
    FontNames.clear();
    FontNameIndex.clear();
}

void TPagora::TMembers::TruncateFontNames(std::size_t count) {
    while (FontNames.size() > count) {
        FontNameIndex.erase(LowerAscii(FontNames.back()));
        FontNames.pop_back();
    }
}

int TPagora::TMembers::FindFontName(const std::string& name) const {
    const auto it = FontNameIndex.find(LowerAscii(name));
    return it == FontNameIndex.end() ? -1 : it->second;
}

bool TPagora::FaceInstalled(const std::string& faceName) {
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

void TPagora::LoadFontMetrics(TPgrFontObj& font) {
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

// ---- the page's fonts ----

void TPgrPage::SetFont(const std::string& fontName, TFontStyles fontStyle, float size, TFontCharset fontCharset,
                       bool isVertical) {
    // The size is written with every Tf: one that cannot be written is refused here.
    long double points = size;
    if (FSize != psUserDefined) {
        if (FParent->FM->DocScale == 0) FParent->FM->DocScale = 1;
        points = static_cast<long double>(size) / FParent->FM->DocScale * DPI;
    }
    if (!std::isfinite(size) || !std::isfinite(points)) throw Exception(SNotFiniteNumber);
    if (std::fabs(points) > kPgrMaxNumber) throw ENumberTooLarge();
    TFontSelection selection{fontName, fontStyle, size, static_cast<float>(points), fontCharset, isVertical};
    // A font that text has used is saved by the change at once. An unused one has nothing to
    // save, so its selection waits, and a later selection simply takes its place.
    if (CurrentFontObj->IsUsed)
        ApplyFont(selection);
    else
        FPendingFont = std::move(selection);
}

TPgrFontObj& TPgrPage::CurrentFont() {
    if (FPendingFont) {
        const TFontSelection selection = std::move(*FPendingFont);
        FPendingFont.reset();
        ApplyFont(selection);
    }
    return *CurrentFontObj;
}

void TPgrPage::ApplyFont(const TFontSelection& selection) {
    std::string face = selection.FontName;
    const TFontStyles fontStyle = selection.FontStyle;
    TFontCharset fontCharset = selection.FontCharset;
    if (LowerAscii(face) == "tahoma" && fontStyle.Contains(fsItalic)) face = "Tahoma Italic";
    if (face != "ZapfDingbats" && !FParent->FaceInstalled(face)) {
        face = "Arial Unicode MS";
        fontCharset = DEFAULT_CHARSET;
    }

    TPgrFontObj& f = *CurrentFontObj;
    if (face != f.OldName || !(fontStyle == f.FontStyle) || fontCharset != f.FontCharset ||
        selection.IsVertical != f.IsVertical) {
        if (f.IsUsed) SaveCurrentFont();
        f.Name = face;
        f.FontStyle = fontStyle;
        f.FontCharset = fontCharset;
        f.IsVertical = selection.IsVertical;
        f.IsUsed = false;
        f.IsUnicode = false;
        f.FActive = false;  // the character descriptions belong to the old face
        f.ResetUsedChars();
        f.MapStandardName();
        FParent->LoadFontMetrics(f);
    }
    f.GivenSize = selection.GivenSize;
    f.Size = selection.Size;
}

void TPgrPage::SetFontAndSize(const std::string& fontName, float size) {
    TContentLine(*this).Text("/").Text(fontName).Text(" ").Num(size).End("Tf");
}

int TPgrPage::FindSavedFont() const {
    const TPgrFontObj& f = *CurrentFontObj;
    for (std::size_t i = 0; i < FontArr.size(); ++i) {
        const TPgrFontObj& s = *FontArr[i];
        if (s.Name == f.Name && s.FontStyle == f.FontStyle && s.FontCharset == f.FontCharset &&
            s.IsVertical == f.IsVertical && s.IsUnicode == f.IsUnicode)
            return static_cast<int>(i);
    }
    return -1;
}

void TPgrPage::ProcessFont(bool unicoded) {
    TPgrFontObj& f = CurrentFont();
    if (unicoded == f.IsUnicode && f.IsUsed) return;
    if (unicoded != f.IsUnicode) {
        // The same face as the other kind of font is a resource of its own.
        if (f.IsUsed) SaveCurrentFont();
        f.IsUnicode = unicoded;
        if (unicoded) f.FActive = false;
    }

    TPagora& doc = *FParent;
    const int i = FindSavedFont();
    if (i >= 0) {
        const TPgrFontObj& saved = *FontArr[static_cast<std::size_t>(i)];
        f.OrdinalName = saved.OrdinalName;
        std::copy(saved.SymbolTable.begin() + 32, saved.SymbolTable.end(), f.SymbolTable.begin() + 32);
        // Each resource's map back to text lists only the characters drawn in it. A font that
        // was last saved into this entry already holds its table.
        if (f.ArrIndex != i) f.UnicodeTable = saved.UnicodeTable;
        f.ArrIndex = i;
        f.Saved = true;
    } else {
        f.Saved = false;
        f.UnicodeTable.clear();
        std::string name = "F" + std::to_string(doc.FM->FCurrentFontIndex);
        while (FindResourceName(true, name) >= 0) {
            ++doc.FM->FCurrentFontIndex;
            name = "F" + std::to_string(doc.FM->FCurrentFontIndex);
        }
        doc.FM->AddFontName(name);  // listed once, when the name is given
        f.OrdinalName = std::move(name);
    }
    SetFontAndSize(f.OrdinalName, f.Size);
    f.IsUsed = true;
}

void TPgrPage::SaveCurrentFont() {
    TPgrFontObj& f = *CurrentFontObj;  // as applied: called while a selection is being applied
    if (f.Saved && f.ArrIndex >= 0 && static_cast<std::size_t>(f.ArrIndex) < FontArr.size()) {
        // Its own entry, of the same face, style and character set, holds the same metrics and
        // character descriptions already: every text call ends here, so only the characters
        // used go over.
        TPgrFontObj& saved = *FontArr[static_cast<std::size_t>(f.ArrIndex)];
        std::copy(f.SymbolTable.begin() + 32, f.SymbolTable.end(), saved.SymbolTable.begin() + 32);
        if (saved.IsUnicode) {
            saved.UnicodeTable = f.UnicodeTable;
            if (!saved.Symbols) saved.Symbols = f.Symbols;
        }
        return;
    }
    auto copy = std::make_unique<TPgrFontObj>();
    copy->Size = f.Size;
    copy->Ascent = f.Ascent;
    copy->Name = f.Name;
    copy->OldName = f.OldName;
    copy->FontStyle = f.FontStyle;
    copy->FontCharset = f.FontCharset;
    copy->IsVertical = f.IsVertical;
    copy->IsUnicode = f.IsUnicode;
    copy->IsUsed = f.IsUsed;
    copy->OrdinalName = f.OrdinalName;
    copy->IsMonospaced = f.IsMonospaced;
    copy->IsStandard = f.IsStandard;
    copy->CopyFrom(f);
    FontArr.push_back(std::move(copy));
    f.Saved = true;
    f.ArrIndex = static_cast<int>(FontArr.size()) - 1;
}

void TPgrPage::WriteSavedFonts() {
    auto* fonts = dynamic_cast<TPgrDictionaryObject*>(FontObjectObj);
    if (!fonts) return;
    for (const auto& font : FontArr)
        if (!font->OrdinalName.empty()) fonts->AddLink(font->OrdinalName, FParent->ShareFont(*font));
}

bool TPagora::IsFontEmbedded(const std::string& fontName) const {
    for (const std::string& name : FNotEmbeddedFonts->Items())
        if (name == fontName) return false;
    return true;
}

}  // namespace pagora
