// The reader's frame layout, shared by the side that builds and checks frames (CommObjClas) and
// the receive thread's cutter (RecvClass), so that the two can never disagree on a byte.
//
//   request: FF, A5 x9, 00, L, ~L, code(2), address FF FF, payload, CRC(2), FF
//   reply:   FF, A5 x8, 00, L, ~L, code(2), address(2),    payload, CRC(2), FF
//
// L counts code through CRC; the CRC covers code, address and payload.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint8_t kPreambleStart = 0xFF;
inline constexpr std::uint8_t kPreambleFill = 0xA5;
inline constexpr std::uint8_t kPreambleEnd = 0x00;
inline constexpr std::uint8_t kFrameTail = 0xFF;

inline constexpr int kRequestFillCount = 9;
inline constexpr int kReplyFillCount = 8;

// The fixed fields around the payload, alike in both directions.
inline constexpr int kCodeAddrSize = 4;  // code(2), address(2): the CRC span's head
inline constexpr int kCrcSize = 2;
inline constexpr int kTrailerSize = kCrcSize + 1;  // behind the payload: CRC, tail

// L must fit its byte: payload + code, address and CRC.
inline constexpr std::size_t kMaxPayload = 0xFF - kCodeAddrSize - kCrcSize;

// Offsets in a request frame.
inline constexpr int kRequestLenAt = 1 + kRequestFillCount + 1;  // L, then ~L
inline constexpr int kRequestCrcSpanAt = kRequestLenAt + 2;      // code, address, payload
inline constexpr int kRequestPayloadAt = kRequestCrcSpanAt + kCodeAddrSize;
// Everything of a request but its payload.
inline constexpr int kRequestOverhead = kRequestPayloadAt + kTrailerSize;

// Offsets in a reply frame.
inline constexpr int kReplyLenAt = 1 + kReplyFillCount + 1;  // L, then ~L
inline constexpr int kReplyCrcSpanAt = kReplyLenAt + 2;      // code, address, payload
inline constexpr int kReplyPayloadAt = kReplyCrcSpanAt + kCodeAddrSize;

// The wire offsets the reader counts on.
static_assert(kRequestPayloadAt == 17 && kRequestOverhead == 20);
static_assert(kReplyPayloadAt == 16);
