#include "core/PgrZLib.h"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include <libdeflate.h>
#include <zlib.h>

namespace pagora {

namespace {

constexpr std::size_t kBufferSize = 65536;

int ZlibLevel(TZCompressionLevel level) {
    switch (level) {
        case zcNone: return 0;
        case zcFastest: return 1;
        case zcDefault: return Z_DEFAULT_COMPRESSION;
        case zcMax: return 9;
        default: break;
    }
    const int n = static_cast<int>(level) - static_cast<int>(zcLevel1) + 1;
    return std::clamp(n, 1, 9);
}

std::string CodeMessage(const char* prefix, int code) {
    return std::string(prefix) + PgrZlibResultText(code) + " (#" + std::to_string(code) + ")";
}

}  // namespace

std::string PgrZlibResultText(int code) {
    switch (code) {
        case Z_NEED_DICT: return "Need dictionary";
        case Z_STREAM_END: return "Stream end";
        case Z_OK: return "OK";
        case Z_ERRNO: return "File error";
        case Z_STREAM_ERROR: return "Stream error";
        case Z_DATA_ERROR: return "Data error";
        case Z_MEM_ERROR: return "Insufficient memory";
        case Z_BUF_ERROR: return "Buffer error";
        case Z_VERSION_ERROR: return "Incompatible version";
        default: return std::string();
    }
}

EZlibError::EZlibError(int code, const std::string&) : Exception(PgrZlibResultText(code)), FErrorCode(code) {}

EZlibError::EZlibError(TZError error, const std::string& unused) : EZlibError(static_cast<int>(error), unused) {}

EZCompressionError::EZCompressionError(int code) : EZlibError(CodeMessage("Compression error: ", code), code) {}

EZDecompressionError::EZDecompressionError(int code)
    : EZlibError(CodeMessage("Decompression error: ", code), code) {}

int PgrCompressCheck(int code) {
    if (code < 0) throw EZCompressionError(code);
    return code;
}

int PgrDecompressCheck(int code, bool raiseOnBufferError) {
    if (code < 0 && (raiseOnBufferError || code != Z_BUF_ERROR)) throw EZDecompressionError(code);
    return code;
}

// ---- TZDeflater ----

struct TZDeflater::TState {
    z_stream strm{};
    bool inUse = false;
    std::array<unsigned char, kBufferSize> buffer;

    ~TState() { deflateEnd(&strm); }
};

TZDeflater::TZDeflater(TZCompressionLevel level) : TZDeflater(level, MAX_WBITS, 8, zsDefault) {}

TZDeflater::TZDeflater(TZCompressionLevel level, int windowBits, int memLevel, TZStrategy strategy) {
    auto state = std::make_unique<TState>();
    PgrCompressCheck(deflateInit2(&state->strm, ZlibLevel(level), Z_DEFLATED, windowBits, memLevel,
                                  static_cast<int>(strategy)));
    FState = std::move(state);
}

TZDeflater::~TZDeflater() = default;

// ---- TZBufferDeflater ----

// libdeflate's level 6 is the lowest that gives no larger data than zlib's level 9 on each kind
// the library compresses (page content of text and of paths, font subsets, pictures: 0.1 to 3%
// smaller), in a third to a half of the time; its higher levels take longer than zlib for
// little more.
constexpr int kBufferLevel = 6;

// A compressor holds some 650 KB of match-finder tables, and every document and every
// image compresses with one. Each thread keeps the last one released for the next deflater to
// take, so that a program writing many documents makes them once, not for every one. A
// compressor only ever serves one deflater at a time. The kept one is a plain pointer, which
// stays usable while the thread ends: a document that is a static object is destroyed after the
// thread's own objects, and its compressor is then kept until the process ends.
thread_local libdeflate_compressor* tSpareCompressor = nullptr;

// Frees the compressor a thread keeps when the thread ends.
struct TSpareCompressorRelease {
    ~TSpareCompressorRelease() {
        if (tSpareCompressor) libdeflate_free_compressor(tSpareCompressor);
        tSpareCompressor = nullptr;
    }
};
thread_local TSpareCompressorRelease tSpareCompressorRelease;

struct TZBufferDeflater::TState {
    libdeflate_compressor* compressor =
        tSpareCompressor ? std::exchange(tSpareCompressor, nullptr) : libdeflate_alloc_compressor(kBufferLevel);
    ~TState() {
        if (!compressor) return;
        if (tSpareCompressor) {
            libdeflate_free_compressor(compressor);
            return;
        }
        static_cast<void>(&tSpareCompressorRelease);  // made on first use, so that it frees the one kept
        tSpareCompressor = compressor;
    }
    TState() = default;
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;
};

TZBufferDeflater::TZBufferDeflater() : FState(std::make_unique<TState>()) {
    if (!FState->compressor) throw EZCompressionError(Z_MEM_ERROR);
}

TZBufferDeflater::~TZBufferDeflater() = default;

std::string TZBufferDeflater::Compress(const void* data, std::size_t size) {
    libdeflate_compressor* c = FState->compressor;
    std::string out(libdeflate_zlib_compress_bound(c, size), '\0');
    const std::size_t n = libdeflate_zlib_compress(c, data, size, out.data(), out.size());
    // The bound always suffices; 0 would mean a fault inside libdeflate.
    if (n == 0) throw EZCompressionError(Z_BUF_ERROR);
    out.resize(n);
    return out;
}

// ---- TCustomZStream ----

TCustomZStream::TCustomZStream(TStream& stream) : FStream(stream), FStreamPos(stream.Position()) {}

void TCustomZStream::SetStreamPosition(std::int64_t pos) {
    FStreamPos = FStream.Seek(pos, soBeginning);
}

void TCustomZStream::DoProgress() {
    if (FOnProgress) FOnProgress(*this);
}

void TCustomZStream::Reposition() {
    if (FStream.Position() != FStreamPos) FStream.Seek(FStreamPos, soBeginning);
}

std::size_t TCustomZStream::StreamRead(void* buffer, std::size_t count) {
    Reposition();
    const std::size_t n = FStream.Read(buffer, count);
    FStreamPos += static_cast<std::int64_t>(n);
    return n;
}

std::size_t TCustomZStream::StreamWrite(const void* buffer, std::size_t count) {
    Reposition();
    const std::size_t n = FStream.Write(buffer, count);
    FStreamPos += static_cast<std::int64_t>(n);
    return n;
}

std::int64_t TCustomZStream::StreamSeek(std::int64_t offset, TSeekOrigin origin) {
    Reposition();
    FStreamPos = FStream.Seek(offset, origin);
    return FStreamPos;
}

void TCustomZStream::StreamReadBuffer(void* buffer, std::size_t count) {
    Reposition();
    FStream.ReadBuffer(buffer, count);
    FStreamPos += static_cast<std::int64_t>(count);
}

void TCustomZStream::StreamWriteBuffer(const void* buffer, std::size_t count) {
    Reposition();
    if (FStream.Write(buffer, count) != count) {
        FStream.Seek(FStreamPos, soBeginning);  // take back the part that was accepted
        throw EWriteError();
    }
    FStreamPos += static_cast<std::int64_t>(count);
}

// ---- TZCompressionStream ----

TZCompressionStream::TZCompressionStream(TStream& dest, TZCompressionLevel compressionLevel)
    : TCustomZStream(dest), FOwned(std::make_unique<TZDeflater>(compressionLevel)), FDeflater(FOwned.get()) {
    Begin();
}

TZCompressionStream::TZCompressionStream(TStream& dest, TZCompressionLevel compressionLevel, int windowBits,
                                         int memLevel, TZStrategy strategy)
    : TCustomZStream(dest),
      FOwned(std::make_unique<TZDeflater>(compressionLevel, windowBits, memLevel, strategy)),
      FDeflater(FOwned.get()) {
    Begin();
}

TZCompressionStream::TZCompressionStream(TStream& dest, TZDeflater& deflater)
    : TCustomZStream(dest), FDeflater(&deflater) {
    if (State().inUse) throw EZCompressionError(kZInvalidOperation);
    Begin();
}

void TZCompressionStream::Begin() {
    TZDeflater::TState& s = State();
    PgrCompressCheck(deflateReset(&s.strm));
    s.strm.next_out = s.buffer.data();
    s.strm.avail_out = static_cast<uInt>(s.buffer.size());
    s.inUse = true;
}

TZCompressionStream::~TZCompressionStream() {
    if (!FFinished && !FFailed) {
        try {
            Finish();
        } catch (...) {
            // Nothing may leave a destructor; a caller who needs the error calls Finish.
        }
    }
    if (FDeflater) State().inUse = false;
}

std::size_t TZCompressionStream::Write(const void* buffer, std::size_t count) {
    if (FFinished || FFailed) throw EZCompressionError(kZInvalidOperation);
    TZDeflater::TState& s = State();
    try {
        const auto* p = static_cast<const unsigned char*>(buffer);
        std::size_t left = count;
        while (left > 0) {
            const auto chunk = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
            s.strm.next_in = const_cast<Bytef*>(p);
            s.strm.avail_in = chunk;
            while (s.strm.avail_in > 0) {
                PgrCompressCheck(deflate(&s.strm, Z_NO_FLUSH));
                if (s.strm.avail_out == 0) {
                    StreamWriteBuffer(s.buffer.data(), s.buffer.size());
                    s.strm.next_out = s.buffer.data();
                    s.strm.avail_out = static_cast<uInt>(s.buffer.size());
                    DoProgress();
                }
            }
            p += chunk;
            left -= chunk;
        }
    } catch (...) {
        FFailed = true;
        throw;
    }
    s.strm.next_in = nullptr;
    return count;
}

std::size_t TZCompressionStream::Read(void*, std::size_t) {
    throw EZCompressionError(kZInvalidOperation);
}

std::int64_t TZCompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    if (offset != 0 || origin != soCurrent) throw EZCompressionError(kZInvalidOperation);
    return static_cast<std::int64_t>(State().strm.total_in);
}

void TZCompressionStream::Finish() {
    if (FFinished) return;
    if (FFailed) throw EZCompressionError(kZInvalidOperation);
    TZDeflater::TState& s = State();
    try {
        s.strm.next_in = nullptr;
        s.strm.avail_in = 0;
        while (PgrCompressCheck(deflate(&s.strm, Z_FINISH)) != Z_STREAM_END) {
            StreamWriteBuffer(s.buffer.data(), s.buffer.size() - s.strm.avail_out);
            s.strm.next_out = s.buffer.data();
            s.strm.avail_out = static_cast<uInt>(s.buffer.size());
        }
        const std::size_t filled = s.buffer.size() - s.strm.avail_out;
        if (filled > 0) StreamWriteBuffer(s.buffer.data(), filled);
        s.strm.next_out = s.buffer.data();
        s.strm.avail_out = static_cast<uInt>(s.buffer.size());
    } catch (...) {
        FFailed = true;
        throw;
    }
    FFinished = true;
}

float TZCompressionStream::CompressionRate() const {
    const z_stream& strm = FDeflater->FState->strm;
    if (strm.total_in == 0) return 0;
    return static_cast<float>((1.0 - static_cast<double>(strm.total_out) / static_cast<double>(strm.total_in)) * 100.0);
}

}  // namespace pagora
