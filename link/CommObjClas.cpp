// The link object: port, states, the exchange with its time-out and retries, and the frame layer.
#include "CommObjClas.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "CrcUnit.h"
#include "DebugOutput.h"
#include "FrameLayout.h"
#include "Wipe.h"

namespace {

// Below this the CRC span is under two bytes.
constexpr int kReplyMinForCrc = kReplyCrcSpanAt + 2 + kTrailerSize;
constexpr int kReceiveTraceBytes = 41;
// A key in a sector command's payload follows the command byte and the block number.
constexpr std::size_t kKeyInFrame = kRequestPayloadAt + 2;
// The transport configuration: key A opens every block and may rewrite the trailer.
constexpr std::array<std::uint8_t, 3> kTransportAccess{0xFF, 0x07, 0x80};
constexpr std::uint8_t kTransportGeneralPurpose = 0x69;
constexpr std::size_t kKeyBSize = 6;
constexpr auto kReplyTimeout = std::chrono::milliseconds(2000);
constexpr auto kReplySlice = std::chrono::milliseconds(1);

std::string SendTrace(const TByteString& frame, TTraceGap hidden) {
    const std::size_t first = std::min(hidden.First, frame.size());
    const std::size_t last = std::min(first + hidden.Count, frame.size());
    TByteString shown(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(first));
    shown.insert(shown.end(), frame.begin() + static_cast<std::ptrdiff_t>(last), frame.end());
    return "发送指令：" + DumpBytes(shown.data(), shown.size());
}

}  // namespace

TCommClass::TCommClass() : TCommClass(platform::CreateSerialPort(), platform::SteadyClock()) {}

TCommClass::TCommClass(std::unique_ptr<platform::SerialPort> Port, const platform::Clock& Clock)
    : FRecvData(kLinkBufferSize, 0),
      FPort(std::move(Port)),
      FClock(Clock),
      FRecvThread(std::make_unique<TRecvClass>(false)) {
    // The thread reads neither field before the first exchange sets FListenEvent.
    FRecvThread->FPortHandle = nullptr;
    FRecvThread->FOnReceive = [this](const std::uint8_t* Data, int Len, bool& OK) {
        HandleRecvFrame(Data, Len, OK);
    };
}

TCommClass::~TCommClass() {
    if (FOpened) Close();
    FRecvThread.reset();
}

bool TCommClass::HandleOpen() const { return FPort->IsOpen(); }

bool TCommClass::OpenPort(const std::string& PortName) {
    std::lock_guard lock(FExchangeLock);
    if (FPort->IsOpen()) return true;  // the open port stays in use, whatever the name
    if (!FPort->Open(PortName)) return false;
    if (!FPort->Configure()) {
        FPort->Close();
        return false;
    }
    FRecvThread->FPortHandle = FPort.get();
    return true;
}

bool TCommClass::Open(const std::string& PortName) {
    try {
        std::lock_guard lock(FExchangeLock);
        if (!OpenPort(PortName)) return false;
        FOpened = true;
        return true;
    } catch (...) {
        return false;
    }
}

bool TCommClass::Close() {
    try {
        std::lock_guard lock(FExchangeLock);
        if (FPort->IsOpen()) {
            SendCtrl00();    // the reader's answer does not matter
            FPort->Close();  // unless the close signal's failed write closed it already
        }
        FOpened = false;
        return true;
    } catch (...) {
        return false;
    }
}

void TCommClass::SetRetryCount(int Count) { FRetryCount = std::max(Count, 1); }

bool TCommClass::SendCommand(const TByteString& Frame, int Retries, TTraceGap Hidden) {
    std::lock_guard lock(FExchangeLock);
    // Below 1 as well as at 0: a negative count must not mean endless attempts.
    if (Retries < 1) return false;
    bool firstAttempt = true;
    try {
        for (;;) {
            if (!FPort->IsOpen()) throw ECommError(kErrPortNotOpen);
            if (firstAttempt) {
                // A reply meant for an earlier exchange must not count for this one: forget
                // half-assembled frames and stale signals, and drop what the port has queued.
                FRecvThread->BeginExchange();
                FPort->PurgeReceive();
                firstAttempt = false;
            }
            platform::OutputDebugString(SendTrace(Frame, Hidden));
            if (!FPort->Write(Frame.data(), Frame.size())) {
                FRecvThread->EndExchange();
                FPort->Close();  // lost: FOpened stays true until Close
                return false;
            }
            // Stays set across attempts: a late answer to an earlier write of the same frame
            // still counts.
            FRecvThread->FListenEvent.Set();
            const platform::Clock::time_point t0 = FClock.Now();
            for (;;) {
                if (FRecvThread->FReplyEvent.WaitFor(kReplySlice)) return true;
                const auto now = FClock.Now();
                const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                    now >= t0 ? now - t0 : t0 - now);
                if (elapsed > kReplyTimeout) break;
            }
            if (--Retries == 0) {
                FRecvThread->EndExchange();
                return false;
            }
        }
    } catch (...) {
        if (!firstAttempt) FRecvThread->EndExchange();
        throw;
    }
}

bool TCommClass::RunCommand(const TByteString& Payload, TTraceGap Hidden) {
    TByteString frame = BuildFrame(Payload, 0);
    const platform::WipeOnExit wipe(frame);
    return SendCommand(frame, FRetryCount, Hidden);
}

bool TCommClass::ReplyStatusIs(std::uint8_t First, std::uint8_t Second) const {
    return FRecvLen >= 2 && FRecvData[0] == First && FRecvData[1] == Second;
}

bool TCommClass::CheckReader() {
    std::lock_guard lock(FExchangeLock);
    // No length check: byte 2 may be left from before, and that is what the probe judges.
    return RunCommand({0x01, 0x00}) && FRecvData[2] == 0x00;
}

bool TCommClass::CardPresent() {
    std::lock_guard lock(FExchangeLock);
    return RunCommand({0x30, 0x01}) && ReplyStatusIs(0x0A, 0x00);
}

bool TCommClass::ReadCardSerial(TCardSerial& Serial) {
    std::lock_guard lock(FExchangeLock);
    if (!RunCommand({0x31, 0x00}) || !ReplyStatusIs(0x36, 0x00) || FRecvLen < 6) return false;
    Serial = static_cast<TCardSerial>(FRecvData[2]) | static_cast<TCardSerial>(FRecvData[3]) << 8 |
             static_cast<TCardSerial>(FRecvData[4]) << 16 |
             static_cast<TCardSerial>(FRecvData[5]) << 24;
    return true;
}

bool TCommClass::AuthSector() {
    std::lock_guard lock(FExchangeLock);
    if (!FNeedAuth) return true;
    // The sector's first block, one byte: sector 64 wraps to block 0.
    const auto block = static_cast<std::uint8_t>(static_cast<std::uint32_t>(FSector) * 4u);
    TByteString payload;
    payload.reserve(2 + FKey.size());  // grown in place: no unwiped copy left behind
    const platform::WipeOnExit wipe(payload);
    payload.assign({0x32, block});
    payload.insert(payload.end(), FKey.begin(), FKey.end());
    return RunCommand(payload, {kKeyInFrame, FKey.size()}) && ReplyStatusIs(0x0A, 0x00);
}

bool TCommClass::WriteSectorKey(const TSectorKey& Key) {
    std::lock_guard lock(FExchangeLock);
    const auto trailer = static_cast<std::uint8_t>(static_cast<std::uint32_t>(FSector) * 4u + 3u);
    TByteString payload;
    payload.reserve(2 + Key.size() + kTransportAccess.size() + 1 + kKeyBSize);
    const platform::WipeOnExit wipe(payload);
    payload.assign({0x34, trailer});
    payload.insert(payload.end(), Key.begin(), Key.end());  // key A
    payload.insert(payload.end(), kTransportAccess.begin(), kTransportAccess.end());
    payload.push_back(kTransportGeneralPurpose);
    payload.insert(payload.end(), kKeyBSize, 0x00);  // key B
    return RunCommand(payload, {kKeyInFrame, Key.size()}) && ReplyStatusIs(0x0A, 0x00);
}

bool TCommClass::SendCtrl(std::uint8_t Signal) {
    std::lock_guard lock(FExchangeLock);
    return RunCommand({0x38, Signal}) && ReplyStatusIs(0x0A, 0x00);
}

bool TCommClass::SendCtrl00() { return SendCtrl(0x00); }

bool TCommClass::SendCtrl02() { return SendCtrl(0x02); }

bool TCommClass::SendCtrl03() { return SendCtrl(0x03); }

TByteString TCommClass::BuildFrame(const TByteString& Payload, std::uint16_t Code) {
    if (Payload.empty()) throw ECommError(kErrEmptyCommand);
    if (Payload.size() > kMaxPayload) throw ECommError(kErrCommandTooLong);

    TByteString body;
    body.reserve(kCodeAddrSize + Payload.size() + kCrcSize);
    const platform::WipeOnExit wipeBody(body);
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
    frame.reserve(kRequestOverhead + Payload.size());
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
        if (Data[0] != kPreambleStart || Data[kReplyLenAt - 1] != kPreambleEnd) return;
        if (!std::all_of(Data + 1, Data + kReplyLenAt - 1,
                         [](std::uint8_t b) { return b == kPreambleFill; }))
            return;
        if (Data[Len - 1] != kFrameTail) return;
        if (Data[kReplyLenAt + 1] != static_cast<std::uint8_t>(Data[kReplyLenAt] ^ 0xFF)) return;
        // Too short to carry even a two-byte CRC span: refuse before touching the buffer.
        if (Len < kReplyMinForCrc) return;

        // Behind the payload: CRC and tail.
        const int payloadLen = Len - kReplyPayloadAt - kTrailerSize;
        if (payloadLen > 0)
            std::copy(Data + kReplyPayloadAt, Data + kReplyPayloadAt + payloadLen,
                      FRecvData.begin());

        const int crcSpan = Len - kReplyCrcSpanAt - kTrailerSize;
        const std::uint16_t expected =
            CalcCrc({Data + kReplyCrcSpanAt, static_cast<std::size_t>(crcSpan)}, crcSpan);
        const std::uint16_t carried = static_cast<std::uint16_t>(Data[Len - kTrailerSize] << 8 |
                                                                 Data[Len - kTrailerSize + 1]);
        if (expected != carried) {
            std::fill(FRecvData.begin(), FRecvData.end(), 0xFF);
            OK = false;
            return;
        }
        FRecvLen = std::max(payloadLen, 0);
        OK = true;
        platform::OutputDebugString("接收指令：" + DumpBytes(FRecvData.data(), kReceiveTraceBytes));
    } catch (...) {
        // The receive thread must never see an exception; OK keeps what it had.
    }
}
