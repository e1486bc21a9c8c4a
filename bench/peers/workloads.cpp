// The workload generators and the zlib floor.
#include "peers.h"

#include <pagora/PgrDoc.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace peers {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void GraphicsPage(int page, std::vector<TPathSpec>& out) {
    out.clear();
    TSplitMix rng(0x5EED0000ULL + static_cast<std::uint64_t>(page));
    for (int i = 0; i < kPathsPerPage; ++i) {
        TPathSpec p{};
        p.Kind = static_cast<TPathSpec::TKind>(rng.Next() % 4);
        const std::uint64_t rgb = rng.Next();
        p.R = static_cast<std::uint8_t>(rgb);
        p.G = static_cast<std::uint8_t>(rgb >> 8);
        p.B = static_cast<std::uint8_t>(rgb >> 16);
        p.Width = static_cast<float>(1 + rng.Next() % 400) / 100.0f;
        switch (p.Kind) {
        case TPathSpec::kLine:
        case TPathSpec::kCurve:
            for (int k = 0; k < 8; k += 2) {
                p.C[k] = rng.Hundredths(595);
                p.C[k + 1] = rng.Hundredths(842);
            }
            break;
        case TPathSpec::kRect:
        case TPathSpec::kEllipse:
            p.C[0] = rng.Hundredths(495);
            p.C[1] = rng.Hundredths(742);
            p.C[2] = 1 + rng.Hundredths(99);
            p.C[3] = 1 + rng.Hundredths(99);
            break;
        }
        out.push_back(p);
    }
}

std::vector<std::string> TextLines(int count) {
    const std::filesystem::path dir = "/usr/share/common-licenses";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> source;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string raw;
        while (std::getline(in, raw)) {
            std::string line;
            for (char c : raw) {
                if (c == '\t')
                    line += "    ";
                else if (c >= 0x20 && c < 0x7F)
                    line += c;
            }
            source.push_back(std::move(line));
        }
    }
    if (source.empty()) throw std::runtime_error("no licence texts in " + dir.string());
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) lines.push_back(source[static_cast<std::size_t>(i) % source.size()]);
    return lines;
}

namespace {

// Compresses each buffer on its own with one zlib state at level 9, reset in between, as a
// writer that knows nothing but the bytes would. Returns the compressed size; adds the time
// spent inside zlib to seconds.
class TFloor {
public:
    TFloor() {
        if (deflateInit(&zs_, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
    }
    ~TFloor() { deflateEnd(&zs_); }
    void Compress(const std::string& data) {
        const double start = Now();
        deflateReset(&zs_);
        out_.resize(deflateBound(&zs_, data.size()));
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs_.avail_in = static_cast<uInt>(data.size());
        zs_.next_out = out_.data();
        zs_.avail_out = static_cast<uInt>(out_.size());
        if (deflate(&zs_, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
        Result.Seconds += Now() - start;
        Result.Bytes += zs_.total_out;
    }
    TResult Result;

private:
    z_stream zs_{};
    std::vector<unsigned char> out_;
};

}  // namespace

void DrawPagoraGraphics(pagora::TPgrPage& page, const std::vector<TPathSpec>& paths);

TResult FloorGraphics(int pages) {
    // Pagora draws each page uncompressed; the page's operator lines, joined as the page joins
    // them into its content stream, are the bytes to compress.
    pagora::TMemoryStream sink;
    pagora::TPagora doc;
    doc.SetAutoLaunch(false);
    doc.SetOutputStream(&sink);
    doc.BeginDoc();
    TFloor floor;
    std::vector<TPathSpec> paths;
    std::string body;
    for (int p = 0; p < pages; ++p) {
        if (p > 0) doc.AddPage();
        GraphicsPage(p, paths);
        DrawPagoraGraphics(*doc.CurrentPage(), paths);
        body.clear();
        for (const auto& line : doc.CurrentPage()->ContentLines()) {
            body += line;
            body += "\r\n";
        }
        floor.Compress(body);
    }
    return floor.Result;
}

}  // namespace peers
