// Micro-benchmarks of the font work that subsetting a face starts with. Kept in a file of its own
// because the font header and the document header cannot share a translation unit yet.
#include <pagora/PgrFonts.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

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

}  // namespace
