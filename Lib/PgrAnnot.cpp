// Annotations and links of a page.
//
// Every annotation is an indirect dictionary of the document, appended (as a reference) to the
// one /Annots array of its page. Links carry a URI action of their own.
#include "PgrDoc.h"

namespace pagora {

TPgrArrayObject& TPgrPage::AnnotsArray() {
    if (FAnnotsObj) return *FAnnotsObj;
    // A loaded page may hold /Annots as a reference to an array, which is kept so that the page
    // still has one /Annots; anything else there (no array, a reference to nothing) cannot
    // take annotations and is replaced.
    if (auto* found = dynamic_cast<TPgrArrayObject*>(FParent->Resolve(PageObj->ValueOf("Annots")))) {
        FAnnotsObj = found;
    } else {
        auto fresh = std::make_unique<TPgrArrayObject>(PageObj);
        FAnnotsObj = fresh.get();
        PageObj->ReplaceValue("Annots", std::move(fresh));
    }
    return *FAnnotsObj;
}

void TPgrPage::AddLinkAnnotation(const std::string& link, long double x1, long double y1, long double x2,
                                 long double y2) {
    TPgrDictionaryObject* action = FParent->NewIndirectDictionary();
    action->AddNameValue("S", "URI");
    action->AddStringValue("URI", link);

    TPgrDictionaryObject* annot = FParent->NewIndirectDictionary();
    annot->AddNameValue("Type", "Annot");
    annot->AddNameValue("Subtype", "Link");
    annot->AddValue("Border", std::make_unique<TPgrArrayObject>(annot));
    auto rect = std::make_unique<TPgrArrayObject>(annot);
    for (long double v : {x1, y1, x2, y2}) rect->AddNumericValue(detail::CheckedFloat(v));
    annot->AddValue("Rect", std::move(rect));
    annot->AddLink("A", *action);

    AnnotsArray().AddLink(*annot);
}

void TPgrPage::PrintHyperlink(float x, float y, const std::string& text, const std::string& link) {
    const TColor fill = FFillColor, stroke = FStrokeColor;
    SetRGBColor(FHyperColor);
    PutText(x, y, 0, text);
    // The box runs from the top of the text to its baseline. PutText takes y as the top, or as
    // the baseline when TopTextPosition is set (as it is after a canvas conversion).
    const double h = TextHeight(text);
    const double top = TopTextPosition ? y - h : y;
    AddLinkAnnotation(link, ToPdfX(x), ToPdfY(static_cast<float>(top)), ToPdfX(x + TextWidth(text)),
                      ToPdfY(static_cast<float>(top + h)));
    SetRGBFillColor(fill);
    SetRGBStrokeColor(stroke);
}

}  // namespace pagora
