#pragma once
// Helpers for tests that check what the library writes: a one-page document written to memory,
// the operator lines drawn on its page, and values of a written file as qpdf reads them.

#include <pagora/PgrDoc.h>

#include "support/PgrTestTools.h"

#include <functional>
#include <string>
#include <vector>

namespace pgrtest {

// A started document writing to memory on the test clock; End() completes it and gives the file.
struct TMemoryDoc {
    TMemoryDoc() {
        doc.SetOutputStream(&out);
        doc.BeginDoc();
    }
    std::string End() {
        doc.EndDoc();
        return out.DataString();
    }
    TFixedClockScope clock;
    pagora::TMemoryStream out;
    pagora::TPagora doc;  // after out, which it writes to
};

using TDraw = std::function<void(pagora::TPagora&, pagora::TPgrPage&)>;

// The whole file of a one-page A4 document (no compression) after draw has run on its page.
inline std::string WriteDocument(const TDraw& draw) {
    TMemoryDoc m;
    draw(m.doc, *m.doc.CurrentPage());
    return m.End();
}

// The operator lines draw wrote on the page: the content after the lines every new page starts
// with ("0 Tr" is the last of them) and before the pair that holds the canvas drawing (which,
// with nothing drawn on the canvas, holds at most the text state the conversion resets).
inline std::vector<std::string> DrawnLines(const std::string& file) {
    const std::string start = "0 Tr\r\n";
    const std::size_t begin = file.find(start);
    const std::size_t close = file.find("\r\nQ\r\n\r\n\r\n\nendstream");
    const std::size_t end = close == std::string::npos ? close : file.rfind("\r\nq\r\n", close) + 2;
    if (begin == std::string::npos || end == std::string::npos || end < begin + start.size()) return {"(no content)"};
    std::vector<std::string> lines;
    const std::string body = file.substr(begin + start.size(), end - begin - start.size());
    for (std::size_t pos = 0; pos < body.size();) {
        const std::size_t eol = body.find("\r\n", pos);
        lines.push_back(body.substr(pos, eol - pos));
        pos = eol + 2;
    }
    return lines;
}

// How many times what occurs in text.
inline std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The start of a Python script that reads qpdf's JSON (--json=2 --json-key=qpdf) from its input:
// objs holds the objects by "obj:n 0 R", and deref(v) follows references from a value to the
// object's value (a stream's dictionary for a stream).
inline const std::string kQpdfObjectsScript = R"PY(
import json, sys
objs = json.load(sys.stdin)["qpdf"][1]
def deref(v):
    for _ in range(100):
        if not (isinstance(v, str) and v.endswith(" R") and ("obj:" + v) in objs):
            break
        o = objs["obj:" + v]
        v = o["value"] if "value" in o else o["stream"]["dict"]
    return v
)PY";

// Prints values of a PDF file that qpdf has read, one per path given on the command line,
// separated by a record-separator byte. A path is a chain of keys and array indexes starting at
// the trailer ("Root/Outlines/First/Title"); references on the way are followed. Text strings
// come out as their characters (UTF-8), names with their slash, references as "n 0 R", other
// values as compact JSON; "(absent)" for a path that leads nowhere.
inline const std::string kQueryScript = kQpdfObjectsScript + R"PY(
out = []
for path in sys.argv[1:]:
    v = objs["trailer"]["value"]
    for step in [s for s in path.split("/") if s]:
        v = deref(v)
        if isinstance(v, list):
            i = int(step)
            v = v[i] if i < len(v) else None
        elif isinstance(v, dict):
            v = v.get("/" + step)
        else:
            v = None
        if v is None:
            break
    if v is None:
        out.append("(absent)")
    elif isinstance(v, str) and v[:2] == "u:":
        out.append(v[2:])
    elif isinstance(v, str):
        out.append(v)
    else:
        out.append(json.dumps(v, separators=(",", ":")))
sys.stdout.buffer.write("\x1e".join(out).encode("utf-8"))
)PY";

// The text pdftotext reads from each page of a file, in page order (it ends each page with a
// form feed).
inline std::vector<std::string> PageTexts(const std::string& path) {
    const std::string all = RunTool("pdftotext '" + path + "' -").Output;
    std::vector<std::string> pages;
    for (std::size_t at = 0, ff; (ff = all.find('\f', at)) != std::string::npos; at = ff + 1)
        pages.push_back(all.substr(at, ff - at));
    return pages;
}

// A written document in a temporary folder, with a way to ask qpdf about it.
class TWrittenPdf {
public:
    // Builds a document (after BeginDoc) with the test clock, writes it to memory and saves it.
    explicit TWrittenPdf(const std::function<void(pagora::TPagora&)>& build) : TWrittenPdf(Write(build)) {}
    // Saves a file written elsewhere.
    explicit TWrittenPdf(std::string bytes) : Bytes(std::move(bytes)) {
        Path = dir_.File("out.pdf");
        WriteFile(Path, Bytes);
        WriteFile(dir_.File("query.py"), kQueryScript);
    }

    std::vector<std::string> Values(const std::vector<std::string>& paths) const {
        std::string command = "qpdf --json=2 --json-key=qpdf '" + Path + "' | /usr/bin/python3 '" + dir_.File("query.py") + "'";
        for (const auto& p : paths) command += " '" + p + "'";
        const auto r = RunTool(command);
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        std::vector<std::string> values;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = r.Output.find('\x1e', start);
            values.push_back(r.Output.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return values;
    }
    std::string Value(const std::string& path) const { return Values({path}).at(0); }

    const TTempDir& Dir() const { return dir_; }
    std::string Bytes;
    std::string Path;

private:
    static std::string Write(const std::function<void(pagora::TPagora&)>& build) {
        TMemoryDoc m;
        build(m.doc);
        return m.End();
    }
    TTempDir dir_;
};

}  // namespace pgrtest
