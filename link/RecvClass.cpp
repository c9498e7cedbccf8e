// The receive thread's loop and passes, and the rules that cut replies out of the stream.
#include "RecvClass.h"

#include <algorithm>
#include <chrono>

#include "FrameLayout.h"

namespace {

// The cutter takes a reply with one fill byte fewer than the reader sends, and leaves it to the
// frame check to refuse it: FF, seven A5 at least, 00, L, ~L, ..., FF.
constexpr int kFirstOptionalFill = kReplyFillCount;
constexpr int kMinRecognisable = kFirstOptionalFill + 5;
// More than this queued means a line gone mad: throw it all away rather than wade through it.
constexpr std::size_t kPurgeAbove = 2048;
constexpr auto kPassRhythm = std::chrono::milliseconds(1);

}  // namespace

TFrameCutter::TFrameCutter() : FFrameBuf(kLinkBufferSize, 0) {}

std::size_t TFrameCutter::Room() const {
    return FCollecting ? FFrameBuf.size() - static_cast<std::size_t>(FFrameLen) : FFrameBuf.size();
}

void TFrameCutter::Append(const std::uint8_t* Data, std::size_t Count) {
    if (!FCollecting) {
        FCollecting = true;
        FFrameLen = 0;
    }
    Count = std::min(Count, Room());
    std::copy(Data, Data + Count, FFrameBuf.begin() + FFrameLen);
    FFrameLen += static_cast<int>(Count);
}

TFrameCutter::TVerdict TFrameCutter::Recognise(int& Len) {
    if (!FCollecting || FFrameLen < kMinRecognisable) return TVerdict::Wait;
    const std::uint8_t* b = FFrameBuf.data();
    if (b[0] != kPreambleStart || !std::all_of(b + 1, b + kFirstOptionalFill,
                                               [](std::uint8_t x) { return x == kPreambleFill; })) {
        Reset();
        return TVerdict::Drop;
    }
    int i = kFirstOptionalFill;
    while (i < FFrameLen && b[i] == kPreambleFill) ++i;
    if (i == FFrameLen) return TVerdict::Wait;
    if (b[i] != kPreambleEnd) {
        Reset();
        return TVerdict::Drop;
    }
    if (i == FFrameLen - 1) return TVerdict::Wait;  // the length byte is still to come
    const int expected = i + 4 + b[i + 1];
    if (expected > FFrameLen) return TVerdict::Wait;
    const bool tailOk = b[expected - 1] == kFrameTail;
    Reset();
    if (!tailOk) return TVerdict::Drop;
    Len = expected;
    return TVerdict::Deliver;
}

void TFrameCutter::Reset() {
    FCollecting = false;
    FFrameLen = 0;
}

TRecvClass::TRecvClass(bool CreateSuspended) : FReadBuf(kLinkBufferSize, 0) {
    if (!CreateSuspended) Start([this] { Execute(); });
}

TRecvClass::~TRecvClass() {
    Terminate();
    WaitFor();
}

void TRecvClass::Execute() {
    const std::stop_token stop = StopToken();
    while (!Terminated()) {
        // Idle: block until an exchange begins (or termination), no polling.
        if (!FListenEvent.Wait(stop)) break;
        {
            std::lock_guard lock(passMutex_);
            // The exchange may have ended between the wake-up and here.
            if (!FListenEvent.IsSet()) continue;
            passRunning_ = true;
        }
        ReadPort();
        {
            std::lock_guard lock(passMutex_);
            passRunning_ = false;
        }
        passEnded_.notify_all();
        Sleep(kPassRhythm);
    }
}

void TRecvClass::ReadPort() {
    try {
        platform::SerialPort* port = FPortHandle.load();
        if (port == nullptr) return;
        std::size_t queued = 0;
        if (!port->QueuedCount(queued)) return;
        if (queued > kPurgeAbove) {
            port->PurgeReceive();
            return;
        }
        // Never write past the buffers: an assembly that the queued bytes would outgrow is
        // no reply (every reply fits), so it goes, and a read takes at most one buffer.
        if (queued > FCutter.Room()) FCutter.Reset();
        std::size_t got = 0;
        if (queued > 0 && !port->Read(FReadBuf.data(), std::min(queued, FReadBuf.size()), got))
            return;
        if (got > 0) {
            FCutter.Append(FReadBuf.data(), got);
            return;
        }
        int len = 0;
        if (FCutter.Recognise(len) != TFrameCutter::TVerdict::Deliver) return;
        bool ok = false;
        if (FOnReceive) FOnReceive(FCutter.FFrameBuf.data(), len, ok);
        if (ok) {
            // In this order: a reset after the set could clear the next exchange's listen.
            FListenEvent.Reset();
            FReplyEvent.Set();
        }
    } catch (...) {
        // A pass ends quietly; the sender's time-out recovers the command.
    }
}

void TRecvClass::BeginExchange() {
    std::unique_lock lock(passMutex_);
    passEnded_.wait(lock, [this] { return !passRunning_; });
    FCutter.Reset();
    FReplyEvent.Reset();
}

void TRecvClass::EndExchange() {
    FListenEvent.Reset();
    std::unique_lock lock(passMutex_);
    passEnded_.wait(lock, [this] { return !passRunning_; });
}
