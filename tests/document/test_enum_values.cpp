// Values of an enumeration's type beyond its named values: the public enumerations have no
// fixed underlying type, so a program can pass static_cast<TPgrPageMode>(6). Every setter and
// method that takes one refuses such a value with its own message and changes nothing: the file
// written afterwards is byte for byte the one written without the call.
#include <pagora/PgrBarcode.h>
#include <pagora/PgrBitmap.h>
#include <pagora/PgrCanvas.h>
#include <pagora/PgrDoc.h>

#include "support/PgrTestTools.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace pagora;
using pgrtest::ErrorMessage;

namespace {

struct TEnumCase {
    const char* Name;
    // Whether the call is made before BeginDoc (the settings read once) or on the first page.
    bool BeforeBegin;
    std::function<void(TPagora&)> Refused;
    std::string Message;
    // Run before the refused call in both documents (what the call needs).
    std::function<void(TPagora&)> Prepare = nullptr;
};

const TEnumCase kCases[] = {
    {"PageMode", true, [](TPagora& d) { d.SetPageMode(static_cast<TPgrPageMode>(6)); }, "Invalid page mode value: 6."},
    {"WindowPreferences", true,
     [](TPagora& d) { d.SetWindowPreferences({vpFitWindow, static_cast<TPgrWindowPreference>(6)}); },
     "Invalid window preference value: 6."},
    {"CryptKeyLength", true, [](TPagora& d) { d.SetCryptKeyLength(static_cast<TPgrKeyType>(3)); },
     "Invalid key type value: 3."},
    {"ActionScript", false,
     [](TPagora& d) { d.SetActionScript(static_cast<TPgrActionScriptType>(6), "app.alert(1);"); },
     "Invalid action script type value: 6."},
    {"PageSize", false, [](TPagora& d) { d.CurrentPage()->SetSize(static_cast<TPgrPageSize>(31)); },
     "Invalid page size value: 31."},
    {"CreateParagraph", false,
     [](TPagora& d) { d.CreateParagraph(0, static_cast<TPgrJustificationType>(3), 10, 10, 10, 10); },
     "Invalid justification value: 3."},
    {"ParagraphJustification", false,
     [](TPagora& d) { d.CurrentParagraph()->SetJustification(static_cast<TPgrJustificationType>(3)); },
     "Invalid justification value: 3.",
     [](TPagora& d) {
         d.BeginParagraph(d.CreateParagraph(0, jtLeft, 10, 10, 10, 10));
         d.CurrentParagraph()->SetJustification(jtRight);
     }},
    {"AddImageBitmap", false,
     [](TPagora& d) { d.AddImage(TBitmap(pf24bit, 2, 2), static_cast<TPgrImageCompressionType>(5)); },
     "Invalid image compression value: 5."},
    {"AddImageFile", false,
     [](TPagora& d) { d.AddImage("no-such-picture.bmp", static_cast<TPgrImageCompressionType>(7)); },
     "Invalid image compression value: 7."},
    {"AddTiffFromFile", false,
     [](TPagora& d) { d.AddTiffFromFile("no-such-picture.tif", static_cast<TPgrImageCompressionType>(6), tptResizePage); },
     "Invalid image compression value: 6."},
    {"PenStyle", false, [](TPagora& d) { d.CurrentPage()->Canvas()->Pen().SetStyle(static_cast<TPenStyle>(7)); },
     "Invalid pen style value: 7."},
};

void PrintTo(const TEnumCase& c, std::ostream* os) { *os << c.Name; }

// A one-page document with a line and a box on its canvas; the refused call (when asked for) is
// made at the case's moment, after its preparation.
std::string Write(const TEnumCase& c, bool withCall, std::string& message) {
    pgrtest::TFixedClockScope clock;
    TMemoryStream out;
    TPagora doc;
    doc.SetOutputStream(&out);
    if (c.BeforeBegin && withCall) message = ErrorMessage([&] { c.Refused(doc); });
    doc.BeginDoc();
    TPgrPage& page = *doc.CurrentPage();
    if (c.Prepare) c.Prepare(doc);
    if (!c.BeforeBegin && withCall) message = ErrorMessage([&] { c.Refused(doc); });
    page.MoveTo(20, 20);
    page.LineTo(200, 40);
    page.Stroke();
    page.Canvas()->Rectangle(30, 60, 120, 110);
    if (doc.CurrentParagraph()) doc.CurrentParagraph()->ShowText("some text");
    doc.EndDoc();
    return out.DataString();
}

class EnumValues : public ::testing::TestWithParam<TEnumCase> {};

TEST_P(EnumValues, ValueBeyondTheNamedOnesIsRefusedAndChangesNothing) {
    const TEnumCase& c = GetParam();
    std::string message, unused;
    const std::string refused = Write(c, true, message);
    EXPECT_EQ(message, c.Message);
    EXPECT_TRUE(refused == Write(c, false, unused)) << "the refused call changed the file";
}

INSTANTIATE_TEST_SUITE_P(EverySetter, EnumValues, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Objects outside a document: the property keeps its value, and the barcode does not notify.
TEST(EnumValuesOfObjects, BarcodeTextPositionBeyondTheNamedOnesIsRefused) {
    TPgrBarcode barcode;
    int changes = 0;
    barcode.SetOnChange([&](TPgrBarcode&) { ++changes; });
    EXPECT_EQ(ErrorMessage([&] { barcode.SetShowTextPosition(static_cast<TPgrShowTextPosition>(6)); }),
              "Invalid show text position value: 6.");
    EXPECT_EQ(barcode.ShowTextPosition(), stpBottomCenter);
    EXPECT_EQ(changes, 0);
}

TEST(EnumValuesOfObjects, SeekOriginBeyondTheNamedOnesIsRefused) {
    TMemoryStream memory;
    memory.WriteString("0123456789");
    memory.SetPosition(4);
    EXPECT_EQ(ErrorMessage([&] { memory.Seek(2, static_cast<TSeekOrigin>(3)); }), "Invalid seek origin value: 3.");
    EXPECT_EQ(memory.Position(), 4);

    const std::unique_ptr<TFileStream> file = TFileStream::CreateTemporary();
    ASSERT_TRUE(file);
    file->WriteString("0123456789");
    file->SetPosition(4);
    EXPECT_EQ(ErrorMessage([&] { file->Seek(2, static_cast<TSeekOrigin>(3)); }), "Invalid seek origin value: 3.");
    EXPECT_EQ(file->Position(), 4);
}

}  // namespace
