// Enciphering counterpart of DecryptString, and the key generator used to make key lists.
#include "TessaraEncipher.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "TessaraCore.h"

namespace tessara {

std::string EncryptString(const PackageKey& Key, const std::string& KeyText) {
    if (!Ready()) throw std::runtime_error("libsodium cannot be initialised");
    if (KeyText.empty()) throw std::invalid_argument("empty key text");
    if (std::find(Key.begin(), Key.end(), 0) != Key.end())
        throw std::invalid_argument("a package key must not hold a 00 byte");
    const CipherKey key(KeyText);
    Block b;
    std::copy(Key.begin(), Key.end(), b.begin());
    b[kKeyBytes] = CheckByte(b.data(), key);
    Encipher(b, key);
    return ToHex(b);
}

PackageKey RandomPackageKey() {
    if (!Ready()) throw std::runtime_error("libsodium cannot be initialised");
    PackageKey k;
    // Each byte uniform over 01..FF.
    for (auto& b : k) b = static_cast<std::uint8_t>(1 + randombytes_uniform(255));
    return k;
}

}  // namespace tessara
