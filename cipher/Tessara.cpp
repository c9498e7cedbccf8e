// The deciphering side of the cipher module: the only code in libtessara.so besides the core.
#include "Tessara.h"

#include <cstring>

#include "TessaraCore.h"

namespace {

// One result per thread, so that concurrent callers never see each other's key. A plain
// array: no allocation, nothing that could throw across the C boundary.
thread_local char tResult[tessara::kKeyBytes + 1];

}  // namespace

extern "C" const char* DecryptString(const char* Text, const char* KeyText) {
    using namespace tessara;
    Wipe(tResult, sizeof tResult);
    // An empty key text is what a missing setting gives: refuse it outright rather than let
    // one item in 256 pass the check by chance.
    if (Text == nullptr || KeyText == nullptr || *KeyText == '\0' || !Ready()) return tResult;

    Block b;
    // strnlen: never read further into a malformed text than the one character that shows it
    // is too long.
    if (!FromHex(std::string_view(Text, strnlen(Text, kItemChars + 1)), b)) return tResult;

    const CipherKey key(KeyText);
    Decipher(b, key);
    bool sound = CheckByte(b.data(), key) == b[kKeyBytes];
    for (std::size_t i = 0; i < kKeyBytes; ++i) sound = sound && b[i] != 0;
    if (sound) std::memcpy(tResult, b.data(), kKeyBytes);
    Wipe(b.data(), b.size());
    return tResult;
}
