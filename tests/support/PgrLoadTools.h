#pragma once
// Helpers for the reader's tests: a builder of small PDF files with correct cross-reference
// tables, a document with text written by our own writer, and a compact text of parsed objects.

#include "document/PgrDocInternals.h"
#include "core/PgrObjects.h"

#include "support/PgrTestTools.h"
#include "support/PgrZlibTools.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pgrtest {

// A memory stream holding text, positioned at its start.
struct TInput {
    explicit TInput(const std::string& text) {
        stream.WriteString(text);
        stream.SetPosition(0);
    }
    pagora::TMemoryStream stream;
};

// Builds a PDF file object by object. Finish() closes a section: its cross-reference table
// lists the objects added since the previous Finish(), and its trailer points back to the
// previous section, so calling it twice makes an incremental update.
class TPdfBuilder {
public:
    TPdfBuilder() : text_("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") {}
    void Object(int number, const std::string& body) {
        entries_[number] = text_.size();
        text_ += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        maxNumber_ = std::max(maxNumber_, number);
    }
    void Stream(int number, const std::string& dictExtra, const std::string& data) {
        Object(number, "<</Length " + std::to_string(data.size()) + dictExtra + ">>\nstream\n" + data + "\nendstream");
    }
    // trailerExtra goes into the trailer; "/Prev SELF" there points the section at itself.
    void Finish(std::string trailerExtra, const std::string& startxref = "") {
        const std::size_t xref = text_.size();
        text_ += "xref\n0 1\n0000000000 65535 f \n";
        for (const auto& [number, offset] : entries_) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
            text_ += std::to_string(number) + " 1\n" + line;
        }
        entries_.clear();
        if (const auto at = trailerExtra.find("SELF"); at != std::string::npos)
            trailerExtra.replace(at, 4, std::to_string(xref));
        std::string trailer = trailerExtra;
        if (trailer.find("/Size") == std::string::npos) trailer += "/Size " + std::to_string(maxNumber_ + 1);
        if (previous_ && trailer.find("/Prev") == std::string::npos) trailer += "/Prev " + std::to_string(*previous_);
        text_ += "trailer\n<<" + trailer + ">>\nstartxref\n" + (startxref.empty() ? std::to_string(xref) : startxref) +
                 "\n%%EOF\n";
        previous_ = xref;
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    std::map<int, std::size_t> entries_;
    int maxNumber_ = 0;
    std::optional<std::size_t> previous_;
};

// A one-page file: 1 catalog, 2 page tree root, 3 page, and 4 when obj4 is given.
inline std::string Simple(const std::string& catalog, const std::string& page, const std::string& trailerExtra = "",
                          const std::string& startxref = "",
                          const std::string& pages = "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                          const std::string& obj4 = "") {
    TPdfBuilder pdf;
    pdf.Object(1, catalog);
    pdf.Object(2, pages);
    pdf.Object(3, page);
    if (!obj4.empty()) pdf.Object(4, obj4);
    pdf.Finish("/Root 1 0 R" + trailerExtra, startxref);
    return pdf.Text();
}

// Three pages, each showing one text in Helvetica, written by our own writer with compressed
// content.
inline void WriteTextDocument(const std::string& path, const char* const (&texts)[3]) {
    using namespace pagora;
    TFixedClockScope clock;
    TPagora doc;
    doc.SetAutoLaunch(false);
    doc.SetCompression(cmFlateDecode);
    doc.SetFileName(path);
    doc.BeginDoc();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) doc.AddPage();
        TPgrDictionaryObject* font = TPgrInternals::Doc(doc).NewIndirectDictionary();
        font->AddNameValue("Type", "Font");
        font->AddNameValue("Subtype", "Type1");
        font->AddNameValue("BaseFont", "Helvetica");
        static_cast<TPgrDictionaryObject*>(TPgrInternals::FontResources(*doc.CurrentPage()))->AddLink("F9", *font);
        doc.CurrentPage()->AddContentLine(std::string("BT /F9 24 Tf 72 700 Td (") + texts[i] + ") Tj ET");
    }
    doc.EndDoc();
}

// A command with %in and %out replaced by quoted paths.
inline std::string Fill(std::string command, const std::string& in, const std::string& out) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"%in", in}, {"%out", out}})
        if (const auto at = command.find(key); at != std::string::npos) command.replace(at, key.size(), "'" + value + "'");
    return command;
}

// The page count qpdf reads from a file, -1 when it cannot.
inline int PageCount(const std::string& path) {
    const TToolResult r = RunTool("qpdf --show-npages '" + path + "'");
    int n = -1;
    std::from_chars(r.Output.data(), r.Output.data() + r.Output.size(), n);
    return r.ExitCode == 0 ? n : -1;
}

// A compact, unambiguous text of a parsed object: integers keep every digit, reals print as the
// shortest text of their float, string bytes outside printable ASCII as \xNN.
inline std::string Describe(const pagora::TPgrObject& obj) {
    using namespace pagora;
    switch (obj.ObjectType) {
        case otBoolean: return static_cast<const TPgrBooleanObject&>(obj).Value ? "true" : "false";
        case otNull: return "null";
        case otNumeric: {
            const auto& n = static_cast<const TPgrNumericObject&>(obj);
            if (n.IsInteger()) return std::to_string(n.AsInteger());
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, n.Value());
            return "r" + std::string(buf, r.ptr);
        }
        case otString: {
            const auto& s = static_cast<const TPgrStringObject&>(obj);
            if (s.IsHexadecimal) return "<" + s.Value + ">";
            std::string out = "(";
            for (unsigned char c : s.Value) {
                if (c >= 32 && c < 127) {
                    out.push_back(static_cast<char>(c));
                } else {
                    static const char* digits = "0123456789ABCDEF";
                    out += "\\x";
                    out.push_back(digits[c >> 4]);
                    out.push_back(digits[c & 15]);
                }
            }
            return out + ")";
        }
        case otName: return "/" + static_cast<const TPgrNameObject&>(obj).Value;
        case otLink: {
            const auto& l = static_cast<const TPgrLink&>(obj);
            return std::to_string(l.Value.ObjectNumber) + " " + std::to_string(l.Value.GenerationNumber) + " R";
        }
        case otArray: {
            std::string out = "[";
            for (const auto& item : static_cast<const TPgrArrayObject&>(obj).Items)
                out += (out.size() > 1 ? " " : "") + Describe(*item);
            return out + "]";
        }
        case otDictionary: {
            std::string out = "<<";
            for (const auto& item : static_cast<const TPgrDictionaryObject&>(obj).Items)
                out += (out.size() > 2 ? " /" : "/") + item.Key + " " + Describe(*item.Value);
            return out + ">>";
        }
        case otStream: {
            const auto& s = static_cast<const TPgrStreamObject&>(obj);
            return Describe(*s.Dictionary) + " stream " + s.Stream.DataString();
        }
    }
    return "?";
}

}  // namespace pgrtest
