// The font resources of a document: every saved font of a page names, under its resource name,
// the document's one font dictionary for that face, style, character set, direction and kind of
// text. The dictionaries are filled when the document is written, from every character the
// pages used in them, so that each face is read, subset, compressed and embedded once.
//
// Three forms:
// - a standard font under emulation, or a font for 8-bit text in character set 0 whose base
//   name NotEmbeddedFonts lists, is written without a font file: the reader shows the text in
//   its own font of that name;
// - 8-bit text is written as a simple TrueType font whose embedded subset maps each code to its
//   glyph, with the widths of the codes used;
// - glyph-id text is written as a composite font (Identity-H or Identity-V) with a CIDFontType2
//   descendant whose subset keeps the face's glyph ids, and a ToUnicode map from glyph ids back
//   to the text.
#include "document/PgrDocInternals.h"
#include <pagora/PgrCodePage.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace pagora {

namespace {

// A pooled stream holding data compressed with Flate, with /Length1 the length before; listed
// in parts.
TPgrStreamObject* AddFlateStream(TPagora& doc, const std::string& data, std::vector<TPgrObject*>& parts) {
    auto stream = std::make_unique<TPgrStreamObject>();
    const std::string packed = TPgrInternals::Doc(doc).Deflate(data);
    TPgrDictionaryObject& dict = *stream->Dictionary;
    auto filters = std::make_unique<TPgrArrayObject>(&dict);
    filters->AddNameValue("FlateDecode");
    dict.AddValue("Filter", std::move(filters));
    dict.AddIntegerValue("Length1", static_cast<std::int64_t>(data.size()));
    dict.AddIntegerValue("Length", static_cast<std::int64_t>(packed.size()));
    stream->Stream.WriteString(packed);
    TPgrStreamObject* pooled = TPgrInternals::Doc(doc).AddIndirect(std::move(stream));
    parts.push_back(pooled);
    return pooled;
}

// The six capital letters and plus sign that mark an embedded subset's name. Different subsets
// of one file need different tags, and the same document must always get the same tags; a hash
// of the font's name and the subset's bytes gives both.
std::string SubsetTag(const std::string& name, const std::string& subset) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    const auto add = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    };
    for (char ch : name) add(static_cast<unsigned char>(ch));
    add(0);
    for (char ch : subset) add(static_cast<unsigned char>(ch));
    std::string tag(6, 'A');
    for (char& letter : tag) {
        letter = static_cast<char>('A' + hash % 26);
        hash /= 26;
    }
    return tag + "+";
}

// A character map is PostScript text, where a name is a run of regular characters with no
// escapes: every other byte of the base name becomes an underscore.
std::string CMapName(const std::string& baseName) {
    std::string name;
    for (char ch : baseName) {
        const auto c = static_cast<unsigned char>(ch);
        const bool regular = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_' || c == '+' || c == '.';
        name += regular ? ch : '_';
    }
    return name.empty() ? "Identity" : name;
}

std::string Hex(unsigned value, int digits) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) s[static_cast<std::size_t>(i)] = kHex[value & 0xF];
    return s;
}

// The text of a ToUnicode map: each (code, UTF-16 unit) pair maps a code of codeBytes bytes to
// the unit. The code space covers every code of that length; the mappings go in blocks of at
// most 100, as readers of character maps require.
std::string ToUnicodeMap(const std::string& baseName, int codeBytes,
                         const std::vector<std::pair<unsigned, char16_t>>& mappings) {
    const std::string eol = "\r\n";
    const int digits = codeBytes * 2;
    std::string text = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo <<" + eol;
    text += "/Registry (" + PgrEscapeString(baseName) + ") /Ordering (T42UV) /Supplement 0 >> def" + eol;
    text += "/CMapName /" + CMapName(baseName) + " def" + eol;
    text += "/CMapType 2 def" + eol;
    text += "1 begincodespacerange <" + Hex(0, digits) + "> <" + std::string(static_cast<std::size_t>(digits), 'F') +
            "> endcodespacerange" + eol;
    constexpr std::size_t kBlock = 100;
    for (std::size_t first = 0; first < mappings.size(); first += kBlock) {
        const std::size_t last = std::min(mappings.size(), first + kBlock);
        text += std::to_string(last - first) + " beginbfchar" + eol;
        for (std::size_t i = first; i < last; ++i)
            text += "<" + Hex(mappings[i].first, digits) + "> <" + Hex(mappings[i].second, 4) + ">" + eol;
        text += "endbfchar" + eol;
    }
    text += "endcmap CMapName currentdict /CMap defineresource pop end end" + eol;
    return text;
}

// The bytes of a subset of the font's face for the used codes (simple fonts) or code units
// (glyph-id text).
std::string SubsetFile(const TPgrFontObj& font, const std::vector<std::uint16_t>& codes) {
    TTrueTypeTables tables;
    tables.SetCharset(font.FontCharset);
    TMemoryStream subset;
    if (font.IsUnicode)
        tables.GetFontLongEnsemble(detail::FaceNameUtf8(font.OldName), font.FontStyle, subset, codes, codes.size());
    else
        tables.GetFontEnsemble(detail::FaceNameUtf8(font.OldName), font.FontStyle, subset, codes, codes.size());
    return subset.DataString();
}

bool IsSymbolic(const std::string& name) { return name == "Symbol" || name == "ZapfDingbats"; }

// The key of a document's font resource: what the resource's entries and subset depend on.
// Size, underline and strike-out are drawn by the page, so they share the resource.
std::string SharedFontKey(const TPgrFontObj& font) {
    std::string key = font.OldName;
    key += '\0';
    key += font.Name;
    key += '\0';
    key += static_cast<char>('0' + font.FontStyle.Contains(fsBold) + 2 * font.FontStyle.Contains(fsItalic) +
                             4 * font.IsVertical + 8 * font.IsUnicode);
    key += static_cast<char>(font.FontCharset);
    return key;
}

// Fills dict, the font dictionary of font, and pools the objects it refers to, listing them in
// parts. font holds every character that the pages naming dict used.
void WriteFontResource(TPagora& doc, TPgrDictionaryObject& dict, const TPgrFontObj& font,
                       std::vector<TPgrObject*>& parts) {
    const bool emulated = font.IsStandard && doc.StandardFontEmulation() && !font.IsUnicode && font.FontCharset == 0;
    const bool listed = !doc.IsFontEmbedded(font.Name);
    // Glyph ids index one font program only, so glyph-id text always carries its subset.
    const bool embedded = !emulated && (!listed || font.FontCharset != 0 || font.IsUnicode);
    const bool simple = !font.IsUnicode;
    // The 8-bit codes of a simple font are characters of its character set's code page; only
    // those of code page 1252 are what WinAnsiEncoding names them.
    const int codePage = TTrueTypeTables::CharsetCodePage(font.FontCharset);
    const bool winAnsi = codePage == 1252;
    // The standard symbol fonts have encodings and metrics of their own.
    const bool symbolFont = !embedded && font.IsStandard && IsSymbolic(font.Name);

    // The used codes (simple fonts) or code units (glyph-id text), ascending.
    std::vector<std::uint16_t> codes;
    if (simple) {
        for (int code = 32; code < 256; ++code)
            if (font.SymbolTable[static_cast<std::size_t>(code)]) codes.push_back(static_cast<std::uint16_t>(code));
    } else {
        for (std::size_t unit = 0; unit < font.UnicodeTable.size(); ++unit)
            if (font.UnicodeTable[unit].CharCode) codes.push_back(static_cast<std::uint16_t>(unit));
        // A subset of the blank alone, or of nothing (empty text), would hold no outline at all.
        if (codes.empty()) codes.push_back(32);
        if (codes.size() == 1 && codes[0] == 32) codes.push_back(33);
    }

    const std::string subset = embedded && !codes.empty() ? SubsetFile(font, codes) : std::string();
    const std::string baseName = subset.empty() ? font.Name : SubsetTag(font.Name, subset) + font.Name;

    TPgrDictionaryObject& descriptor = *TPgrInternals::Doc(doc).NewIndirectDictionary();
    parts.push_back(&descriptor);

    // Font dictionary. A standard font without a font file is a Type 1 font every reader has.
    dict.AddNameValue("Type", "Font");
    dict.AddNameValue("BaseFont", baseName);
    dict.AddNameValue("Subtype", !simple ? "Type0" : !embedded && font.IsStandard ? "Type1" : "TrueType");
    if (!simple)
        dict.AddNameValue("Encoding", font.IsVertical ? "Identity-V" : "Identity-H");
    else if (winAnsi && !symbolFont)
        dict.AddNameValue("Encoding", "WinAnsiEncoding");
    int firstChar = -1, lastChar = -1;
    if (simple) {
        for (int code = 32; code < 256 && firstChar < 0; ++code)
            if (font.SymbolTable[static_cast<std::size_t>(code)]) firstChar = code;
        for (int code = 255; code >= 32 && lastChar < 0; --code)
            if (font.SymbolTable[static_cast<std::size_t>(code)]) lastChar = code;
        if (firstChar >= 0 && !symbolFont) {
            dict.AddIntegerValue("FirstChar", firstChar);
            dict.AddIntegerValue("LastChar", lastChar);
        }
    }
    dict.AddNameValue("Name", font.OrdinalName);
    if (simple) dict.AddLink("FontDescriptor", descriptor);

    // Font descriptor, with the face's metrics at a cell height of 1000. An embedded subset
    // addresses its glyphs through a symbol character map, so it is symbolic too.
    const TOutlineTextMetric& otm = font.OutTextM;
    descriptor.AddNameValue("Type", "FontDescriptor");
    descriptor.AddIntegerValue("Ascent", font.Ascent);
    descriptor.AddIntegerValue("CapHeight", 666);
    descriptor.AddIntegerValue("Descent", otm.otmDescent);
    descriptor.AddIntegerValue("Flags", embedded || !simple || symbolFont ? 4 : 32);
    auto box = std::make_unique<TPgrArrayObject>(&descriptor);
    box->AddIntegerValue(otm.otmrcFontBox.Left);
    box->AddIntegerValue(otm.otmrcFontBox.Bottom);
    box->AddIntegerValue(otm.otmrcFontBox.Right);
    box->AddIntegerValue(otm.otmrcFontBox.Top);
    descriptor.AddValue("FontBBox", std::move(box));
    descriptor.AddNameValue("FontName", baseName);
    descriptor.AddNumericValue("ItalicAngle", otm.otmItalicAngle);
    descriptor.AddIntegerValue("StemV", 87);

    if (!subset.empty()) descriptor.AddLink("FontFile2", *AddFlateStream(doc, subset, parts));

    if (!simple) {
        // The descendant: glyph ids are the CIDs, and /W gives each used glyph its advance.
        TPgrDictionaryObject& cidFont = *TPgrInternals::Doc(doc).NewIndirectDictionary();
        parts.push_back(&cidFont);
        auto descendants = std::make_unique<TPgrArrayObject>(&dict);
        descendants->AddLink(cidFont);
        dict.AddValue("DescendantFonts", std::move(descendants));
        std::string cidName = baseName;
        if (font.FontStyle.Contains(fsBold)) cidName += " Bold";
        if (font.FontStyle.Contains(fsItalic)) cidName += " Italic";
        cidFont.AddNameValue("Type", "Font");
        cidFont.AddNameValue("BaseFont", cidName);
        cidFont.AddNameValue("Subtype", "CIDFontType2");
        cidFont.AddLink("FontDescriptor", descriptor);
        auto widths = std::make_unique<TPgrArrayObject>(&cidFont);
        std::vector<std::pair<unsigned, char16_t>> mappings;
        std::vector<bool> listed(65536, false);
        for (std::uint16_t unit : codes) {
            if (unit >= font.UnicodeTable.size() || !font.UnicodeTable[unit].CharCode) continue;  // added only for the subset
            // A glyph shown for several units is listed once and maps back to the first of them.
            const std::uint16_t glyph = font.GlyphOf(unit);
            if (listed[glyph]) continue;
            listed[glyph] = true;
            widths->AddIntegerValue(glyph);
            auto width = std::make_unique<TPgrArrayObject>(widths.get());
            width->AddIntegerValue(font.UnitWidth(unit));
            widths->AddObject(std::move(width));
            // Glyph 0 is the placeholder for every character the face lacks: it stands for no
            // text of its own.
            if (glyph != 0) mappings.emplace_back(glyph, static_cast<char16_t>(unit));
        }
        cidFont.AddValue("W", std::move(widths));
        auto info = std::make_unique<TPgrDictionaryObject>(&cidFont);
        info->AddStringValue("Registry", "Adobe");
        info->AddStringValue("Ordering", "Identity");
        info->AddIntegerValue("Supplement", 0);
        cidFont.AddValue("CIDSystemInfo", std::move(info));
        cidFont.AddNameValue("CIDToGIDMap", "Identity");
        dict.AddLink("ToUnicode", *AddFlateStream(doc, ToUnicodeMap(font.Name, 2, mappings), parts));
        return;
    }

    // Simple fonts: the advance of each used code, as TextWidth measures it.
    auto widths = std::make_unique<TPgrArrayObject>(&dict);
    if (firstChar < 0) {
        widths->AddIntegerValue(0);
    } else {
        for (int code = firstChar; code <= lastChar; ++code) {
            const bool used = font.SymbolTable[static_cast<std::size_t>(code)];
            widths->AddIntegerValue(used ? font.CharWidth(std::string(1, static_cast<char>(code)), 1) : 0);
        }
    }
    if (!symbolFont) dict.AddValue("Widths", std::move(widths));

    // Codes of another code page than 1252 have no named encoding: the map gives readers the
    // characters they stand for.
    if (embedded && !winAnsi) {
        std::vector<std::pair<unsigned, char16_t>> mappings;
        for (std::uint16_t code : codes)
            mappings.emplace_back(code, CodePageCharToWide(codePage, static_cast<unsigned char>(code)));
        dict.AddLink("ToUnicode", *AddFlateStream(doc, ToUnicodeMap(font.Name, 1, mappings), parts));
    }
}

}  // namespace

TPgrDictionaryObject& TPagora::ShareFont(const TPgrFontObj& font) {
    const auto [at, added] = FM->FSharedFontIndex.emplace(SharedFontKey(font), FM->FSharedFonts.size());
    if (added) {
        auto shared = std::make_unique<TMembers::TPgrSharedFont>();
        shared->Font = font;
        shared->Dict = FM->NewIndirectDictionary();
        FM->FSharedFonts.push_back(std::move(shared));
        return *FM->FSharedFonts.back()->Dict;
    }
    TMembers::TPgrSharedFont& shared = *FM->FSharedFonts[at->second];
    TPgrFontObj& all = shared.Font;
    if (&all == &font) return *shared.Dict;
    for (int code = 32; code < 256; ++code) {
        const auto c = static_cast<std::size_t>(code);
        if (font.SymbolTable[c] && !all.SymbolTable[c]) {
            all.SymbolTable[c] = true;
            shared.Written = false;
        }
    }
    if (font.IsUnicode) {
        if (!all.Symbols) all.Symbols = font.Symbols;
        if (all.UnicodeTable.size() < font.UnicodeTable.size()) all.UnicodeTable.resize(font.UnicodeTable.size());
        for (std::size_t unit = 0; unit < font.UnicodeTable.size(); ++unit) {
            if (font.UnicodeTable[unit].CharCode && !all.UnicodeTable[unit].CharCode) {
                all.UnicodeTable[unit] = font.UnicodeTable[unit];
                shared.Written = false;
            }
        }
    }
    return *shared.Dict;
}

const TPagora::TMembers::TPgrSharedFont* TPagora::TMembers::SharedFontOf(const TPgrObject* object) const {
    for (const auto& shared : FSharedFonts)
        if (shared->Dict == object) return shared.get();
    return nullptr;
}

void TPagora::WriteSharedFonts() {
    for (const auto& shared : FM->FSharedFonts) {
        if (shared->Written) continue;
        // Written before (the document was saved, then drawn on): the parts are written afresh
        // from all the characters, and the old ones leave the file.
        for (TPgrObject* part : shared->Parts) part->IsDeleted = true;
        shared->Parts.clear();
        shared->Dict->Items.clear();
        WriteFontResource(*this, *shared->Dict, shared->Font, shared->Parts);
        shared->Written = true;
    }
}

}  // namespace pagora
