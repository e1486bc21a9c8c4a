// MD5, RC4 and AES-128-CBC against published test vectors, and MD5 and AES against the system's
// crypto library on other inputs.
#include "core/PgrCrypt.h"
#include <pagora/PgrClasses.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace pagora;

namespace {

// Reads two digits at a time, so "b239" gives the bytes b2 and 39. A lone digit at the end is
// dropped, and std::stoi throws on a pair that does not start with a number.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned loop variable keeps bytes from 80 hex upwards positive; as a signed char their
    // shifted value would index before the table.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Serves for initialisation vectors as well as keys. The hex must not hold more bytes than the
// array, since the copy has no bound of its own; a shorter one leaves the rest zero.
TPgrAESKey Key(const std::string& hex) {
    TPgrAESKey key{};
    const std::string bytes = FromHex(hex);
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    // The product alone repeats every 256 bytes, so the shifted term moves each following run on
    // by one: byte 0 is 0, while byte 256 is 1792 + 1, which is 1 modulo 256.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + (i >> 8));
    return s;
}

// Decrypts with OpenSSL rather than with the code under test, so a mistake in the encryption
// cannot cancel itself out. OpenSSL's default padding check stays on and makes the final step fail
// on a bad last block.
std::string DecryptAES(const TPgrAESKey& key, const TPgrAESKey& iv, const std::string& cipher) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL may write up to a block more than the input during an update, hence the 16 spare
    // bytes; the resize below cuts the string to what was really written.
    std::string out(cipher.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    // The chain stops at the first failing call, and the context is freed below either way.
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) == 1 &&
                    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                                      reinterpret_cast<const unsigned char*>(cipher.data()),
                                      static_cast<int>(cipher.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok) << "padding not accepted";
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

}  // namespace

// The 62-character input needs a second block, because the end marker and the 8-byte length no
// longer fit in the first 64 bytes. The 80-character one fills a block with data and runs on into
// the next.
TEST(PgrCrypt, MD5TestSuite) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(PgrMD5Hex(c.input), c.digest) << c.input;
}

TEST(PgrCrypt, MD5InPiecesMatchesTheSystemLibrary) {
    // Every length around the block and padding boundaries, fed whole and in uneven pieces.
    for (std::size_t n = 0; n <= 200; ++n) {
        const std::string data = Bytes(n);
        unsigned char expected[16];
        unsigned int len = 0;
        ASSERT_EQ(EVP_Digest(data.data(), n, expected, &len, EVP_md5(), nullptr), 1);
        const TPgrMD5Digest want = [&] {
            TPgrMD5Digest d;
            std::copy(expected, expected + 16, d.begin());
            return d;
        }();

        TPgrMD5Digest whole;
        PgrMD5Buffer(data.data(), n, whole);
        EXPECT_EQ(whole, want) << n;

        TPgrMD5Context ctx;
        PgrMD5Init(ctx);
        // The sizes run 1, 4, 13, 40, 50, 9 and so on, never above 71, so updates start and end at
        // uneven places in a block: the fifth covers bytes 58 to 107 and crosses the boundary at
        // 64. The last piece is clipped to what is left, and for n = 0 there is no update at all.
        for (std::size_t at = 0, piece = 1; at < n; at += piece, piece = piece * 3 % 71 + 1)
            PgrMD5Update(ctx, data.data() + at, std::min(piece, n - at));
        TPgrMD5Digest pieces;
        PgrMD5Final(ctx, pieces);
        EXPECT_EQ(pieces, want) << n;
        // The context is wiped after use.
        const auto* raw = reinterpret_cast<const unsigned char*>(&ctx);
        // Looks at the object's raw bytes, so any padding inside the struct has to be zero too.
        EXPECT_TRUE(std::all_of(raw, raw + sizeof ctx, [](unsigned char b) { return b == 0; }));
    }
    TPgrMD5Digest d{};
    d[0] = 0xAB;
    // A value below 16 shows that the leading zero digit is kept.
    d[15] = 0x0C;
    EXPECT_EQ(PgrMD5DigestToHex(d), "ab00000000000000000000000000000c");
}

// RC4 combines data and key stream by exclusive or, so encrypting zeros yields the key stream
// itself, and each row compares 16 bytes of it from the given offset.
TEST(PgrCrypt, RC4KeyStreamVectors) {
    const struct {
        const char* key;
        std::size_t offset;
        const char* stream;
    } cases[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
        {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
    };
    for (const auto& c : cases) {
        const std::string key = FromHex(c.key);
        // In one call, in place over zeros.
        std::vector<unsigned char> buf(c.offset + 16, 0);
        TPgrRC4Context ctx;
        PgrRC4Init(ctx, key.data(), static_cast<int>(key.size()));
        PgrRC4Crypt(ctx, buf.data(), buf.data(), buf.size());
        EXPECT_EQ(ToHex(std::string(buf.begin() + static_cast<long>(c.offset), buf.end())), c.stream) << c.key;
        // In pieces of odd sizes: the key stream carries on from call to call.
        std::string piecewise;
        // Setting the key again restarts the stream at offset 0; without it the context would
        // carry on after the bytes taken above.
        PgrRC4Init(ctx, key.data(), static_cast<int>(key.size()));
        // Pieces of 1, 6, 31, 8, 4 and so on, at most 37 bytes, the last one clipped to end at
        // offset + 16.
        for (std::size_t at = 0, piece = 1; at < c.offset + 16; at += piece, piece = piece * 5 % 37 + 1) {
            const std::size_t n = std::min(piece, c.offset + 16 - at);
            std::string out(n, '\0');
            // The temporary string of zeros lives until the end of this full expression, so its
            // pointer stays valid during the call.
            PgrRC4Crypt(ctx, std::string(n, '\0').data(), out.data(), n);
            piecewise += out;
        }
        EXPECT_EQ(ToHex(piecewise.substr(c.offset)), c.stream) << c.key;
    }
}

TEST(PgrCrypt, RC4KeyLengthIsChecked) {
    // One byte longer than the longest valid key, so that even the rejected length 257 describes
    // memory that exists.
    const std::string key(257, 'k');
    TPgrRC4Context ctx;
    for (int length : {0, -1, 257}) {
        try {
            PgrRC4Init(ctx, key.data(), length);
            // Reached only if the length was accepted; it records the failure and the loop goes on
            // to the next length.
            ADD_FAILURE() << length;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "RC4: Invalid key length");
        }
    }
    // The extremes are keys; a 256-byte key uses every byte, so its last byte counts.
    const std::string other = key.substr(0, 255) + 'K';
    unsigned char a[8] = {}, b[8] = {};
    PgrRC4Init(ctx, key.data(), 256);
    PgrRC4Crypt(ctx, a, a, 8);
    PgrRC4Init(ctx, other.data(), 256);
    PgrRC4Crypt(ctx, b, b, 8);
    // Both buffers began as zeros and the keys differ only in byte 256, so equal output would mean
    // that this byte was ignored.
    EXPECT_NE(std::string(a, a + 8), std::string(b, b + 8));
    EXPECT_NO_THROW(PgrRC4Init(ctx, key.data(), 1));
}

TEST(PgrCrypt, AES128CBCVectorWithPadding) {
    const TPgrAESKey key = Key("2b3f4c92420bce57e3989dce43c2c7c5");
    const TPgrAESKey iv = Key("009e604a6e419cd6a010ed980eea3d8a");
    const std::string plain = FromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::string cipher = PgrAESEncryptCBC(key, iv, plain);
    ASSERT_EQ(cipher.size(), 80u);  // a whole block of padding follows whole blocks
    // Only the four data blocks are compared with the vector. The fifth, which holds the padding,
    // is checked by the decryption below.
    EXPECT_EQ(ToHex(cipher.substr(0, 64)),
              "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
              "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    EXPECT_EQ(DecryptAES(key, iv, cipher), plain);
}

// Padding always adds 1 to 16 bytes, so the size is (n / 16 + 1) * 16 in whole numbers: 15 gives
// 16, 16 gives 32, and 1000 gives 63 * 16 = 1008. Empty input still yields one block, which
// decrypts to an empty string.
TEST(PgrCrypt, AES128CBCPaddedLengths) {
    const TPgrAESKey key = Key("009e604a6e419cd6a010ed980eea3d8a");
    const TPgrAESKey iv = Key("f094df3ececc6422e0769bf7d1c7002e");
    const struct {
        std::size_t plain;
        std::size_t cipher;
    } cases[] = {{0, 16}, {15, 16}, {16, 32}, {17, 32}, {1000, 1008}};
    for (const auto& c : cases) {
        const std::string plain = Bytes(c.plain);
        const std::string cipher = PgrAESEncryptCBC(key, iv, plain);
        EXPECT_EQ(cipher.size(), c.cipher) << c.plain;
        EXPECT_EQ(DecryptAES(key, iv, cipher), plain) << c.plain;
    }
}
