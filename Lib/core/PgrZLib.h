#pragma once
// Deflate compression into a borrowed stream, and the error classes of the library's zlib use.
//
// TZCompressionStream compresses everything written to it into its destination in the zlib
// format (two header bytes, deflate data, Adler-32 checksum). Finish() completes the compressed
// data and raises when that fails; a stream destroyed unfinished finishes itself without raising,
// so its data is complete unless finishing failed. A short write to the destination raises.
//
// Setting up a zlib state is costly compared with compressing one page of text, so a document
// keeps one TZDeflater and lends it to each compression stream it opens in turn; the stream
// resets it on entry. A stream created without a deflater owns one of its own.
//
// Data that is whole before it is compressed (page content, font files, pictures) goes through
// TZBufferDeflater instead: one call a buffer, also in the zlib format, faster than the stream
// and no larger.

#include <pagora/PgrClasses.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pagora {

enum TZCompressionLevel {
    zcNone,      // zlib level 0
    zcFastest,   // 1
    zcDefault,   // zlib's default level
    zcMax,       // 9
    zcLevel1,
    zcLevel2,
    zcLevel3,
    zcLevel4,
    zcLevel5,
    zcLevel6,
    zcLevel7,
    zcLevel8,
    zcLevel9,
};

// The values are zlib's.
enum TZStrategy { zsDefault = 0, zsFiltered = 1, zsHuffman = 2, zsRLE = 3, zsFixed = 4 };

// The zlib result codes that report errors; the values are zlib's.
enum TZError {
    zeError = -1,
    zeStreamError = -2,
    zeDataError = -3,
    zeMemoryError = -4,
    zeBufferError = -5,
    zeVersionError = -6,
};

// The library's own text for a zlib result code ("OK", "Data error", ...); empty for a code
// zlib does not define.
std::string PgrZlibResultText(int code);

// An error of the library's zlib use. ErrorCode is the zlib result code, 0 when the error is a
// refused operation rather than a zlib result.
class EZlibError : public Exception {
public:
    // The message is the text of the code; the second argument is not used.
    EZlibError(int code, const std::string& unused);
    EZlibError(TZError error, const std::string& unused);
    int ErrorCode() const { return FErrorCode; }

protected:
    EZlibError(const std::string& message, int code) : Exception(message), FErrorCode(code) {}

private:
    int FErrorCode;
};

class EZCompressionError : public EZlibError {
public:
    // "Compression error: <text of code> (#<code>)".
    explicit EZCompressionError(int code);
    // A refused operation, with its own message.
    explicit EZCompressionError(const std::string& message) : EZlibError(message, 0) {}
};

class EZDecompressionError : public EZlibError {
public:
    // "Decompression error: <text of code> (#<code>)".
    explicit EZDecompressionError(int code);
};

inline constexpr const char* kZInvalidOperation = "Invalid compression stream operation";

// Passes a zlib result of 0 or more through; a negative result raises EZCompressionError.
int PgrCompressCheck(int code);
// Passes a zlib result of 0 or more through, and also Z_BUF_ERROR (-5) when raiseOnBufferError
// is false; any other result raises EZDecompressionError.
int PgrDecompressCheck(int code, bool raiseOnBufferError);

// A deflate state in the zlib format with its 64 KB output buffer, kept between compression
// streams so that each new stream only resets it. Used by one stream at a time.
class TZDeflater {
public:
    explicit TZDeflater(TZCompressionLevel level = zcMax);
    TZDeflater(TZCompressionLevel level, int windowBits, int memLevel, TZStrategy strategy);
    ~TZDeflater();
    TZDeflater(const TZDeflater&) = delete;
    TZDeflater& operator=(const TZDeflater&) = delete;

private:
    friend class TZCompressionStream;
    struct TState;
    std::unique_ptr<TState> FState;
};

// Compresses whole buffers, each on its own, into complete zlib-format streams (libdeflate, at
// a level that on this library's content, font files and pictures gives data no larger than
// zlib's level 9 in less time). Keeps its compressor between buffers; one caller at a time.
class TZBufferDeflater {
public:
    // Raises EZCompressionError (insufficient memory) when no compressor can be made.
    TZBufferDeflater();
    ~TZBufferDeflater();
    TZBufferDeflater(const TZBufferDeflater&) = delete;
    TZBufferDeflater& operator=(const TZBufferDeflater&) = delete;

    // size bytes at data, compressed.
    std::string Compress(const void* data, std::size_t size);
    std::string Compress(const std::string& data) { return Compress(data.data(), data.size()); }

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

class TCustomZStream;
using TZProgressEvent = std::function<void(TCustomZStream& sender)>;

// The part shared by compression streams: the borrowed destination and the position where the
// next compressed byte goes, so that the caller may move the destination between writes without
// splitting the compressed data.
class TCustomZStream {
public:
    explicit TCustomZStream(TStream& stream);
    virtual ~TCustomZStream() = default;
    TCustomZStream(const TCustomZStream&) = delete;
    TCustomZStream& operator=(const TCustomZStream&) = delete;

    const TZProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TZProgressEvent handler) { FOnProgress = std::move(handler); }
    // The destination's current position; setting it moves the destination and makes the new
    // position the place for the next compressed byte.
    std::int64_t StreamPosition() { return FStream.Position(); }
    void SetStreamPosition(std::int64_t pos);

protected:
    virtual void DoProgress();
    // Each first moves the destination back to where the compressed data ends.
    std::size_t StreamRead(void* buffer, std::size_t count);
    std::size_t StreamWrite(const void* buffer, std::size_t count);
    std::int64_t StreamSeek(std::int64_t offset, TSeekOrigin origin);
    void StreamReadBuffer(void* buffer, std::size_t count);
    // Raises EWriteError when the destination does not take every byte; the destination is then
    // moved back to where the compressed data ended before the call.
    void StreamWriteBuffer(const void* buffer, std::size_t count);

    TStream& FStream;
    std::int64_t FStreamPos;

private:
    void Reposition();
    TZProgressEvent FOnProgress;
};

// A write-only stream that deflates into its destination. OnProgress is called each time a full
// output buffer has gone to the destination (never while finishing).
class TZCompressionStream : public TCustomZStream {
public:
    TZCompressionStream(TStream& dest, TZCompressionLevel compressionLevel);
    TZCompressionStream(TStream& dest, TZCompressionLevel compressionLevel, int windowBits, int memLevel,
                        TZStrategy strategy);
    // Compresses with a borrowed deflater (reset here), which must outlive the stream and serve
    // no other stream meanwhile; raises EZCompressionError when it is still in use.
    TZCompressionStream(TStream& dest, TZDeflater& deflater);
    // Finishes the compressed data when Finish has not been called, as a file flushes when it
    // is closed; a failure there is swallowed (call Finish to see it). The destination must
    // still be alive.
    ~TZCompressionStream() override;

    // Compresses count bytes and returns count. Raises EZCompressionError on a zlib error or after
    // Finish or an earlier failure, and EWriteError when the destination takes fewer bytes than
    // given; the stream is unusable after any error.
    std::size_t Write(const void* buffer, std::size_t count);
    void WriteString(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
    // Always raises EZCompressionError: the stream cannot be read.
    std::size_t Read(void* buffer, std::size_t count);
    // Seek(0, soCurrent) gives the number of bytes written into the stream so far; any other
    // seek raises EZCompressionError.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin);
    // Ends the compressed data and writes what is left of it. Calling it again does nothing;
    // raises as Write does.
    void Finish();
    // (1 - compressed size / input size) x 100; 0 before any input.
    float CompressionRate() const;

private:
    void Begin();
    TZDeflater::TState& State() { return *FDeflater->FState; }

    std::unique_ptr<TZDeflater> FOwned;
    TZDeflater* FDeflater;
    bool FFinished = false;
    bool FFailed = false;
};

}  // namespace pagora
