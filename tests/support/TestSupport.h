// Small helpers shared by the test executables.
#pragma once

#include <cstdint>
#include <string>

#include "CrcUnit.h"
#include "sharevar.h"

// Parses "FF A5 00 ..." (hex bytes separated by spaces) into bytes; throws on a bad token.
TByteString HexBytes(const std::string& text);

// A reply frame around `payload`: FF, `fill` A5 bytes (eight in a well-formed reply), 00,
// length, complement, code and address, payload, CRC, FF.
inline TByteString ReplyFrameOf(const TByteString& payload, int fill = 8,
                                const TByteString& codeAddr = {0x00, 0x00, 0xFF, 0xFF}) {
    TByteString body = codeAddr;
    body.insert(body.end(), payload.begin(), payload.end());
    const std::uint16_t crc = CalcCrc(body, static_cast<int>(body.size()));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    body.push_back(static_cast<std::uint8_t>(crc));
    TByteString f{0xFF};
    f.insert(f.end(), fill, 0xA5);
    f.push_back(0x00);
    f.push_back(static_cast<std::uint8_t>(body.size()));
    f.push_back(static_cast<std::uint8_t>(body.size() ^ 0xFF));
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(0xFF);
    return f;
}
