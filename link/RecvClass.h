// The receive thread of the reader link, and the frame cutter that it feeds.
//
// The thread only moves bytes: while a command awaits its reply it reads what the port has
// queued and hands it to TFrameCutter, a plain object that decides, from the frame's own length
// byte, where a reply ends. Recognition happens only on a pass that finds nothing new, so a
// frame is never judged while its bytes are still arriving.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "Event.h"
#include "SerialPort.h"
#include "Thread.h"
#include "sharevar.h"

// Cuts reply frames out of the received byte stream. One assembly at a time, at most
// kLinkBufferSize bytes. Not thread-safe: one thread (the receive thread) owns it.
class TFrameCutter {
public:
    enum class TVerdict {
        Wait,     // nothing to hand over yet (idle, or the frame is incomplete)
        Drop,     // the assembly cannot be a frame and has been discarded
        Deliver,  // FFrameBuf holds a frame of the returned length; the assembly has ended
    };

    TFrameCutter();

    // Bytes that still fit behind the current assembly (the whole buffer when idle).
    std::size_t Room() const;
    // Bytes read by one pass; they start a new assembly when none is open. Count <= Room().
    void Append(const std::uint8_t* Data, std::size_t Count);
    // A pass that read nothing: judges the assembly. Len is set on Deliver.
    TVerdict Recognise(int& Len);
    // Forgets the current assembly, if any.
    void Reset();

    TArrayByte FFrameBuf;  // the assembly, bytes 0 .. FFrameLen - 1
    int FFrameLen = 0;
    bool FCollecting = false;
};

// The receive thread. Created and owned by TCommClass; see there for how an exchange drives it.
//
// Threads: Execute and ReadPort run on the receive thread. BeginExchange and EndExchange run on
// the sender's thread, under the link's exchange lock. FPortHandle and FOnReceive are written
// by the link only between exchanges.
class TRecvClass : public platform::Thread {
public:
    // Called with one cut frame on the receive thread; sets OK (which comes in false) when it
    // accepts the frame.
    using TFrameHandler = std::function<void(const std::uint8_t* Data, int Len, bool& OK)>;

    // Starts the body at once unless CreateSuspended (tests drive ReadPort by hand then).
    explicit TRecvClass(bool CreateSuspended);
    // Terminates the body and waits until it has returned.
    ~TRecvClass() override;

    // One receive pass: reads what is queued, or judges the assembly when nothing came. On an
    // accepted frame it resets FListenEvent and then sets FReplyEvent. Never throws, never
    // blocks on the line. Receive thread only (or the test's thread on a suspended object).
    void ReadPort();

    // Before the first write of an exchange: waits until no pass runs, then forgets any
    // half-assembled frame and any reply signal left from an earlier exchange. Blocks briefly.
    void BeginExchange();
    // When the sender gives up: resets FListenEvent and waits until no pass runs, so nothing of
    // this exchange reaches FOnReceive afterwards. Blocks briefly.
    void EndExchange();

    TArrayByte FReadBuf;  // the bytes of the last read
    TFrameCutter FCutter;
    TFrameHandler FOnReceive;
    // The port to read; nullptr while the link has none.
    std::atomic<platform::SerialPort*> FPortHandle{nullptr};
    platform::Event FReplyEvent{platform::Event::Mode::AutoReset};
    platform::Event FListenEvent{platform::Event::Mode::ManualReset};

protected:
    void Execute();

private:
    std::mutex passMutex_;
    std::condition_variable passEnded_;
    bool passRunning_ = false;  // guarded by passMutex_
};
