// Micro-benchmarks of subsetting a face: reading its tables, marking glyphs, writing the subset.
#include "fonts/PgrTrueType.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace pagora;

// The first half of subsetting a face: reading its tables and glyph records, then marking the
// glyphs a text uses (composite components included).
void BM_FontTablesLoad(benchmark::State& state) {
    for (auto _ : state) {
        TTrueTypeTables tables;
        tables.FFontName = "Times New Roman";
        tables.LoadTables();
        benchmark::DoNotOptimize(tables.Glyphs.size());
    }
}
BENCHMARK(BM_FontTablesLoad)->Unit(benchmark::kMillisecond);

void BM_FontGlyphTagging(benchmark::State& state) {
    TTrueTypeTables tables;
    tables.FFontName = "Times New Roman";
    tables.LoadTables();
    std::u16string text;
    for (char16_t c = 0x20; c < 0x7F; ++c) text += c;
    for (char16_t c = 0xA0; c < 0x180; ++c) text += c;
    for (auto _ : state) {
        for (char16_t c : text) {
            const std::uint16_t glyph = tables.GlyphIndex(c);
            tables.TagComponents(glyph);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FontGlyphTagging);

// A whole simple-font subset: the printable ASCII codes of a face, written as a font file.
void BM_FontSubsetAscii(benchmark::State& state) {
    std::vector<std::uint16_t> codes;
    for (std::uint16_t c = 32; c < 127; ++c) codes.push_back(c);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        TMemoryStream out;
        TTrueTypeTables tables;
        tables.GetFontEnsemble("Times New Roman", {}, out, codes, codes.size());
        bytes = out.Size();
    }
    state.counters["out_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FontSubsetAscii)->Unit(benchmark::kMillisecond);

}  // namespace
