/*
 * Hashes bytes with MD5, runs RC4 and encrypts with AES-128-CBC through OpenSSL's EVP interface.
 * MD5 and RC4 keep their progress in a context owned by the caller: an Init call must come first,
 * and later calls continue from where the last one stopped, so data can arrive in pieces of
 * varying size. The MD5 calls feed 64-byte blocks to one transform, and finishing a digest sends
 * the padding through the same update path as the data. AES works in a single call and keeps
 * nothing between calls.
 */
#include "core/PgrCrypt.h"
#include "platform/PgrBytes.h"

#include <pagora/PgrClasses.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include <openssl/evp.h>

namespace pagora {

// ---- MD5 ----

namespace {

// n must be 1 to 31, since a shift by 32 is undefined; the MD5 shift table stays within 4 to 23.
inline std::uint32_t RotateLeft(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-step additive constants, floor(abs(sin(i + 1)) x 2^32), and shift amounts by round.
constexpr std::uint32_t kMD5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kMD5Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Mixes one 64-byte block into state. It leaves the bit count alone, so callers must keep that
// themselves.
void MD5Transform(std::uint32_t state[4], const unsigned char block[64]) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Le32(block + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        std::uint32_t f;
        int k;
        // Each round reads all sixteen words once, in its own order: round 1 starts with words 1,
        // 6, 11, 0.
        switch (round) {
            case 0: f = (b & c) | (~b & d); k = i; break;
            case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
            case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
            default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
        }
        const std::uint32_t next = b + RotateLeft(a + f + x[k] + kMD5Sines[i], kMD5Shifts[round][i % 4]);
        // The four registers move along one place per step, and next must be computed first
        // because it needs all the old values.
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the earlier state, not replacing it, chains each block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

// Also needed before a context is used again after PgrMD5Final, which leaves it all zeros.
void PgrMD5Init(TPgrMD5Context& context) {
    context.State[0] = 0x67452301;
    context.State[1] = 0xefcdab89;
    context.State[2] = 0x98badcfe;
    context.State[3] = 0x10325476;
    context.Count = 0;
    std::memset(context.Buffer, 0, sizeof context.Buffer);
}

void PgrMD5Update(TPgrMD5Context& context, const void* data, std::size_t count) {
    const auto* p = static_cast<const unsigned char*>(data);
    // Count is in bits, so the fill of Buffer follows from it: after 70 bytes it is 560, and 560 /
    // 8 mod 64 gives 6. This must be read before Count grows.
    std::size_t used = static_cast<std::size_t>((context.Count >> 3) & 63);
    context.Count += static_cast<std::uint64_t>(count) << 3;
    if (used > 0) {
        const std::size_t take = std::min<std::size_t>(64 - used, count);
        std::memcpy(context.Buffer + used, p, take);
        used += take;
        p += take;
        count -= take;
        // The block is still not full, so the bytes wait in Buffer for the next call.
        if (used < 64) return;
        MD5Transform(context.State, context.Buffer);
    }
    // Whole blocks are hashed straight from the caller's memory without passing through Buffer.
    for (; count >= 64; p += 64, count -= 64) MD5Transform(context.State, p);
    if (count > 0) std::memcpy(context.Buffer, p, count);
}

void PgrMD5Final(TPgrMD5Context& context, TPgrMD5Digest& digest) {
    unsigned char length[8];
    // The length is saved before padding, because the padding update below raises Count as well.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(context.Count >> (8 * i));
    // A 1 bit, zeros up to 56 bytes into a block, then the bit count least significant byte first.
    static const unsigned char padding[64] = {0x80};
    const std::size_t used = static_cast<std::size_t>((context.Count >> 3) & 63);
    // With 3 bytes pending, 53 bytes of padding reach 56 and the length completes the block. With
    // 60 pending there is no room for the length, so 60 bytes fill this block and 56 of the next.
    PgrMD5Update(context, padding, used < 56 ? 56 - used : 120 - used);
    PgrMD5Update(context, length, 8);
    // Each state word goes out low byte first: 0x67452301 would give 01 23 45 67.
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(context.State[i / 4] >> (8 * (i % 4)));
    // Key material passes through this context; leave none of it behind.
    volatile unsigned char* wipe = reinterpret_cast<volatile unsigned char*>(&context);
    for (std::size_t i = 0; i < sizeof context; ++i) wipe[i] = 0;
}

void PgrMD5Buffer(const void* data, std::size_t count, TPgrMD5Digest& digest) {
    TPgrMD5Context context;
    PgrMD5Init(context);
    PgrMD5Update(context, data, count);
    PgrMD5Final(context, digest);
}

std::string PgrMD5DigestToHex(const TPgrMD5Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (unsigned char b : digest) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string PgrMD5Hex(std::string_view bytes) {
    TPgrMD5Digest digest;
    PgrMD5Buffer(bytes.data(), bytes.size(), digest);
    return PgrMD5DigestToHex(digest);
}

// ---- RC4 ----

void PgrRC4Init(TPgrRC4Context& context, const void* key, int keyLength) {
    if (keyLength < 1 || keyLength > 256) throw Exception(kRC4InvalidKeyLength);
    const auto* k = static_cast<const unsigned char*>(key);
    for (int i = 0; i < 256; ++i) context.State[i] = static_cast<unsigned char>(i);
    unsigned char j = 0;
    // The key repeats as often as needed to cover 256 steps. State stays a permutation of 0 to
    // 255, as it is only ever changed by swaps.
    for (int i = 0; i < 256; ++i) {
        j = static_cast<unsigned char>(j + context.State[i] + k[i % keyLength]);
        std::swap(context.State[i], context.State[j]);
    }
    context.I = 0;
    context.J = 0;
}

void PgrRC4Crypt(TPgrRC4Context& context, const void* source, void* dest, std::size_t count) {
    const auto* in = static_cast<const unsigned char*>(source);
    auto* out = static_cast<unsigned char*>(dest);
    unsigned char i = context.I, j = context.J;
    unsigned char* s = context.State;
    for (std::size_t k = 0; k < count; ++k) {
        // The casts to unsigned char wrap the indexes modulo 256, which keeps them inside State.
        i = static_cast<unsigned char>(i + 1);
        j = static_cast<unsigned char>(j + s[i]);
        std::swap(s[i], s[j]);
        out[k] = static_cast<unsigned char>(in[k] ^ s[static_cast<unsigned char>(s[i] + s[j])]);
    }
    // Saving both indexes lets the next call go on with the key stream at the following byte.
    context.I = i;
    context.J = j;
}

// ---- AES ----

std::string PgrAESEncryptCBC(const TPgrAESKey& key, const TPgrAESKey& iv, std::string_view plain) {
    static const char* const failed = "AES: encryption failed";
    // The smart pointer frees the cipher context on every way out, including the throws below.
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              &EVP_CIPHER_CTX_free);
    // EVP takes and returns lengths as int, so the input plus its padding has to fit in one.
    if (!ctx || plain.size() > static_cast<std::size_t>(INT_MAX) - 32) throw Exception(failed);
    // Padding is on by default in EVP: PKCS#5, one to sixteen bytes.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1)
        throw Exception(failed);
    // Room for the padded result: 20 bytes need 32, 32 bytes need 48 and empty input needs 16.
    std::string out(plain.size() / 16 * 16 + 16, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int n1 = 0, n2 = 0;
    // Update writes the full blocks and Final the padded last one, so Final must start at dst +
    // n1. For 20 bytes, n1 and n2 are both 16.
    if (EVP_EncryptUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dst + n1, &n2) != 1)
        throw Exception(failed);
    out.resize(static_cast<std::size_t>(n1) + static_cast<std::size_t>(n2));
    return out;
}

}  // namespace pagora
