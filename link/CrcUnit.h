// The reader's 16-bit frame CRC.
//
// Polynomial 0x1021, most significant bit first, no reflection, no final xor, and the register
// seeded with the first two message bytes instead of being fed sixteen trailing zero bits.
// That makes it differ from CRC-16/XMODEM: CalcCrc(D) == XMODEM(D without its last two bytes)
// xor those two bytes as a big-endian word. The reader computes it this way, so must we.
#pragma once

#include <cstdint>
#include <span>

#include "sharevar.h"

// CRC over the first Len bytes of Data. Len must be at least 2 and within Data; otherwise
// std::out_of_range is thrown.
std::uint16_t CalcCrc(std::span<const std::uint8_t> Data, int Len);

// CRC over Len bytes at Buf, computed on a private copy.
std::uint16_t CalcBufCrc(const std::uint8_t* Buf, int Len);
