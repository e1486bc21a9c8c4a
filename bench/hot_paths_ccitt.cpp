// Micro-benchmarks of the CCITT coder on a text-like fax page, with libtiff's Group 4 coder on
// the same rows as the yardstick.
#include "images/PgrCCITT.h"
#include <pagora/PgrBitmap.h>

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "peers/peers.h"

namespace {

using namespace pagora;

inline constexpr int kFaxWidth = 1728;   // a fax line
inline constexpr int kFaxHeight = 2200;

// Rows of 1-bit pixels, 1 = black: lines of "words" made of glyph-sized strokes with gaps, so
// the runs look like scanned text rather than noise.
std::vector<std::uint8_t> FaxRows() {
    const std::size_t rowBytes = (kFaxWidth + 7) / 8;
    std::vector<std::uint8_t> rows(rowBytes * kFaxHeight, 0);
    peers::TSplitMix rng(3);
    for (int line = 0; line * 40 + 60 < kFaxHeight; ++line) {
        int x = 80;
        while (x < kFaxWidth - 120) {
            const int glyph = 8 + static_cast<int>(rng.Next() % 14);
            const int top = line * 40 + 40 + static_cast<int>(rng.Next() % 6);
            const int height = 14 + static_cast<int>(rng.Next() % 10);
            const std::uint64_t shape = rng.Next();
            // Strokes: a left stem, maybe a right stem, a bar at the top, middle or bottom.
            const auto ink = [&](int px, int y) {
                rows[rowBytes * static_cast<std::size_t>(y) + static_cast<std::size_t>(px / 8)] |=
                    static_cast<std::uint8_t>(0x80 >> (px % 8));
            };
            for (int y = top; y < top + height; ++y) {
                for (int dx = 0; dx < 3; ++dx) ink(x + dx, y);
                if (shape & 1)
                    for (int dx = glyph - 3; dx < glyph; ++dx) ink(x + dx, y);
            }
            const int bar = top + static_cast<int>((shape >> 1) % 3) * (height - 3) / 2;
            for (int y = bar; y < bar + 3; ++y)
                for (int dx = 0; dx < glyph; ++dx) ink(x + dx, y);
            x += glyph + 2 + (rng.Next() % 5 == 0 ? 14 : 0);
        }
    }
    return rows;
}

TBitmap FaxBitmap() {
    const std::vector<std::uint8_t> rows = FaxRows();
    TBitmap bitmap(pf1bit, kFaxWidth, kFaxHeight);
    bitmap.SetPalette({clWhite, clBlack});  // index 1 is black, as in the rows above
    const std::size_t rowBytes = bitmap.RowBytes();
    for (int y = 0; y < kFaxHeight; ++y) {
        const std::uint8_t* src = rows.data() + rowBytes * static_cast<std::size_t>(y);
        std::copy(src, src + rowBytes, bitmap.ScanLine(y));
    }
    return bitmap;
}

void BM_CCITT(benchmark::State& state) {
    const TBitmap bitmap = FaxBitmap();
    const auto kind = static_cast<TCCITT>(state.range(0));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        TMemoryStream out;
        TVCCITTCompression coder;
        coder.SetCompressionType(kind);
        coder.SetStream(&out);
        coder.Execute(bitmap);
        bytes = out.Size();
    }
    state.counters["out_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * kFaxHeight);  // rows
}
BENCHMARK(BM_CCITT)->Arg(CCITT31D)->Arg(CCITT32D)->Arg(CCITT42D);

// libtiff's Group 4 coder writing the same rows into a one-strip TIFF file.
void BM_CCITTLibtiffG4(benchmark::State& state) {
    const std::vector<std::uint8_t> rows = FaxRows();
    const std::size_t rowBytes = (kFaxWidth + 7) / 8;
    const std::string path = (std::filesystem::temp_directory_path() / "pagora-bench-g4.tif").string();
    TIFFSetWarningHandler(nullptr);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        if (!tif) {
            state.SkipWithError("cannot write the TIFF file");
            break;
        }
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kFaxWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kFaxHeight);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kFaxHeight);
        for (int y = 0; y < kFaxHeight; ++y)
            TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rows.data() + rowBytes * static_cast<std::size_t>(y)),
                              static_cast<std::uint32_t>(y), 0);
        TIFFClose(tif);
        bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    }
    std::filesystem::remove(path);
    state.counters["out_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * kFaxHeight);
}
BENCHMARK(BM_CCITTLibtiffG4);

}  // namespace
