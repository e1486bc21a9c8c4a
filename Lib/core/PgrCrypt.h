#pragma once
// Hashing and ciphers for document protection and document identifiers: MD5 and RC4 (our own
// code, small and exactly the published algorithms) and AES-128 in CBC mode with PKCS#5 padding
// (over the system's crypto library, hidden behind this header).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pagora {

using TPgrMD5Digest = std::array<unsigned char, 16>;

struct TPgrMD5Context {
    std::uint32_t State[4];
    std::uint64_t Count;          // bits hashed so far
    unsigned char Buffer[64];     // the block being filled
};

void PgrMD5Init(TPgrMD5Context& context);
void PgrMD5Update(TPgrMD5Context& context, const void* data, std::size_t count);
// Pads, writes the digest and wipes the context.
void PgrMD5Final(TPgrMD5Context& context, TPgrMD5Digest& digest);
void PgrMD5Buffer(const void* data, std::size_t count, TPgrMD5Digest& digest);
// 32 lower-case hexadecimal digits, high nibble first.
std::string PgrMD5DigestToHex(const TPgrMD5Digest& digest);
std::string PgrMD5Hex(std::string_view bytes);

// RC4 state. Successive PgrRC4Crypt calls continue one key stream, so data may be encrypted in
// pieces; a new message needs a new PgrRC4Init.
struct TPgrRC4Context {
    unsigned char State[256];
    unsigned char I;
    unsigned char J;
};

inline constexpr const char* kRC4InvalidKeyLength = "RC4: Invalid key length";

// Key setup; keyLength must be 1 to 256 bytes, else Exception kRC4InvalidKeyLength.
void PgrRC4Init(TPgrRC4Context& context, const void* key, int keyLength);
// dest[k] = source[k] XOR key stream; source and dest may be the same buffer.
void PgrRC4Crypt(TPgrRC4Context& context, const void* source, void* dest, std::size_t count);

using TPgrAESKey = std::array<unsigned char, 16>;

// AES-128-CBC encryption of plain with PKCS#5 padding. The result is the ciphertext alone, without
// the IV: 16 x (n / 16 + 1) bytes for n plain bytes, as padding always adds 1 to 16 bytes. Raises
// Exception when the crypto library fails.
std::string PgrAESEncryptCBC(const TPgrAESKey& key, const TPgrAESKey& iv, std::string_view plain);

}  // namespace pagora
