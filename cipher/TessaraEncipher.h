// The enciphering counterpart of the cipher module: makes KeyList items from clear package
// keys. Build tools and tests only; never linked into a deliverable.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tessara {

using PackageKey = std::array<std::uint8_t, 6>;

// Enciphers Key under KeyText into a 14-character upper-case hexadecimal item that
// DecryptString(item, KeyText) turns back into Key. Throws std::invalid_argument when Key
// holds a 00 byte or KeyText is empty (neither could be deciphered), std::runtime_error when
// libsodium cannot be initialised. Any thread.
std::string EncryptString(const PackageKey& Key, const std::string& KeyText);

// A random package key with no 00 byte, from libsodium's system generator. Any thread.
PackageKey RandomPackageKey();

}  // namespace tessara
