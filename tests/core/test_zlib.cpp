// The deflate compression stream: the zlib format it writes, how it treats its destination, and
// the messages of the library's zlib errors.
#include "core/PgrZLib.h"

#include "support/PgrZlibTools.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

using namespace pagora;

namespace {

// Bytes that deflate cannot shrink (a linear congruential sequence) or can shrink to almost
// nothing (one repeated byte).
std::string Noise(std::size_t n, std::uint32_t seed = 1) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    return s;
}

std::string Compress(const std::string& data, std::size_t chunk) {
    TMemoryStream dest;
    TZCompressionStream z(dest, zcMax);
    for (std::size_t at = 0; at < data.size(); at += chunk) z.Write(data.data() + at, std::min(chunk, data.size() - at));
    z.Finish();
    return dest.DataString();
}

// A destination that takes only so many bytes in all and then writes short.
class TShortStream : public TMemoryStream {
public:
    explicit TShortStream(std::size_t budget) : budget_(budget) {}
    std::size_t Write(const void* buffer, std::size_t count) override {
        const std::size_t n = std::min(count, budget_);
        budget_ -= n;
        return TMemoryStream::Write(buffer, n);
    }

private:
    std::size_t budget_;
};

}  // namespace

TEST(ZCompression, EmptyInputIsAnEmptyZlibStream) {
    TMemoryStream dest;
    TZCompressionStream z(dest, zcMax);
    EXPECT_EQ(z.CompressionRate(), 0.0f);
    EXPECT_EQ(z.Seek(0, soCurrent), 0);
    z.Finish();
    // Header of the highest level, an empty final fixed-Huffman block, Adler-32 of nothing.
    EXPECT_EQ(dest.DataString(), std::string("\x78\xDA\x03\x00\x00\x00\x00\x01", 8));
}

TEST(ZCompression, RoundTripsAtBufferBoundaries) {
    for (std::size_t size : {0, 1, 65535, 65536, 200000}) {
        for (bool noisy : {false, true}) {
            const std::string data = noisy ? Noise(size) : std::string(size, 'x');
            SCOPED_TRACE(std::to_string(size) + (noisy ? " noisy" : " repeated"));
            // One write gives exactly what zlib's own one-call compression at level 9 gives.
            const std::string whole = Compress(data, std::max<std::size_t>(size, 1));
            EXPECT_EQ(whole, pgrtest::Deflate(data));
            // Many small writes make the same data.
            EXPECT_EQ(pgrtest::Inflate(Compress(data, 4097)), data);
        }
    }
}

// Whole buffers, one deflater for all of them in turn: each result is a complete zlib stream that
// zlib inflates to the buffer, with a valid header, and, past the few bytes of the smallest
// inputs, no larger than zlib's level 9 makes it.
TEST(ZCompression, BufferDeflaterWritesCompleteZlibStreams) {
    TZBufferDeflater deflater;
    for (std::size_t size : {0, 1, 65536, 300000}) {
        for (bool noisy : {false, true}) {
            const std::string data = noisy ? Noise(size, 7) : std::string(size, 'x');
            SCOPED_TRACE(std::to_string(size) + (noisy ? " noisy" : " repeated"));
            const std::string packed = deflater.Compress(data);
            ASSERT_GE(packed.size(), 6u);
            EXPECT_EQ(((static_cast<unsigned char>(packed[0]) << 8) | static_cast<unsigned char>(packed[1])) % 31, 0);
            EXPECT_EQ(packed[0], '\x78');
            EXPECT_EQ(pgrtest::Inflate(packed), data);
            if (size >= 65536) {
                EXPECT_LE(packed.size(), Compress(data, size).size());
            }
        }
    }
}

// Deflaters hand their compressor on, a thread at a time: one made after another was released
// (here and in another thread, two at once) compresses as a fresh one does, and the compressor a
// thread keeps is freed when the thread ends (the sanitizer build reports it otherwise).
TEST(ZCompression, BufferDeflatersShareACompressorPerThread) {
    const std::string data = Noise(70000, 3) + std::string(70000, 'y');
    const std::string expected = TZBufferDeflater().Compress(data);
    std::string inThread, nested;
    std::thread worker([&] {
        TZBufferDeflater first;
        inThread = first.Compress(data);
        {
            TZBufferDeflater second;  // while the first still holds one
            nested = second.Compress(data);
        }
        inThread += TZBufferDeflater().Compress(data);
    });
    worker.join();
    EXPECT_EQ(inThread, expected + expected);
    EXPECT_EQ(nested, expected);
    EXPECT_EQ(TZBufferDeflater().Compress(data), expected);
}

TEST(ZCompression, FullBuffersGoOutDuringWritesWithProgress) {
    const struct {
        std::string data;
        bool expectOutput;  // whether full buffers reach the destination before Finish
    } cases[] = {{std::string(200000, 'x'), false}, {Noise(200000), true}};
    for (const auto& c : cases) {
        TMemoryStream dest;
        TZCompressionStream z(dest, zcMax);
        int progress = 0;
        z.SetOnProgress([&](TCustomZStream& sender) {
            EXPECT_EQ(&sender, &z);
            ++progress;
        });
        z.WriteString(c.data);
        EXPECT_EQ(z.Seek(0, soCurrent), 200000);
        // Before Finish the destination holds whole buffers only, one progress call for each.
        EXPECT_EQ(dest.Size() % 65536, 0);
        EXPECT_EQ(progress, dest.Size() / 65536);
        EXPECT_EQ(progress > 0, c.expectOutput);
        const int before = progress;
        z.Finish();
        EXPECT_EQ(progress, before);  // finishing reports no progress
        EXPECT_EQ(z.CompressionRate() > 90.0f, !c.expectOutput);
        EXPECT_EQ(pgrtest::Inflate(dest.DataString()), c.data);
    }
}

TEST(ZCompression, OutputContinuesWhereItEndedWhenTheDestinationMoves) {
    TMemoryStream dest;
    dest.WriteString("PREFIX");
    const std::string data = Noise(150000) + std::string(1000, 'a');
    TZCompressionStream z(dest, zcMax);
    z.Write(data.data(), 100000);
    dest.SetPosition(0);  // someone else moves the shared destination
    z.Write(data.data() + 100000, data.size() - 100000);
    dest.SetPosition(2);
    z.Finish();
    const std::string all = dest.DataString();
    ASSERT_EQ(all.substr(0, 6), "PREFIX");
    EXPECT_EQ(pgrtest::Inflate(all.substr(6)), data);
}

TEST(ZCompression, RefusedOperationsAndUseAfterFinish) {
    TMemoryStream dest;
    TZCompressionStream z(dest, zcMax);
    z.WriteString(Noise(1000));
    EXPECT_EQ(z.Seek(0, soCurrent), 1000);
    char buf[4];
    const auto refused = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "not refused";
        } catch (const EZCompressionError& e) {
            EXPECT_STREQ(e.what(), "Invalid compression stream operation");
        }
    };
    refused([&] { z.Read(buf, 4); });
    refused([&] { z.Seek(1, soCurrent); });
    refused([&] { z.Seek(0, soBeginning); });
    z.Finish();
    const std::string done = dest.DataString();
    z.Finish();  // a second Finish adds nothing
    EXPECT_EQ(dest.DataString(), done);
    refused([&] { z.Write(buf, 4); });
}

TEST(ZCompression, ShortWritingDestinationRaises) {
    const struct {
        std::size_t size;
        std::size_t budget;
        bool inWrite;  // the short write happens in Write, else in Finish
    } cases[] = {{200000, 1000, true}, {200000, 65535, true}, {100, 3, false}, {70000, 65536 + 100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        TShortStream dest(c.budget);
        TZCompressionStream z(dest, zcMax);
        const std::string data = Noise(c.size);
        if (c.inWrite) {
            EXPECT_THROW(z.WriteString(data), EWriteError);
        } else {
            z.WriteString(data);
            EXPECT_THROW(z.Finish(), EWriteError);
        }
        // The stream is then unusable, and the destination ends where the whole buffers ended.
        EXPECT_THROW(z.Finish(), EZCompressionError);
        EXPECT_EQ(dest.Position() % 65536, 0);
    }
}

// A stream freed without Finish completes its data on the way out, as a file flushes when it is
// closed; when finishing fails there (or the stream had already failed) the destructor raises
// nothing and leaves the destination as it was.
TEST(ZCompression, DestroyedStreamFinishesItsData) {
    for (std::size_t size : {0, 100, 200000}) {
        SCOPED_TRACE(size);
        const std::string data = Noise(size);
        TMemoryStream dest;
        {
            TZCompressionStream z(dest, zcMax);
            z.WriteString(data);
        }
        EXPECT_TRUE(dest.DataString() == Compress(data, std::max<std::size_t>(size, 1)));
    }
    {
        // Finishing writes short: swallowed, and the destination ends after the whole buffers.
        TShortStream dest(65536 + 100);
        const auto destroy = [&] {
            TZCompressionStream z(dest, zcMax);
            z.WriteString(Noise(70000));
        };
        EXPECT_NO_THROW(destroy());
        EXPECT_EQ(dest.Position(), 65536);
    }
    {
        // A stream that failed in Write is not finished again.
        TShortStream dest(1000);
        {
            TZCompressionStream z(dest, zcMax);
            EXPECT_THROW(z.WriteString(Noise(200000)), EWriteError);
        }
        EXPECT_EQ(dest.Position(), 0);
    }
}

TEST(ZCompression, ReusedDeflaterGivesTheSameBytesAsAFreshOne) {
    const std::string inputs[] = {"first page", Noise(70000), std::string(5000, 'q')};
    TZDeflater deflater;
    {
        // An abandoned stream leaves nothing behind for the next one.
        TMemoryStream dest;
        TZCompressionStream z(dest, deflater);
        z.WriteString(Noise(30000, 7));
    }
    for (const std::string& in : inputs) {
        TMemoryStream dest;
        TZCompressionStream z(dest, deflater);
        EXPECT_THROW((TZCompressionStream{dest, deflater}), EZCompressionError);  // one stream at a time
        z.WriteString(in);
        z.Finish();
        EXPECT_EQ(dest.DataString(), Compress(in, in.size()));
    }
}

TEST(ZCompression, ErrorMessagesNameTheZlibResult) {
    const struct {
        int code;
        const char* text;
    } cases[] = {{2, "Need dictionary"},   {1, "Stream end"},      {0, "OK"},
                 {-1, "File error"},       {-2, "Stream error"},   {-3, "Data error"},
                 {-4, "Insufficient memory"}, {-5, "Buffer error"}, {-6, "Incompatible version"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(EZlibError(c.code, "ignored").what(), c.text);
        if (c.code >= 0) {
            EXPECT_EQ(PgrCompressCheck(c.code), c.code);
            EXPECT_EQ(PgrDecompressCheck(c.code, true), c.code);
            continue;
        }
        EXPECT_STREQ(EZlibError(static_cast<TZError>(c.code), "").what(), c.text);
        try {
            PgrCompressCheck(c.code);
            ADD_FAILURE();
        } catch (const EZCompressionError& e) {
            EXPECT_EQ(e.Message(), std::string("Compression error: ") + c.text + " (#" + std::to_string(c.code) + ")");
            EXPECT_EQ(e.ErrorCode(), c.code);
        }
        try {
            PgrDecompressCheck(c.code, true);
            ADD_FAILURE();
        } catch (const EZDecompressionError& e) {
            EXPECT_EQ(e.Message(), std::string("Decompression error: ") + c.text + " (#" + std::to_string(c.code) + ")");
            EXPECT_EQ(e.ErrorCode(), c.code);
        }
    }
    // The inflate loop passes a buffer error on; nothing else.
    EXPECT_EQ(PgrDecompressCheck(Z_BUF_ERROR, false), Z_BUF_ERROR);
    EXPECT_THROW(PgrDecompressCheck(Z_DATA_ERROR, false), EZDecompressionError);
}
