#include "CommObjClas.h"

#include <algorithm>

#include "CrcUnit.h"
#include "DebugOutput.h"

namespace {

constexpr std::uint8_t kPreambleStart = 0xFF;
constexpr std::uint8_t kPreambleFill = 0xA5;
constexpr std::uint8_t kPreambleEnd = 0x00;
constexpr std::uint8_t kFrameTail = 0xFF;
constexpr int kRequestFillCount = 9;  // requests carry nine A5 bytes, replies eight
constexpr std::size_t kMaxPayload = 249;  // the length byte counts payload + 6
constexpr int kReplyHeader = 16;          // preamble 10, length 2, code 2, address 2
constexpr int kReplyMinForCrc = 17;       // below this the CRC span is under two bytes
constexpr int kReceiveTraceBytes = 41;

}  // namespace

TCommClass::TCommClass() : FRecvData(kLinkBufferSize, 0) {}

TCommClass::~TCommClass() = default;

TByteString TCommClass::BuildFrame(const TByteString& Payload, std::uint16_t Code) {
    if (Payload.empty()) throw ECommError(kErrEmptyCommand);
    if (Payload.size() > kMaxPayload) throw ECommError(kErrCommandTooLong);

    TByteString body;
    body.reserve(Payload.size() + 6);
    body.push_back(static_cast<std::uint8_t>(Code >> 8));
    body.push_back(static_cast<std::uint8_t>(Code & 0xFF));
    body.push_back(0xFF);  // address
    body.push_back(0xFF);
    body.insert(body.end(), Payload.begin(), Payload.end());
    const std::uint16_t crc = CalcBufCrc(body.data(), static_cast<int>(body.size()));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));

    const auto len = static_cast<std::uint8_t>(body.size());
    TByteString frame;
    frame.reserve(body.size() + 14);
    frame.push_back(kPreambleStart);
    frame.insert(frame.end(), kRequestFillCount, kPreambleFill);
    frame.push_back(kPreambleEnd);
    frame.push_back(len);
    frame.push_back(static_cast<std::uint8_t>(len ^ 0xFF));
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(kFrameTail);
    return frame;
}

void TCommClass::HandleRecvFrame(const std::uint8_t* Data, int Len, bool& OK) noexcept {
    try {
        // A frame beyond the receive buffer cannot have come from the receive thread.
        if (Data == nullptr || Len < 12 || Len > static_cast<int>(kLinkBufferSize)) return;
        if (Data[0] != kPreambleStart || Data[9] != kPreambleEnd) return;
        if (!std::all_of(Data + 1, Data + 9, [](std::uint8_t b) { return b == kPreambleFill; }))
            return;
        if (Data[Len - 1] != kFrameTail) return;
        if (Data[11] != static_cast<std::uint8_t>(Data[10] ^ 0xFF)) return;
        // Too short to carry even a two-byte CRC span: refuse before touching the buffer.
        if (Len < kReplyMinForCrc) return;

        const int payloadLen = Len - 19;
        if (payloadLen > 0) std::copy(Data + kReplyHeader, Data + kReplyHeader + payloadLen,
                                      FRecvData.begin());

        const std::uint16_t expected = CalcCrc({Data + 12, static_cast<std::size_t>(Len - 15)},
                                               Len - 15);
        const std::uint16_t carried = static_cast<std::uint16_t>(Data[Len - 3] << 8 | Data[Len - 2]);
        if (expected != carried) {
            std::fill(FRecvData.begin(), FRecvData.end(), 0xFF);
            OK = false;
            return;
        }
        OK = true;
        platform::OutputDebugString("接收指令：" + DumpBytes(FRecvData.data(), kReceiveTraceBytes));
    } catch (...) {
        // The receive thread must never see an exception; OK keeps what it had.
    }
}
