// Fonts on a page as the document sees them: font selection, resource names unique in the
// document, the page's saved fonts and the fonts left unembedded.
//
// A page has one current font. Selecting a font only changes its description; the first text in
// it gives it a resource name ("F" + number, unique in the document) and writes Tf, and every
// text call ends by copying the font into the page's saved fonts, which the page names in its
// font resources when it is closed: each names the document's one resource for that font.
#include "document/PgrDocInternals.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pagora {

// ---- the document's resource names ----

void TPagora::TMembers::AddFontName(const std::string& name) {
    if (FontNameIndex.emplace(detail::LowerAscii(name), static_cast<int>(FontNames.size())).second) FontNames.push_back(name);
}

void TPagora::TMembers::ClearFontNames() {
    FontNames.clear();
    FontNameIndex.clear();
}

void TPagora::TMembers::TruncateFontNames(std::size_t count) {
    while (FontNames.size() > count) {
        FontNameIndex.erase(detail::LowerAscii(FontNames.back()));
        FontNames.pop_back();
    }
}

int TPagora::TMembers::FindFontName(const std::string& name) const {
    const auto it = FontNameIndex.find(detail::LowerAscii(name));
    return it == FontNameIndex.end() ? -1 : it->second;
}

// ---- the page's fonts ----

void TPgrPage::SetFont(const std::string& fontName, TFontStyles fontStyle, float size, TFontCharset fontCharset,
                       bool isVertical) {
    CheckCurrent();
    detail::CheckEnumSet(fontStyle, fsStrikeOut, SInvalidFontStyleValue);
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
    CheckCurrent();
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
    if (detail::LowerAscii(face) == "tahoma" && fontStyle.Contains(fsItalic)) face = "Tahoma Italic";
    if (face != "ZapfDingbats" && !TPgrFontObj::FaceInstalled(face)) {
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
        f.LoadCachedMetrics();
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
