#pragma once
// Shared set-up of the font tests: the fixture fonts made by tests/fixtures/make_bad_fonts.py,
// a test catalogue folder, the catalogue of the packaged fonts the tests' expectations are
// written for, and file helpers.
#include "platform/PgrFontServices.h"

#include "support/PgrTestTools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fonttest {

inline const std::string kLiberation = "/usr/share/fonts/truetype/liberation2/";
inline const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";
inline const std::string kZenHei = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

// Every font file of the packages scripts/install-deps installs for the faces the tests name:
// fonts-liberation2, fonts-dejavu-core and fonts-wqy-zenhei.
inline std::vector<std::string> PackagedFontFiles() {
    std::vector<std::string> files;
    for (const char* family : {"Sans", "Serif", "Mono"})
        for (const char* style : {"Regular", "Bold", "Italic", "BoldItalic"})
            files.push_back(kLiberation + "Liberation" + family + "-" + style + ".ttf");
    for (const char* name : {"DejaVuSans", "DejaVuSans-Bold", "DejaVuSansMono", "DejaVuSansMono-Bold", "DejaVuSerif",
                             "DejaVuSerif-Bold"})
        files.push_back(kDejaVu + name + ".ttf");
    files.push_back(kZenHei);
    return files;
}

inline std::vector<unsigned char> ReadFileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of this test process's own, removed when the process ends: the test runner starts
// many test processes at once, and none may see another's half-written files.
inline const std::string& ScratchDir() {
    static const pgrtest::TTempDir scratch;
    static const std::string path = scratch.Path().string();
    return path;
}

// The folder of fonts made by the fixture script (with fontTools); made once per process.
inline const std::string& FixtureFonts() {
    static const std::string folder = [] {
        const std::string out = ScratchDir() + "/made";
        const std::string command = "/usr/bin/python3 " + std::string(PAGORA_SOURCE_DIR) +
                                    "/tests/fixtures/make_bad_fonts.py " + out + " " + kLiberation;
        if (pgrtest::RunTool(command, {"python3:fontTools"}).ExitCode != 0) return std::string();
        return out;
    }();
    return folder;
}

// fontTools reads every table of each font file of paths, their glyphs too (one run for all,
// as starting Python costs more than reading a subset).
inline void ExpectFontToolsReads(const std::vector<std::string>& paths, const std::string& what) {
    const pgrtest::TCheckTools tools({"python3:fontTools"});
    if (!tools.Installed()) return;
    std::string command = "/usr/bin/python3 -c \"import sys; from fontTools.ttLib import TTFont; "
                          "[(f := TTFont(p), [f[t] for t in f.keys()], f['glyf'].ensureDecompiled()) for p in sys.argv[1:]]\"";
    for (const std::string& path : paths) command += " '" + path + "'";
    const pgrtest::TToolResult r = pgrtest::RunTool(command, {"python3:fontTools"});
    EXPECT_EQ(r.ExitCode, 0) << what << "\n" << r.Output;
}
inline void ExpectFontToolsReads(const std::string& path, const std::string& what) {
    ExpectFontToolsReads(std::vector<std::string>{path}, what);
}

// Reading and patching the bytes of a single font file, for tests that damage a face.
inline std::uint16_t Get16(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::uint16_t>((b.at(at) << 8) | b.at(at + 1));
}
inline std::uint32_t Get32(const std::vector<unsigned char>& b, std::size_t at) {
    return (std::uint32_t{Get16(b, at)} << 16) | Get16(b, at + 2);
}
inline void Put16(std::vector<unsigned char>& b, std::size_t at, unsigned v) {
    b.at(at) = static_cast<unsigned char>(v >> 8);
    b.at(at + 1) = static_cast<unsigned char>(v);
}
inline void Put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v & 0xFFFF);
}

// The directory record of a table.
inline std::size_t Record(const std::vector<unsigned char>& font, const char* tag) {
    for (std::size_t i = 0, n = Get16(font, 4); i < n; ++i)
        if (std::memcmp(&font[12 + 16 * i], tag, 4) == 0) return 12 + 16 * i;
    ADD_FAILURE() << "no table " << tag;
    return 0;
}
inline std::size_t Table(const std::vector<unsigned char>& font, const char* tag) { return Get32(font, Record(font, tag) + 8); }
inline void Rename(std::vector<unsigned char>& font, const char* tag) { font[Record(font, tag) + 3] = '#'; }
// Points a table's directory entry past the end of the file.
inline void MovePastEndOfFile(std::vector<unsigned char>& font, const char* tag) {
    Put32(font, Record(font, tag) + 8, static_cast<std::uint32_t>(font.size()));
}

// Glyph g's entry in loca, in bytes from the start of glyf, read or written in the face's format.
inline std::size_t LocaEntry(const std::vector<unsigned char>& font, std::size_t g) {
    const std::size_t loca = Table(font, "loca");
    return Get16(font, Table(font, "head") + 50) == 1 ? Get32(font, loca + 4 * g) : 2u * Get16(font, loca + 2 * g);
}
inline void SetLocaEntry(std::vector<unsigned char>& font, std::size_t g, std::size_t offset) {
    const std::size_t loca = Table(font, "loca");
    if (Get16(font, Table(font, "head") + 50) == 1) Put32(font, loca + 4 * g, static_cast<std::uint32_t>(offset));
    else Put16(font, loca + 2 * g, static_cast<unsigned>(offset / 2));
}
// Where glyph g's data starts in the file.
inline std::size_t GlyphData(const std::vector<unsigned char>& font, std::size_t g) {
    return Table(font, "glyf") + LocaEntry(font, g);
}

// A catalogue folder holding the given files (copied), and, optionally, the fixture fonts with
// PostScript outlines, one of them named "Arial".
inline std::string MakeCatalogue(const std::string& name, const std::vector<std::string>& files, bool withCff) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(ScratchDir()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& f : files) fs::copy_file(f, folder / fs::path(f).filename());
    if (withCff)
        for (const auto& entry : fs::directory_iterator(fs::path(FixtureFonts()) / "cff"))
            fs::copy_file(entry.path(), folder / entry.path().filename());
    return folder.string();
}

// Limits the catalogue to a folder for the life of the object.
class TCatalogueScope {
public:
    explicit TCatalogueScope(const std::string& folder) { pagora::SetFontCatalogueFolder(folder); }
    ~TCatalogueScope() { pagora::SetFontCatalogueFolder(""); }
    TCatalogueScope(const TCatalogueScope&) = delete;
    TCatalogueScope& operator=(const TCatalogueScope&) = delete;
};

// Limits the catalogue, for the life of the object, to the packaged fonts of PackagedFontFiles,
// for a test whose expectations are one face's glyph ids or outlines: other installed families
// of the same names (fonts-liberation 1.07 beside fonts-liberation2, the extra DejaVu faces)
// would otherwise stand in for them. The folder holds links to the files, made once.
class TPackagedFonts {
public:
    TPackagedFonts() : FScope(Folder()) {
        for (const std::string& file : PackagedFontFiles())
            EXPECT_TRUE(std::filesystem::exists(file)) << file << " is missing: run scripts/install-deps";
    }

private:
    static std::string Folder() {
        namespace fs = std::filesystem;
        static const std::string folder = [] {
            const fs::path path = fs::path(ScratchDir()) / "packaged";
            fs::create_directories(path);
            for (const std::string& file : PackagedFontFiles()) {
                std::error_code error;
                fs::create_symlink(file, path / fs::path(file).filename(), error);
            }
            return path.string();
        }();
        return folder;
    }
    TCatalogueScope FScope;
};

inline std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace fonttest
