// Micro-benchmarks of the paths every document goes through many times: number text, the page
// content buffer, the deflate stream and the writer. Run `build/bench/pagora_bench`; the numbers
// are for comparing one build with the next on the same machine, not for asserting anything.
#include <pagora/PgrDoc.h>
#include "core/PgrSyntax.h"
#include "core/PgrWriter.h"
#include "core/PgrZLib.h"

#include "peers/peers.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace pagora;

using peers::TSplitMix;

std::vector<float> SampleCoords(std::size_t n) {
    TSplitMix rng(1);
    std::vector<float> v(n);
    for (auto& x : v) x = rng.Hundredths(842);
    return v;
}

void BM_FloatToStr(benchmark::State& state) {
    const auto values = SampleCoords(4096);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PgrFloatToStr(values[i++ & 4095]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatToStr);

void BM_NumberTextReal(benchmark::State& state) {
    const auto values = SampleCoords(4096);
    TPgrNumericObject number(nullptr);
    std::size_t i = 0;
    for (auto _ : state) {
        number.SetValue(values[i++ & 4095]);
        benchmark::DoNotOptimize(PgrNumberText(number));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberTextReal);

void BM_NumberTextInteger(benchmark::State& state) {
    TPgrNumericObject number(nullptr);
    std::int64_t i = 0;
    for (auto _ : state) {
        number.SetInteger(i++ * 7919);
        benchmark::DoNotOptimize(PgrNumberText(number));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberTextInteger);

// One whole uncompressed single-page document into memory, its page holding range(0) path
// operators of one kind: the content buffer dominates once the page is large.
template <typename Draw>
void RunPage(benchmark::State& state, Draw draw) {
    const auto coords = SampleCoords(4096);
    const auto ops = state.range(0);
    for (auto _ : state) {
        TMemoryStream out;
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetOutputStream(&out);
        doc.BeginDoc();
        TPgrPage& page = *doc.CurrentPage();
        for (std::int64_t k = 0; k < ops; ++k) draw(page, coords.data() + ((k * 4) & 4095));
        doc.EndDoc();
        benchmark::DoNotOptimize(out.Size());
    }
    state.SetItemsProcessed(state.iterations() * ops);
}

void BM_PageLineTo(benchmark::State& state) {
    RunPage(state, [](TPgrPage& page, const float* c) { page.LineTo(c[0], c[1]); });
}
BENCHMARK(BM_PageLineTo)->Arg(10000);

void BM_PageRectangle(benchmark::State& state) {
    RunPage(state, [](TPgrPage& page, const float* c) { page.Rectangle(c[0], c[1], c[2], c[3]); });
}
BENCHMARK(BM_PageRectangle)->Arg(10000);

void BM_PageEllipse(benchmark::State& state) {
    RunPage(state, [](TPgrPage& page, const float* c) { page.Ellipse(c[0], c[1], c[2], c[3]); });
}
BENCHMARK(BM_PageEllipse)->Arg(2000);

// Page-like content: operator lines of numbers, as the graphics pages produce them.
std::string ContentSample(std::size_t bytes) {
    TSplitMix rng(2);
    std::string s;
    while (s.size() < bytes) {
        s += PgrFloatToStr(rng.Hundredths(595)) + " " + PgrFloatToStr(rng.Hundredths(842)) + " " +
             PgrFloatToStr(rng.Hundredths(100)) + " " + PgrFloatToStr(rng.Hundredths(100)) + " re\r\nS\r\n";
    }
    s.resize(bytes);
    return s;
}

void BM_DeflateStream(benchmark::State& state) {
    const std::string data = ContentSample(static_cast<std::size_t>(state.range(0)));
    TZDeflater deflater(zcMax);
    for (auto _ : state) {
        TMemoryStream out;
        TZCompressionStream z(out, deflater);
        z.WriteString(data);
        z.Finish();
        benchmark::DoNotOptimize(out.Size());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeflateStream)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

// Whole buffers through the document's buffer deflater (libdeflate), against the stream above.
void BM_DeflateBuffer(benchmark::State& state) {
    const std::string data = ContentSample(static_cast<std::size_t>(state.range(0)));
    TZBufferDeflater deflater;
    for (auto _ : state) benchmark::DoNotOptimize(deflater.Compress(data).size());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeflateBuffer)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

// The floor for the stream above: zlib alone at level 9 on the same bytes, one state reset
// between buffers.
void BM_DeflateZlibFloor(benchmark::State& state) {
    const std::string data = ContentSample(static_cast<std::size_t>(state.range(0)));
    z_stream zs{};
    deflateInit(&zs, 9);
    std::vector<unsigned char> out(deflateBound(&zs, data.size()));
    for (auto _ : state) {
        deflateReset(&zs);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = static_cast<uInt>(data.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Z_FINISH);
        benchmark::DoNotOptimize(zs.total_out);
    }
    deflateEnd(&zs);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeflateZlibFloor)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

// A pool of range(0) dictionaries, each with a few numbers, a name, a string and a link to its
// neighbour, written as one file.
void BM_WriterPool(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<TPgrObject>> pool;
    for (int i = 0; i < n; ++i) {
        auto dict = std::make_unique<TPgrDictionaryObject>();
        dict->ID = {i + 1, 0};
        dict->IsIndirect = true;
        dict->AddNameValue("Type", i == 0 ? "Catalog" : "Thing");
        dict->AddIntegerValue("Index", i);
        dict->AddNumericValue("Scale", static_cast<float>(i) / 7.0f);
        dict->AddStringValue("Label", "object number " + std::to_string(i));
        auto box = std::make_unique<TPgrArrayObject>(dict.get());
        for (int k = 0; k < 4; ++k) box->AddNumericValue(static_cast<float>(i * k) / 3.0f);
        dict->AddValue("Box", std::move(box));
        if (i > 0) dict->AddLink("Prev", *pool.back());
        pool.push_back(std::move(dict));
    }
    TPgrWriteJob job;
    job.Pool = &pool;
    job.RootIndex = 0;
    job.InfoIndex = 1;
    // One output stream for every iteration, emptied but keeping its memory, so that growing a
    // buffer of many megabytes is not what is measured.
    TMemoryStream out;
    PgrWriteDocument(out, job);
    for (auto _ : state) {
        out.SetSize(0);
        out.SetPosition(0);
        PgrWriteDocument(out, job);
        benchmark::DoNotOptimize(out.Size());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WriterPool)->Arg(10000)->Arg(30000)->Arg(100000);

}  // namespace
