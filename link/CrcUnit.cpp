// The reader's 16-bit frame check, computed bit by bit as the reader does it.
#include "CrcUnit.h"

#include <stdexcept>

#include "Wipe.h"

std::uint16_t CalcCrc(std::span<const std::uint8_t> Data, int Len) {
    if (Len < 2 || static_cast<std::size_t>(Len) > Data.size()) {
        throw std::out_of_range("CalcCrc: length outside the data");
    }
    std::uint16_t r = static_cast<std::uint16_t>(Data[0] << 8 | Data[1]);
    for (int i = 2; i < Len; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = (r & 0x8000) != 0;
            r = static_cast<std::uint16_t>(r << 1 | ((Data[i] >> bit) & 1));
            if (top) r ^= 0x1021;
        }
    }
    return r;
}

std::uint16_t CalcBufCrc(const std::uint8_t* Buf, int Len) {
    TArrayByte copy(Buf, Buf + (Len > 0 ? Len : 0));
    const platform::WipeOnExit wipe(copy);  // a sector command's body holds a key
    return CalcCrc(copy, Len);
}
