// The inner working shared by the deciphering module and its enciphering counterpart: a 56-bit
// block cipher (a balanced Feistel network over 28-bit halves whose round function is keyed
// BLAKE2b) and the check byte that lets the decipherer tell a sound item from a damaged one.
// Internal: not exported from libtessara.so.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessara {

inline constexpr std::size_t kKeyBytes = 6;    // a package key
inline constexpr std::size_t kBlockBytes = 7;  // the key and its check byte
inline constexpr std::size_t kItemChars = 2 * kBlockBytes;

using Block = std::array<std::uint8_t, kBlockBytes>;

// A cipher key derived from a key text; wiped when it goes out of scope.
class CipherKey {
public:
    // Derives the key from KeyText with unkeyed BLAKE2b. Requires Ready().
    explicit CipherKey(std::string_view KeyText);
    ~CipherKey();
    CipherKey(const CipherKey&) = delete;
    CipherKey& operator=(const CipherKey&) = delete;

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::array<std::uint8_t, 32> bytes_{};
};

// Initialises libsodium once per process; false if it cannot be used. Thread-safe.
bool Ready();

// Enciphers or deciphers one block in place.
void Encipher(Block& B, const CipherKey& K);
void Decipher(Block& B, const CipherKey& K);

// The check byte of six key bytes under K.
std::uint8_t CheckByte(const std::uint8_t* Key, const CipherKey& K);

// Upper-case hexadecimal form of a block, and back. FromHex accepts exactly kItemChars
// characters from "0".."9" and "A".."F".
std::string ToHex(const Block& B);
bool FromHex(std::string_view Text, Block& B);

// Overwrites memory that held key material, in a way the optimiser keeps.
void Wipe(void* P, std::size_t N);

}  // namespace tessara
