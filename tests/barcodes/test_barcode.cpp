// The barcode component before any canvas: module strings against an independent encoder
// (zint), check digits, printed texts, module widths, properties and their notifications,
// the messages, and the drawing plan's geometry.
#include <pagora/PgrBarcode.h>

#include "support/PgrTestTools.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

using namespace pagora;

namespace {

// The encoding of text as type typ, with Modul 1 and Ratio 2.0.
TPgrBarcodeEncoding EncodeAs(int typ, const std::string& text, bool checksum = false,
                             TPgrCheckSumMethod method = csmModulo10) {
    TPgrBarcode bc;
    bc.SetTyp(typ);
    bc.SetText(text);
    bc.SetChecksum(checksum);
    bc.SetCheckSumMethod(method);
    return bc.Encode();
}

// The symbol as a row of modules, "1" for a bar and "0" for a space, each element as many
// modules wide as its width.
std::string Bits(const TPgrBarcodeEncoding& enc) {
    std::string bits;
    for (char c : enc.ModuleString) {
        const bool bar = c >= '5';
        const int index = c >= 'A' ? c - 'A' : bar ? c - '5' : c - '0';
        bits.append(static_cast<std::size_t>(enc.Modules[index]), bar ? '1' : '0');
    }
    return bits;
}

// The rows of modules of zint's dump of a symbol, each without the zero bits that fill its last
// hexadecimal digit (every linear symbol ends with a bar). Empty when zint refuses the data.
std::vector<std::string> ZintRows(const std::string& args) {
    const pgrtest::TToolResult r = pgrtest::RunTool("zint " + args + " --dump");
    std::vector<std::string> rows;
    std::istringstream in(r.Output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.find_first_not_of("0123456789ABCDEF ") != std::string::npos) continue;
        std::string bits;
        for (char h : line) {
            if (h == ' ') continue;
            const int v = h <= '9' ? h - '0' : h - 'A' + 10;
            for (int b = 3; b >= 0; --b) bits += (v >> b) & 1 ? '1' : '0';
        }
        bits.erase(bits.find_last_not_of('0') + 1);
        rows.push_back(bits);
    }
    return rows;
}

// The elements of a row of modules as "n" (narrowest width of the row) and "w" (any wider); a
// space after the last bar belongs to the quiet zone and is not counted.
std::string NarrowWide(std::string bits) {
    bits.erase(bits.find_last_not_of('0') + 1);
    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < bits.size();) {
        std::size_t j = i;
        while (j < bits.size() && bits[j] == bits[i]) ++j;
        runs.push_back(j - i);
        i = j;
    }
    std::string out;
    if (runs.empty()) return out;
    const std::size_t narrow = *std::min_element(runs.begin(), runs.end());
    for (std::size_t r : runs) out += r == narrow ? 'n' : 'w';
    return out;
}

struct ZintCase {
    int Typ;
    std::string Text;
    bool Checksum;
    std::string ZintArgs;  // the same symbol asked of zint
};

// Fixed-width symbologies: every module equals zint's.
const ZintCase kExactCases[] = {
    {bcCodeEAN13, "400638133393", true, "-b 13 -d 400638133393"},
    {bcCodeEAN13, "4006381333931", false, "-b 13 -d 400638133393"},
    {bcCodeEAN13, "977123456789", true, "-b 13 -d 977123456789"},
    {bcCodeEAN8, "5512345", true, "-b 13 -d 5512345"},
    {bcCodeEAN8, "55123457", true, "-b 13 -d 5512345"},
    {bcCodeUPC_A, "03600029145", true, "-b 34 -d 03600029145"},
    {bcCodeUPC_A, "72527273070", true, "-b 34 -d 72527273070"},
    {bcCodeUPC_E0, "654321", true, "-b 37 -d 654321"},
    {bcCodeUPC_E0, "123450", true, "-b 37 -d 123450"},
    {bcCodeUPC_E0, "425263", true, "-b 37 -d 425263"},
    {bcCodeUPC_E0, "987654", true, "-b 37 -d 987654"},
    {bcCodeUPC_E1, "654321", true, "-b 37 -d 1654321"},
    {bcCodeUPC_E1, "123344", true, "-b 37 -d 1123344"},
    {bcCodeUPC_Supp2, "34", false, "-b 13 -d 34"},
    {bcCodeUPC_Supp2, "07", false, "-b 13 -d 07"},
    {bcCodeUPC_Supp5, "51234", false, "-b 13 -d 51234"},
    {bcCodeUPC_Supp5, "90000", true, "-b 13 -d 90000"},
    {bcCode93, "TEST93", false, "-b 25 -d TEST93"},
    {bcCode93, "CODE 93-$/+%.", false, "-b 25 -d 'CODE 93-$/+%.'"},
    {bcCode93, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", false, "-b 25 -d ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {bcCode93Extended, "Hello world", false, "-b 25 -d 'Hello world'"},
    {bcCode93Extended, "a!b@c{d~", false, "-b 25 -d 'a!b@c{d~'"},
    {bcCode128B, "Hello", false, "-b 20 -d Hello"},
    {bcCode128B, "Pagora 1.0 ~{}", false, "-b 60 -d 'Pagora 1.0 ~{}'"},
    {bcCode128C, "12345678", false, "-b 20 -d 12345678"},
    {bcCode128C, "123", false, "-b 20 -d 0123"},
    {bcCodeEAN128C, "0112345678901231", false, "-b 16 -d '[01]12345678901231'"},
};

// Symbologies of narrow and wide elements: the element sequence equals zint's.
const ZintCase kNarrowWideCases[] = {
    {bcCode39, "CODE39", false, "-b 8 -d CODE39"},
    {bcCode39, "A-B. $/+%", false, "-b 8 -d 'A-B. $/+%'"},
    {bcCode39, "0123456789", true, "-b 8 --vers=1 -d 0123456789"},
    {bcCode39, "KLMNOPQRSTUVWXYZ", true, "-b 8 --vers=1 -d KLMNOPQRSTUVWXYZ"},
    {bcCode39Extended, "Ab1", false, "-b 9 -d Ab1"},
    {bcCode_2_5_interleaved, "1234567890", false, "-b 3 -d 1234567890"},
    {bcCode_2_5_interleaved, "12345", false, "-b 3 -d 12345"},
    {bcCode_2_5_industrial, "0123456789", false, "-b 7 -d 0123456789"},
    {bcCode_2_5_matrix, "0123456789", false, "-b 2 -d 0123456789"},
    {bcCodeCodabar, "0123456789", false, "-b 18 -d A0123456789B"},
    {bcCodeCodabar, "-$:/.+", false, "-b 18 -d 'A-$:/.+B'"},
    {bcCodeMSI, "1234", false, "-b 47 --vers=1 -d 1234"},
    {bcCodeMSI, "80523", false, "-b 47 --vers=1 -d 80523"},
};

TEST(BarcodeEncoders, ModulesEqualZintForFixedWidthTypes) {
    PGR_REQUIRE_TOOLS("zint");
    for (const auto& c : kExactCases) {
        SCOPED_TRACE(TPgrBarcode::TypeName(c.Typ) + " " + c.Text);
        const std::vector<std::string> rows = ZintRows(c.ZintArgs);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(Bits(EncodeAs(c.Typ, c.Text, c.Checksum)), rows[0]);
    }
}

TEST(BarcodeEncoders, NarrowAndWideElementsEqualZint) {
    PGR_REQUIRE_TOOLS("zint");
    for (const auto& c : kNarrowWideCases) {
        SCOPED_TRACE(TPgrBarcode::TypeName(c.Typ) + " " + c.Text);
        const std::vector<std::string> rows = ZintRows(c.ZintArgs);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(NarrowWide(Bits(EncodeAs(c.Typ, c.Text, c.Checksum))), NarrowWide(rows[0]));
    }
}

// PostNet has no check digit of its own; given zint's, the full and short bars agree.
TEST(BarcodeEncoders, PostNetBarsEqualZint) {
    PGR_REQUIRE_TOOLS("zint");
    const struct {
        std::string Ours, Zint;
    } cases[] = {{"12340", "1234"}, {"555555", "55555"}, {"8018526", "801852"}};
    for (const auto& c : cases) {
        const std::vector<std::string> rows = ZintRows("-b 40 -d " + c.Zint);
        ASSERT_EQ(rows.size(), 2u);  // full bars only, then every bar
        std::string zintBars;
        for (std::size_t i = 0; i < rows[1].size(); ++i)
            if (rows[1][i] == '1') zintBars += i < rows[0].size() && rows[0][i] == '1' ? 'F' : 'S';
        std::string ourBars;
        for (char m : EncodeAs(bcCodePostNet, c.Ours).ModuleString)
            if (m >= '5') ourBars += m >= 'A' ? 'S' : 'F';
        EXPECT_EQ(ourBars, zintBars) << c.Ours;
    }
}

// Check digits and the printed line, published examples and the faults of the first design.
TEST(BarcodeEncoders, CheckDigitsAndPrintedText) {
    const struct {
        int Typ;
        std::string Text;
        bool Checksum;
        TPgrCheckSumMethod Method;
        std::string Printed;
    } cases[] = {
        {bcCodeEAN13, "400638133393", true, csmModulo10, "4006381333931"},
        // 13 digits with Checksum: the first 12 are kept and the check digit formed again.
        {bcCodeEAN13, "4006381333931", true, csmModulo10, "4006381333931"},
        {bcCodeEAN13, "4006381333939", true, csmModulo10, "4006381333931"},
        // The symbol needs its check digit even when no method is chosen.
        {bcCodeEAN13, "400638133393", true, csmNone, "4006381333931"},
        {bcCodeEAN13, "12", false, csmModulo10, "0000000000012"},
        {bcCodeEAN8, "5512345", true, csmModulo10, "55123457"},
        {bcCodeEAN8, "55123457", true, csmModulo10, "55123457"},
        {bcCodeEAN8, "123456789", false, csmModulo10, "12345678"},
        {bcCodeUPC_A, "03600029145", true, csmModulo10, "036000291452"},
        {bcCodeUPC_A, "3600029145", true, csmModulo10, "036000291452"},
        {bcCodeUPC_A, "036000291452", false, csmModulo10, "036000291452"},
        // UPC-E: the check digit of the UPC-A number 0 6510000 432, and of 1 6510000 432.
        {bcCodeUPC_E0, "654321", true, csmModulo10, "6543217"},
        {bcCodeUPC_E1, "654321", true, csmModulo10, "6543214"},
        {bcCodeUPC_E0, "6543217", false, csmModulo10, "6543217"},
        {bcCodeUPC_Supp2, "34", true, csmModulo10, "34"},
        {bcCodeUPC_Supp5, "51234", true, csmModulo10, "51234"},
        {bcCode_2_5_interleaved, "12345", false, csmModulo10, "012345"},
        {bcCode_2_5_interleaved, " 1234\t", false, csmModulo10, "1234"},
        {bcCode128C, "123", false, csmModulo10, "0123"},
        {bcCodeEAN128C, "1234567", true, csmModulo10, "12345670"},
        {bcCodeEAN128C, "1234567", true, csmNone, "01234567"},
        {bcCodeEAN128B, "12ab", false, csmModulo10, "12ab"},
        {bcCodeMSI, "1234", false, csmModulo10, "1234"},
        {bcCode39Extended, "a-b", false, csmModulo10, "a-b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TPgrBarcode::TypeName(c.Typ) + " " + c.Text);
        EXPECT_EQ(EncodeAs(c.Typ, c.Text, c.Checksum, c.Method).Text, c.Printed);
    }
    EXPECT_EQ(detail::BarcodeModulo10("400638133393"), '1');
    EXPECT_EQ(detail::BarcodeMsiCheck("1234"), '4');
    EXPECT_EQ(detail::BarcodeMsiCheck("80523"), '4');
    EXPECT_EQ(detail::BarcodeAddOnCheck("51234"), '9');
    EXPECT_EQ(detail::BarcodeUpcEExpand("654321", '0'), "06510000432");
    EXPECT_EQ(detail::BarcodeUpcEExpand("123453", '0'), "01230000045");
    EXPECT_EQ(detail::BarcodeUpcEExpand("123454", '1'), "11234000005");
    EXPECT_EQ(detail::BarcodeUpcEExpand("123457", '0'), "01234500007");
    EXPECT_EQ(detail::BarcodeCode93Checks("TEST93"), std::make_pair('+', '6'));
    // Past 20 characters the C weights start again, past 15 the K weights.
    EXPECT_EQ(detail::BarcodeCode93Checks("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::make_pair('0', '0'));
}

// What each symbology does with characters it lacks, and with the shifted pairs.
TEST(BarcodeEncoders, CharactersOutsideTheTables) {
    // Code 128 A: a lower-case letter is the space (value 0); B: "i" is value 73.
    EXPECT_EQ(EncodeAs(bcCode128A, "a").ModuleString, EncodeAs(bcCode128A, " ").ModuleString);
    EXPECT_EQ(EncodeAs(bcCodeEAN128A, "a").ModuleString, EncodeAs(bcCodeEAN128A, " ").ModuleString);
    EXPECT_NE(EncodeAs(bcCode128B, "i").ModuleString, EncodeAs(bcCode128B, " ").ModuleString);
    // Code 39: lower case and other characters are left out; "abc" is start and stop only.
    EXPECT_EQ(EncodeAs(bcCode39, "abc").ModuleString, EncodeAs(bcCode39, "").ModuleString);
    EXPECT_EQ(EncodeAs(bcCode39, "abc").Text, "abc");
    EXPECT_EQ(EncodeAs(bcCode39, "A#B").ModuleString, EncodeAs(bcCode39, "AB").ModuleString);
    // Codabar leaves out what it lacks too.
    EXPECT_EQ(EncodeAs(bcCodeCodabar, "1x2").ModuleString, EncodeAs(bcCodeCodabar, "12").ModuleString);
    // Full ASCII drops bytes from 128 up.
    EXPECT_EQ(EncodeAs(bcCode39Extended, "a\xE9z").ModuleString, EncodeAs(bcCode39Extended, "az").ModuleString);
    EXPECT_EQ(EncodeAs(bcCode93Extended, "a\xE9z").ModuleString, EncodeAs(bcCode93Extended, "az").ModuleString);
    // "-" and "." are written as shifted pairs in the extended forms.
    EXPECT_EQ(EncodeAs(bcCode39Extended, "-.").ModuleString, EncodeAs(bcCode39, "/M/N").ModuleString);
    EXPECT_EQ(EncodeAs(bcCode93Extended, "-.").ModuleString, EncodeAs(bcCode93, "{M{N").ModuleString);
    // Interleaved 2 of 5 with an odd count encodes the leading zero it prints.
    EXPECT_EQ(EncodeAs(bcCode_2_5_interleaved, "12345").ModuleString,
              EncodeAs(bcCode_2_5_interleaved, "012345").ModuleString);
    // PostNet: the only symbology with short bars.
    for (int typ = 0; typ <= 22; ++typ) {
        if (typ == bcCodePostNet) continue;
        const std::string text = typ == bcCodeCodabar ? "123" : "1234";
        EXPECT_EQ(EncodeAs(typ, text).ModuleString.find_first_of("ABCD"), std::string::npos) << typ;
    }
}

TEST(BarcodeEncoders, EncodingTwiceGivesTheSameResult) {
    TPgrBarcode bc;
    bc.SetTyp(bcCodeEAN128B);
    bc.SetText("123456");
    bc.SetChecksum(true);
    const TPgrBarcodeEncoding first = bc.Encode();
    const TPgrBarcodeEncoding second = bc.Encode();
    EXPECT_EQ(first.ModuleString, second.ModuleString);
    EXPECT_EQ(first.Text, "1234565");
    EXPECT_EQ(second.Text, "1234565");
    EXPECT_EQ(bc.Text(), "123456");
}

TEST(BarcodeEncoders, Messages) {
    const struct {
        int Typ;
        std::string Text;
        bool Checksum;
        std::string Message;
    } cases[] = {
        {bcCodeEAN13, "12a4", false, "Barcode must be numeric"},
        {bcCode_2_5_interleaved, "1 2", false, "Barcode must be numeric"},
        {bcCodePostNet, "-1", false, "Barcode must be numeric"},
        {23, "123", false, "TPgrBarcode: wrong BarcodeType"},
        {-1, "123", false, "TPgrBarcode: wrong BarcodeType"},
        {INT_MAX, "abc", false, "TPgrBarcode: wrong BarcodeType"},
        {bcCode93, "Test", false, "TPgrBarcode:Code93 bad Data <Test>"},
        {bcCode93, "A*B", false, "TPgrBarcode:Code93 bad Data <A*B>"},
        {bcCodeEAN128B, "12ab", true, "'b' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pgrtest::ErrorMessage([&] { EncodeAs(c.Typ, c.Text, c.Checksum); }), c.Message) << c.Text;
    }
    EXPECT_THROW(EncodeAs(bcCodeEAN128A, "A", true), EConvertError);
    EXPECT_EQ(pgrtest::ErrorMessage([] { TPgrBarcode::TypeName(23); }), "TPgrBarcode: wrong BarcodeType");
    EXPECT_EQ(TPgrBarcode::TypeName(bcCodeCodabar), "Codebar");
    EXPECT_EQ(TPgrBarcode::TypeName(bcCodeUPC_Supp5), "UPC Supp5");
}

// ---- properties ----

TEST(BarcodeComponent, DefaultsAndNotifications) {
    TPgrBarcode bc;
    EXPECT_EQ(bc.Height(), 0);
    EXPECT_EQ(bc.Text(), "");
    EXPECT_EQ(bc.Modul(), 1);
    EXPECT_EQ(bc.Ratio(), 2.0);
    EXPECT_EQ(bc.Typ(), bcCodeEAN13);
    EXPECT_FALSE(bc.Checksum());
    EXPECT_EQ(bc.CheckSumMethod(), csmModulo10);
    EXPECT_EQ(bc.Angle(), 0);
    EXPECT_EQ(bc.ShowText(), bcoCode);
    EXPECT_EQ(bc.ShowTextPosition(), stpBottomCenter);
    EXPECT_EQ(bc.Color(), clWhite);
    EXPECT_EQ(bc.ColorBar(), clBlack);

    int changes = 0;
    bc.SetOnChange([&](TPgrBarcode& sender) {
        EXPECT_EQ(&sender, &bc);
        ++changes;
    });
    const std::function<void()> setters[] = {
        [&] { bc.SetHeight(5); },       [&] { bc.SetText("1"); },
        [&] { bc.SetTop(5); },          [&] { bc.SetLeft(5); },
        [&] { bc.SetRatio(2.5); },      [&] { bc.SetTyp(3); },
        [&] { bc.SetChecksum(true); },  [&] { bc.SetAngle(30); },
        [&] { bc.SetShowText(bcoBoth); }, [&] { bc.SetShowTextPosition(stpTopLeft); },
    };
    for (const auto& set : setters) {
        const int before = changes;
        set();
        EXPECT_EQ(changes, before + 1);
        set();  // the same value again: no notification
        EXPECT_EQ(changes, before + 1);
    }
    // Modul takes 1 to 49 and notifies for every accepted value, changed or not.
    changes = 0;
    bc.SetModul(0);
    bc.SetModul(50);
    EXPECT_EQ(bc.Modul(), 1);
    EXPECT_EQ(changes, 0);
    bc.SetModul(49);
    bc.SetModul(49);
    EXPECT_EQ(bc.Modul(), 49);
    EXPECT_EQ(changes, 2);
    // The colour and check-method fields change silently.
    bc.SetColor(clRed);
    bc.SetColorBar(clBlue);
    bc.SetCheckSumMethod(csmNone);
    EXPECT_EQ(changes, 2);
}

TEST(BarcodeComponent, NonFiniteAngleOrRatioIsRefused) {
    TPgrBarcode bc;
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(pgrtest::ErrorMessage([&] { bc.SetAngle(bad); }), "TPgrBarcode: Angle is not a finite number");
        EXPECT_EQ(pgrtest::ErrorMessage([&] { bc.SetRatio(bad); }), "TPgrBarcode: Ratio is not a finite number");
    }
    EXPECT_EQ(bc.Angle(), 0);
    EXPECT_EQ(bc.Ratio(), 2.0);
}

TEST(BarcodeComponent, AssignCopiesPropertiesSilently) {
    TPgrBarcode source;
    int sourceChanges = 0;
    source.SetOnChange([&](TPgrBarcode&) { ++sourceChanges; });
    source.SetHeight(40);
    source.SetText("123");
    source.SetTop(7);
    source.SetLeft(9);
    source.SetModul(3);
    source.SetRatio(2.5);
    source.SetTyp(bcCode39);
    source.SetChecksum(true);
    source.SetShowText(bcoTyp);
    source.SetShowTextPosition(stpTopRight);
    source.SetAngle(45);
    source.SetColor(clYellow);
    source.SetColorBar(clNavy);
    source.SetCheckSumMethod(csmNone);

    TPgrBarcode dest;
    int destChanges = 0;
    dest.SetOnChange([&](TPgrBarcode&) { ++destChanges; });
    sourceChanges = 0;
    dest.Assign(source);
    EXPECT_EQ(destChanges, 0);
    EXPECT_EQ(sourceChanges, 0);
    EXPECT_EQ(dest.Height(), 40);
    EXPECT_EQ(dest.Text(), "123");
    EXPECT_EQ(dest.Top(), 7);
    EXPECT_EQ(dest.Left(), 9);
    EXPECT_EQ(dest.Modul(), 3);
    EXPECT_EQ(dest.Ratio(), 2.5);
    EXPECT_EQ(dest.Typ(), bcCode39);
    EXPECT_TRUE(dest.Checksum());
    EXPECT_EQ(dest.ShowText(), bcoTyp);
    EXPECT_EQ(dest.ShowTextPosition(), stpTopRight);
    EXPECT_EQ(dest.Angle(), 45);
    EXPECT_EQ(dest.Color(), clYellow);
    EXPECT_EQ(dest.ColorBar(), clNavy);
    EXPECT_EQ(dest.CheckSumMethod(), csmNone);
    // OnChange came along: the destination now reports to the source's handler.
    dest.SetHeight(41);
    EXPECT_EQ(sourceChanges, 1);
    EXPECT_EQ(destChanges, 0);
}

TEST(BarcodeComponent, ModuleWidthsAndRatioClamping) {
    TPgrBarcode bc;
    bc.SetTyp(bcCode39);
    bc.SetModul(2);
    bc.SetRatio(2.5);
    EXPECT_EQ(bc.Encode().Modules, (std::array<int, 4>{2, 5, 7, 10}));

    // Matrix 2 of 5 lifts Ratio 2.0 to 2.25, for good and with one notification.
    int changes = 0;
    bc.SetOnChange([&](TPgrBarcode&) { ++changes; });
    bc.SetModul(1);
    changes = 0;
    bc.SetTyp(bcCode_2_5_matrix);
    bc.SetText("12");
    bc.SetRatio(2.0);
    changes = 0;
    bc.Encode();
    EXPECT_EQ(bc.Ratio(), 2.25);
    EXPECT_EQ(changes, 1);
    bc.Encode();
    EXPECT_EQ(changes, 1);

    // Clamped types stay within 2.0 .. 3.0; Code 128 is not limited.
    const struct {
        int Typ;
        double Ratio, Clamped;
    } cases[] = {{bcCodeEAN13, 3.5, 3.0}, {bcCodeEAN13, 1.0, 2.0}, {bcCode39, 0.5, 2.0},
                 {bcCodeCodabar, 9, 3.0},  {bcCode_2_5_matrix, 3.1, 3.0}, {bcCode128B, 5.0, 5.0},
                 {bcCodeMSI, 1.0, 1.0},    {bcCodeEAN128C, 0.5, 0.5}};
    for (const auto& c : cases) {
        TPgrBarcode b;
        b.SetTyp(c.Typ);
        b.SetText("12");
        b.SetRatio(c.Ratio);
        b.Encode();
        EXPECT_EQ(b.Ratio(), c.Clamped) << c.Typ;
    }

    // Widths are int: Modul 22 with Ratio 3 gives 66, 99 and 132.
    bc.SetTyp(bcCode39);
    bc.SetModul(22);
    bc.SetRatio(3);
    EXPECT_EQ(bc.Encode().Modules, (std::array<int, 4>{22, 66, 99, 132}));
    // A ratio whose widths leave int's range is refused, not wrapped.
    bc.SetTyp(bcCode128B);
    bc.SetRatio(1e300);
    EXPECT_EQ(pgrtest::ErrorMessage([&] { bc.Encode(); }), "TPgrBarcode: barcode too large");
    bc.SetRatio(1e8);
    bc.SetModul(49);
    EXPECT_EQ(pgrtest::ErrorMessage([&] { bc.Width(); }), "TPgrBarcode: barcode too large");
}

TEST(BarcodeComponent, WidthAndCanvasSize) {
    TPgrBarcode bc;
    bc.SetText("400638133393");
    bc.SetChecksum(true);
    bc.SetHeight(50);
    EXPECT_EQ(bc.Width(), 95);
    EXPECT_EQ(bc.CanvasWidth(), 96);   // Round(95.5), halves to even
    EXPECT_EQ(bc.CanvasHeight(), 50);  // Round(50.5)
    bc.SetAngle(180);
    EXPECT_EQ(bc.CanvasWidth(), 96);
    bc.SetAngle(0);

    bc.SetWidth(190);
    EXPECT_EQ(bc.Modul(), 2);
    EXPECT_EQ(bc.Width(), 190);
    bc.SetWidth(300);  // 2 * 300 div 190 = 3
    EXPECT_EQ(bc.Modul(), 3);
    bc.SetWidth(10);  // 3 * 10 div 285 = 0: ignored
    EXPECT_EQ(bc.Modul(), 3);
    bc.SetWidth(INT_MAX);  // far beyond 49: ignored, and no overflow on the way
    EXPECT_EQ(bc.Modul(), 3);
    bc.SetWidth(-5);
    EXPECT_EQ(bc.Modul(), 3);
}

// ---- the drawing plan ----

TPgrBarcodeMeasure FixedMeasure(int width, int height, int fontHeight = -13, TColor color = clGreen) {
    return [=](const std::string&) { return TPgrBarcodeTextMetrics{width, height, fontHeight, color}; };
}

TEST(BarcodePlan, ModulesAtAngleZero) {
    TPgrBarcode bc;
    bc.SetText("400638133393");
    bc.SetChecksum(true);
    bc.SetHeight(50);
    bc.SetLeft(10);
    bc.SetTop(20);
    bc.SetShowText(bcoNone);
    bc.SetColor(clYellow);
    bool measured = false;
    const TPgrBarcodePlan plan = bc.Plan([&](const std::string&) {
        measured = true;
        return TPgrBarcodeTextMetrics{};
    });
    EXPECT_FALSE(measured);
    EXPECT_TRUE(plan.Rectangles.empty());
    EXPECT_TRUE(plan.Texts.empty());
    ASSERT_EQ(plan.Polygons.size(), 59u);  // guards included
    // The start guard: bar, space, bar, each one module wide.
    const std::array<TPgrBarcodePoint, 4> first = {{{10, 20}, {10, 70}, {10, 70}, {10, 20}}};
    EXPECT_EQ(plan.Polygons[0].Points, first);
    EXPECT_EQ(plan.Polygons[0].Color, clBlack);
    EXPECT_EQ(plan.Polygons[1].Color, clYellow);
    EXPECT_EQ(plan.Polygons[2].Points[0].X, 12);
    EXPECT_EQ(plan.Polygons.back().Points[2].X, 10 + 94);
}

TEST(BarcodePlan, PostNetShortBarsStandOnTheBaseline) {
    TPgrBarcode bc;
    bc.SetTyp(bcCodePostNet);
    bc.SetText("1");  // start, then short, short, short, full, full
    bc.SetHeight(50);
    bc.SetShowText(bcoNone);
    const TPgrBarcodePlan plan = bc.Plan(FixedMeasure(0, 0));
    const TPgrBarcodePolygon& start = plan.Polygons[0];
    const TPgrBarcodePolygon& shortBar = plan.Polygons[2];
    EXPECT_EQ(start.Points[0].Y, 0);
    EXPECT_EQ(start.Points[1].Y, 50);
    EXPECT_EQ(shortBar.Points[0].Y, 30);  // the bottom two fifths: 50 - 50 * 2 div 5
    EXPECT_EQ(shortBar.Points[1].Y, 50);
}

// At every quarter turn the rotated modules fill the box whose top-left corner is (Left, Top)
// and whose size is CanvasWidth x CanvasHeight; at 90 degrees the first module is at the bottom.
TEST(BarcodePlan, RotatedBoxStartsAtLeftTop) {
    for (double angle : {0.0, 90.0, 180.0, 270.0, 30.0, 135.0, 200.0, 300.0, -45.0}) {
        SCOPED_TRACE(angle);
        TPgrBarcode bc;
        bc.SetText("400638133393");
        bc.SetChecksum(true);
        bc.SetHeight(40);
        bc.SetLeft(100);
        bc.SetTop(200);
        bc.SetAngle(angle);
        bc.SetShowText(bcoNone);
        const TPgrBarcodePlan plan = bc.Plan(FixedMeasure(0, 0));
        int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
        for (const auto& p : plan.Polygons)
            for (const auto& pt : p.Points) {
                minX = std::min(minX, pt.X);
                minY = std::min(minY, pt.Y);
                maxX = std::max(maxX, pt.X);
                maxY = std::max(maxY, pt.Y);
            }
        EXPECT_NEAR(minX, 100, 1);
        EXPECT_NEAR(minY, 200, 1);
        EXPECT_NEAR(maxX - minX, bc.CanvasWidth(), 2);
        EXPECT_NEAR(maxY - minY, bc.CanvasHeight(), 2);
        if (angle == 90.0) {
            EXPECT_EQ(plan.Polygons.front().Points[0].Y, 200 + 94);
            EXPECT_EQ(plan.Polygons.back().Points[2].Y, 200);
            EXPECT_EQ(plan.Polygons.front().Points[1].X, 100 + 40);
        }
    }
}

// At every quarter turn the plan is the upright plan turned within the symbol's box, which
// covers W units across and Height + 1 down (the pen covers the unit below the bars): each module
// and each rectangle of the printed line covers the pixels its upright self covers, turned, and
// each text starts at its upright corner turned, turned as much as the symbol.
TEST(BarcodePlan, QuarterTurnsAreTheUprightSymbolTurned) {
    struct TBox {
        int X0, Y0, X1, Y1;
        bool operator==(const TBox&) const = default;
    };
    const auto boxOf = [](const std::array<TPgrBarcodePoint, 4>& points) {
        TBox b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (const auto& p : points) b = {std::min(b.X0, p.X), std::min(b.Y0, p.Y), std::max(b.X1, p.X), std::max(b.Y1, p.Y)};
        return b;
    };
    const struct {
        int Typ;
        const char* Text;
        TPgrBarcodeOption Show;
    } cases[] = {{bcCodeEAN13, "400638133393", bcoBoth}, {bcCode128A, "ROTATED", bcoCode}, {bcCodePostNet, "12345", bcoTyp}};
    constexpr int left = 40, top = 70, height = 50;
    for (const auto& c : cases)
        for (const double angle : {90.0, 180.0, 270.0, -90.0, 450.0}) {
            SCOPED_TRACE(std::string(c.Text) + " at " + std::to_string(angle));
            const auto plan = [&](double a) {
                TPgrBarcode bc;
                bc.SetTyp(c.Typ);
                bc.SetText(c.Text);
                bc.SetChecksum(true);
                bc.SetModul(2);
                bc.SetHeight(height);
                bc.SetLeft(left);
                bc.SetTop(top);
                bc.SetAngle(a);
                bc.SetShowText(c.Show);
                return std::make_pair(bc.Plan(FixedMeasure(60, 14, -13)), bc.Width());
            };
            const auto [upright, w] = plan(0);
            const TPgrBarcodePlan turned = plan(angle).first;
            const int quarter = ((static_cast<int>(angle) / 90) % 4 + 4) % 4;
            // A pixel (x, y) of the upright symbol, counted from (Left, Top), and where it goes.
            const auto pixel = [&](int x, int y) {
                const int tx = quarter == 1 ? y : quarter == 2 ? w - 1 - x : height - y;
                const int ty = quarter == 1 ? w - 1 - x : quarter == 2 ? height - y : x;
                return TPgrBarcodePoint{left + tx, top + ty};
            };
            const auto turnBox = [&](const TBox& b) {
                return boxOf({pixel(b.X0 - left, b.Y0 - top), pixel(b.X1 - left, b.Y1 - top), pixel(b.X0 - left, b.Y0 - top),
                              pixel(b.X1 - left, b.Y1 - top)});
            };
            ASSERT_EQ(turned.Polygons.size(), upright.Polygons.size());
            for (std::size_t i = 0; i < upright.Polygons.size(); ++i) {
                EXPECT_EQ(boxOf(turned.Polygons[i].Points), turnBox(boxOf(upright.Polygons[i].Points))) << i;
                EXPECT_EQ(turned.Polygons[i].Color, upright.Polygons[i].Color);
            }
            ASSERT_EQ(turned.Rectangles.size(), upright.Rectangles.size());
            for (std::size_t i = 0; i < upright.Rectangles.size(); ++i) {
                // The canvas's Rectangle covers up to, not including, its right and bottom edges.
                const auto& r = upright.Rectangles[i];
                const TBox covered{std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right) - 1,
                                   std::max(r.Top, r.Bottom) - 1};
                EXPECT_EQ(boxOf(r.Points), covered) << i;
                EXPECT_EQ(boxOf(turned.Rectangles[i].Points), turnBox(covered)) << i;
            }
            ASSERT_EQ(turned.Texts.size(), upright.Texts.size());
            for (std::size_t i = 0; i < upright.Texts.size(); ++i) {
                // A text starts at an edge between pixels: the upright box spans 0 to W and 0 to
                // Height + 1.
                const int x = upright.Texts[i].X - left, y = upright.Texts[i].Y - top;
                const int tx = quarter == 1 ? y : quarter == 2 ? w - x : height + 1 - y;
                const int ty = quarter == 1 ? w - x : quarter == 2 ? height + 1 - y : x;
                EXPECT_EQ(turned.Texts[i].X, left + tx) << i;
                EXPECT_EQ(turned.Texts[i].Y, top + ty) << i;
                EXPECT_EQ(turned.Texts[i].Angle, angle);
                EXPECT_EQ(turned.Texts[i].Text, upright.Texts[i].Text);
            }
        }
}

TEST(BarcodePlan, TextPlacement) {
    const struct {
        TPgrShowTextPosition Position;
        int X, Y;
    } cases[] = {
        // W = 95, text 40 x 12, Left 10, Top 20, Height 50.
        {stpTopLeft, 10, 20},     {stpTopRight, 65, 20},     {stpTopCenter, 37, 20},
        {stpBottomLeft, 10, 58},  {stpBottomRight, 65, 58},  {stpBottomCenter, 37, 58},
    };
    for (const auto& c : cases) {
        TPgrBarcode bc;
        bc.SetText("400638133393");
        bc.SetChecksum(true);
        bc.SetHeight(50);
        bc.SetLeft(10);
        bc.SetTop(20);
        bc.SetShowTextPosition(c.Position);
        bc.SetColor(clAqua);
        bc.SetColorBar(clNavy);
        std::string measuredText;
        const TPgrBarcodePlan plan = bc.Plan([&](const std::string& t) {
            measuredText = t;
            return TPgrBarcodeTextMetrics{40, 12, -13, clGreen};
        });
        EXPECT_EQ(measuredText, "4006381333931");
        ASSERT_EQ(plan.Rectangles.size(), 3u);
        ASSERT_EQ(plan.Texts.size(), 1u);
        const auto& bg = plan.Rectangles[0];
        EXPECT_EQ((std::array<int, 4>{bg.Left, bg.Top, bg.Right, bg.Bottom}),
                  (std::array<int, 4>{c.X, c.Y, c.X + 42, c.Y + 12}));
        EXPECT_EQ(bg.PenColor, clAqua);
        EXPECT_EQ(bg.BrushColor, clAqua);
        const auto& above = plan.Rectangles[1];
        const auto& below = plan.Rectangles[2];
        EXPECT_EQ((std::array<int, 4>{above.Left, above.Top, above.Right, above.Bottom}),
                  (std::array<int, 4>{9, 20, 105, 18}));
        EXPECT_EQ((std::array<int, 4>{below.Left, below.Top, below.Right, below.Bottom}),
                  (std::array<int, 4>{9, 70, 105, 72}));
        EXPECT_EQ(above.PenColor, clAqua);
        EXPECT_EQ(above.BrushColor, clWhite);
        EXPECT_EQ(plan.Texts[0].X, c.X);
        EXPECT_EQ(plan.Texts[0].Y, c.Y);
        EXPECT_EQ(plan.Texts[0].Text, "4006381333931");
        EXPECT_EQ(plan.Texts[0].FontColor, clNavy);
        EXPECT_EQ(plan.Texts[0].Angle, 0);
    }
}

TEST(BarcodePlan, TypeNameAndWideText) {
    TPgrBarcode bc;
    bc.SetTyp(bcCodeEAN8);
    bc.SetText("5512345");
    bc.SetChecksum(true);
    bc.SetHeight(30);
    bc.SetLeft(10);
    bc.SetTop(100);
    bc.SetShowText(bcoBoth);
    bc.SetColorBar(clMaroon);
    // Text wider than the bars (W = 67): the half-difference is truncated toward zero.
    TPgrBarcodePlan plan = bc.Plan(FixedMeasure(72, 10, -13));
    ASSERT_EQ(plan.Texts.size(), 2u);
    EXPECT_EQ(plan.Texts[0].X, 10 - 2);
    EXPECT_EQ(plan.Texts[1].Text, "EAN8");
    EXPECT_EQ(plan.Texts[1].X, 10);
    EXPECT_EQ(plan.Texts[1].Y, 100 - 32);  // Round(-32.5), halves to even
    EXPECT_EQ(plan.Texts[1].FontColor, clMaroon);

    bc.SetShowText(bcoTyp);  // only the name, in the font's own colour
    plan = bc.Plan(FixedMeasure(72, 10, -11, clGreen));
    EXPECT_TRUE(plan.Rectangles.empty());
    ASSERT_EQ(plan.Texts.size(), 1u);
    EXPECT_EQ(plan.Texts[0].Text, "EAN8");
    EXPECT_EQ(plan.Texts[0].Y, 100 - 28);  // Round(-27.5)
    EXPECT_EQ(plan.Texts[0].FontColor, clGreen);
    EXPECT_EQ(plan.Texts[0].BrushColor, clWhite);
}

// Positions near the ends of int's range are refused rather than wrapped.
TEST(BarcodePlan, CoordinatesBeyondIntAreRefused) {
    const std::function<void(TPgrBarcode&)> setups[] = {
        [](TPgrBarcode& bc) { bc.SetLeft(INT_MAX - 50); },
        [](TPgrBarcode& bc) { bc.SetTop(INT_MIN + 1); },
        [](TPgrBarcode& bc) { bc.SetHeight(INT_MAX - 1); },
        [](TPgrBarcode& bc) {
            bc.SetTop(INT_MAX - 50);
            bc.SetAngle(90);
            bc.SetShowText(bcoNone);
        },
    };
    for (const auto& setup : setups) {
        TPgrBarcode bc;
        bc.SetText("123456789012");
        bc.SetHeight(50);
        setup(bc);
        EXPECT_EQ(pgrtest::ErrorMessage([&] { bc.Plan(FixedMeasure(40, 12)); }), "TPgrBarcode: barcode too large");
    }
    // The largest wide module that still doubles within int: its 1.5 and 2 times are formed
    // without wrapping, and the sum of a whole symbol is then refused.
    TPgrBarcode bc;
    bc.SetTyp(bcCode128B);
    bc.SetModul(49);
    bc.SetRatio((INT_MAX / 2) / 49.0);
    EXPECT_EQ(pgrtest::ErrorMessage([&] { bc.Encode(); }), "TPgrBarcode: barcode too large");
}

// Random texts for every type, with and without check digits, at odd angles: only the
// symbology's own messages come out, and nothing trips the sanitizers.
TEST(BarcodePlan, RandomTextsRaiseOnlyTheirMessages) {
    std::mt19937 random(1234);
    const std::string pool = "0123456789 ABCDEFXYZabcxyz-.$/+%*[]{}~\t\x01\x7f\x80\xff";
    for (int typ = -1; typ <= 23; ++typ) {
        for (int round = 0; round < 150; ++round) {
            std::string text;
            const int len = static_cast<int>(random() % 30);
            for (int i = 0; i < len; ++i) {
                text += round % 3 == 0 ? static_cast<char>('0' + random() % 10)
                                       : pool[random() % pool.size()];
            }
            TPgrBarcode bc;
            bc.SetTyp(typ);
            bc.SetText(text);
            bc.SetChecksum(round % 2 == 0);
            bc.SetCheckSumMethod(round % 5 == 0 ? csmNone : csmModulo10);
            bc.SetModul(1 + static_cast<int>(random() % 49));
            bc.SetRatio(static_cast<double>(random() % 400) / 100.0);
            bc.SetAngle(static_cast<double>(random() % 7200) / 10.0 - 360.0);
            bc.SetHeight(static_cast<int>(random() % 200));
            bc.SetShowText(static_cast<TPgrBarcodeOption>(random() % 4));
            bc.SetShowTextPosition(static_cast<TPgrShowTextPosition>(random() % 6));
            const std::string message = pgrtest::ErrorMessage([&] { bc.Plan(FixedMeasure(30, 10)); });
            const bool allowed = message == "(no error)" || message == "Barcode must be numeric" ||
                                 message == "TPgrBarcode: wrong BarcodeType" ||
                                 message.rfind("TPgrBarcode:Code93 bad Data <", 0) == 0 ||
                                 message.find("is not a valid integer value") != std::string::npos;
            EXPECT_TRUE(allowed) << typ << " <" << text << ">: " << message;
        }
    }
}

}  // namespace
