// Feistel block cipher, check byte and hexadecimal form of the cipher module.
#include "TessaraCore.h"

#include <sodium.h>

namespace tessara {
namespace {

// Eight rounds each way; Encipher and Decipher must use the same count, so changing it would leave
// every item made before undecipherable.
constexpr int kRounds = 8;
constexpr std::uint32_t kHalfMask = 0x0FFFFFFF;  // 28 bits

// Distinct message prefixes keep the round function and the check byte independent, although
// both are keyed with the same cipher key.
constexpr std::uint8_t kRoundDomain = 'R';
constexpr std::uint8_t kCheckDomain = 'C';

// 16-byte personalisation for deriving cipher keys, so that a key text hashed elsewhere for
// another purpose never yields the same key.
constexpr unsigned char kPersonal[crypto_generichash_blake2b_PERSONALBYTES] = {
    'T', 'e', 's', 's', 'a', 'r', 'a', ' ', 'k', 'e', 'y', ' ', 't', 'e', 'x', 't'};

// The round function: hashes the domain byte, the round index and the half as four big-endian
// bytes under K. It keeps the first four digest bytes, big-endian, cut to 28 bits so that the XOR
// keeps each half within its range.
std::uint32_t Round(const CipherKey& K, int R, std::uint32_t Half) {
    const std::uint8_t in[6] = {kRoundDomain,
                                static_cast<std::uint8_t>(R),
                                static_cast<std::uint8_t>(Half >> 24),
                                static_cast<std::uint8_t>(Half >> 16),
                                static_cast<std::uint8_t>(Half >> 8),
                                static_cast<std::uint8_t>(Half)};
    std::uint8_t out[crypto_generichash_BYTES_MIN];
    crypto_generichash(out, sizeof out, in, sizeof in, K.data(), K.size());
    const std::uint32_t f = static_cast<std::uint32_t>(out[0]) << 24 |
                            static_cast<std::uint32_t>(out[1]) << 16 |
                            static_cast<std::uint32_t>(out[2]) << 8 | out[3];
    Wipe(out, sizeof out);
    return f & kHalfMask;
}

// Reads the seven bytes big-endian into the low 56 bits; for example, 01 02 03 04 05 06 07 gives
// 0x01020304050607.
std::uint64_t Pack(const Block& B) {
    std::uint64_t v = 0;
    for (std::uint8_t b : B) v = v << 8 | b;
    return v;
}

// The inverse of Pack: the last byte takes the lowest eight bits, so Unpack(Pack(B)) restores B.
void Unpack(std::uint64_t V, Block& B) {
    for (std::size_t i = kBlockBytes; i-- > 0;) {
        B[i] = static_cast<std::uint8_t>(V);
        V >>= 8;
    }
}

// Lower-case letters give -1, so FromHex accepts only the form that ToHex writes.
int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

}  // namespace

CipherKey::CipherKey(std::string_view KeyText) {
    crypto_generichash_blake2b_salt_personal(bytes_.data(), bytes_.size(),
                                             reinterpret_cast<const unsigned char*>(KeyText.data()),
                                             KeyText.size(), nullptr, 0, nullptr, kPersonal);
}

CipherKey::~CipherKey() { Wipe(bytes_.data(), bytes_.size()); }

// The static keeps the first result, so a failed initialisation is never retried.
bool Ready() {
    // sodium_init is idempotent and thread-safe; it returns 1 when already initialised.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

void Encipher(Block& B, const CipherKey& K) {
    const std::uint64_t v = Pack(B);
    // Splits the 56 bits into two 28-bit halves; for 0x01020304050607, l = 0x0102030 and r =
    // 0x4050607.
    std::uint32_t l = static_cast<std::uint32_t>(v >> 28) & kHalfMask;
    std::uint32_t r = static_cast<std::uint32_t>(v) & kHalfMask;
    for (int i = 0; i < kRounds; ++i) {
        const std::uint32_t next = l ^ Round(K, i, r);
        l = r;
        r = next;
    }
    Unpack(static_cast<std::uint64_t>(l) << 28 | r, B);
}

void Decipher(Block& B, const CipherKey& K) {
    const std::uint64_t v = Pack(B);
    std::uint32_t l = static_cast<std::uint32_t>(v >> 28) & kHalfMask;
    std::uint32_t r = static_cast<std::uint32_t>(v) & kHalfMask;
    // Runs the rounds in reverse order. Each step recovers the earlier left half as r ^ Round(l),
    // undoing one step of Encipher.
    for (int i = kRounds - 1; i >= 0; --i) {
        const std::uint32_t prev = r ^ Round(K, i, l);
        r = l;
        l = prev;
    }
    Unpack(static_cast<std::uint64_t>(l) << 28 | r, B);
}

// Key must point to kKeyBytes readable bytes; only the first digest byte becomes the check.
std::uint8_t CheckByte(const std::uint8_t* Key, const CipherKey& K) {
    std::uint8_t in[1 + kKeyBytes] = {kCheckDomain};
    for (std::size_t i = 0; i < kKeyBytes; ++i) in[1 + i] = Key[i];
    std::uint8_t out[crypto_generichash_BYTES_MIN];
    crypto_generichash(out, sizeof out, in, sizeof in, K.data(), K.size());
    const std::uint8_t check = out[0];
    Wipe(in, sizeof in);
    Wipe(out, sizeof out);
    return check;
}

std::string ToHex(const Block& B) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(kItemChars);
    for (std::uint8_t b : B) {
        s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 0x0F]);
    }
    return s;
}

bool FromHex(std::string_view Text, Block& B) {
    // On a bad digit, B may already be partly overwritten; DecryptString uses B only when true
    // comes back.
    if (Text.size() != kItemChars) return false;
    for (std::size_t i = 0; i < kBlockBytes; ++i) {
        const int hi = HexDigit(Text[2 * i]);
        const int lo = HexDigit(Text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        B[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

void Wipe(void* P, std::size_t N) { sodium_memzero(P, N); }

}  // namespace tessara
