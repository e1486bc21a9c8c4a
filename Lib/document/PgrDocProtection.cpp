// Document protection with the standard security handler: the encryption dictionary, the
// permission value, the owner and user entries, the file key, and the per-object encryption of
// strings and stream data while the file is written.
//
// k40 and k128 encrypt with RC4 (revisions 2 and 3). aes128 announces the AESV2 crypt filter and
// encrypts every string and stream as a random 16-byte IV followed by AES-128-CBC of the
// PKCS#5-padded data; its passwords and file key are those of revision 3.
#include "document/PgrDocInternals.h"

#include "core/PgrCrypt.h"
#include "core/PgrWriter.h"
#include <pagora/PgrSystem.h>
#include "platform/PgrBytes.h"
#include "core/PgrSyntax.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace pagora {

namespace {

// The 32 bytes that complete a short password.
constexpr std::array<std::uint8_t, 32> kPasswordPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Permission bits: the value without options and the bit of each option, per revision.
constexpr std::int32_t kBaseFlagsR2 = -64;    // FFFFFFC0h
constexpr std::int32_t kBaseFlagsR3 = -3904;  // FFFFF0C0h

struct TPermissionBit {
    TPgrProtection Option;
    std::int32_t Bit;
    bool Revision2;  // whether revision 2 knows the bit
};
constexpr TPermissionBit kPermissionBits[] = {
    {prPrint, 4, true},
    {prModifyStructure, 8, true},
    {prInformationCopy, 16, true},
    {prEditAnnotations, 32, true},
    {prFillAnnotations, 256, false},
    {prExtractContent, 512, false},
    {prAssemble, 1024, false},
    {prPrint12bit, 2048, false},
};

void Wipe(void* data, std::size_t size) noexcept {
    if (size > 0) OPENSSL_cleanse(data, size);
}

void Wipe(std::string& s) noexcept {
    Wipe(s.data(), s.size());
    s.clear();
}

// Wipes an array when it leaves scope, however that happens.
template <typename T>
struct TWipeOnExit {
    T& Value;
    ~TWipeOnExit() { Wipe(Value.data(), Value.size()); }
};

// The 16 bytes of the document ID from its 32 hexadecimal digits (missing or bad digits give 0).
std::array<std::uint8_t, 16> DocIdBytes(const std::string& hex) {
    const auto digit = [](char c) { return std::max(PgrHexDigit(static_cast<unsigned char>(c)), 0); };
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < out.size() && 2 * i + 1 < hex.size(); ++i)
        out[i] = static_cast<std::uint8_t>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
    return out;
}

void RC4(const std::uint8_t* key, int keyLength, std::uint8_t* data, std::size_t size) {
    TPgrRC4Context rc4;
    PgrRC4Init(rc4, key, keyLength);
    PgrRC4Crypt(rc4, data, data, size);
    Wipe(&rc4, sizeof rc4);
}

// The revision 3 rounds 1 to 19: RC4 again with the key whose every byte is XORed with the round.
void RC4Rounds(const std::uint8_t* key, int keyLength, std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, 16> roundKey{};
    const TWipeOnExit<std::array<std::uint8_t, 16>> wipe{roundKey};
    for (int round = 1; round <= 19; ++round) {
        for (int k = 0; k < keyLength; ++k) roundKey[static_cast<std::size_t>(k)] = key[k] ^ static_cast<std::uint8_t>(round);
        RC4(roundKey.data(), keyLength, data, size);
    }
}

// Encrypts for the writer with the keys the document computed at BeginDoc.
class TStandardEncryptor final : public IPgrEncryptor {
public:
    explicit TStandardEncryptor(const TPagora& doc) : FDoc(doc) {}
    std::string EncryptString(const std::string& plain, int objectNumber) override {
        return TPgrInternals::Doc(FDoc).EncryptString(plain, objectNumber);
    }
    std::string EncryptStream(const std::string& plain, int objectNumber) override {
        return TPgrInternals::Doc(FDoc).EncryptStreamData(plain, objectNumber);
    }

private:
    const TPagora& FDoc;
};

}  // namespace

std::array<std::uint8_t, 32> TPagora::PadPassword(const std::string& password) {
    std::array<std::uint8_t, 32> out{};
    const std::size_t n = std::min<std::size_t>(password.size(), 32);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(password.data()), n, out.begin());
    std::copy_n(kPasswordPadding.begin(), 32 - n, out.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

void TPagora::BuildEncryptDictionary() {
    TPgrDictionaryObject* dict = FM->NewIndirectDictionary();
    FM->FEncryptIndex = static_cast<int>(FM->IndirectObjects.size()) - 1;
    FM->FEncryptLink = dict->ID;

    const bool revision2 = FM->FProtectionKeyType == k40;
    FM->ProtectFlags = revision2 ? kBaseFlagsR2 : kBaseFlagsR3;
    for (const TPermissionBit& p : kPermissionBits)
        if (FProtectOption.Contains(p.Option) && (p.Revision2 || !revision2)) FM->ProtectFlags |= p.Bit;
    ComputePasswordEntries();

    dict->AddNameValue("Filter", "Standard");
    switch (FM->FProtectionKeyType) {
        case k40:
            dict->AddIntegerValue("V", 1);
            dict->AddIntegerValue("R", 2);
            break;
        case k128:
            dict->AddIntegerValue("V", 2);
            dict->AddIntegerValue("R", 3);
            dict->AddIntegerValue("Length", 128);
            break;
        case aes128: {
            dict->AddNameValue("StmF", "StdCF");
            dict->AddIntegerValue("V", 4);
            dict->AddIntegerValue("R", 4);
            auto filters = std::make_unique<TPgrDictionaryObject>(dict);
            auto standard = std::make_unique<TPgrDictionaryObject>(filters.get());
            standard->AddIntegerValue("Length", 16);
            standard->AddNameValue("CFM", "AESV2");
            standard->AddNameValue("AuthEvent", "DocOpen");
            filters->AddValue("StdCF", std::move(standard));
            dict->AddValue("CF", std::move(filters));
            dict->AddNameValue("StrF", "StdCF");
            dict->AddIntegerValue("Length", 128);
            break;
        }
    }
    dict->AddIntegerValue("P", FM->ProtectFlags);
    dict->AddStringValue("O", std::string(FM->OwUsPass.begin(), FM->OwUsPass.end()));
    dict->AddStringValue("U", std::string(FM->UsPassStr.begin(), FM->UsPassStr.end()));
}

void TPagora::ComputePasswordEntries() {
    // Revision 4 (aes128) computes its entries exactly as revision 3.
    const bool revision3 = FM->FProtectionKeyType != k40;
    const int n = FM->FileKeyLength();
    const std::array<std::uint8_t, 16> id = DocIdBytes(FM->DocID);

    std::array<std::uint8_t, 32> userPad = PadPassword(FUserPassword);
    std::array<std::uint8_t, 32> ownerPad = PadPassword(FOwnerPassword.empty() ? FUserPassword : FOwnerPassword);
    TPgrMD5Digest digest{};
    const TWipeOnExit<std::array<std::uint8_t, 32>> wipeUser{userPad};
    const TWipeOnExit<std::array<std::uint8_t, 32>> wipeOwner{ownerPad};
    const TWipeOnExit<TPgrMD5Digest> wipeDigest{digest};

    // Owner entry: the padded user password under a key made from the owner password.
    PgrMD5Buffer(ownerPad.data(), ownerPad.size(), digest);
    if (revision3)
        for (int i = 0; i < 50; ++i) PgrMD5Buffer(digest.data(), digest.size(), digest);
    FM->OwUsPass = userPad;
    RC4(digest.data(), n, FM->OwUsPass.data(), FM->OwUsPass.size());
    if (revision3) RC4Rounds(digest.data(), n, FM->OwUsPass.data(), FM->OwUsPass.size());

    // File key: user password, O, P (least significant byte first) and the ID.
    TPgrMD5Context md5;
    PgrMD5Init(md5);
    PgrMD5Update(md5, userPad.data(), userPad.size());
    PgrMD5Update(md5, FM->OwUsPass.data(), FM->OwUsPass.size());
    const auto p = static_cast<std::uint32_t>(FM->ProtectFlags);
    std::uint8_t pBytes[4];
    PutLe32(pBytes, p);
    PgrMD5Update(md5, pBytes, sizeof pBytes);
    PgrMD5Update(md5, id.data(), id.size());
    PgrMD5Final(md5, digest);
    if (revision3)
        for (int i = 0; i < 50; ++i) PgrMD5Buffer(digest.data(), static_cast<std::size_t>(n), digest);
    FM->FCurrentKey.fill(0);
    std::copy_n(digest.begin(), n, FM->FCurrentKey.begin());

    // User entry.
    if (!revision3) {
        FM->UsPassStr = kPasswordPadding;
        RC4(FM->FCurrentKey.data(), n, FM->UsPassStr.data(), FM->UsPassStr.size());
        return;
    }
    PgrMD5Init(md5);
    PgrMD5Update(md5, kPasswordPadding.data(), kPasswordPadding.size());
    PgrMD5Update(md5, id.data(), id.size());
    PgrMD5Final(md5, digest);
    RC4(FM->FCurrentKey.data(), n, digest.data(), digest.size());
    RC4Rounds(FM->FCurrentKey.data(), n, digest.data(), digest.size());
    FM->UsPassStr.fill(0x20);
    std::copy(digest.begin(), digest.end(), FM->UsPassStr.begin());
}

std::string TPagora::TMembers::EncryptString(const std::string& value, int objectNumber) const {
    return EncryptStreamData(value, objectNumber);
}

std::string TPagora::TMembers::EncryptStreamData(const std::string& data, int objectNumber) const {
    if (!FProtectionStarted) return data;
    const bool aes = FProtectionKeyType == aes128;
    // RC4 leaves empty data as it is; AES encrypts it too, as readers expect an IV and a block.
    if (data.empty() && !aes) return data;

    // Object key: the file key, the object number's three low bytes, generation 0, and for AES
    // the salt "sAlT".
    const int n = FileKeyLength();
    std::uint8_t material[16 + 5 + 4];
    std::copy_n(FCurrentKey.begin(), n, material);
    std::size_t len = static_cast<std::size_t>(n);
    const auto number = static_cast<std::uint32_t>(objectNumber);
    PutLe32(material + len, number & 0xFFFFFF);
    PutLe16(material + len + 3, 0);
    len += 5;
    if (aes)
        for (char c : {'s', 'A', 'l', 'T'}) material[len++] = static_cast<std::uint8_t>(c);
    TPgrMD5Digest objectKey{};
    const TWipeOnExit<TPgrMD5Digest> wipeKey{objectKey};
    PgrMD5Buffer(material, len, objectKey);
    Wipe(material, sizeof material);

    if (aes) {
        TPgrAESKey key{};
        TPgrAESKey iv{};
        const TWipeOnExit<TPgrAESKey> wipeAes{key};
        std::copy(objectKey.begin(), objectKey.end(), key.begin());
        RandomBytes(iv.data(), iv.size());
        std::string out(reinterpret_cast<const char*>(iv.data()), iv.size());
        out += PgrAESEncryptCBC(key, iv, data);
        return out;
    }
    std::string out = data;
    RC4(objectKey.data(), std::min(n + 5, 16), reinterpret_cast<std::uint8_t*>(out.data()), out.size());
    return out;
}

std::unique_ptr<IPgrEncryptor> TPagora::NewEncryptor() const {
    if (!FM->FProtectionStarted || FM->FEncryptIndex < 0) return nullptr;
    return std::make_unique<TStandardEncryptor>(*this);
}

void TPagora::WipeSecrets() noexcept {
    Wipe(FUserPassword);
    Wipe(FOwnerPassword);
    Wipe(FM->FCurrentKey.data(), FM->FCurrentKey.size());
}

}  // namespace pagora
