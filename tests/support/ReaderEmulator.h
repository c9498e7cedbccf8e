// A stand-in for the card reader/issuer, for tests: it sits on the master side of a pty and
// speaks the reader's wire protocol, so the program under test opens the slave side as an
// ordinary serial port through its real serial layer. It answers as a reader would, records
// every request, and misbehaves on cue (silence, late or dribbled replies, bad CRCs, garbage,
// an unplugged port).
//
// Terminal settings: the emulator never changes them from the master side (on Linux that would
// rewrite the settings the program made on its slave and hide its bugs). Instead it opens the
// slave once itself, puts it in raw mode and keeps that descriptor for its whole life. Raw mode
// is what any program sets anyway; doing it before the program arrives means the line
// discipline never echoes the emulator's own replies back to it, and the held descriptor keeps
// the pty from hanging up when the program closes its port (it can close and reopen freely).
// One consequence: the tty is never closed for good while the emulator lives, so an exclusive
// flag (TIOCEXCL) that a program sets stays set until it clears it (TIOCNXCL) itself.
//
// Threads: the emulator runs one thread of its own that reads the master, answers and writes
// scheduled bytes. Every public method may be called from any thread at any time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sharevar.h"

class ReaderEmulator {
public:
    using Clock = std::chrono::steady_clock;
    using Responder = std::function<std::optional<TByteString>(const TByteString& payload)>;

    // Opens a pty and starts answering. Throws std::system_error when no pty can be had.
    ReaderEmulator();
    // Stops the thread at once (it never waits out a delay or a gap) and closes the pty.
    ~ReaderEmulator();
    ReaderEmulator(const ReaderEmulator&) = delete;
    ReaderEmulator& operator=(const ReaderEmulator&) = delete;

    // The slave side for the program to open, e.g. "/dev/pts/5".
    std::string SlavePath() const;

    // --- What arrived -------------------------------------------------------------------------
    // A request is a well-formed request frame: FF, nine A5, 00, L, L xor FF, L bytes (code,
    // address, payload, CRC) and FF, with a CRC that matches. Anything else in the byte stream
    // is skipped a byte at a time until a request starts, and is neither recorded nor answered.

    // The requests received so far, oldest first, as whole frames and as their payloads.
    std::vector<TByteString> Frames() const;
    std::vector<TByteString> Payloads() const;
    // Blocks until at least count requests are on record or the timeout has passed; true when
    // they are.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Forgets the record (later counts start from zero). Settings and cues stay.
    void ClearRecord();

    // --- Misbehaviour on cue -------------------------------------------------------------------
    // A request that is not answered (silence, ignoring) is recorded and otherwise has no
    // effect: the reader "did not hear it", so the responder is not asked and no card changes.

    // While silent, requests are recorded and never answered.
    void StaySilent(bool silent = true);
    // Leaves the next `requests` requests unanswered, then answers again.
    void IgnoreNext(int requests);
    // Every reply from now on starts `delay` after its request arrived (0 = at once). Replies
    // never overlap: a reply starts no earlier than the previous one has been written.
    void AnswerAfter(std::chrono::milliseconds delay);
    // Every reply from now on goes out in `pieces` parts of near-equal size (the longer ones
    // first), with `gap` of quiet between them. One piece (the default) sends replies whole.
    void AnswerInPieces(int pieces, std::chrono::milliseconds gap);
    // The next `replies` replies carry a CRC that does not match (everything else intact).
    void CorruptCrcOfNext(int replies = 1);
    // The next reply is preceded by these bytes (garbage, a stale frame...), written right
    // before it. Several calls before one reply add up, in order.
    void SendBeforeNextReply(TByteString bytes);
    // While on, every byte written is spaced by the time it takes at 9600 baud 8N1 (10 bits,
    // about 1.04 ms), as a real line delivers it. Meant for benchmarks.
    void PaceAt9600Baud(bool on = true);
    // Writes raw bytes now, outside any exchange (paced when pacing is on).
    void Send(TByteString raw);
    // Closes the master side, as if the adapter was unplugged: from then on the program's
    // writes and queued-byte queries on the slave fail with EIO and its reads return 0.
    // Returns once the master is closed; later calls do nothing. Recording stops too.
    void Vanish();

    // Custom answers. The responder is called on the emulator's thread for every request that
    // is answered, with its payload; it returns the reply payload to send, or std::nullopt for
    // the built-in reader's answer. The cues above apply to its replies as to any other. It
    // may call the emulator's methods (except Vanish). Pass nullptr to remove it.
    void SetResponder(Responder responder);

    // A valid reply frame carrying payload (0 to 249 bytes): FF, eight A5, 00, L = n + 6,
    // L xor FF, code 00 00, address FF FF, payload, CRC, FF.
    static TByteString ReplyFrame(const TByteString& payload);

    // The time one byte takes on a 9600-baud 8N1 line.
    static constexpr std::chrono::nanoseconds kByteTimeAt9600{1'041'667};

private:
    using Outbox = std::multimap<Clock::time_point, TByteString>;

    void Run();
    void Wake() const;
    void ReadMaster();
    void WriteDueBytes();
    void HandleRequest(const TByteString& frame);
    TByteString BuiltInAnswer(const TByteString& payload);
    void ScheduleReplyLocked(TByteString frame, Clock::time_point arrived);
    void ScheduleLocked(const TByteString& bytes, Clock::time_point& at);
    void CloseMasterLocked();

    std::string slavePath_;
    int masterFd_ = -1;  // owned by the thread once it runs; closed by it on Vanish
    int slaveFd_ = -1;   // our own hold on the slave, see the top of this file
    int wakeFd_ = -1;    // eventfd: a method has news for the thread

    // Touched by the thread only.
    TByteString rx_;
    bool masterReadable_ = true;
    bool waitWritable_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    bool vanishRequested_ = false;
    bool vanished_ = false;
    std::vector<TByteString> frames_;
    std::vector<TByteString> payloads_;
    bool silent_ = false;
    int ignoreNext_ = 0;
    std::chrono::milliseconds delay_{0};
    int pieces_ = 1;
    std::chrono::milliseconds gap_{0};
    int corruptNext_ = 0;
    TByteString prefix_;
    bool paced_ = false;
    Responder responder_;
    Outbox outbox_;
    Clock::time_point replyEnd_{};  // when the last scheduled reply has been written

    std::thread thread_;
};
