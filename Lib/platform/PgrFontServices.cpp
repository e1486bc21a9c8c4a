#include "platform/PgrFontServices.h"
#include "platform/PgrBytes.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <limits>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

namespace pagora {
namespace detail {

// The bytes of one font file, shared by every face opened on it.
using TFontFile = std::shared_ptr<const std::vector<unsigned char>>;

struct TTableEntry {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

struct TFontFaceData {
    std::string fileName;
    int faceIndex = 0;
    std::string family;
    bool bold = false;
    bool italic = false;
    bool askedItalic = false;
    std::uint8_t charSet = DEFAULT_CHARSET;
    TFontFile file;
    std::map<std::string, TTableEntry> tables;
    std::set<std::string> pastEndOfFile;  // tables whose directory entry lies past the file's end
};

}  // namespace detail

namespace {

using detail::TFontFile;

// Families compare as fontconfig compares them: without regard to case or blanks.
std::string FamilyKey(const std::string& name) {
    std::string key;
    for (char c : name) {
        if (c == ' ') continue;
        key.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return key;
}

// Faces that no Debian package provides under their own name or a same-design alias, and the
// family that stands in for each.
struct TBuiltInAlias {
    const char* face;
    const char* family;
};
constexpr TBuiltInAlias kBuiltInAliases[] = {
    {"Arial Unicode MS", "DejaVu Sans"},
};

// The base names of the standard PDF fonts that carry their style in the name, as the family
// and style of the PostScript face they stand for. "Times", "Helvetica" and "Courier" are
// families already.
struct TStandardName {
    const char* name;
    const char* family;
    bool bold;
    bool italic;
};
constexpr TStandardName kStandardNames[] = {
    {"Times-Roman", "Times", false, false},        {"Times-Bold", "Times", true, false},
    {"Times-Italic", "Times", false, true},        {"Times-BoldItalic", "Times", true, true},
    {"Helvetica-Bold", "Helvetica", true, false},  {"Helvetica-Oblique", "Helvetica", false, true},
    {"Helvetica-BoldOblique", "Helvetica", true, true},
    {"Courier-Bold", "Courier", true, false},      {"Courier-Oblique", "Courier", false, true},
    {"Courier-BoldOblique", "Courier", true, true},
};

struct TCandidate {
    std::vector<std::string> familyKeys;
    std::string family;  // the first family name, as the font spells it
    std::string file;
    int index = 0;
    double weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    int width = FC_WIDTH_NORMAL;
};

struct TResolved {
    std::string file;
    int index = 0;
    std::string family;
    bool bold = false;
    bool italic = false;
};

TFaceProblem FaceProblem(const std::string& file, int index);
inline constexpr const char* kCffOutlines = "PostScript (CFF) outlines, not TrueType";

// Counts the catalogue folder's changes (FontCatalogueGeneration).
std::atomic<std::uint64_t> catalogueGeneration{0};

// The process-wide catalogue: the system's configuration (for its alias rules), the fonts that
// may be chosen, and the font files already read.
class TCatalogue {
public:
    static TCatalogue& Instance() {
        static TCatalogue catalogue;
        return catalogue;
    }

    void SetFolder(const std::string& folder) {
        std::lock_guard<std::mutex> guard(FLock);
        FFolder = folder;
        FCandidates.reset();
        FPassedOver.clear();
        FFirstPassedOver = {};
        FFiles.clear();
        FResolved.clear();
        ++catalogueGeneration;
    }

    // The families that stand for the same design as faceName, in the order the configuration
    // prefers them: those it binds strongly or as the same family, then every family its
    // metric alias rules give, and with includeWeak the looser stand-ins last. The metric
    // rules are read on their own because "Helvetica" reaches Liberation Sans only through a
    // weak step ("Arial"), and in the full configuration weak steps also lead to families
    // that merely look alike.
    std::vector<std::string> SameDesignFamilies(const std::string& faceName, bool includeWeak) {
        // The alias rules never change once loaded, so each answer is kept: asking fontconfig
        // to substitute a name cost more than the rest of selecting a face. Names come from
        // documents and pictures, so the record is bounded.
        {
            std::lock_guard<std::mutex> guard(FLock);
            auto it = FFamiliesOf.find({faceName, includeWeak});
            if (it != FFamiliesOf.end()) return it->second;
        }
        std::vector<std::string> families;
        std::string name = faceName;
        for (const auto& alias : kBuiltInAliases)
            if (FamilyKey(alias.face) == FamilyKey(faceName)) name = alias.family;
        AddFamilies(SystemConfig(), name, false, families);
        AddFamilies(MetricAliasConfig(), name, true, families);
        if (includeWeak) AddFamilies(SystemConfig(), name, true, families);
        if (families.empty()) families.push_back(name);
        std::lock_guard<std::mutex> guard(FLock);
        if (FFamiliesOf.size() >= 256) FFamiliesOf.clear();
        FFamiliesOf.emplace(std::make_pair(faceName, includeWeak), families);
        return families;
    }

    // The face that stands for faceName at weight and italic; with fallback any face when no
    // family of the design is installed. Answers are kept, as for SameDesignFamilies: a
    // document asks for the same few faces over and over (every font change of a page or a
    // picture), and each answer weighs every installed face.
    std::optional<TResolved> Resolve(const std::string& faceName, int weight, bool italic, bool fallback) {
        auto key = std::make_tuple(faceName, weight, italic, fallback);
        std::uint64_t generation;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (auto it = FResolved.find(key); it != FResolved.end()) return it->second;
            generation = catalogueGeneration;
        }
        std::optional<TResolved> answer = Choose(faceName, weight, italic, fallback);
        std::lock_guard<std::mutex> guard(FLock);
        // An answer made from a catalogue that was replaced meanwhile is not kept.
        if (generation != catalogueGeneration) return answer;
        if (FResolved.size() >= 256) FResolved.clear();
        FResolved.emplace(std::move(key), answer);
        return answer;
    }

    // Why no face can be chosen: the faces passed over, each with what is wrong with it, and
    // the table at fault in the first of them.
    TFaceProblem NoFace() {
        std::lock_guard<std::mutex> guard(FLock);
        if (!Candidates().empty()) return {"", true, "the chosen font file cannot be read"};
        TFaceProblem problem{FFirstPassedOver.Table, FFirstPassedOver.Unreadable, "no usable TrueType face is installed"};
        for (std::size_t i = 0; i < FPassedOver.size(); ++i)
            problem.Reason += (i == 0 ? "; passed over: " : ", ") + FPassedOver[i];
        return problem;
    }

    TFontFile File(const std::string& fileName) {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FFiles.find(fileName);
        if (it != FFiles.end()) return it->second;
        TFontFile file = ReadFile(fileName);
        if (!file) return file;
        if (FFiles.size() >= 32) FFiles.clear();
        FFiles[fileName] = file;
        return file;
    }

private:
    TCatalogue() = default;
    ~TCatalogue() {
        if (FMetricConfig != nullptr) FcConfigDestroy(FMetricConfig);
        if (FSystemConfig != nullptr) FcConfigDestroy(FSystemConfig);
    }

    // Resolve's answer, made: the standard names' families and styles, then the best installed
    // face of the first family of the design that has one.
    std::optional<TResolved> Choose(const std::string& faceName, int weight, bool italic, bool fallback) {
        std::string family = faceName;
        for (const TStandardName& standard : kStandardNames) {
            if (FamilyKey(standard.name) != FamilyKey(faceName)) continue;
            family = standard.family;
            if (standard.bold) weight = std::max(weight, FW_BOLD);
            italic = italic || standard.italic;
        }
        std::vector<std::string> families = SameDesignFamilies(family, fallback);
        std::lock_guard<std::mutex> guard(FLock);
        const std::vector<TCandidate>& all = Candidates();
        const double wanted = FcWeightFromOpenTypeDouble(weight > 0 ? weight : FW_NORMAL);
        auto best = [&](auto&& accept) -> std::optional<TResolved> {
            const TCandidate* chosen = nullptr;
            std::tuple<int, int, double, std::string, int> chosenScore;
            for (const TCandidate& c : all) {
                if (!accept(c)) continue;
                const bool slanted = c.slant != FC_SLANT_ROMAN;
                auto score = std::make_tuple(slanted != italic ? 1 : 0, std::abs(c.width - FC_WIDTH_NORMAL),
                                             std::fabs(c.weight - wanted), c.file, c.index);
                if (chosen == nullptr || score < chosenScore) {
                    chosen = &c;
                    chosenScore = score;
                }
            }
            if (chosen == nullptr) return std::nullopt;
            return TResolved{chosen->file, chosen->index, chosen->family, chosen->weight >= FC_WEIGHT_DEMIBOLD,
                             chosen->slant != FC_SLANT_ROMAN};
        };
        for (const std::string& family : families) {
            const std::string key = FamilyKey(family);
            auto found = best([&](const TCandidate& c) {
                return std::find(c.familyKeys.begin(), c.familyKeys.end(), key) != c.familyKeys.end();
            });
            if (found) return found;
        }
        if (!fallback) return std::nullopt;
        return best([](const TCandidate&) { return true; });
    }

    FcConfig* SystemConfig() {
        std::call_once(FSystemOnce, [this] { FSystemConfig = FcInitLoadConfigAndFonts(); });
        return FSystemConfig;
    }

    // A configuration holding only the system's metric alias rules (the file the system
    // configuration loaded for them), so that every family it adds has the same metrics.
    // nullptr when the system has no such rules.
    FcConfig* MetricAliasConfig() {
        std::call_once(FMetricOnce, [this] {
            FcConfig* system = SystemConfig();
            FcStrList* files = system != nullptr ? FcConfigGetConfigFiles(system) : nullptr;
            if (files == nullptr) return;
            std::string rules;
            static constexpr std::string_view kSuffix = "-metric-aliases.conf";
            while (FcChar8* file = FcStrListNext(files)) {
                const std::string_view path = reinterpret_cast<const char*>(file);
                if (path.size() >= kSuffix.size() && path.substr(path.size() - kSuffix.size()) == kSuffix)
                    rules = path;
            }
            FcStrListDone(files);
            if (rules.empty()) return;
            FcConfig* config = FcConfigCreate();
            if (config == nullptr) return;
            if (FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcFalse))
                FMetricConfig = config;
            else
                FcConfigDestroy(config);
        });
        return FMetricConfig;
    }

    // Appends the families that config substitutes for name, in its order of preference and
    // without repeats: with includeWeak every one, otherwise those bound strongly or as the
    // same family.
    static void AddFamilies(FcConfig* config, const std::string& name, bool includeWeak,
                            std::vector<std::string>& families) {
        if (config == nullptr) return;
        FcPattern* pattern = FcPatternCreate();
        if (pattern == nullptr) return;
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcValue value;
        FcValueBinding binding;
        for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
            if (value.type != FcTypeString) continue;
            if (!includeWeak && binding != FcValueBindingStrong && binding != FcValueBindingSame) continue;
            std::string family = reinterpret_cast<const char*>(value.u.s);
            if (std::find(families.begin(), families.end(), family) == families.end()) families.push_back(family);
        }
        FcPatternDestroy(pattern);
    }

    static TFontFile ReadFile(const std::string& fileName) {
        std::FILE* f = std::fopen(fileName.c_str(), "rb");
        if (f == nullptr) return nullptr;
        auto bytes = std::make_shared<std::vector<unsigned char>>();
        unsigned char buffer[65536];
        std::size_t n;
        constexpr std::size_t kMaxFontFile = std::size_t{1} << 30;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            bytes->insert(bytes->end(), buffer, buffer + n);
            if (bytes->size() > kMaxFontFile) break;
        }
        const bool bad = std::ferror(f) != 0 || bytes->size() > kMaxFontFile;
        std::fclose(f);
        if (bad) return nullptr;
        return bytes;
    }

    const std::vector<TCandidate>& Candidates() {
        if (FCandidates) return *FCandidates;
        FCandidates = std::make_unique<std::vector<TCandidate>>();
        FcFontSet* set = nullptr;
        FcPattern* pattern = nullptr;
        FcObjectSet* objects = nullptr;
        if (FFolder.empty()) {
            FcConfig* config = SystemConfig();
            pattern = FcPatternCreate();
            objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_FONTFORMAT,
                                       FC_OUTLINE, nullptr);
            if (config && pattern && objects) set = FcFontList(config, pattern, objects);
        } else {
            // A test folder is scanned directly, so no font cache is read or written for it.
            set = FcFontSetCreate();
            std::vector<std::string> files;
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(FFolder, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
                if (it->is_regular_file(error)) files.push_back(it->path().string());
            std::sort(files.begin(), files.end());
            int count = 0;
            for (const std::string& file : files) {
                if (!set) break;
                const int before = set->nfont;
                FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(file.c_str()), -1, nullptr, &count, set);
                if (set->nfont > before) continue;
                // FreeType could not read the file at all; say why as far as its tables tell.
                const TFaceProblem problem = FaceProblem(file, 0);
                PassOver(file, problem.Reason.empty() ? TFaceProblem{"", true, "FreeType cannot read it"} : problem);
            }
        }
        for (int i = 0; set != nullptr && i < set->nfont; ++i) {
            FcPattern* font = set->fonts[i];
            FcChar8* text = nullptr;
            FcBool outline = FcFalse;
            TCandidate c;
            if (FcPatternGetString(font, FC_FILE, 0, &text) != FcResultMatch) continue;
            c.file = reinterpret_cast<const char*>(text);
            if (FcPatternGetString(font, FC_FONTFORMAT, 0, &text) != FcResultMatch) continue;
            if (const std::string format = reinterpret_cast<const char*>(text); format != "TrueType") {
                PassOver(c.file, {"glyf", true, format == "CFF" ? kCffOutlines : format + " outlines, not TrueType"});
                continue;
            }
            if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
            int index = 0;
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            if (index >> 16) continue;  // named instances of variable fonts are not separate files
            c.index = index;
            for (int k = 0; FcPatternGetString(font, FC_FAMILY, k, &text) == FcResultMatch; ++k) {
                if (k == 0) c.family = reinterpret_cast<const char*>(text);
                c.familyKeys.push_back(FamilyKey(reinterpret_cast<const char*>(text)));
            }
            FcPatternGetDouble(font, FC_WEIGHT, 0, &c.weight);
            FcPatternGetInteger(font, FC_SLANT, 0, &c.slant);
            FcPatternGetInteger(font, FC_WIDTH, 0, &c.width);
            // fontconfig calls CFF-flavoured OpenType fonts TrueType as well, and FreeType takes
            // faces whose tables the library cannot read; those are passed over.
            if (const TFaceProblem problem = FaceProblem(c.file, c.index); !problem.Reason.empty()) {
                PassOver(c.file, problem);
                continue;
            }
            FCandidates->push_back(std::move(c));
        }
        if (set) FcFontSetDestroy(set);
        if (objects) FcObjectSetDestroy(objects);
        if (pattern) FcPatternDestroy(pattern);
        return *FCandidates;
    }

    // The first few faces passed over are named in NoFaceReason; a system may have many.
    void PassOver(const std::string& file, const TFaceProblem& problem) {
        if (FPassedOver.empty()) FFirstPassedOver = problem;
        if (FPassedOver.size() < 8) FPassedOver.push_back(file + " (" + problem.Reason + ")");
    }

    std::mutex FLock;
    std::once_flag FSystemOnce;
    FcConfig* FSystemConfig = nullptr;
    std::once_flag FMetricOnce;
    FcConfig* FMetricConfig = nullptr;
    std::string FFolder;
    std::unique_ptr<std::vector<TCandidate>> FCandidates;
    std::vector<std::string> FPassedOver;  // "file (what is wrong)", made with FCandidates
    TFaceProblem FFirstPassedOver;
    std::map<std::string, TFontFile> FFiles;
    // SameDesignFamilies's answers by face name and includeWeak.
    std::map<std::pair<std::string, bool>, std::vector<std::string>> FFamiliesOf;
    // Resolve's answers by face name, weight, italic and fallback.
    std::map<std::tuple<std::string, int, bool, bool>, std::optional<TResolved>> FResolved;
};

// Reads the table directory of face index of a font file (a single font or a collection).
// Every entry must lie inside the file; entries that do not are left out of tables and their
// tags go into pastEndOfFile.
bool ReadTableDirectory(const std::vector<unsigned char>& bytes, int index,
                        std::map<std::string, detail::TTableEntry>& tables, std::set<std::string>& pastEndOfFile) {
    const std::size_t size = bytes.size();
    const unsigned char* p = bytes.data();
    std::size_t dir = 0;
    if (size >= 12 && std::memcmp(p, "ttcf", 4) == 0) {
        const std::uint32_t count = Be32(p + 8);
        if (index < 0 || static_cast<std::uint32_t>(index) >= count || 12 + 4 * std::size_t{count} > size) return false;
        dir = Be32(p + 12 + 4 * static_cast<std::size_t>(index));
    } else if (index != 0) {
        return false;
    }
    if (dir > size || size - dir < 12) return false;
    const std::uint32_t version = Be32(p + dir);
    if (version != 0x00010000 && version != 0x74727565 /* 'true' */ && version != 0x4F54544F /* 'OTTO' */)
        return false;
    const std::size_t numTables = Be16(p + dir + 4);
    if ((size - dir - 12) / 16 < numTables) return false;
    for (std::size_t i = 0; i < numTables; ++i) {
        const unsigned char* rec = p + dir + 12 + 16 * i;
        const std::uint32_t offset = Be32(rec + 8);
        const std::uint32_t length = Be32(rec + 12);
        std::string tag(reinterpret_cast<const char*>(rec), 4);
        if (offset > size || length > size - offset) pastEndOfFile.insert(std::move(tag));
        else tables.emplace(std::move(tag), detail::TTableEntry{offset, length});
    }
    return true;
}

// What keeps the library from reading face index of a font file, or no Reason when nothing
// does: a file that is no TrueType font, a face without TrueType outlines or without one of the
// tables the library reads (or with its entry past the end of the file), a head table whose
// unitsPerEm no font has or whose indexToLocFormat is neither of the two loca formats, an hhea
// table that gives no glyph an advance. Reads only the table directory and the few bytes it
// checks: the catalogue looks at every installed font once.
TFaceProblem FaceProblem(const std::string& file, int index) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return {"", true, "it cannot be opened"};
    auto readAt = [f](long offset, unsigned char* buffer, std::size_t count) {
        return offset >= 0 && std::fseek(f, offset, SEEK_SET) == 0 && std::fread(buffer, 1, count, f) == count;
    };
    const long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    unsigned char header[16];
    long dir = 0;
    bool ok = readAt(0, header, 12);
    if (ok && std::memcmp(header, "ttcf", 4) == 0) {
        ok = index >= 0 && static_cast<std::uint32_t>(index) < Be32(header + 8) && readAt(12 + 4L * index, header, 4);
        if (ok) dir = static_cast<long>(Be32(header));
        ok = ok && readAt(dir, header, 12);
    } else {
        ok = ok && index == 0;
    }
    const std::uint32_t version = ok ? Be32(header) : 0;
    ok = ok && (version == 0x00010000 || version == 0x74727565 /* 'true' */ || version == 0x4F54544F /* 'OTTO' */);
    // The tables the library reads, with where they lie, and those whose entry lies past the end
    // of the file.
    std::map<std::string, std::pair<long, std::uint32_t>, std::less<>> tables;
    std::set<std::string, std::less<>> pastEndOfFile;
    const std::size_t numTables = ok ? Be16(header + 4) : 0;
    for (std::size_t i = 0; i < numTables && ok; ++i) {
        unsigned char rec[16];
        ok = readAt(dir + 12 + 16 * static_cast<long>(i), rec, 16);
        if (!ok) break;
        const std::uint32_t offset = Be32(rec + 8), length = Be32(rec + 12);
        std::string tag(reinterpret_cast<const char*>(rec), 4);
        if (offset <= static_cast<std::uint64_t>(size) && length <= static_cast<std::uint64_t>(size) - offset)
            tables.emplace(std::move(tag), std::make_pair(static_cast<long>(offset), length));
        else
            pastEndOfFile.insert(std::move(tag));
    }
    TFaceProblem problem;
    unsigned char head[54] = {}, hhea[36] = {};
    if (!ok) {
        problem = {"", true, "not a TrueType font file"};
    } else if (!tables.contains("glyf") && !pastEndOfFile.contains("glyf") &&
               (tables.contains("CFF ") || tables.contains("CFF2"))) {
        problem = {"glyf", true, kCffOutlines};
    } else {
        for (const char* tag : {"head", "hhea", "hmtx", "maxp", "cmap", "post", "loca", "glyf"}) {
            if (tables.contains(tag)) continue;
            problem = {tag, true, pastEndOfFile.contains(tag) ? std::string("its ") + tag + " table lies past the end of the file"
                                                              : std::string("no ") + tag + " table"};
            break;
        }
    }
    if (problem.Reason.empty()) {
        const auto& [headAt, headLength] = tables.find("head")->second;
        const auto& [hheaAt, hheaLength] = tables.find("hhea")->second;
        // A head table cut short reads as zeros past its end, as the table reader takes it.
        const bool headRead = readAt(headAt, head, std::min<std::size_t>(headLength, sizeof head));
        const std::uint16_t unitsPerEm = headRead && headLength >= 20 ? Be16(head + 18) : 0;
        const auto locaFormat = static_cast<std::int16_t>(Be16(head + 50));
        const std::uint16_t metrics = hheaLength >= 36 && readAt(hheaAt, hhea, 36) ? Be16(hhea + 34) : 0;
        if (unitsPerEm < 16 || unitsPerEm > 16384)
            problem = {"head", false, "unitsPerEm " + std::to_string(unitsPerEm) + " in its head table"};
        else if (locaFormat != 0 && locaFormat != 1)
            problem = {"head", false, "indexToLocFormat " + std::to_string(locaFormat) + " in its head table"};
        else if (metrics == 0)
            problem = {"hhea", false, "numberOfHMetrics 0 in its hhea table: no glyph has an advance width"};
    }
    std::fclose(f);
    return problem;
}
// A view of one table that answers out-of-range reads with 0.
// A table of a face read in place in its font file, which the face keeps alive; empty when the
// face has no such table.
class TTableView {
public:
    TTableView() = default;
    TTableView(const detail::TFontFaceData& face, const char* tag) {
        auto it = face.tables.find(tag);
        if (it == face.tables.end()) return;
        FBytes = face.file->data() + it->second.offset;
        FSize = it->second.length;
    }
    bool Present() const { return FSize != 0; }
    std::size_t Size() const { return FSize; }
    std::uint16_t U16At(std::size_t o) const { return o + 2 <= FSize ? Be16(FBytes + o) : 0; }
    std::int16_t S16At(std::size_t o) const { return static_cast<std::int16_t>(U16At(o)); }
    std::uint32_t U32At(std::size_t o) const { return o + 4 <= FSize ? Be32(FBytes + o) : 0; }

private:
    const unsigned char* FBytes = nullptr;
    std::size_t FSize = 0;
};

// Rounds half to even, as the library rounds everywhere; a value beyond int (a hostile size) gives
// the nearest int, and NaN gives 0.
int RoundInt(double v) {
    const double r = std::nearbyint(v);
    if (r != r) return 0;
    return static_cast<int>(std::clamp(r, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace

bool IsTrueTypeFaceInstalled(const std::string& faceName) {
    return TCatalogue::Instance().Resolve(faceName, FW_NORMAL, false, false).has_value();
}

void SetFontCatalogueFolder(const std::string& folder) { TCatalogue::Instance().SetFolder(folder); }

std::uint64_t FontCatalogueGeneration() { return catalogueGeneration; }

std::uint8_t StockFontCharset() { return ANSI_CHARSET; }

TFaceProblem NoUsableFace() { return TCatalogue::Instance().NoFace(); }

TFontFace::TFontFace(std::unique_ptr<detail::TFontFaceData> data) : FData(std::move(data)) {}
TFontFace::~TFontFace() = default;

std::unique_ptr<TFontFace> TFontFace::Select(const std::string& faceName, int weight, bool italic,
                                             std::uint8_t charSet) {
    TCatalogue& catalogue = TCatalogue::Instance();
    std::optional<TResolved> resolved = catalogue.Resolve(faceName, weight, italic, true);
    if (!resolved) return nullptr;
    auto data = std::make_unique<detail::TFontFaceData>();
    data->fileName = resolved->file;
    data->faceIndex = resolved->index;
    data->family = resolved->family;
    data->bold = resolved->bold;
    data->italic = resolved->italic;
    data->askedItalic = italic;
    data->charSet = charSet;
    data->file = catalogue.File(resolved->file);
    if (!data->file || !ReadTableDirectory(*data->file, data->faceIndex, data->tables, data->pastEndOfFile)) return nullptr;
    return std::unique_ptr<TFontFace>(new TFontFace(std::move(data)));
}

std::unique_ptr<TFontFace> TFontFace::FromMemory(std::vector<unsigned char> bytes, int faceIndex) {
    auto data = std::make_unique<detail::TFontFaceData>();
    data->faceIndex = faceIndex;
    data->file = std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
    if (!ReadTableDirectory(*data->file, faceIndex, data->tables, data->pastEndOfFile)) return nullptr;
    return std::unique_ptr<TFontFace>(new TFontFace(std::move(data)));
}

const std::string& TFontFace::FileName() const { return FData->fileName; }
int TFontFace::FaceIndex() const { return FData->faceIndex; }
const std::string& TFontFace::FamilyName() const { return FData->family; }
bool TFontFace::IsBold() const { return FData->bold; }
bool TFontFace::IsItalic() const { return FData->italic; }

std::optional<std::span<const unsigned char>> TFontFace::TableBytes(const char* tag) const {
    if (tag == nullptr || std::strlen(tag) != 4) return std::nullopt;
    auto it = FData->tables.find(tag);
    if (it == FData->tables.end()) return std::nullopt;
    return std::span<const unsigned char>(FData->file->data() + it->second.offset, it->second.length);
}

bool TFontFace::TableLiesPastEndOfFile(const char* tag) const {
    return tag != nullptr && FData->pastEndOfFile.contains(tag);
}

std::optional<std::vector<unsigned char>> TFontFace::FontData(const char* tag) const {
    const auto bytes = TableBytes(tag);
    if (!bytes) return std::nullopt;
    return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

namespace {

// The tables the metrics are computed from, and the scale from font units to the size asked.
struct TMetricTables {
    TTableView head, hhea, os2, post;
    double upem = 0;
    double scale = 0;
    int em = 0;

    bool Load(const detail::TFontFaceData& face, int height) {
        head = TTableView(face, "head");
        hhea = TTableView(face, "hhea");
        os2 = TTableView(face, "OS/2");
        post = TTableView(face, "post");
        upem = head.U16At(18);
        if (upem < 16 || upem > 16384 || hhea.Size() < 36) return false;
        const double cell = WinAscent() + WinDescent();
        // No font is taller than this many pixels; a metafile may still ask for INT_MIN. The
        // limit keeps every metric, and ascent plus descent, inside int.
        constexpr int kTallest = 16384;
        height = std::clamp(height, -kTallest, kTallest);
        if (height < 0) {
            scale = -static_cast<double>(height) / upem;
        } else if (height > 0 && cell > 0) {
            scale = height / cell;
        } else {
            scale = 1;  // no size asked for: the font's own units
        }
        em = RoundInt(upem * scale);
        return true;
    }
    // Without an OS/2 table the horizontal header stands in, as it does on Windows.
    double WinAscent() const { return os2.Present() ? os2.U16At(74) : hhea.S16At(4); }
    double WinDescent() const { return os2.Present() ? os2.U16At(76) : -hhea.S16At(6); }
    int Scaled(double v) const { return RoundInt(v * scale); }
};

}  // namespace

bool TFontFace::GetTextMetrics(int height, TTextMetric& tm) const {
    TMetricTables t;
    if (!t.Load(*FData, height)) return false;
    tm = TTextMetric{};
    tm.tmAscent = t.Scaled(t.WinAscent());
    tm.tmDescent = t.Scaled(t.WinDescent());
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = tm.tmHeight - t.em;
    const double hheaHeight = t.hhea.S16At(4) - t.hhea.S16At(6);
    const double gap = t.hhea.S16At(8) - ((t.WinAscent() + t.WinDescent()) - hheaHeight);
    tm.tmExternalLeading = std::max(0, t.Scaled(gap));
    tm.tmAveCharWidth = t.Scaled(t.os2.S16At(2));
    tm.tmMaxCharWidth = t.Scaled(t.hhea.U16At(10));
    tm.tmWeight = t.os2.Present() ? t.os2.U16At(4) : (FData->bold ? FW_BOLD : FW_NORMAL);
    tm.tmItalic = (FData->italic || FData->askedItalic) ? 1 : 0;
    tm.tmFirstChar = t.os2.U16At(64);
    tm.tmLastChar = t.os2.U16At(66);
    const bool version2 = t.os2.U16At(0) >= 2 && t.os2.Size() >= 96;
    tm.tmDefaultChar = version2 ? t.os2.U16At(90) : 0;
    tm.tmBreakChar = version2 ? t.os2.U16At(92) : 0x20;
    const bool fixedPitch = t.post.U32At(12) != 0;
    std::uint8_t family = 0;  // FF_DONTCARE
    const unsigned char familyType = static_cast<unsigned char>(t.os2.U16At(32) >> 8);
    const unsigned char serifStyle = static_cast<unsigned char>(t.os2.U16At(32) & 0xFF);
    const unsigned char proportion = static_cast<unsigned char>(t.os2.U16At(34) & 0xFF);
    if (familyType == 2) {
        family = (proportion == 9 || fixedPitch) ? 0x30 /* FF_MODERN */
                 : (serifStyle >= 11 && serifStyle <= 13) ? 0x20 /* FF_SWISS */ : 0x10 /* FF_ROMAN */;
    } else if (familyType == 3) {
        family = 0x40;  // FF_SCRIPT
    } else if (familyType == 4) {
        family = 0x50;  // FF_DECORATIVE
    }
    tm.tmPitchAndFamily = static_cast<std::uint8_t>((fixedPitch ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE | family);
    const std::uint32_t codePages = t.os2.U16At(0) >= 1 ? t.os2.U32At(78) : 1;
    if ((codePages & 0x80000000u) && !(codePages & 1u))
        tm.tmCharSet = SYMBOL_CHARSET;
    else
        tm.tmCharSet = FData->charSet == DEFAULT_CHARSET ? ANSI_CHARSET : FData->charSet;
    return true;
}

bool TFontFace::GetOutlineTextMetrics(int height, TOutlineTextMetric& otm) const {
    TMetricTables t;
    otm = TOutlineTextMetric{};
    if (!t.Load(*FData, height) || !GetTextMetrics(height, otm.otmTextMetrics)) return false;
    otm.otmfsSelection = t.os2.U16At(62);
    otm.otmfsType = t.os2.U16At(8);
    otm.otmsCharSlopeRise = t.hhea.S16At(18);
    otm.otmsCharSlopeRun = t.hhea.S16At(20);
    otm.otmItalicAngle = static_cast<float>(static_cast<std::int32_t>(t.post.U32At(4)) / 65536.0);
    otm.otmEMSquare = static_cast<unsigned>(t.upem);
    otm.otmAscent = t.Scaled(t.os2.S16At(68));
    otm.otmDescent = t.Scaled(t.os2.S16At(70));
    otm.otmLineGap = static_cast<unsigned>(std::max(0, t.Scaled(t.os2.S16At(72))));
    const bool version2 = t.os2.U16At(0) >= 2 && t.os2.Size() >= 96;
    otm.otmsCapEmHeight = version2 ? static_cast<unsigned>(std::max(0, t.Scaled(t.os2.S16At(88)))) : 0;
    otm.otmsXHeight = version2 ? static_cast<unsigned>(std::max(0, t.Scaled(t.os2.S16At(86)))) : 0;
    otm.otmrcFontBox = TFontBox{t.Scaled(t.head.S16At(36)), t.Scaled(t.head.S16At(42)), t.Scaled(t.head.S16At(40)),
                                t.Scaled(t.head.S16At(38))};
    otm.otmMacAscent = t.Scaled(t.hhea.S16At(4));
    otm.otmMacDescent = t.Scaled(t.hhea.S16At(6));
    otm.otmMacLineGap = static_cast<unsigned>(std::max(0, t.Scaled(t.hhea.S16At(8))));
    otm.otmusMinimumPPEM = t.head.U16At(46);
    otm.otmsStrikeoutSize = static_cast<unsigned>(std::max(0, t.Scaled(t.os2.S16At(26))));
    otm.otmsStrikeoutPosition = t.Scaled(t.os2.S16At(28));
    otm.otmsUnderscoreSize = t.Scaled(t.post.S16At(10));
    otm.otmsUnderscorePosition = t.Scaled(t.post.S16At(8));
    return true;
}

bool TFontFace::GetCharABCWidths(char16_t first, char16_t last, int height, TABC* widths) const {
    if (widths == nullptr || last < first) return false;
    TMetricTables t;
    if (!t.Load(*FData, height)) return false;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    const auto& bytes = *FData->file;
    bool ok = FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), FData->faceIndex, &face) == 0;
    bool symbol = false;
    if (ok && (face->charmap == nullptr || face->charmap->encoding != FT_ENCODING_UNICODE))
        symbol = FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0;
    for (unsigned c = first; ok && c <= last; ++c) {
        FT_UInt glyph = FT_Get_Char_Index(face, c);
        if (glyph == 0 && symbol && c < 0x100) glyph = FT_Get_Char_Index(face, 0xF000 + c);
        TABC& abc = widths[c - first];
        abc = TABC{};
        FT_Fixed advance = 0;
        if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
        const int scaledAdvance = t.Scaled(static_cast<double>(advance));
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM) == 0 &&
            face->glyph->metrics.width > 0) {
            abc.abcA = t.Scaled(static_cast<double>(face->glyph->metrics.horiBearingX));
            abc.abcB = static_cast<unsigned>(std::max(0, t.Scaled(static_cast<double>(face->glyph->metrics.width))));
        }
        abc.abcC = scaledAdvance - abc.abcA - static_cast<int>(abc.abcB);
    }
    if (face != nullptr) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}

}  // namespace pagora
