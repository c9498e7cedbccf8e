// Types shared by every room of the reader link, and the hex dump used by the frame traces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A dynamic byte array; resizing fills new elements with zero.
using TArrayByte = std::vector<std::uint8_t>;

// A counted byte string: request payloads, whole frames and key bytes. A 00 byte is an
// ordinary byte, never an end mark.
using TByteString = std::vector<std::uint8_t>;

// Card serial number as the reader reports it (little-endian on the wire); 0 = no card.
using TCardSerial = std::uint32_t;

// Six raw key bytes of a card sector; the factory key is six FF bytes.
using TSectorKey = std::array<std::uint8_t, 6>;
inline constexpr TSectorKey kFactoryKey{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The size of every buffer of the link: the reply buffer and the receive thread's two buffers.
inline constexpr std::size_t kLinkBufferSize = 1024;

// Bytes as two upper-case hex digits each, joined by ",": {0x0A, 0x00, 0x36} gives "0A,00,36".
std::string DumpBytes(const std::uint8_t* data, std::size_t count);
