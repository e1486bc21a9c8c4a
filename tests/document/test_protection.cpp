// Document protection: the encryption dictionary, permissions, passwords and keys, and files that
// independent readers open, check, decrypt and render exactly like the unprotected document.
#include "document/PgrDocInternals.h"
#include <pagora/PgrOutline.h>
#include <pagora/PgrBitmap.h>

#include "support/PgrTestTools.h"

#include <array>
#include <cstdint>
#include <functional>
#include <tuple>

using namespace pagora;
using pgrtest::RunTool;
using pgrtest::TTempDir;

namespace {

// Replaces the random source with a fixed byte sequence for the life of the object.
class TFixedRandomScope {
public:
    TFixedRandomScope() {
        SetRandomSource([this](void* buffer, std::size_t count) {
            auto* p = static_cast<std::uint8_t*>(buffer);
            for (std::size_t i = 0; i < count; ++i) p[i] = static_cast<std::uint8_t>(next_++ * 29 + 7);
        });
    }
    ~TFixedRandomScope() { SetRandomSource({}); }

private:
    unsigned next_ = 0;
};

struct TProtection {
    bool On = false;
    TPgrKeyType KeyType = k40;
    std::string User;
    std::string Owner;
    TPgrProtectOptions Options;
};

void Apply(TPagora& doc, const TProtection& p) {
    doc.SetActivateProtection(p.On);
    doc.SetCryptKeyLength(p.KeyType);
    doc.SetUserPassword(p.User);
    doc.SetOwnerPassword(p.Owner);
    doc.SetProtectOptions(p.Options);
}

// A page of drawing, text in a simple and in a glyph-id font (embedded subsets, /ToUnicode), an
// indexed image (its palette is a hexadecimal string), an outline item and a document script,
// info strings with bytes that need escapes, and a catalog entry holding every other kind of
// string and stream the writer encrypts: literal, odd and empty hexadecimal and empty strings, a
// string in a dictionary made without a parent, an indirect string, stream data and an empty
// stream.
void BuildSample(TPagora& doc) {
    TPgrPage& page = *doc.CurrentPage();
    page.SetRGBFillColor(clTeal);
    page.Rectangle(60, 80, 300, 120);
    page.Fill();
    page.SetRGBStrokeColor(clMaroon);
    page.SetLineWidth(6);
    page.Circle(300, 400, 90);
    page.Stroke();

    page.SetRGBFillColor(clBlack);
    page.SetFont("Arial", {}, 14);
    page.PutText(60, 560, 0, "Protected text (with parens) and a backslash \\");
    page.UnicodePutText(60, 600, 0, u"Glyph text \u00e9\u0151\u20ac");

    TBitmap indexed(pf8bit, 6, 3);
    std::vector<TColor> palette(256);
    for (int i = 0; i < 256; ++i) palette[static_cast<std::size_t>(i)] = RGB(i, 255 - i, (i * 37) & 255);
    indexed.SetPalette(palette);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) indexed.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 40 + y * 13);
    page.ShowImage(doc.AddImage(indexed, icFlate), 300, 620, 240, 120);

    doc.OutlineRoot()->AddChild("Chapter (one) \xE9", 0, 0);
    doc.SetActionScript(astOpen, "app.alert('opened (really)');");

    doc.Title = "Protected (sample) \\ caf\xE9";
    doc.Subject = std::string("line\rbreak\x01\x7F", 13);
    doc.Author = "Pagora tests";

    auto* catalog = dynamic_cast<TPgrDictionaryObject*>(
        TPgrInternals::Doc(doc).IndirectObjects.at(static_cast<std::size_t>(TPgrInternals::Doc(doc).FRootIndex)).get());
    ASSERT_NE(catalog, nullptr);
    TPgrDictionaryObject* sample = TPgrInternals::Doc(doc).NewIndirectDictionary();
    sample->AddStringValue("Literal", std::string("a(b)c\\d\0e\xFF", 10));
    sample->AddValue("Hex", std::make_unique<TPgrStringObject>(sample, "00ff10A", true));
    sample->AddStringValue("Empty", "");
    sample->AddValue("EmptyHex", std::make_unique<TPgrStringObject>(sample, "", true));
    auto orphan = std::make_unique<TPgrDictionaryObject>();
    orphan->AddStringValue("Deep", "made without a parent");
    sample->AddValue("Orphan", std::move(orphan));
    TPgrStringObject* indirect =
        TPgrInternals::Doc(doc).AddIndirect(std::make_unique<TPgrStringObject>(nullptr, "an indirect string"));
    sample->AddLink("Indirect", *indirect);
    auto data = std::make_unique<TPgrStreamObject>();
    data->Stream.WriteString("stream data that must come back unchanged");
    sample->AddLink("Data", *TPgrInternals::Doc(doc).AddIndirect(std::move(data)));
    sample->AddLink("EmptyData", *TPgrInternals::Doc(doc).AddIndirect(std::make_unique<TPgrStreamObject>()));
    catalog->AddLink("PgrSample", *sample);
}

// The sample document written to memory with the test clock and random source.
std::string WriteDocument(const TProtection& protection,
                          const std::function<void(TPagora&)>& build = BuildSample,
                          const std::function<void(TPagora&)>& afterBegin = {}) {
    pgrtest::TFixedClockScope clock;
    TFixedRandomScope random;
    TPagora doc;
    TMemoryStream out;
    doc.SetOutputStream(&out);
    Apply(doc, protection);
    doc.BeginDoc();
    if (afterBegin) afterBegin(doc);
    build(doc);
    doc.EndDoc();
    return out.DataString();
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

void ExpectQpdfCleanWith(const std::string& password, const std::string& path) {
    const auto check = RunTool("qpdf --check --password=" + Quote(password) + " " + path);
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    EXPECT_EQ(check.Output.find("WARNING"), std::string::npos) << check.Output;
}

// The lines of a tool's output that start with one of the prefixes, in order.
std::string Lines(const std::string& output, const std::vector<std::string>& prefixes) {
    std::string out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        for (const auto& p : prefixes)
            if (line.rfind(p, 0) == 0) out += line + "\n";
    return out;
}

// The file with the first element of its /ID emptied.
std::string WithoutFirstId(std::string file) {
    const std::size_t at = file.find("/ID [<");
    if (at != std::string::npos) {
        const std::size_t end = file.find('>', at);
        if (end != std::string::npos) file.erase(at + 6, end - at - 6);
    }
    return file;
}

std::string FileKeyHex(const TPagora& doc, int length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < length; ++i) {
        out += digits[TPgrInternals::Doc(doc).FCurrentKey[static_cast<std::size_t>(i)] >> 4];
        out += digits[TPgrInternals::Doc(doc).FCurrentKey[static_cast<std::size_t>(i)] & 15];
    }
    return out;
}

struct TPasswordCase {
    const char* Name;
    std::string User;
    std::string Owner;
    std::string OpenUser;   // what a reader is given for the user password
    std::string OpenOwner;  // and for the owner password
};

const TPasswordCase kPasswordCases[] = {
    {"BothEmpty", "", "", "", ""},
    {"UserOnly", "user secret", "", "user secret", "user secret"},
    {"OwnerOnly", "", "owner secret", "", "owner secret"},
    {"Full32", "U123456789abcdefghijklmnopqrstu!", "O123456789ABCDEFGHIJKLMNOPQRSTU!",
     "U123456789abcdefghijklmnopqrstu!", "O123456789ABCDEFGHIJKLMNOPQRSTU!"},
    // Only the first 32 bytes of a password count.
    {"LongerThan32", "U123456789abcdefghijklmnopqrstu!tail one", "O123456789ABCDEFGHIJKLMNOPQRSTU!tail two",
     "U123456789abcdefghijklmnopqrstu!", "O123456789ABCDEFGHIJKLMNOPQRSTU!"},
};

struct TKeyCase {
    TPgrKeyType KeyType;
    const char* Name;
    const char* Revision;
    int KeyBytes;
    const char* Algorithm;  // as pdfinfo names it
};

const TKeyCase kKeyCases[] = {
    {k40, "k40", "R = 2", 5, "RC4"},
    {k128, "k128", "R = 3", 16, "RC4"},
    {aes128, "aes128", "R = 4", 16, "AES"},
};

void PrintTo(const TKeyCase& c, std::ostream* os) { *os << c.Name; }
void PrintTo(const TPasswordCase& c, std::ostream* os) { *os << c.Name; }

class PgrSecurityReaders : public testing::TestWithParam<std::tuple<TKeyCase, TPasswordCase>> {};

TEST_P(PgrSecurityReaders, OpenCheckDecryptAndRenderLikeThePlainDocument) {
    PGR_REQUIRE_TOOLS("qpdf", "pdfinfo", "pdftotext", "pdftoppm", "mutool");
    const TKeyCase& key = std::get<0>(GetParam());
    const TPasswordCase& pw = std::get<1>(GetParam());
    TProtection protection{true, key.KeyType, pw.User, pw.Owner, {prPrint}};

    TTempDir dir;
    const std::string plain = dir.File("plain.pdf");
    const std::string locked = dir.File("locked.pdf");
    pgrtest::WriteFile(plain, WriteDocument({}));
    std::string fileKey;
    pgrtest::WriteFile(locked, WriteDocument(protection, [&](TPagora& doc) {
                           BuildSample(doc);
                           fileKey = FileKeyHex(doc, key.KeyBytes);
                       }));

    // Both passwords open the file and lead to the document's file key.
    const std::string expectedP = key.KeyType == k40 ? "P = -60" : "P = -3900";
    for (const std::string& password : {pw.OpenUser, pw.OpenOwner}) {
        const auto shown = RunTool("qpdf --show-encryption --show-encryption-key --password=" + Quote(password) + " " + locked);
        EXPECT_EQ(shown.ExitCode, 0) << shown.Output;
        EXPECT_EQ(Lines(shown.Output, {"R = ", "P = ", "Encryption key = "}),
                  std::string(key.Revision) + "\n" + expectedP + "\nEncryption key = " + fileKey + "\n");
    }
    const auto owner = RunTool("qpdf --show-encryption --password=" + Quote(pw.OpenOwner) + " " + locked);
    EXPECT_NE(owner.Output.find("Supplied password is owner password"), std::string::npos) << owner.Output;
    if (!pw.User.empty()) {
        const auto wrong = RunTool("qpdf --check --password=wrong " + locked);
        EXPECT_NE(wrong.Output.find("invalid password"), std::string::npos) << wrong.Output;
    }

    ExpectQpdfCleanWith(pw.OpenUser, locked);

    // Decrypted and rewritten, the file equals the plain document rewritten the same way: every
    // string (hexadecimal ones, the palette, empty ones) and every stream came back. Only the
    // first file identifier differs, as the plain document has none.
    const std::string decrypted = dir.File("decrypted.pdf");
    const std::string plainCopy = dir.File("plain-copy.pdf");
    const auto dec = RunTool("qpdf --static-id --decrypt --password=" + Quote(pw.OpenUser) + " " + locked + " " + decrypted);
    ASSERT_EQ(dec.ExitCode, 0) << dec.Output;
    ASSERT_EQ(RunTool("qpdf --static-id " + plain + " " + plainCopy).ExitCode, 0);
    EXPECT_EQ(WithoutFirstId(pgrtest::ReadFile(decrypted)), WithoutFirstId(pgrtest::ReadFile(plainCopy)));

    // Readers show the same pages and info strings, and report the protection.
    const std::vector<std::string> infoLines = {"Title:", "Subject:", "Author:", "Creator:", "CreationDate:",
                                                "ModDate:", "Pages:", "Page size:"};
    const auto plainInfo = RunTool("pdfinfo " + plain);
    const auto lockedInfo = RunTool("pdfinfo -upw " + Quote(pw.OpenUser) + " " + locked);
    EXPECT_EQ(lockedInfo.ExitCode, 0) << lockedInfo.Output;
    EXPECT_EQ(Lines(lockedInfo.Output, infoLines), Lines(plainInfo.Output, infoLines));
    EXPECT_NE(lockedInfo.Output.find(std::string("algorithm:") + key.Algorithm + ")"), std::string::npos)
        << lockedInfo.Output;

    const auto plainText = RunTool("pdftotext " + plain + " -");
    const auto lockedText = RunTool("pdftotext -upw " + Quote(pw.OpenUser) + " " + locked + " -");
    EXPECT_NE(plainText.Output.find("Protected text (with parens)"), std::string::npos) << plainText.Output;
    EXPECT_EQ(lockedText.Output, plainText.Output);

    // Rendered without a message, pixel for pixel like the plain document.
    const auto plainPixels = RunTool("pdftoppm -r 30 " + plain + " " + dir.File("plain"));
    const auto lockedPixels = RunTool("pdftoppm -r 30 -upw " + Quote(pw.OpenUser) + " " + locked + " " + dir.File("locked"));
    EXPECT_EQ(plainPixels.Output, "");
    EXPECT_EQ(lockedPixels.Output, "");
    const std::string pixels = pgrtest::ReadFile(dir.File("locked-1.ppm"));
    EXPECT_FALSE(pixels.empty());
    EXPECT_TRUE(pixels == pgrtest::ReadFile(dir.File("plain-1.ppm"))) << "the rendered pages differ";
    const auto drawn = RunTool("mutool draw -q -p " + Quote(pw.OpenUser) + " -o /dev/null " + locked);
    EXPECT_EQ(drawn.ExitCode, 0);
    EXPECT_EQ(pgrtest::RendererMessages(drawn.Output), "");
}

INSTANTIATE_TEST_SUITE_P(PgrSecurity, PgrSecurityReaders,
                         testing::Combine(testing::ValuesIn(kKeyCases), testing::ValuesIn(kPasswordCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

TEST(PgrSecurityDictionary, EntriesInTheirFixedOrderAndTheTrailerPointsToThem) {
    struct TCase {
        TPgrKeyType KeyType;
        std::string Entries;  // the dictionary up to the owner entry
    };
    const TCase cases[] = {
        {k40, "/Filter /Standard \n/V 1 \n/R 2 \n/P -64 \n"},
        {k128, "/Filter /Standard \n/V 2 \n/R 3 \n/Length 128 \n/P -3904 \n"},
        {aes128,
         "/Filter /Standard \n/StmF /StdCF \n/V 4 \n/R 4 \n"
         "/CF << /StdCF << /Length 16 /CFM /AESV2 /AuthEvent /DocOpen >> >> \n/StrF /StdCF \n/Length 128 \n"
         "/P -3904 \n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Entries);
        std::string docId;
        std::array<std::uint8_t, 32> userEntry{};
        const std::string file = WriteDocument({true, c.KeyType, "u", "o", {}}, [&](TPagora& doc) {
            docId = TPgrInternals::Doc(doc).DocID;
            userEntry = TPgrInternals::Doc(doc).UsPassStr;
        });
        // The dictionary follows the catalog, so it is object 2.
        const std::string head = "2 0 obj\n<< \n" + c.Entries + "/O (";
        EXPECT_EQ(file.compare(file.find("2 0 obj\n"), head.size(), head), 0) << file.substr(file.find("2 0 obj\n"), 300);
        EXPECT_NE(file.find("/U ("), std::string::npos);
        EXPECT_NE(file.find("/Encrypt 2 0 R\r\n/ID [<" + docId + "> <" + docId + ">]\r\n>>\r\n"), std::string::npos);
        EXPECT_EQ(docId.size(), 32u);
        // From revision 3 on, only the first 16 bytes of U are checked; the rest are blanks.
        if (c.KeyType != k40) {
            for (std::size_t i = 16; i < 32; ++i) EXPECT_EQ(userEntry[i], 0x20) << i;
        }
    }
    // Without protection there is neither a dictionary nor an /Encrypt or /ID entry.
    const std::string plain = WriteDocument({}, [](TPagora&) {});
    EXPECT_EQ(plain.find("/Encrypt"), std::string::npos);
    EXPECT_EQ(plain.find("/ID"), std::string::npos);
    EXPECT_EQ(plain.find("/Standard"), std::string::npos);
}

TEST(PgrSecurityPermissions, OptionsReachTheReaders) {
    PGR_REQUIRE_TOOLS("qpdf", "pdfinfo");
    struct TCase {
        TPgrKeyType KeyType;
        TPgrProtectOptions Options;
        int P;
        const char* Poppler;             // what pdfinfo reports as allowed
        std::vector<std::string> Qpdf;   // what qpdf reports as allowed
    };
    const TPgrProtectOptions all = {prPrint, prModifyStructure, prInformationCopy, prEditAnnotations,
                                    prPrint12bit, prFillAnnotations, prExtractContent, prAssemble};
    const std::vector<std::string> everything = {
        "extract for accessibility", "extract for any purpose", "print low resolution", "print high resolution",
        "modify document assembly", "modify forms", "modify annotations", "modify other", "modify anything"};
    const TCase cases[] = {
        {k40, {}, -64, "print:no copy:no change:no addNotes:no", {}},
        {k40, {prPrint, prModifyStructure, prInformationCopy, prEditAnnotations}, -4,
         "print:yes copy:yes change:yes addNotes:yes", everything},
        // Revision 2 has no bits for these.
        {k40, {prPrint12bit, prFillAnnotations, prExtractContent, prAssemble}, -64,
         "print:no copy:no change:no addNotes:no", {}},
        {k128, {}, -3904, "print:no copy:no change:no addNotes:no", {}},
        {k128, {prPrint, prPrint12bit}, -1852, "print:yes copy:no change:no addNotes:no",
         {"print low resolution", "print high resolution"}},
        {k128, {prInformationCopy, prExtractContent}, -3376, "print:no copy:yes change:no addNotes:no",
         {"extract for accessibility", "extract for any purpose"}},
        {aes128, {prModifyStructure, prAssemble, prFillAnnotations}, -2616, "print:no copy:no change:yes addNotes:no",
         {"modify document assembly", "modify forms", "modify other"}},
        {aes128, {prEditAnnotations}, -3872, "print:no copy:no change:no addNotes:yes", {"modify annotations"}},
        {aes128, all, -4, "print:yes copy:yes change:yes addNotes:yes", everything},
    };
    TTempDir dir;
    const std::string path = dir.File("permissions.pdf");
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.KeyType) + " " + std::to_string(c.P));
        // An owner password, so that readers opening without one get only the granted rights.
        pgrtest::WriteFile(path, WriteDocument({true, c.KeyType, "", "owner", c.Options}, [](TPagora&) {}));
        const auto shown = RunTool("qpdf --show-encryption " + path);
        EXPECT_NE(shown.Output.find("\nP = " + std::to_string(c.P) + "\n"), std::string::npos) << shown.Output;
        std::string allowed, expected;
        for (const std::string& line : everything)
            if (shown.Output.find(line + ": allowed") != std::string::npos) allowed += line + "; ";
        for (const std::string& line : c.Qpdf) expected += line + "; ";
        EXPECT_EQ(allowed, expected);
        const auto info = RunTool("pdfinfo " + path);
        EXPECT_NE(info.Output.find(std::string("(") + c.Poppler + " algorithm:"), std::string::npos) << info.Output;
    }
}

TEST(PgrSecurityData, StringsAndStreamsPerKeySetting) {
    pgrtest::TFixedClockScope clock;
    struct TCase {
        TPgrKeyType KeyType;
        std::vector<std::size_t> PlainSizes;
        std::vector<std::size_t> WrittenSizes;
    };
    const TCase cases[] = {
        // RC4 keeps the length, and empty data stays empty.
        {k40, {0, 1, 15, 16, 17, 100}, {0, 1, 15, 16, 17, 100}},
        {k128, {0, 1, 15, 16, 17, 100}, {0, 1, 15, 16, 17, 100}},
        // AES: a 16-byte IV, then the data padded to whole blocks (a full block when it fits).
        {aes128, {0, 15, 16, 17, 100}, {32, 32, 48, 48, 128}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.KeyType);
        TFixedRandomScope random;
        TPagora doc;
        doc.SetActivateProtection(true);
        doc.SetCryptKeyLength(c.KeyType);
        doc.SetUserPassword("user");
        doc.BeginDoc();
        std::uint8_t nextIv = 0;
        for (std::size_t i = 0; i < c.PlainSizes.size(); ++i) {
            const std::string plain(c.PlainSizes[i], 'x');
            const std::string asString = TPgrInternals::Doc(doc).EncryptString(plain, 7);
            const std::string asStream = TPgrInternals::Doc(doc).EncryptStreamData(plain, 7);
            EXPECT_EQ(asString.size(), c.WrittenSizes[i]);
            EXPECT_EQ(asStream.size(), c.WrittenSizes[i]);
            if (c.KeyType == aes128) {
                // Each value gets fresh IV bytes from the random source, in front.
                for (const std::string* out : {&asString, &asStream}) {
                    for (std::size_t k = 0; k < 16; ++k, ++nextIv)
                        EXPECT_EQ(static_cast<std::uint8_t>((*out)[k]), static_cast<std::uint8_t>(nextIv * 29 + 7));
                }
            } else {
                EXPECT_EQ(asString, asStream);  // RC4 starts afresh for every value
                if (!plain.empty()) {
                    EXPECT_NE(asString, plain);
                }
            }
        }
        if (c.KeyType != aes128) {
            // The key depends on the object: the same value differs between objects. Only the
            // low three bytes of the number count.
            EXPECT_NE(TPgrInternals::Doc(doc).EncryptString("same", 7),
                      TPgrInternals::Doc(doc).EncryptString("same", 8));
            EXPECT_EQ(TPgrInternals::Doc(doc).EncryptString("same", 7),
                      TPgrInternals::Doc(doc).EncryptString("same", 0x1000007));
        }
    }
    // Without protection the values come back unchanged.
    TPagora plain;
    plain.BeginDoc();
    EXPECT_EQ(TPgrInternals::Doc(plain).EncryptString("abc", 3), "abc");
    EXPECT_EQ(TPgrInternals::Doc(plain).EncryptStreamData("", 3), "");
}

// The settings are read by BeginDoc: setting any of them afterwards raises and keeps the value,
// and the file is written as BeginDoc found them (a late switch never passes for protection).
TEST(PgrSecurityLifeCycle, SettingsAfterBeginDocAreRefused) {
    PGR_REQUIRE_TOOLS("qpdf");
    const auto refuseEverySetting = [](TPagora& doc) {
        const TPgrProtectOptions options = doc.ProtectOptions();
        const bool on = doc.ActivateProtection();
        const struct {
            std::function<void()> Set;
            const char* Message;
        } setters[] = {
            {[&] { doc.SetActivateProtection(!on); }, "Cannot set ActivateProtection value - document in progress."},
            {[&] { doc.SetUserPassword("second"); }, "Cannot set UserPassword value - document in progress."},
            {[&] { doc.SetOwnerPassword("third"); }, "Cannot set OwnerPassword value - document in progress."},
            {[&] { doc.SetCryptKeyLength(k40); }, "Cannot set CryptKeyLength value - document in progress."},
            {[&] { doc.SetProtectOptions({prPrint, prInformationCopy}); },
             "Cannot set ProtectOptions value - document in progress."},
        };
        for (const auto& s : setters) EXPECT_EQ(pgrtest::ErrorMessage(s.Set), s.Message);
        EXPECT_EQ(doc.ActivateProtection(), on);
        EXPECT_EQ(doc.UserPassword(), on ? "first" : "");
        EXPECT_EQ(doc.OwnerPassword(), "");
        EXPECT_EQ(doc.CryptKeyLength(), on ? k128 : k40);
        EXPECT_EQ(doc.ProtectOptions(), options);
    };
    TTempDir dir;
    const std::string path = dir.File("settings.pdf");
    pgrtest::WriteFile(path, WriteDocument({true, k128, "first", "", {prPrint}}, BuildSample, refuseEverySetting));
    const auto shown = RunTool("qpdf --show-encryption --password=first " + path);
    EXPECT_EQ(Lines(shown.Output, {"R = ", "P = "}), "R = 3\nP = -3900\n");
    EXPECT_EQ(RunTool("qpdf --check --password=first " + path).ExitCode, 0);

    // Protection off at BeginDoc: switching it on later is refused, and the file is plain.
    EXPECT_EQ(WriteDocument({}, BuildSample, refuseEverySetting), WriteDocument({}));
}

TEST(PgrSecurityLifeCycle, DocumentFromAnEncryptedFileIsNotWritten) {
    TMemoryStream locked;
    locked.WriteString(WriteDocument({true, aes128, "user", "owner", {}}));
    locked.SetPosition(0);
    TPagora doc;
    EXPECT_EQ(doc.LoadFromStream(locked), 0);
    ASSERT_TRUE(doc.IsEncrypted());
    TMemoryStream out;
    EXPECT_EQ(pgrtest::ErrorMessage([&] { TPgrInternals::SaveToStream(doc, out); }), SEncryptedDocumentNotWritable);
    EXPECT_EQ(out.Size(), 0);
}

// A loaded document gets a new dictionary, ID and keys from the current settings; its strings,
// held in containers the parser made, decrypt to those of the same document written plain.
TEST(PgrSecurityLoaded, LoadedDocumentIsProtectedLikeANewOne) {
    PGR_REQUIRE_TOOLS("qpdf", "pdftotext");
    const std::string source = WriteDocument({});
    TTempDir dir;
    const auto rewrite = [&](const TProtection& protection, const std::string& path) {
        pgrtest::TFixedClockScope clock;
        TFixedRandomScope random;
        TMemoryStream in;
        in.WriteString(source);
        in.SetPosition(0);
        TPagora doc;
        ASSERT_EQ(doc.LoadFromStream(in), 1);
        Apply(doc, protection);
        TMemoryStream out;
        doc.SetOutputStream(&out);
        doc.BeginDoc();
        doc.CurrentPage()->Rectangle(10, 10, 40, 40);
        doc.CurrentPage()->Stroke();
        doc.EndDoc();
        pgrtest::WriteFile(path, out.DataString());
    };
    const std::string plain = dir.File("plain.pdf");
    rewrite({}, plain);
    ASSERT_EQ(RunTool("qpdf --static-id " + plain + " " + dir.File("plain-copy.pdf")).ExitCode, 0);
    for (const TKeyCase& key : kKeyCases) {
        SCOPED_TRACE(key.Name);
        const std::string locked = dir.File(std::string(key.Name) + ".pdf");
        rewrite({true, key.KeyType, "user", "owner", {prPrint}}, locked);
        ExpectQpdfCleanWith("user", locked);
        const std::string decrypted = dir.File(std::string(key.Name) + "-decrypted.pdf");
        ASSERT_EQ(RunTool("qpdf --static-id --decrypt --password=user " + locked + " " + decrypted).ExitCode, 0);
        EXPECT_EQ(WithoutFirstId(pgrtest::ReadFile(decrypted)), WithoutFirstId(pgrtest::ReadFile(dir.File("plain-copy.pdf"))));
        EXPECT_EQ(RunTool("pdftotext -upw user " + locked + " -").Output, RunTool("pdftotext " + plain + " -").Output);
    }
}

}  // namespace
