// What the link's fuzz harnesses share: stopping on a broken invariant, and a reply frame and
// CRC worked out by a route of their own, so that the link's CalcCrc is checked, not trusted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// Ends the run as a finding (libFuzzer keeps the input) when an invariant does not hold.
inline void Require(bool holds, const char* invariant) {
    if (holds) return;
    std::fprintf(stderr, "broken invariant: %s\n", invariant);
    std::abort();
}

// The reader's CRC over n >= 2 bytes, computed as CRC-16/XMODEM of all but the last two bytes
// xor those two bytes read as a big-endian word (the same value, reached differently).
inline std::uint16_t ReferenceCrc(const std::uint8_t* data, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i + 2 < n; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<std::uint16_t>(crc ^ (data[n - 2] << 8 | data[n - 1]));
}

inline constexpr std::array<std::uint8_t, 4> kPlainCodeAddr{0x00, 0x00, 0xFF, 0xFF};

// A well-formed reply around a payload of at most 249 bytes: FF, eight A5, 00, length,
// complement, code and address, payload, CRC, FF.
inline std::vector<std::uint8_t> ReplyFrame(const std::vector<std::uint8_t>& payload,
                                            std::array<std::uint8_t, 4> codeAddr = kPlainCodeAddr) {
    std::vector<std::uint8_t> body(codeAddr.begin(), codeAddr.end());
    body.insert(body.end(), payload.begin(), payload.end());
    body.push_back(0);  // room for the CRC, which covers the bytes before it
    body.push_back(0);
    const std::uint16_t crc = ReferenceCrc(body.data(), body.size() - 2);
    body[body.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
    body[body.size() - 1] = static_cast<std::uint8_t>(crc);
    std::vector<std::uint8_t> frame{0xFF, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0x00};
    frame.push_back(static_cast<std::uint8_t>(body.size()));
    frame.push_back(static_cast<std::uint8_t>(body.size() ^ 0xFF));
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(0xFF);
    return frame;
}

// Bytes as the frame traces show them: two upper-case hex digits each, joined by commas.
inline std::string HexDump(const std::uint8_t* data, std::size_t n) {
    std::string out;
    char digits[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", data[i]);
        if (i != 0) out += ',';
        out += digits;
    }
    return out;
}

}  // namespace fuzz
