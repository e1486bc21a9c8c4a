// Paragraph layout: the document's paragraph formats and the paragraph object that breaks text
// into lines between the margins of the current page and adds pages as the text needs them.
#include "document/PgrDocInternals.h"

#include <cmath>
#include <type_traits>

namespace pagora {

namespace {

// A margin that is not a number compares false with everything, so the layout could never tell
// that a line is full or that the page is: it would add empty pages without end.
bool FiniteMargins(float indention, float left, float right, float top, float bottom) {
    return std::isfinite(indention) && std::isfinite(left) && std::isfinite(right) && std::isfinite(top) &&
           std::isfinite(bottom);
}

}  // namespace

// ---- formats on the document ----

int TPagora::CreateParagraph(float indention, TPgrJustificationType justification, float leftMargin,
                             float rightMargin, float topMargin, float bottomMargin) {
    detail::CheckEnumValue(justification, jtRight, SInvalidJustificationValue);
    if (!FiniteMargins(indention, leftMargin, rightMargin, topMargin, bottomMargin))
        throw Exception(SParagraphMarginsNotFinite);
    FM->FParas.push_back(TPgrParagraph{justification, indention, leftMargin, rightMargin, topMargin, bottomMargin});
    FM->FParaLen = static_cast<int>(FM->FParas.size());
    return FM->FParaLen;
}

void TPagora::BeginParagraph(int index) {
    if (index < 1 || index > FM->FParaLen) throw Exception(SIncorrectParagraphIndex);
    const TPgrParagraph& format = FM->FParas[static_cast<std::size_t>(index - 1)];
    if (!FParagraph) FParagraph = std::make_unique<TPgrPara>(*this);
    // Nothing of an earlier paragraph stays: the object starts as a new one, from the format.
    TPgrPara& para = *FParagraph;
    para = TPgrPara(*this);
    FM->FActivePara = index;
    para.SetJustification(format.Justification);
    para.Indention = format.Indention;
    para.LeftMargin = format.LeftMargin;
    para.RightMargin = format.RightMargin;
    para.TopMargin = format.TopMargin;
    para.BottomMargin = format.BottomMargin;
    FM->FCurrentParaLine = format.TopMargin;
    FM->FNewParaLine = true;
    FM->FPrevParaOffset = 0;
}

void TPagora::EndParagraph() { FM->FActivePara = 0; }

TPgrPara* TPagora::CurrentParagraph() const { return FM->FActivePara > 0 ? FParagraph.get() : nullptr; }

// ---- the paragraph object ----

void TPgrPara::CheckActive() const {
    if (TPgrInternals::Doc(*FParent).FActivePara < 1) throw Exception(SCurrentParagraphNil);
}

TPgrPage& TPgrPara::Page() const {
    TPgrPage* page = FParent->CurrentPage();
    // Without a page the paragraph says what a kept page object says, before BeginDoc excepted.
    if (!page) throw Exception(TPgrInternals::Doc(*FParent).FDocStarted ? SNoCurrentPage : SDocumentNotStarted);
    return *page;
}

TPgrJustificationType TPgrPara::Justification() const {
    CheckActive();
    return FJustification;
}

void TPgrPara::SetJustification(TPgrJustificationType value) {
    CheckActive();
    detail::CheckEnumValue(value, jtRight, SInvalidJustificationValue);
    FJustification = value;
    TPgrInternals::Doc(*FParent).FNewParaLine = true;
}

float TPgrPara::CurrentLine() const {
    CheckActive();
    return TPgrInternals::Doc(*FParent).FCurrentParaLine;
}

void TPgrPara::SetCurrentLine(float value) {
    CheckActive();
    if (!std::isfinite(value)) throw Exception(SParagraphLineNotFinite);
    TPgrInternals::Doc(*FParent).FCurrentParaLine = value;
}

void TPgrPara::NewLine() {
    CheckActive();
    const float h = static_cast<float>(Page().TextHeight("W"));
    auto& state = TPgrInternals::Doc(*FParent);
    state.FNewParaLine = true;
    state.FPrevParaOffset = 0;
    state.FCurrentParaLine += h;
}

void TPgrPara::ShowText(const std::string& text) {
    std::string line;
    float offset = 0;
    LayoutText(text, line, offset);
}

void TPgrPara::ShowUnicodeText(const std::u16string& text) {
    std::u16string line;
    float offset = 0;
    LayoutUnicodeText(text, line, offset);
}

void TPgrPara::LayoutText(const std::string& text, std::string& lastLine, float& lastOffset) {
    Layout(text, lastLine, lastOffset);
}

void TPgrPara::LayoutUnicodeText(const std::u16string& text, std::u16string& lastLine, float& lastOffset) {
    Layout(text, lastLine, lastOffset);
}

template <typename Text>
void TPgrPara::Layout(const Text& text, Text& lastLine, float& lastOffset) {
    constexpr bool glyphIds = std::is_same_v<Text, std::u16string>;
    TPagora& doc = *FParent;
    // Where the output stands is the document's (it outlives this object and the pages).
    auto& state = TPgrInternals::Doc(doc);
    CheckActive();
    // The margins are public fields of the object: a program may have set them after BeginParagraph.
    if (!FiniteMargins(Indention, LeftMargin, RightMargin, TopMargin, BottomMargin))
        throw Exception(SParagraphMarginsNotFinite);
    TPgrPage* page = &Page();
    // With no room between the margins no line could take a character, and the layout would add
    // pages without end.
    const auto checkRoom = [this](TPgrPage& p) {
        if (p.Width() - LeftMargin - RightMargin < 0) throw Exception(SParagraphNoRoom);
    };
    checkRoom(*page);
    if constexpr (glyphIds) page->ProcessFont(true);

    float h = static_cast<float>(page->TextHeight("W"));
    float c = 0;        // offset of the next line below the current line
    float x = 0;        // where the last line was drawn
    float lastWidth = 0;
    Text line;
    bool freshPage = false;
    // Pages added in a row without a character placed: a fresh page places at least one
    // character once the first line's indention is used up, so a third means no progress.
    int idleBreaks = 0;
    bool drawn = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Centred text starts each call on a new line, right-justified text after a continuation.
        const bool moveDown = (FJustification == jtCenter && c == 0 && !glyphIds) ||
                              (FJustification == jtRight && state.FPrevParaOffset != 0);
        const float top = state.FCurrentParaLine + c + (moveDown ? h : 0);
        // No line ends below the bottom margin, except the first on a fresh page: a font taller
        // than the room between the margins still makes progress, a line a page.
        if (!freshPage && top + h > page->Height() - BottomMargin) {
            if (++idleBreaks > 2) throw Exception(SParagraphNoRoom);
            // The font goes on in the face and at the size the caller chose.
            const TPgrFontObj& f = page->CurrentFont();
            const std::string face = f.OldName;
            const TFontStyles style = f.FontStyle;
            const float size = f.GivenSize;
            const TFontCharset charset = f.FontCharset;
            const bool vertical = f.IsVertical;
            doc.AddPage();
            page = &Page();
            state.FCurrentParaLine = TopMargin;
            state.FPrevParaOffset = 0;
            page->SetFont(face, style, size, charset, vertical);
            checkRoom(*page);
            if constexpr (glyphIds) page->ProcessFont(true);
            h = static_cast<float>(page->TextHeight("W"));
            c = 0;
            freshPage = true;
            continue;
        }

        const float width = page->Width();
        float room;
        if (state.FNewParaLine)
            room = width - LeftMargin - RightMargin - Indention;
        else if (state.FPrevParaOffset != 0)
            room = width - state.FPrevParaOffset - RightMargin;
        else
            room = width - LeftMargin - RightMargin;
        int count;
        if constexpr (glyphIds)
            count = page->FitUnicodeText(text, pos, room, lastWidth);
        else
            count = page->FitText(text, pos, room, lastWidth);
        line = text.substr(pos, static_cast<std::size_t>(count));

        switch (FJustification) {
            case jtCenter:
                x = width / 2 + LeftMargin / 2 - lastWidth / 2;
                if (moveDown) NewLine();
                break;
            case jtRight:
                x = width - RightMargin - lastWidth;
                if (moveDown) NewLine();
                break;
            default:
                if (state.FNewParaLine) {
                    x = Indention + LeftMargin;
                } else if (state.FPrevParaOffset != 0) {
                    x = state.FPrevParaOffset;
                    state.FPrevParaOffset = 0;
                } else {
                    x = LeftMargin;
                }
                break;
        }

        if constexpr (glyphIds)
            page->UnicodePutText(x, state.FCurrentParaLine + c, 0, line);
        else
            page->PutText(x, state.FCurrentParaLine + c, 0, line);
        state.FNewParaLine = false;
        // A continuation too narrow for one character is used up by its empty line.
        if (count == 0) state.FPrevParaOffset = 0;
        c += h;
        pos += static_cast<std::size_t>(count);
        if (count > 0) idleBreaks = 0;
        freshPage = false;
        drawn = true;
    }

    if (!glyphIds && FJustification == jtLeft) {
        // The next call goes on on the last line, right after its text.
        if (drawn) {
            state.FCurrentParaLine = state.FCurrentParaLine + c - h;
            state.FPrevParaOffset = x + lastWidth;
        }
    } else {
        state.FCurrentParaLine += c;
        state.FPrevParaOffset = 0;
    }
    lastLine = line;
    lastOffset = x;
}

}  // namespace pagora
