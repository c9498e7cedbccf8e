// The link to the card reader/issuer on one serial port.
//
// TCommClass opens and configures the port, owns the receive thread, and carries every reader
// command as one exchange: write the request frame, wait for the receive thread to hand over a
// valid reply, write the same frame again after a time-out, up to the retry count. It also
// holds the frame layer (BuildFrame, HandleRecvFrame) and the reader's command set.
//
// Link states: closed (no port, FOpened false), open (port open, FOpened true) and lost (the
// port was closed by a failed write while FOpened stays true; every command then throws until
// Close and Open run again).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Clock.h"
#include "RecvClass.h"
#include "SerialPort.h"
#include "sharevar.h"

// A programming fault of the link (a command on a closed port, an empty command). Reader
// failures are not exceptions: operations report them through their Boolean result.
class ECommError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr char kErrPortNotOpen[] = "未打开相应com口";
inline constexpr char kErrEmptyCommand[] = "操作指令不能为空！";
inline constexpr char kErrCommandTooLong[] = "操作指令过长！";

// Bytes of a frame that the send trace leaves out (key bytes); the wire still carries them.
struct TTraceGap {
    std::size_t First = 0;
    std::size_t Count = 0;
};

class TCommClass {
public:
    // A closed link on this platform's serial port and the monotonic clock. The receive
    // thread runs from here until destruction. Throws when the thread cannot be created.
    TCommClass();
    // The same on a port and clock of the caller's choice (tests: a double, a driven clock).
    // The clock must outlive the link.
    TCommClass(std::unique_ptr<platform::SerialPort> Port, const platform::Clock& Clock);
    // Closes the link when it was opened (the close signal still gets its reply), then stops
    // the receive thread and waits for it. Blocks for the close signal's exchange.
    virtual ~TCommClass();
    TCommClass(const TCommClass&) = delete;
    TCommClass& operator=(const TCommClass&) = delete;

    // The operations below run on the caller's thread and hold the exchange lock for their
    // whole run; a caller on another thread waits for it. The lock is re-entrant.

    // Opens and configures the named port; true at once when a port is open already. False
    // when it cannot be opened or configured (FOpened then keeps its value). Never throws.
    bool Open(const std::string& PortName);
    // Sends the close signal when a port is open and closes it; FOpened becomes false. False
    // only when an exception was caught on the way. Blocks for the close signal's exchange.
    bool Close();
    // Attempts per exchange from now on; values below 1 give 1. Any thread.
    void SetRetryCount(int Count);
    // One exchange of Frame with at most Retries attempts (writes); true when a valid reply
    // was handed over, its payload now at the start of FRecvData. False when every attempt
    // timed out (each waits a little over 2000 ms) or a write failed (the link is then lost).
    // Retries below 1: false, nothing sent. Throws ECommError when no port is open. Hidden
    // bytes of Frame are left out of the send trace.
    bool SendCommand(const TByteString& Frame, int Retries, TTraceGap Hidden = {});
    // Opens and configures the port (Open's work without touching FOpened).
    bool OpenPort(const std::string& PortName);

    // Wraps Payload (1 to 249 bytes) into a request frame. Touches no field, so any thread
    // may call it. Throws ECommError for an empty or an over-long payload.
    static TByteString BuildFrame(const TByteString& Payload, std::uint16_t Code);

    // The receive thread's frame handler: checks one reply frame of Len bytes at Data and, when
    // it is valid, copies its payload to the start of FRecvData, traces it and sets OK.
    // OK must come in false. Receive thread only; never throws.
    void HandleRecvFrame(const std::uint8_t* Data, int Len, bool& OK) noexcept;

    // The reader's commands. Each is one exchange with FRetryCount attempts under the exchange
    // lock, on the caller's thread, blocking until the reply or the last time-out; each throws
    // ECommError ("未打开相应com口") when no port is open. Every command but the probe judges
    // only its reply's own payload: a reply too short for the test is a failure, so that a stale
    // status never passes for a successful authentication or write.

    // Probe (01 00): a reader answers, byte 2 of FRecvData 00. Byte 2 is read as the buffer
    // stands: a shorter reply is judged on what was left there before (zero from construction,
    // an earlier reply's byte, or the FF fill of a CRC failure). Readers that answer the probe
    // with fewer bytes are found only this way.
    bool CheckReader();
    // Card present (30 01): the reader reports a card (0A 00).
    bool CardPresent();
    // Read serial (31 00): 36 00 and four serial bytes, little-endian. Serial is written only
    // when the result is true.
    bool ReadCardSerial(TCardSerial& Serial);
    // Authenticates sector FSector with FKey as key A (32, block, key). While FNeedAuth is
    // false: true at once, nothing sent. The key bytes stay out of the send trace.
    bool AuthSector();
    // Writes the trailer of sector FSector (34, block, 16 bytes): key A = Key, access bits
    // FF 07 80, general-purpose byte 69, key B six 00 bytes. Key stays out of the send trace.
    bool WriteSectorKey(const TSectorKey& Key);
    // Signals of the 38 group: 38 00 closes (sent by Close), 38 02 and 38 03 follow a
    // prepared card.
    bool SendCtrl00();
    bool SendCtrl02();
    bool SendCtrl03();

    // True while a port is open (the closed and lost states read false). Any thread.
    bool HandleOpen() const;
    // The receive thread, for tests that look at its events.
    const TRecvClass& RecvThread() const { return *FRecvThread; }

    // Payload of the latest accepted reply at its start; the bytes behind it keep what earlier
    // replies left (or FF after a reply that failed its CRC). Written only by HandleRecvFrame;
    // read only after an exchange reported a valid reply.
    TArrayByte FRecvData;
    // Payload length of the latest accepted reply, so that the commands other than the probe
    // judge only bytes that their own reply carried. Written and read like FRecvData.
    int FRecvLen = 0;
    // Set by the card job before the sector commands; read by them. Caller's thread.
    std::int32_t FSector = 0;
    TByteString FKey;
    bool FNeedAuth = false;
    // True once Open succeeded, false again after Close. Read by the card watcher.
    std::atomic<bool> FOpened{false};
    std::atomic<int> FRetryCount{3};

private:
    // One command exchange with FRetryCount attempts.
    bool RunCommand(const TByteString& Payload, TTraceGap Hidden = {});
    // One signal of the 38 group.
    bool SendCtrl(std::uint8_t Signal);
    // The latest reply carried at least two bytes, and they are First and Second.
    bool ReplyStatusIs(std::uint8_t First, std::uint8_t Second) const;

    // Stands for the port handle: open or closed, it is always the same object.
    std::unique_ptr<platform::SerialPort> FPort;
    const platform::Clock& FClock;
    std::recursive_mutex FExchangeLock;
    // Declared last: it calls back into this object, so it must go first.
    std::unique_ptr<TRecvClass> FRecvThread;
};
